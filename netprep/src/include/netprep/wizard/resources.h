// The wizard library's own resources: the five page templates, the two pictures and the
// string table, in a module of their own (the host program has its own).
#pragma once

#include <QString>

#include "pui/module.h"

namespace netprep {

// Page templates; help contexts are kHelpBase + the template id.
inline constexpr int IDD_SELECT_OP = 904;
inline constexpr int IDD_MAC_ADDRESS = 905;
inline constexpr int IDD_IP_ADDRESS = 906;
inline constexpr int IDD_OUTPUT = 907;
inline constexpr int IDD_SELECT_NIC = 10011;
inline constexpr unsigned kHelpBase = 0x20000;
// Help on the IP page while erasing has a topic of its own.
inline constexpr unsigned kHelpIpErase = 0x2038F;

// Pictures.
inline constexpr int IDB_WELCOME = 10006;
inline constexpr int IDB_INTERFACE = 10013;

// Controls.
inline constexpr int IDC_RADIO_STORE = 10001;
inline constexpr int IDC_RADIO_CHANGE = 10002;
inline constexpr int IDC_RADIO_ERASE = 10003;
inline constexpr int IDC_RADIO_FIRMWARE = 10004;
inline constexpr int IDC_RADIO_REBOOT = 10018;
inline constexpr int IDC_MAC1 = 10012;  // 10012..10017: the six octets
inline constexpr int IDC_MAC4 = 10015;
inline constexpr int IDC_MAC6 = 10017;
inline constexpr int IDC_IP_INSTRUCTION = 10014;
inline constexpr int IDC_IP_UNKNOWN = 10005;
inline constexpr int IDC_MASK_LABEL = 10015;
inline constexpr int IDC_GATEWAY_LABEL = 10016;
inline constexpr int IDC_UNIT_ADDRESS = 10123;
inline constexpr int IDC_SUBNET_MASK = 10124;
inline constexpr int IDC_GATEWAY = 10125;
inline constexpr int IDC_NIC_LIST = 10017;
inline constexpr int IDC_PROGRESS = 10024;

// Strings.
inline constexpr int IDS_NO_HOST_ADDRESS = 901;
inline constexpr int IDS_NO_SOCKETS = 902;
inline constexpr int IDS_CAPTION = 903;
inline constexpr int IDS_STARTING_RESET = 904;
inline constexpr int IDS_NIC_COLUMN = 905;
inline constexpr int IDS_NIC_ITEM = 906;
inline constexpr int IDS_FIRMWARE_FILTER = 907;
inline constexpr int IDS_FIRMWARE_TITLE = 908;
inline constexpr int IDS_INVALID_MAC = 909;
inline constexpr int IDS_MAC_OCTET_NAME = 910;
inline constexpr int IDS_INVALID_IP = 911;
inline constexpr int IDS_ERROR = 912;
inline constexpr int IDS_POWER_CYCLE = 913;
inline constexpr int IDS_STARTING_BOOTP = 914;
inline constexpr int IDS_BOOTP_STARTED = 915;
inline constexpr int IDS_FINISHED = 916;
inline constexpr int IDS_TITLE_ERASE = 917;
inline constexpr int IDS_TITLE_STORE = 918;
inline constexpr int IDS_TITLE_CHANGE = 919;
inline constexpr int IDS_TITLE_ADDRESS = 920;
inline constexpr int IDS_TEXT_STORE = 921;
inline constexpr int IDS_TEXT_CHANGE = 922;
inline constexpr int IDS_TEXT_ADDRESS = 923;
inline constexpr int IDS_TEXT_ERASE = 924;
inline constexpr int IDS_INVALID_MASK = 925;
inline constexpr int IDS_INVALID_GATEWAY = 926;
inline constexpr int IDS_OCTET_RANGE = 927;
inline constexpr int IDS_NOT_HEX = 928;
inline constexpr int IDS_SELECT_NIC = 929;

// The library's module (templates and strings filled on first use; pictures under
// :/corvane/netprep). UI thread only.
const pui::Module &module();
QString loadString(int id);

}  // namespace netprep
