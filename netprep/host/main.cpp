// netprep-host: loads the wizard library, runs its wizard and exits with 0 after Finish, 1
// otherwise (cancelled, closed, or the library could not be loaded).
//
//   netprep-host [--library PATH]
//
// With raised privileges (the package's cap_net_bind_service for the group corvane-netprep)
// the library comes only from the installed library directory, and nothing that Qt would load
// code through (environment, Qt's own command-line options, the desktop's theme) is honoured.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvane/install_dirs.h"
#include "netprep/host/loader.h"
#include "netprep/host/privilege.h"
#include "netprep/protocol/boot_ports.h"
#include "pui/app_exit.h"

namespace {

// A desktop session names its display in DISPLAY or WAYLAND_DISPLAY; a Qt platform chosen
// explicitly (QT_QPA_PLATFORM, or -platform among the arguments Qt gets: offscreen, vnc, ...)
// other than xcb or wayland needs neither, and Qt reports its own failures with it.
bool haveDisplay(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-platform" || a == "--platform" || a.rfind("-platform=", 0) == 0 ||
            a.rfind("--platform=", 0) == 0) {
            return true;
        }
    }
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

// The program's options; process() answers --help (and refuses unknown options) itself.
void describeOptions(QCommandLineParser &parser, const QCommandLineOption &library) {
    parser.setApplicationDescription(
        QStringLiteral("Runs the Lanyx unit setup wizard of libnetprep."));
    parser.addHelpOption();
    parser.addOption(library);
    // "-platformpluginpath" is one unknown option, not sixteen unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

}  // namespace

int main(int argc, char **argv) {
    const bool raised = netprep::host::RunsWithRaisedPrivileges();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    int qtArgc = argc;
    if (raised) {
        const std::string notice =
            netprep::host::ClearedEnvironmentNotice(netprep::host::ClearCodeLoadingEnvironment());
        if (!notice.empty()) {
            std::fprintf(stderr, "netprep-host: %s\n", notice.c_str());
        }
        // The desktop's theme plugin (GTK, KDE) would load that toolkit's modules from the
        // user's settings; the built-in theme is used instead.
        QGuiApplication::setDesktopSettingsAware(false);
        // Qt's own options (-platformpluginpath, -plugin, -style, ...) never reach it: they are
        // left to the parser below, which knows none of them.
        qtArgc = 1;
    }
    const QCommandLineOption library(
        QStringLiteral("library"),
        QStringLiteral("Load the wizard library from this file instead of the installed one (not "
                       "when the program runs with raised privileges)."),
        QStringLiteral("path"));
    if (!haveDisplay(qtArgc, argv)) {
        // Without a display Qt's widgets would abort the process. --help is answered all the
        // same; otherwise one line names the terminal's way, before anything is loaded or sent.
        QCoreApplication core(qtArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("netprep-host"));
        QCommandLineParser parser;
        describeOptions(parser, library);
        parser.process(raised ? arguments : core.arguments());
        std::fprintf(stderr,
                     "netprep-host: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set); to set up a unit from a terminal use netprep-cli, e.g. \"netprep-cli "
                     "store --mac 02:5C:3A:XX:YY:ZZ --ip ADDRESS\"\n");
        return 1;
    }
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("netprep-host"));
    // The desktop entry netprep-host.desktop: its name and icon for the window (Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("netprep-host"));
    QCommandLineParser parser;
    describeOptions(parser, library);
    parser.process(raised ? arguments : app.arguments());

    // Store, Change, Erase and firmware updates serve BOOTP and TFTP on privileged ports.
    if (!netprep::CanBindBootPorts()) {
        std::fprintf(stderr, "netprep-host: %s\n", netprep::BootPortsNotice().c_str());
    }

    std::string name = netprep::host::kLibraryName;
    if (raised) {
        name = std::string(corvane::install::kLibDir) + '/' + netprep::host::kLibraryName;
        if (parser.isSet(library)) {
            std::fprintf(stderr,
                         "netprep-host: --library is ignored: running with raised privileges "
                         "(cap_net_bind_service), the wizard library is loaded only from %s\n",
                         name.c_str());
        }
    } else if (parser.isSet(library)) {
        name = parser.value(library).toStdString();
    }
    netprep::host::Library wizard;
    if (!wizard.load(name)) {
        const QString message = QStringLiteral("The setup wizard library could not be loaded.\n%1")
                                    .arg(QString::fromStdString(wizard.error()));
        std::fprintf(stderr, "netprep-host: %s\n", qPrintable(message));
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
            QMessageBox::critical(nullptr, QStringLiteral("netprep-host"), message);
        }
        return 1;
    }
    const int code = wizard.startNetprep() == 1 ? 0 : 1;
    return pui::finishApplication(code);
}
