// Asks, after a settings change, whether to reboot the device now (kIdOk: reboot).
#pragma once

#include "pui/dialog.h"

namespace devscout {

class CRebootPromptDlg : public pui::Dialog {
public:
    explicit CRebootPromptDlg(QWidget *parent);
};

}  // namespace devscout
