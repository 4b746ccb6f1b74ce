// netprep-host: loads the wizard library, runs its wizard and exits with 0 after Finish, 1
// otherwise (cancelled, closed, or the library could not be loaded).
//
//   netprep-host [--library PATH]
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>

#include "loader.h"
#include "netprep/protocol/boot_ports.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("netprep-host"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the Lanyx unit setup wizard of libnetprep.so."));
    parser.addHelpOption();
    QCommandLineOption library(QStringLiteral("library"),
                               QStringLiteral("Load the wizard library from this file instead of "
                                              "the installed libnetprep.so."),
                               QStringLiteral("path"));
    parser.addOption(library);
    parser.process(app);

    // Store, Change, Erase and firmware updates serve BOOTP and TFTP on privileged ports.
    if (!netprep::CanBindBootPorts()) {
        std::fprintf(stderr, "netprep-host: %s\n", netprep::BootPortsNotice().c_str());
    }

    const std::string name = parser.isSet(library) ? parser.value(library).toStdString()
                                                   : std::string(netprep::host::kLibraryName);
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
    return wizard.startNetprep() == 1 ? 0 : 1;
}
