/*
 * Registers the program's resources once and then runs the main dialog modally. The registration
 * has to come first, because the dialog's constructor already takes its icon and menu texts from
 * pui::appModule().
 */
#include "devscout/ui/discovery_app.h"

#include <QCoreApplication>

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

bool CDiscoveryApp::InitInstance() {
    registerProgramResources();
    CDiscoveryDlg dialog;
    dialog.DoModal();
    // DoModal returns when the dialog has ended, so the user's session is over by this point.
    return false;
}

}  // namespace devscout
