// devscout's one string table: every user-visible text of the program by a named id, and the
// build settings that stand beside them (legal notice, web addresses, default password).
// Plain C++.
#pragma once

#include <span>

namespace devscout {

// Strings by id. The numbers are the program's resource ids; the UI loads the whole table into
// its module once (ui/templates registers it).
inline constexpr int kIdsAppTitle = 2;        // caption of every message box
inline constexpr int kIdsLegalNotice = 4;     // build setting
inline constexpr int kIdsWebAddress = 5;      // the maker's web address (empty: no link)
inline constexpr int kIdsSupportAddress = 6;  // "Help and Support" (empty: link off)
inline constexpr int kIdsStatusPaneBlank = 97;
inline constexpr int kIdsStatusPaneNetwork = 98;
inline constexpr int kIdsSearching = 101;
inline constexpr int kIdsNoDevices = 102;
inline constexpr int kIdsNotConfiguredWeb = 103;
inline constexpr int kIdsColumnIp = 104;
inline constexpr int kIdsColumnMac = 105;
inline constexpr int kIdsColumnName = 106;
inline constexpr int kIdsColumnDevice = 107;
inline constexpr int kIdsTipOpenWeb = 108;
inline constexpr int kIdsTipRefresh = 109;
inline constexpr int kIdsTipConfigure = 110;
inline constexpr int kIdsTipReboot = 111;
inline constexpr int kIdsTipHelp = 112;
inline constexpr int kIdsUpdatingSettings = 113;
inline constexpr int kIdsRebooting = 114;
inline constexpr int kIdsRebootFailed = 115;
inline constexpr int kIdsTipNotConfigured = 116;
inline constexpr int kIdsTipDhcp = 117;
inline constexpr int kIdsTipStatic = 118;
inline constexpr int kIdsVisitUs = 120;
inline constexpr int kIdsAboutItem = 121;
inline constexpr int kIdsStatusNotConfigured = 122;
inline constexpr int kIdsStatusDhcp = 123;
inline constexpr int kIdsStatusStatic = 124;
inline constexpr int kIdsStatusConfigured = 125;
inline constexpr int kIdsIpLine = 126;
inline constexpr int kIdsGatewayLine = 127;
inline constexpr int kIdsMaskLine = 128;
inline constexpr int kIdsPortsLine = 129;
inline constexpr int kIdsFirmwareLine = 130;
inline constexpr int kIdsStatusFormat = 131;
inline constexpr int kIdsAboutFormat = 132;
inline constexpr int kIdsInvalidIp = 133;
inline constexpr int kIdsInvalidMask = 134;
inline constexpr int kIdsClassD = 135;
inline constexpr int kIdsClassE = 136;
inline constexpr int kIdsBroadcast = 137;
inline constexpr int kIdsBadNetwork = 138;
inline constexpr int kIdsNoRoute = 139;
inline constexpr int kIdsVersionFormat = 140;
inline constexpr int kIdsDeviceCountOne = 141;
inline constexpr int kIdsDeviceCountMany = 142;
// The command error report: the action's line, then the details.
inline constexpr int kIdsRebootError = 200;
inline constexpr int kIdsSettingsError = 201;
inline constexpr int kIdsErrorDetails = 202;  // "Error Number: %d\nError Message: %s\n"
inline constexpr int kIdsNoAnswer = 203;
inline constexpr int kIdsClientNotOpened = 204;
// Context menu additions.
inline constexpr int kIdsCopyIp = 205;
inline constexpr int kIdsCopyMac = 206;
// Accessible names of pictures.
inline constexpr int kIdsWarningIcon = 207;
inline constexpr int kIdsPasswordIcon = 208;
inline constexpr int kIdsAppIcon = 209;
inline constexpr int kIdsProgressName = 210;
// "No devices found" with no reply at all: the firewall hint line (ddtool's words) and its tip.
inline constexpr int kIdsFirewallHint = 211;
inline constexpr int kIdsTipFirewallHint = 212;
inline constexpr int kIdsHelpPageMissing = 213;  // "%s": where the page should be
// "No devices found" when no interface that is up had an IPv4 address, so no query went out:
// the line in the firewall hint's place and its tip.
inline constexpr int kIdsNoInterfaceHint = 214;
inline constexpr int kIdsTipNoInterfaceHint = 215;

struct StringEntry {
    int id;
    const char *text;  // UTF-8
};

// Every string of the program, ids ascending.
std::span<const StringEntry> stringTable();
// The text of one id ("" for an id the table does not have).
const char *stringText(int id);

// The device password sent first with every command (a build setting; never shown or logged).
const char *defaultDevicePassword();

}  // namespace devscout
