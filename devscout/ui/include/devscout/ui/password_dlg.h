// "Enter Device Password": asks once for the password of a device that refused the default one.
#pragma once

#include <QString>

#include "pui/dialog.h"

namespace devscout {

class CPasswordDlg : public pui::Dialog {
public:
    explicit CPasswordDlg(QWidget *parent);
    ~CPasswordDlg() override;

    // The entered text once doModal() returned kIdOk (empty before). The caller takes it.
    QString takePassword();

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    QString m_password;
};

}  // namespace devscout
