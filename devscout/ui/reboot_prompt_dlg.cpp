/*
 * Yes-or-no prompt built from its template; the base dialog handles the buttons.
 */
#include "devscout/ui/reboot_prompt_dlg.h"

#include "devscout/ui/templates.h"

namespace devscout {

CRebootPromptDlg::CRebootPromptDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddRebootPrompt), parent, &taskModule()) {}

}  // namespace devscout
