// devscout: finds the serial-server devices on the local networks and configures them.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "devscout/ui/discovery_app.h"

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
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "devscout: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set); to find and configure devices from a terminal use ddtool, e.g. "
                     "\"ddtool discover\"\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("devscout"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane Device Discovery"));
    QGuiApplication::setDesktopFileName(QStringLiteral("devscout"));
    theApp.InitInstance();
    return 0;
}
