#include "reboot_prompt_dlg.h"

#include "templates.h"

namespace devscout {

CRebootPromptDlg::CRebootPromptDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddRebootPrompt), parent, &taskModule()) {}

}  // namespace devscout
