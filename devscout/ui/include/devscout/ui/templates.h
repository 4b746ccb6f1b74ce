// devscout's dialog templates and control ids (the main window and the task dialogs), and the
// module that holds them with the string table (core/string_table.h) once registered.
#pragma once

#include <QString>

#include "devscout/core/string_table.h"
#include "pui/dialog_template.h"

namespace pui {
class Module;
}

namespace devscout {

// Template and control ids of the main window.
inline constexpr int kMainDialogTemplate = 102;
inline constexpr int kIdDeviceList = 1021;
inline constexpr int kIdTaskPanePicture = 1072;
inline constexpr int kIdTasksHeading = 1060;
inline constexpr int kIdOtherTasksHeading = 1066;
inline constexpr int kIdDetailsHeading = 1061;
inline constexpr int kIdOpenWebLink = 1045;
inline constexpr int kIdConfigureLink = 1046;
inline constexpr int kIdRebootLink = 1048;
inline constexpr int kIdRefreshLink = 1049;
inline constexpr int kIdHelpLink = 1004;
inline constexpr int kIdDeviceTitle = 1035;
inline constexpr int kIdStatusText = 1032;
inline constexpr int kIdIpText = 1050;
inline constexpr int kIdMaskText = 1051;
inline constexpr int kIdGatewayText = 1052;
inline constexpr int kIdPortsText = 1054;
inline constexpr int kIdFirmwareText = 1065;
// The firewall hint under "No devices found" (hidden until a search ends without any reply).
inline constexpr int kIdFirewallHint = 1080;

// Context menu commands (menu 173, popup 0).
inline constexpr int kCmdOpenWeb = 32771;
inline constexpr int kCmdConfigure = 32772;
inline constexpr int kCmdReboot = 32773;
inline constexpr int kCmdCopyIp = 32774;
inline constexpr int kCmdCopyMac = 32775;
struct MenuItem {
    int command;
    const char *text;
};
inline constexpr MenuItem kPopupMenu[] = {
    {kCmdOpenWeb, "Open &web interface"},
    {kCmdConfigure, "Configure &network settings"},
    {kCmdReboot, "&Reboot device"},
};

// Class name of the device list control in the template.
inline constexpr const char *kDeviceListClass = "DeviceListView";

// Adds the main window's template and strings to module and registers its control classes.
void registerMainWindowResources(pui::Module &module);

// ---- task dialogs ----

// Dialog templates.
inline constexpr int kIddNetworkSettings = 138;
inline constexpr int kIddReboot = 139;
inline constexpr int kIddProgress = 157;
inline constexpr int kIddAbout = 165;
inline constexpr int kIddPassword = 168;
inline constexpr int kIddRebootPrompt = 1072;

// Pictures.
inline constexpr int kIdiApplication = 142;
inline constexpr int kIdiPassword = 171;

// Controls.
inline constexpr int kIdcIpAddress = 1022;
inline constexpr int kIdcSubnetMask = 1023;
inline constexpr int kIdcGateway = 1024;
inline constexpr int kIdcModelName = 1028;
inline constexpr int kIdcMacAddress = 1029;
inline constexpr int kIdcStatus = 1032;
inline constexpr int kIdcPassword = 1034;
inline constexpr int kIdcRebootModelName = 1035;
inline constexpr int kIdcRebootMacAddress = 1036;
inline constexpr int kIdcDhcp = 1037;
inline constexpr int kIdcManual = 1038;
inline constexpr int kIdcReboot = 1043;
inline constexpr int kIdcProgress = 1059;
inline constexpr int kIdcVersion = 1063;
inline constexpr int kIdcWebLink = 1064;
inline constexpr int kIdcWarningIcon = 1067;
inline constexpr int kIdcTitle = 1068;
inline constexpr int kIdcVisitUs = 1070;
inline constexpr int kIdcLegalNotice = 1071;
// Picture statics that the code fills in (no id of their own in the layouts).
inline constexpr int kIdcPasswordIcon = 1090;
inline constexpr int kIdcAboutIcon = 1091;

// The module given to registerTaskDialogResources() (the program's module before that).
const pui::Module &taskModule();
// A string of that module.
QString taskString(int id);
// A template of that module (an empty template when it has none).
pui::DialogTemplate taskTemplate(int id);
// "%s" of a format string replaced by the argument.
QString formatString(int formatId, const QString &argument);

// Adds the task dialogs' templates and the string table to the module (once, at start-up,
// before any of the dialogs is made).
void registerTaskDialogResources(pui::Module &module);
// The string table into a module (both registrations call it).
void registerStrings(pui::Module &module);

}  // namespace devscout
