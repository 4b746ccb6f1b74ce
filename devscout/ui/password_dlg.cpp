/*
 * Asks for one password and hands it over once: OK moves the text from the edit control into
 * m_password, and takePassword() passes it on and wipes the member. The caller reads it after
 * doModal() returned kIdOk.
 */
#include "devscout/ui/password_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include "devscout/core/device_record.h"
#include "devscout/ui/templates.h"

namespace devscout {

CPasswordDlg::CPasswordDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddPassword), parent, &taskModule()) {}

CPasswordDlg::~CPasswordDlg() {
    // After a cancelled prompt onOK() has not run, so typed text can still be in the edit control;
    // both places are cleared here.
    wipe(m_password);
    if (auto *edit = controlAs<QLineEdit>(kIdcPassword)) {
        edit->clear();
    }
}

bool CPasswordDlg::onInitDialog() {
    if (auto *icon = controlAs<QLabel>(kIdcPasswordIcon)) {
        if (icon->pixmap().isNull()) {
            // No picture among the program's resources: the desktop's question icon.
            icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
            icon->resize(32, 32);
        }
        icon->setAccessibleName(taskString(kIdsPasswordIcon));
    }
    if (auto *edit = controlAs<QLineEdit>(kIdcPassword)) {
        edit->setMaxLength(255);  // the library takes at most 255 bytes
        edit->setAccessibleName(QStringLiteral("Password"));
        edit->setFocus(Qt::OtherFocusReason);
        // False because the focus was placed here.
        return false;
    }
    return true;
}

void CPasswordDlg::onOK() {
    if (auto *edit = controlAs<QLineEdit>(kIdcPassword)) {
        // Wipes an earlier entry before the assignment lets go of it.
        wipe(m_password);
        m_password = edit->text();
        edit->clear();
    }
    endDialog(pui::kIdOk);
}

QString CPasswordDlg::takePassword() {
    QString taken = m_password;
    wipe(m_password);
    return taken;
}

}  // namespace devscout
