// Placeholder task dialogs until they are built: empty dialogs that end at once with Cancel.
#include "tasks.h"

namespace devscout {
void registerTaskDialogResources(pui::Module &) {}
}  // namespace devscout

CNetworkSettingsDlg::CNetworkSettingsDlg(QWidget *parent) : pui::Dialog(pui::DialogTemplate{}, parent) {}
CRebootDlg::CRebootDlg(QWidget *parent) : pui::Dialog(pui::DialogTemplate{}, parent) {}
CProgressDlg::CProgressDlg(QWidget *parent) : pui::Dialog(pui::DialogTemplate{}, parent) {}
CAboutDlg::CAboutDlg(QWidget *parent) : pui::Dialog(pui::DialogTemplate{}, parent) {}
