// Templates and strings of the task dialogs. Layouts are in dialog units, in tab order.
#include "resources.h"

#include "controls/hyperlink.h"
#include "pui/ipaddress.h"
#include "pui/module.h"
#include "tasks.h"

#ifndef CORVANE_DEFAULT_PASSWORD
#error "CORVANE_DEFAULT_PASSWORD comes from the build settings"
#endif
#ifndef CORVANE_LEGAL_NOTICE
#error "CORVANE_LEGAL_NOTICE comes from the build settings"
#endif
#ifndef CORVANE_MAKER_WEB_ADDRESS
#error "CORVANE_MAKER_WEB_ADDRESS comes from the build settings"
#endif

namespace devscout {

namespace {

using pui::ControlKind;
using pui::ControlTemplate;
using pui::DialogTemplate;
namespace st = pui::style;

// Controls that give explicit styles have to include visibility themselves, so the templates below
// start from this or from kTab.
constexpr pui::Styles kVisible = st::Visible;
constexpr pui::Styles kTab = st::Visible | st::TabStop;

// Not owned. Null until registerTaskDialogResources has run, and taskModule falls back to the
// application's module until then.
const pui::Module *g_module = nullptr;

// Also decodes the notice and web address that come from the build settings, so those have to be
// UTF-8.
QString s(const char *text) {
    return QString::fromUtf8(text);
}

// The name and MAC labels are empty here and filled by selectMode. Group on the DHCP button but
// not on the manual one keeps the two together, and the IP address field starts the next group.
// The address rows are 16 units apart (105, 121, 137), with each label 3 units below its field's
// top; a new row needs the group box, buttons and dialog height moved too.
DialogTemplate networkSettingsTemplate() {
    DialogTemplate t;
    t.id = kIddNetworkSettings;
    t.caption = s("Configure Network Settings");
    // Rectangles are x, y, width, height. A margin of 7 gives a usable width of 206, and Cancel
    // ends on the same edge: 163 + 50 = 213 = 220 - 7.
    t.size = {220, 182};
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

// The Reboot button has its own id instead of kIdOk, which lets CRebootDlg::onCommand send the
// command before the dialog closes. It is a plain push button, so this template names no default
// button for an action that interrupts the device.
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

// The icon refers to kIdiPassword; when that yields no picture, CPasswordDlg::onInitDialog puts in
// a desktop icon. The edit needs st::Password to mask what is typed.
DialogTemplate passwordTemplate() {
    DialogTemplate t;
    t.id = kIddPassword;
    t.caption = s("Enter Device Password");
    t.size = {129, 79};
    t.styles = st::Popup | st::Caption | st::ModalFrame;  // no system menu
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

// Uses the standard kIdOk and kIdCancel ids, and the network settings dialog sends the reboot
// command only when doModal returns kIdOk.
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

// Has no caption text because its frame has no caption bar; the status label carries the message,
// set in onInitDialog. Cancel is centred: (238 - 50) / 2 = 94.
DialogTemplate progressTemplate() {
    DialogTemplate t;
    t.id = kIddProgress;
    t.size = {238, 55};
    t.styles = st::Popup | st::ModalFrame;  // a modal frame without a caption bar
    t.controls = {
        {kIdcStatus, ControlKind::Static, {}, {7, 7, 224, 8}, kVisible | st::NoPrefix},
        {kIdcProgress, ControlKind::ProgressBar, {}, {7, 19, 224, 10}, kVisible | st::Border},
        {pui::kIdCancel, ControlKind::PushButton, s("Cancel"), {94, 35, 50, 14}, kTab | st::Group},
    };
    return t;
}

// The title, version, notice and link texts are left empty for the dialog to fill at run time. The
// link is a static control that also needs a tab stop and st::Notify, so that it can be reached by
// keyboard and report clicks.
DialogTemplate aboutTemplate() {
    DialogTemplate t;
    t.id = kIddAbout;
    t.caption = s("About");
    t.size = {200, 82};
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

// Call this before the first task dialog is constructed: the constructors fetch their templates at
// once and would otherwise look in the application's module. Only the module's address is kept, so
// it must live as long as task dialogs or strings are in use. A later call with another module
// redirects all lookups to that one.
void registerTaskDialogResources(pui::Module &module) {
    // The three address controls are of kind Custom and are found by class name, so the class has
    // to be registered before a network settings dialog is created.
    pui::IpAddressEdit::registerClass();
    pui::StringTable &table = module.strings();
    table.set(kIdsAppTitle, s("Corvane Device Discovery"));
    table.set(kIdsLegalNotice, s(CORVANE_LEGAL_NOTICE));
    table.set(kIdsWebAddress, s(CORVANE_MAKER_WEB_ADDRESS));
    table.set(kIdsUpdatingSettings, s("Updating Settings"));
    table.set(kIdsRebooting, s("Rebooting the device"));
    table.set(kIdsRebootFailed,
              s("An Error occured while rebooting the device. Please check the device and retry "
                "the operation."));
    table.set(kIdsVisitUs, s("Visit us at"));
    // Strings with %s are meant for formatString, which fills in one argument; a second %s would
    // stay in the text.
    table.set(kIdsStatusFormat, s("Status: %s"));
    table.set(kIdsAboutFormat, s("About %s"));
    table.set(kIdsInvalidIp, s("Invalid IP address"));
    table.set(kIdsInvalidMask, s("Invalid subnet mask"));
    table.set(kIdsClassD, s("Invalid IP address (class D network)"));
    table.set(kIdsClassE, s("Invalid IP address (class E network)"));
    table.set(kIdsBroadcast, s("Invalid IP address (broadcast address)"));
    table.set(kIdsBadNetwork,
              s("Invalid network configuration (network or host portion is invalid)"));
    table.set(kIdsNoRoute, s("Invalid network configuration (no route from host to gateway)"));
    table.set(kIdsVersionFormat, s("Version %s"));
    module.addDialog(networkSettingsTemplate());
    module.addDialog(rebootTemplate());
    module.addDialog(passwordTemplate());
    module.addDialog(rebootPromptTemplate());
    module.addDialog(progressTemplate());
    module.addDialog(aboutTemplate());
    // Set last, so lookups switch to this module only when its strings and templates are complete.
    g_module = &module;
}

const pui::Module &taskModule() {
    return g_module != nullptr ? *g_module : pui::appModule();
}

QString taskString(int id) {
    return taskModule().string(id);
}

// Returns a copy, so a dialog can't alter the registered template. An unknown id gives a
// default-constructed template instead of a null pointer.
pui::DialogTemplate taskTemplate(int id) {
    const pui::DialogTemplate *t = taskModule().dialog(id);
    return t != nullptr ? *t : pui::DialogTemplate{};
}

// Plain text replacement, not printf formatting: only the first %s is replaced, other percent
// signs stay, and a %s inside the argument is left alone. Without a %s the argument is dropped and
// the format is returned unchanged.
QString formatString(int formatId, const QString &argument) {
    QString format = taskString(formatId);
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    if (at >= 0) {
        // The 2 is the length of "%s". For "Status: %s" the marker is at index 8, so the argument
        // "Rebooting the device" gives "Status: Rebooting the device".
        format.replace(at, 2, argument);
    }
    return format;
}

// The network settings and reboot dialogs load this as UTF-8 in onInitDialog and try it before
// they ask the user. The value is fixed at build time, and the #error above stops a build that
// doesn't define it.
const char *defaultDevicePassword() {
    return CORVANE_DEFAULT_PASSWORD;
}

}  // namespace devscout
