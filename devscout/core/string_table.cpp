#include "devscout/core/string_table.h"

#include <algorithm>

#include "corvane/firewall_hint.h"

#ifndef CORVANE_DEFAULT_PASSWORD
#error "CORVANE_DEFAULT_PASSWORD comes from the build settings"
#endif
#ifndef CORVANE_LEGAL_NOTICE
#error "CORVANE_LEGAL_NOTICE comes from the build settings"
#endif
#ifndef CORVANE_MAKER_WEB_ADDRESS
#error "CORVANE_MAKER_WEB_ADDRESS comes from the build settings"
#endif
#ifndef CORVANE_SUPPORT_URL
#error "CORVANE_SUPPORT_URL comes from the build settings"
#endif

namespace devscout {

namespace {

constexpr StringEntry kTable[] = {
    {kIdsAppTitle, "Corvane Device Discovery"},
    {kIdsLegalNotice, CORVANE_LEGAL_NOTICE},
    {kIdsWebAddress, CORVANE_MAKER_WEB_ADDRESS},
    {kIdsSupportAddress, CORVANE_SUPPORT_URL},
    {kIdsStatusPaneBlank, " "},
    {kIdsStatusPaneNetwork, " My Device Network"},
    {kIdsSearching, "Searching..."},
    {kIdsNoDevices, "No devices found"},
    {kIdsNotConfiguredWeb,
     "The device is not configured. Please configure the device and try again."},
    {kIdsColumnIp, "IP Address"},
    {kIdsColumnMac, "MAC Address"},
    {kIdsColumnName, "Name"},
    {kIdsColumnDevice, "Device"},
    {kIdsTipOpenWeb, "Opens web interface of this device for configuration and management"},
    {kIdsTipRefresh, "Refreshes the list of devices on the network"},
    {kIdsTipConfigure, "Configures network settings to access this device"},
    {kIdsTipReboot, "Reboots this device"},
    {kIdsTipHelp, "Displays help topics, tutorials, troubleshooting and support information"},
    {kIdsUpdatingSettings, "Updating Settings"},
    {kIdsRebooting, "Rebooting the device"},
    {kIdsRebootFailed,
     "An Error occured while rebooting the device. Please check the device and retry the "
     "operation."},
    {kIdsTipNotConfigured,
     "This device is not properly configured. To configure the device, click Configure "
     "network settings."},
    {kIdsTipDhcp, "This device is using DHCP assigned network settings"},
    {kIdsTipStatic, "This device is using static network settings"},
    {kIdsVisitUs, "Visit us at"},
    {kIdsAboutItem, "&About..."},
    {kIdsStatusNotConfigured, "Not properly configured"},
    {kIdsStatusDhcp, "Configured (DHCP)"},
    {kIdsStatusStatic, "Configured (Static)"},
    {kIdsStatusConfigured, "Configured"},
    {kIdsIpLine, "IP address: %s"},
    {kIdsGatewayLine, "Default gateway: %s"},
    {kIdsMaskLine, "Subnet mask: %s"},
    {kIdsPortsLine, "Serial ports: %u"},
    {kIdsFirmwareLine, "Firmware: %s"},
    {kIdsStatusFormat, "Status: %s"},
    {kIdsAboutFormat, "About %s"},
    {kIdsInvalidIp, "Invalid IP address"},
    {kIdsInvalidMask, "Invalid subnet mask"},
    {kIdsClassD, "Invalid IP address (class D network)"},
    {kIdsClassE, "Invalid IP address (class E network)"},
    {kIdsBroadcast, "Invalid IP address (broadcast address)"},
    {kIdsBadNetwork, "Invalid network configuration (network or host portion is invalid)"},
    {kIdsNoRoute, "Invalid network configuration (no route from host to gateway)"},
    {kIdsVersionFormat, "Version %s"},
    {kIdsDeviceCountOne, " %d device"},
    {kIdsDeviceCountMany, " %d devices"},
    {kIdsRebootError, "An Error occured while rebooting the device."},
    {kIdsSettingsError, "An Error occured while changing the network settings of the device."},
    {kIdsErrorDetails, "Error Number: %d\nError Message: %s\n"},
    {kIdsNoAnswer, "The device did not answer.\n"},
    {kIdsClientNotOpened, "The discovery client could not be opened."},
    {kIdsCopyIp, "Copy &IP address"},
    {kIdsCopyMac, "Copy &MAC address"},
    {kIdsWarningIcon, "Warning"},
    {kIdsPasswordIcon, "Password"},
    {kIdsAppIcon, "Corvane Device Discovery"},
    {kIdsProgressName, "Progress"},
    {kIdsFirewallHint, corvane::kNoReplyFirewallHintFormat},
    {kIdsTipFirewallHint, "Opens the help on firewalls that drop the devices' replies"},
    {kIdsHelpPageMissing,
     "The help page was not found (it belongs at %s). The man page devscout(1) has the same "
     "advice under FIREWALL."},
    {kIdsNoInterfaceHint,
     "No network interface of this computer is up with an IPv4 address, so the search could not "
     "reach any device; connect this computer to the devices' network, then refresh the view"},
    {kIdsTipNoInterfaceHint, "Opens the help on searching"},
};

}  // namespace

std::span<const StringEntry> stringTable() {
    // The span gets its length from the array, so a new row needs no count changed elsewhere.
    return kTable;
}

const char *stringText(int id) {
    // Finds the first row whose id is not below the wanted one, which is the match only if the
    // table has that id.
    const auto *it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                                      [](const StringEntry &e, int v) { return e.id < v; });
    // Both checks are needed. Id 119 stops at row 120, whose id differs, and id 216 runs to the
    // end, where there is no row to read; both give "" and not a null pointer.
    return it != std::end(kTable) && it->id == id ? it->text : "";
}

const char *defaultDevicePassword() {
    return CORVANE_DEFAULT_PASSWORD;
}

}  // namespace devscout
