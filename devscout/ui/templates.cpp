// Templates of devscout's windows (in dialog units, controls in tab order) and the loading of
// the string table into the program's module.
#include "devscout/ui/templates.h"

#include "controls/hyperlink.h"
#include "devscout/ui/device_list_view.h"
#include "pui/dialog.h"
#include "pui/ipaddress.h"
#include "pui/module.h"

namespace devscout {

// Builds each window's layout as a pui::DialogTemplate value and stores it, together with the
// string table, in a pui::Module, where it is looked up by id. registerMainWindowResources also
// registers the widget class that the main template names for its list;
// registerTaskDialogResources registers the address field class and remembers its module in
// g_module. taskString, taskTemplate and formatString go through taskModule, so they read from
// that module once it is registered and from the application's module before. Both registration
// functions load the strings, so a module given to both has the same ids set twice.
void registerStrings(pui::Module &module) {
    for (const StringEntry &e : stringTable()) {
        module.strings().set(e.id, QString::fromUtf8(e.text));
    }
}

namespace {

// The picture and the list stand side by side: the picture covers x 0 to 141, and the list starts
// at 141 and is 319 wide, so it ends at 460 of 461. Changing the pane's width means changing both
// rectangles.
pui::DialogTemplate mainTemplate() {
    using namespace pui::style;
    using pui::ControlKind;
    using pui::ControlTemplate;
    pui::DialogTemplate t;
    t.id = kMainDialogTemplate;
    t.fontFace = QStringLiteral("MS Sans Serif");
    t.fontPointSize = 8;
    t.size = QSize(461, 295);
    // Resizable and maximisable (the list grows, the task pane keeps its width); it opens at
    // the template's size.
    t.styles = Popup | Visible | Caption | SysMenu | MinimizeBox | MaximizeBox | SizingBorder |
               ModalFrame | AppWindow;
    // Adds Visible and Group to what the caller passes. The five links pass TabStop and the
    // headings and detail texts do not, so the keyboard stops at the links only. The text is read
    // as Latin-1, unlike the UTF-8 of s() below.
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
    registerStrings(module);
    module.addDialog(mainTemplate());
    // The name has to equal the class name in the list's Custom entry in mainTemplate, since that
    // is how the entry finds this factory. The registration takes no module, unlike the strings
    // and the dialog.
    pui::registerControlClass(QString::fromLatin1(kDeviceListClass),
                              [](const pui::ControlTemplate &, QWidget *parent) -> QWidget * {
                                  return new DeviceListView(parent);
                              });
}

namespace {

using pui::ControlKind;
using pui::ControlTemplate;
using pui::DialogTemplate;
namespace st = pui::style;

// A style argument in a control entry replaces the default styles and does not add to them, so
// entries that pass one have to include Visible themselves.
constexpr pui::Styles kVisible = st::Visible;
constexpr pui::Styles kTab = st::Visible | st::TabStop;

// Not owned: the module given to the latest registerTaskDialogResources call, which must outlive
// the lookups. Null until the first call.
const pui::Module *g_module = nullptr;

QString s(const char *text) {
    return QString::fromUtf8(text);
}

// Sets no styles, so the dialog keeps DialogTemplate's defaults. The entries for the model name
// and MAC address start empty and carry NoPrefix, so an ampersand in a device's name is shown as
// it is and does not mark a shortcut key.
DialogTemplate networkSettingsTemplate() {
    DialogTemplate t;
    t.id = kIddNetworkSettings;
    t.caption = s("Configure Network Settings");
    t.size = {220, 182};
    // The order matters beyond the Tab key: a field is labelled for screen readers by the label
    // before it, so each label stays directly ahead of its field. Group on the DHCP button but not
    // on the manual one puts the two radio buttons in one group, which the next Group, on the IP
    // address, ends.
    t.controls = {
        {pui::kStaticId,
         ControlKind::Static,
         s("The network settings can be assigned automatically if your network supports this "
           "capability. Otherwise, you need to ask your network administrator for the "
           "appropriate network settings."),
         {7, 6, 206, 34}},
        {pui::kStaticId, ControlKind::Static, s("Device:"), {7, 42, 52, 8}},
        {kIdcModelName, ControlKind::Static, {}, {62, 42, 151, 8}, kVisible | st::NoPrefix},
        {pui::kStaticId, ControlKind::Static, s("MAC Address:"), {7, 53, 52, 8}},
        {kIdcMacAddress, ControlKind::Static, {}, {62, 53, 151, 8}, kVisible | st::NoPrefix},
        {kIdcDhcp,
         ControlKind::RadioButton,
         s("Automatically obtain network settings via DHCP"),
         {7, 67, 206, 10},
         kTab | st::Group},
        {kIdcManual,
         ControlKind::RadioButton,
         s("Manually configure network settings"),
         {7, 80, 206, 10},
         kTab},
        {pui::kStaticId, ControlKind::GroupBox, {}, {7, 93, 206, 63}},
        {pui::kStaticId, ControlKind::Static, s("IP Address:"), {17, 108, 62, 8}},
        {kIdcIpAddress,
         ControlKind::Custom,
         {},
         {82, 105, 100, 13},
         kTab | st::Group,
         0,
         s(pui::kIpAddressClass)},
        {pui::kStaticId, ControlKind::Static, s("Subnet Mask:"), {17, 124, 62, 8}},
        {kIdcSubnetMask,
         ControlKind::Custom,
         {},
         {82, 121, 100, 13},
         kTab | st::Group,
         0,
         s(pui::kIpAddressClass)},
        {pui::kStaticId, ControlKind::Static, s("Default Gateway:"), {17, 140, 62, 8}},
        {kIdcGateway,
         ControlKind::Custom,
         {},
         {82, 137, 100, 13},
         kTab | st::Group,
         0,
         s(pui::kIpAddressClass)},
        {pui::kIdOk, ControlKind::DefPushButton, s("Save"), {109, 162, 50, 14}, kTab | st::Group},
        {pui::kIdCancel, ControlKind::PushButton, s("Cancel"), {163, 162, 50, 14}, kTab},
    };
    return t;
}

// Neither button is a DefPushButton, so the template does not make the action that can lose data
// the default. Reboot also has its own id instead of kIdOk, which lets the dialog tell it from an
// ordinary OK.
DialogTemplate rebootTemplate() {
    DialogTemplate t;
    t.id = kIddReboot;
    t.caption = s("Reboot Device");
    t.size = {195, 103};
    t.controls = {
        {kIdcWarningIcon, ControlKind::StaticIcon, {}, {7, 7, 21, 20}},
        {pui::kStaticId,
         ControlKind::Static,
         s("Rebooting a device can cause loss of data.  Your device will immediately terminate "
           "all operations and will reset."),
         {36, 7, 152, 34}},
        {pui::kStaticId, ControlKind::Static, s("Device:"), {36, 46, 46, 8}},
        {kIdcRebootModelName, ControlKind::Static, {}, {84, 46, 104, 8}, kVisible | st::NoPrefix},
        {pui::kStaticId, ControlKind::Static, s("MAC Address:"), {36, 58, 46, 8}},
        {kIdcRebootMacAddress, ControlKind::Static, {}, {84, 58, 104, 8}, kVisible | st::NoPrefix},
        {kIdcReboot, ControlKind::PushButton, s("Reboot"), {84, 82, 50, 14}, kTab | st::Group},
        {pui::kIdCancel, ControlKind::PushButton, s("Cancel"), {138, 82, 50, 14}, kTab},
    };
    return t;
}

DialogTemplate passwordTemplate() {
    DialogTemplate t;
    t.id = kIddPassword;
    t.caption = s("Enter Device Password");
    t.size = {129, 79};
    t.styles = st::Popup | st::Caption | st::ModalFrame;  // no system menu
    // The edit field is the first tab stop. The Password style hides what is typed, and
    // AutoHScroll lets the text grow longer than the 76 units of the field.
    t.controls = {
        {kIdcPasswordIcon, ControlKind::StaticIcon, {}, {7, 7, 21, 20}, kVisible, kIdiPassword},
        {pui::kStaticId, ControlKind::Static, s("Password: "), {7, 38, 38, 8}},
        {kIdcPassword,
         ControlKind::Edit,
         {},
         {46, 36, 76, 13},
         kTab | st::Border | st::Password | st::AutoHScroll},
        {pui::kIdOk, ControlKind::DefPushButton, s("OK"), {18, 58, 50, 14}, kTab | st::Group},
        {pui::kIdCancel, ControlKind::PushButton, s("Cancel"), {72, 58, 50, 14}, kTab},
    };
    return t;
}

// Unlike in rebootTemplate, OK is the default button here. The text is fixed, so its label needs
// no id of its own, and the answer is told by kIdOk or kIdCancel.
DialogTemplate rebootPromptTemplate() {
    DialogTemplate t;
    t.id = kIddRebootPrompt;
    t.caption = s("Reboot Device");
    t.size = {166, 62};
    t.controls = {
        {pui::kStaticId,
         ControlKind::Static,
         s("The device must be rebooted in order for the new settings to take affect.  Click OK "
           "to reboot the device now."),
         {7, 7, 152, 26}},
        {pui::kIdOk, ControlKind::DefPushButton, s("OK"), {55, 41, 50, 14}, kTab | st::Group},
        {pui::kIdCancel, ControlKind::PushButton, s("Cancel"), {109, 41, 50, 14}, kTab},
    };
    return t;
}

DialogTemplate progressTemplate() {
    DialogTemplate t;
    t.id = kIddProgress;
    // The middle is at 238 / 2 = 119, which is also the middle of the Cancel button (94 + 25) and
    // of the bar (7 + 112). A new width means moving both.
    t.size = {238, 55};
    t.styles = st::Popup | st::ModalFrame;  // a modal frame without a caption bar
    t.controls = {
        {kIdcStatus, ControlKind::Static, {}, {7, 7, 224, 8}, kVisible | st::NoPrefix},
        {kIdcProgress, ControlKind::ProgressBar, {}, {7, 19, 224, 10}, kVisible | st::Border},
        {pui::kIdCancel, ControlKind::PushButton, s("Cancel"), {94, 35, 50, 14}, kTab | st::Group},
    };
    return t;
}

DialogTemplate aboutTemplate() {
    DialogTemplate t;
    t.id = kIddAbout;
    t.caption = s("About");
    t.size = {200, 82};
    // The texts start empty and have to be filled in by id. kIdcVisitUs ends at 36 + 40 = 76 and
    // kIdcWebLink starts at 77 in the same row, so the two read as one line; the link is a tab
    // stop ahead of OK.
    t.controls = {
        {kIdcAboutIcon, ControlKind::StaticIcon, {}, {7, 7, 21, 20}, kVisible, kIdiApplication},
        {kIdcTitle, ControlKind::Static, {}, {36, 7, 157, 9}, kVisible | st::NoPrefix},
        {kIdcVersion, ControlKind::Static, {}, {36, 18, 157, 8}, kVisible | st::NoPrefix},
        {kIdcLegalNotice, ControlKind::Static, {}, {36, 29, 157, 17}, kVisible | st::NoPrefix},
        {kIdcVisitUs, ControlKind::Static, {}, {36, 48, 40, 8}},
        {kIdcWebLink, ControlKind::Static, {}, {77, 48, 116, 8}, kTab | st::Notify | st::NoPrefix},
        {pui::kIdOk, ControlKind::DefPushButton, s("OK"), {143, 61, 50, 14}, kTab | st::Group},
    };
    return t;
}

}  // namespace

void registerTaskDialogResources(pui::Module &module) {
    // The three address fields of the network settings are Custom controls of this class, so it
    // has to be known before that dialog is created.
    pui::IpAddressEdit::registerClass();
    registerStrings(module);
    module.addDialog(networkSettingsTemplate());
    module.addDialog(rebootTemplate());
    module.addDialog(passwordTemplate());
    module.addDialog(rebootPromptTemplate());
    module.addDialog(progressTemplate());
    module.addDialog(aboutTemplate());
    // From here on the lookups below use this module. A later call with another module redirects
    // them to that one.
    g_module = &module;
}

const pui::Module &taskModule() {
    return g_module != nullptr ? *g_module : pui::appModule();
}

QString taskString(int id) {
    return taskModule().string(id);
}

// Returns a copy, so a caller can change it without touching the module's own template. An unknown
// id gives a default-constructed template, not an error.
pui::DialogTemplate taskTemplate(int id) {
    const pui::DialogTemplate *t = taskModule().dialog(id);
    return t != nullptr ? *t : pui::DialogTemplate{};
}

// Replaces the first %s only and interprets no other percent sign. The argument is not scanned
// again, so a %s inside it stays as text. A format without %s comes back unchanged and the
// argument is dropped.
QString formatString(int formatId, const QString &argument) {
    QString format = taskString(formatId);
    // For "Port %s." and "80", at is 5 and the two characters there give way to the argument:
    // "Port 80.".
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    if (at >= 0) {
        format.replace(at, 2, argument);
    }
    return format;
}

}  // namespace devscout
