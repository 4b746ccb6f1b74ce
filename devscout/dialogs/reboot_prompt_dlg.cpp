/*
 * Builds the reboot question from its registered template and the caller's parent.
 */
#include "reboot_prompt_dlg.h"

#include "resources.h"

CRebootPromptDlg::CRebootPromptDlg(QWidget *parent)
    : pui::Dialog(devscout::taskTemplate(devscout::kIddRebootPrompt), parent,
                  &devscout::taskModule()) {}
