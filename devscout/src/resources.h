// The program's own resources: the main window's template, its string table and its menu.
#pragma once

#include <QString>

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

// Context menu commands (menu 173, popup 0).
inline constexpr int kCmdOpenWeb = 32771;
inline constexpr int kCmdConfigure = 32772;
inline constexpr int kCmdReboot = 32773;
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

// The address "Help and Support" opens: a build setting (empty switches the link off).
QString supportAddress();

// Adds the main window's template and strings to module and registers its control classes.
void registerMainWindowResources(pui::Module &module);

}  // namespace devscout
