// Shows devscout's task dialogs on an X server, with the program's own names for the desktop,
// and prints for each one JSON line: the title the dialog defines and the title the X server
// holds for the desktop's title bar (_NET_WM_NAME, which window managers show). title_test
// runs it under Xvfb as an unprivileged user. Sends nothing: the dialogs get a made-up record
// and no command is started.
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "devscout/ui/about_dlg.h"
#include "devscout/ui/discovery_app.h"
#include "devscout/ui/network_settings_dlg.h"
#include "devscout/ui/password_dlg.h"
#include "devscout/ui/reboot_dlg.h"
#include "devscout/ui/reboot_prompt_dlg.h"

namespace {

// A property of a window as UTF-8 text, read back from the X server.
std::string windowProperty(xcb_connection_t *c, xcb_window_t window, const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return {};
    }
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> value(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr),
        &std::free);
    if (!value) {
        return {};
    }
    return std::string(static_cast<const char *>(xcb_get_property_value(value.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    devscout::setProgramIdentity();
    devscout::registerProgramResources();
    auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        std::puts(nlohmann::json{{"error", "not on an X server (platform xcb)"}}.dump().c_str());
        return 2;
    }
    DdDeviceRecord record{};
    record.size = DD_RECORD_SIZE;
    const std::uint8_t mac[6] = {0x00, 0x80, 0xa3, 0x12, 0xab, 0x0c};
    std::memcpy(record.macAddress, mac, 6);
    record.ipAddress = 0x1401a8c0;  // 192.168.1.20
    record.subnetMask = 0x00ffffff;
    std::strcpy(record.modelName, "Hublink QX 8");
    devscout::CNetworkSettingsDlg settings(nullptr);
    settings.setDevice(&record);
    devscout::CRebootDlg reboot(nullptr);
    reboot.setDevice(&record);
    devscout::CRebootPromptDlg prompt(nullptr);
    devscout::CPasswordDlg password(nullptr);
    devscout::CAboutDlg about(nullptr);
    const std::vector<pui::Dialog *> dialogs{&settings, &reboot, &prompt, &password, &about};
    for (pui::Dialog *d : dialogs) {
        d->create();
    }
    // Shown (mapped, with its title set) once each window is exposed.
    QElapsedTimer clock;
    clock.start();
    auto exposed = [&] {
        for (pui::Dialog *d : dialogs) {
            if (d->windowHandle() == nullptr || !d->windowHandle()->isExposed()) {
                return false;
            }
        }
        return true;
    };
    while (!exposed() && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (pui::Dialog *d : dialogs) {
        const auto window = static_cast<xcb_window_t>(d->winId());
        std::puts(
            nlohmann::json{{"title", d->windowTitle().toStdString()},
                           {"shown", windowProperty(x11->connection(), window, "_NET_WM_NAME")},
                           {"exposed", d->windowHandle()->isExposed()}}
                .dump()
                .c_str());
    }
    std::fflush(stdout);
    for (pui::Dialog *d : dialogs) {
        d->endDialog(pui::kIdCancel);
    }
    return 0;
}
