/*
 * Asks for a device password and hands it to the caller once. onOK moves the text from the edit
 * control into m_password and closes the dialog; the caller then collects it with takePassword
 * after doModal has returned kIdOk. After a cancel, m_password has not been filled from the edit.
 */
#include "password_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include "device_command.h"
#include "resources.h"

CPasswordDlg::CPasswordDlg(QWidget *parent)
    : pui::Dialog(devscout::taskTemplate(devscout::kIddPassword), parent, &devscout::taskModule()) {
}

// Also clears text that was typed and then cancelled, since onOK never ran to empty the edit.
CPasswordDlg::~CPasswordDlg() {
    devscout::wipe(m_password);
    if (auto *edit = controlAs<QLineEdit>(devscout::kIdcPassword)) {
        edit->clear();
    }
}

bool CPasswordDlg::onInitDialog() {
    if (auto *icon = controlAs<QLabel>(devscout::kIdcPasswordIcon)) {
        if (icon->pixmap().isNull()) {
            // No picture among the program's resources: the desktop's question icon.
            icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
            icon->resize(32, 32);
        }
    }
    if (auto *edit = controlAs<QLineEdit>(devscout::kIdcPassword)) {
        edit->setMaxLength(255);  // the library takes at most 255 bytes
        edit->setAccessibleName(QStringLiteral("Password"));
        edit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

void CPasswordDlg::onOK() {
    if (auto *edit = controlAs<QLineEdit>(devscout::kIdcPassword)) {
        devscout::wipe(m_password);
        m_password = edit->text();
        edit->clear();
    }
    endDialog(pui::kIdOk);
}

// A second call returns an empty string, because the first one wipes the member.
QString CPasswordDlg::takePassword() {
    QString taken = m_password;
    devscout::wipe(m_password);
    return taken;
}
