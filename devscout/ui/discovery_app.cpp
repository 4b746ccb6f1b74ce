#include "devscout/ui/discovery_app.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "devscout/resources/art.h"
#include "devscout/ui/discovery_dlg.h"
#include "devscout/ui/templates.h"
#include "pui/module.h"

namespace devscout {

void registerProgramResources() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    // The product version the About box shows, unless the host program set its own.
    if (QCoreApplication::applicationVersion().isEmpty()) {
        QCoreApplication::setApplicationVersion(QStringLiteral(DEVSCOUT_VERSION));
    }
    pui::Module &module = pui::appModule();
    module.setResourceRoot(devscoutResourceRoot());
    registerMainWindowResources(module);
    registerTaskDialogResources(module);
}

void setProgramIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("devscout"));
    QGuiApplication::setDesktopFileName(QStringLiteral("devscout"));
    // No application display name: Qt's X11 and Wayland windows append it, after a dash, to
    // every window title that does not end in it already, and the dialogs' narrow title bars
    // then cut their own titles ("Enter ...overy"). The desktop entry names the program.
}

bool CDiscoveryApp::InitInstance() {
    registerProgramResources();
    CDiscoveryDlg dialog;
    dialog.DoModal();
    // DoModal returns when the dialog has ended, so the user's session is over by this point.
    return false;
}

}  // namespace devscout
