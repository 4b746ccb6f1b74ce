/*
 * Fills a pui::Module with what the main window is built from: its texts, one dialog template and
 * the factory for its list control. registerMainWindowResources() is the entry point; it sets the
 * strings one by one, adds the template that mainTemplate() builds, then registers the class that
 * the template names for the device list. Control ids and the class name come from resources.h, so
 * the template and the code that looks controls up share one set of numbers. The support address
 * takes a separate path, from a build setting through supportAddress() into string 6.
 */
#include "resources.h"

#include "device_list_view.h"
#include "pui/dialog.h"
#include "pui/module.h"

#ifndef CORVANE_SUPPORT_URL
// A value given by the build wins, since this applies just when the macro is not yet defined. It
// has to be a string literal, because QStringLiteral takes nothing else.
#define CORVANE_SUPPORT_URL ""
#endif

namespace devscout {

QString supportAddress() {
    return QStringLiteral(CORVANE_SUPPORT_URL);
}

namespace {

// Rectangles are in dialog units, not pixels: the left pane's 141 units come to 211.5 px, which
// fits the 211 px wide task pane picture, and the list starts at the same 141. The link at y 29
// lands near pixel 47, so moving a label also moves it over the picture behind it.
pui::DialogTemplate mainTemplate() {
    using namespace pui::style;
    using pui::ControlKind;
    using pui::ControlTemplate;
    pui::DialogTemplate t;
    t.id = kMainDialogTemplate;
    t.fontFace = QStringLiteral("MS Sans Serif");
    t.fontPointSize = 8;
    t.size = QSize(461, 295);
    t.styles = Popup | Visible | Caption | SysMenu | MinimizeBox | ModalFrame | AppWindow;
    // Adds Visible and Group to each label, so a call passes just what differs: TabStop puts a
    // link in the keyboard order, and 0 leaves a heading or detail line out of it. Texts go
    // through fromLatin1, so they must stay within Latin-1.
    auto label = [](int id, const char *text, QRect r, pui::Styles s) {
        return ControlTemplate(id, ControlKind::Static, QString::fromLatin1(text), r,
                               Visible | Group | s);
    };
    t.controls = {
        ControlTemplate(kIdDeviceList, ControlKind::Custom, QString(), QRect(141, 0, 319, 295),
                        Visible | Group | TabStop | Report | SingleSelection | ShowSelectionAlways,
                        0, QString::fromLatin1(kDeviceListClass)),
        ControlTemplate(kIdTaskPanePicture, ControlKind::StaticBitmap, QString(),
                        QRect(0, 0, 141, 299), Visible | RealSizeImage, 175),
        label(kIdTasksHeading, "Device Tasks", QRect(17, 11, 109, 8), 0),
        label(kIdOpenWebLink, "Open web interface", QRect(17, 29, 64, 8), TabStop | Notify),
        label(kIdConfigureLink, "Configure network settings", QRect(17, 41, 87, 8), TabStop),
        label(kIdRebootLink, "Reboot device", QRect(17, 53, 47, 8), TabStop),
        label(kIdOtherTasksHeading, "Other Tasks", QRect(17, 82, 110, 8), 0),
        label(kIdRefreshLink, "Refresh view", QRect(17, 100, 43, 8), TabStop),
        label(kIdHelpLink, "Help and Support", QRect(17, 112, 56, 8), TabStop),
        label(kIdDetailsHeading, "Details", QRect(17, 152, 110, 8), 0),
        label(kIdDeviceTitle, "Static", QRect(17, 170, 110, 8), 0),
        label(kIdStatusText, "Status:", QRect(17, 179, 109, 8), 0),
        label(kIdIpText, "IP address:", QRect(17, 199, 109, 8), 0),
        label(kIdMaskText, "Subnet mask:", QRect(17, 209, 109, 8), 0),
        label(kIdGatewayText, "Default gateway:", QRect(17, 219, 109, 8), 0),
        label(kIdPortsText, "Serial ports:", QRect(17, 229, 109, 8), 0),
        label(kIdFirmwareText, "Firmware version: ", QRect(17, 239, 109, 8), 0),
    };
    return t;
}

}  // namespace

void registerMainWindowResources(pui::Module &module) {
    static const struct {
        int id;
        const char *text;
    } strings[] = {
        {2, "Corvane Device Discovery"},
        {97, " "},
        {98, " My Device Network"},
        {101, "Searching..."},
        {102, "No devices found"},
        {103, "The device is not configured. Please configure the device and try again."},
        {104, "IP Address"},
        {105, "MAC Address"},
        {106, "Name"},
        {107, "Device"},
        {108, "Opens web interface of this device for configuration and management"},
        {109, "Refreshes the list of devices on the network"},
        {110, "Configures network settings to access this device"},
        {111, "Reboots this device"},
        {112, "Displays help topics, tutorials, troubleshooting and support information"},
        {113, "Updating Settings"},
        {114, "Rebooting the device"},
        {116,
         "This device is not properly configured. To configure the device, click "
         "Configure network settings."},
        {117, "This device is using DHCP assigned network settings"},
        {118, "This device is using static network settings"},
        {121, "&About..."},
        {122, "Not properly configured"},
        {123, "Configured (DHCP)"},
        {124, "Configured (Static)"},
        {125, "Configured"},
        {126, "IP address: %s"},
        {127, "Default gateway: %s"},
        {128, "Subnet mask: %s"},
        {129, "Serial ports: %u"},
        {130, "Firmware: %s"},
        {131, "Status: %s"},
        {141, " %d device"},
        {142, " %d devices"},
    };
    // The %s, %u and %d marks are stored as they stand and need a value before display. Ids 141
    // and 142 are the singular and plural of the device count; their leading blank is part of the
    // text, as in " 5 devices".
    for (const auto &s : strings) {
        module.strings().set(s.id, QString::fromUtf8(s.text));
    }
    module.strings().set(6, supportAddress());
    module.addDialog(mainTemplate());
    // The name must equal the one in the template's Custom control, so both use kDeviceListClass.
    // The new view gets the dialog's widget as its parent, and Qt deletes it along with that
    // parent.
    pui::registerControlClass(QString::fromLatin1(kDeviceListClass),
                              [](const pui::ControlTemplate &, QWidget *parent) -> QWidget * {
                                  return new DeviceListView(parent);
                              });
}

}  // namespace devscout
