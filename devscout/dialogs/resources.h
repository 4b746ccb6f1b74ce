// Resource ids of the task dialogs (templates, controls, strings) and the module that holds
// them once registerTaskDialogResources() has run.
#pragma once

#include <QString>

#include "pui/dialog_template.h"

namespace pui {
class Module;
}

namespace devscout {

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

// Strings.
inline constexpr int kIdsAppTitle = 2;
inline constexpr int kIdsLegalNotice = 4;
inline constexpr int kIdsWebAddress = 5;
inline constexpr int kIdsUpdatingSettings = 113;
inline constexpr int kIdsRebooting = 114;
inline constexpr int kIdsRebootFailed = 115;
inline constexpr int kIdsVisitUs = 120;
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

// The module given to registerTaskDialogResources() (the program's module before that).
const pui::Module &taskModule();
// A string of that module.
QString taskString(int id);
// A template of that module (an empty template when it has none).
pui::DialogTemplate taskTemplate(int id);
// "%s" of a format string replaced by the argument.
QString formatString(int formatId, const QString &argument);

// The device password sent first with every command (a build setting; never shown or logged).
const char *defaultDevicePassword();

}  // namespace devscout
