// devscout: finds the serial-server devices on the local networks and configures them.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devscout/ui/command_line.h"
#include "devscout/ui/discovery_app.h"
#include "devscout/ui/help_page.h"
#include "pui/app_exit.h"

namespace {

devscout::CDiscoveryApp theApp;

// A desktop session names its display in DISPLAY or WAYLAND_DISPLAY; an explicit Qt platform
// (offscreen, vnc, ...) needs neither.
bool haveDisplay() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        const std::string p(platform);
        if (p.rfind("xcb", 0) != 0 && p.rfind("wayland", 0) != 0) {
            return true;
        }
    }
    auto set = [](const char *name) {
        const char *v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char **argv) {
    // --help and --version are answered before anything opens or sends, display or not.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (devscout::earlyRequest(args)) {
        case devscout::EarlyRequest::Help:
            std::fputs(devscout::usageText(devscout::helpPagePath().toStdString()).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case devscout::EarlyRequest::Version:
            std::printf("devscout %s\n", DEVSCOUT_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case devscout::EarlyRequest::None:
            break;
    }
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "devscout: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set); to find and configure devices from a terminal use ddtool, e.g. "
                     "\"ddtool discover\"\n");
        return 1;
    }
    QApplication app(argc, argv);
    // Qt has taken its own options out of argv; anything left is no option of devscout's,
    // refused before the window (and with it the search) starts.
    if (argc > 1) {
        std::fputs(devscout::unknownArgumentText(argv[1]).c_str(), stderr);
        return 2;
    }
    devscout::setProgramIdentity();
    theApp.InitInstance();
    return pui::finishApplication(0);
}
