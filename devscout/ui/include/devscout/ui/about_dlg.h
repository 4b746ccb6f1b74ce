// The About box of the window menu: the title in bold, the product version, the legal notice
// and, when the build names one, the maker's web address as a link.
#pragma once

#include "pui/dialog.h"

namespace devscout {

class CAboutDlg : public pui::Dialog {
public:
    explicit CAboutDlg(QWidget *parent);

protected:
    bool onInitDialog() override;
    pui::LResult windowProc(std::uint32_t message, pui::WParam wParam, pui::LParam lParam) override;
};

}  // namespace devscout
