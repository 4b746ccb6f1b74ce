/*
 * Runs device commands for the dialogs without freezing them. runCommand() disables the controls,
 * publishes the session in m_session and waits for the worker; a non-null m_session is what marks
 * the dialog busy, and onCommand() and onCancel() use it to turn a cancel request into a session
 * cancel. runWithPasswordRetry() puts each attempt through runCommand() and prompts in between.
 */
#include "devscout/ui/task_dialog.h"

#include <QLabel>
#include <QPointer>
#include <vector>

#include "devscout/ui/password_dlg.h"
#include "devscout/ui/templates.h"
#include "pui/messagebox.h"

namespace devscout {

void labelValue(pui::Dialog &dialog, int valueId) {
    QWidget *value = dialog.control(valueId);
    QLabel *before = nullptr;
    // Keeps the last QLabel seen before the value. With children label A, value 1, label B, value
    // 2, asking for value 2 picks B. Stopping at the value itself keeps a value that is a QLabel
    // from becoming its own label.
    for (QObject *child : dialog.children()) {
        if (child == value) {
            break;
        }
        if (auto *label = qobject_cast<QLabel *>(child)) {
            before = label;
        }
    }
    if (value != nullptr && before != nullptr) {
        before->setBuddy(value);
    }
}

QString commandErrorText(CommandAction action, const CommandResult &result) {
    QString text =
        taskString(action == CommandAction::Reboot ? kIdsRebootError : kIdsSettingsError);
    text += QLatin1Char('\n');
    if (result.kind == CommandResult::Kind::Refused) {
        QString details = taskString(kIdsErrorDetails);
        // Number first, then the device's text inserted as it stands (never read as a format).
        details.replace(details.indexOf(QLatin1String("%d")), 2, QString::number(result.code));
        details.replace(details.indexOf(QLatin1String("%s")), 2, result.text);
        text += details;
    } else if (!result.text.isEmpty()) {
        text += result.text + QLatin1Char('\n');
    } else {
        text += taskString(kIdsNoAnswer);
    }
    return text;
}

void reportCommandError(QWidget *owner, CommandAction action, const CommandResult &result,
                        std::uint32_t icon) {
    pui::messageBox(owner, commandErrorText(action, result), taskString(kIdsAppTitle),
                    pui::kMbOk | icon);
}

CommandResult TaskDialog::runCommand(DeviceSession &session,
                                     const std::function<CommandResult()> &work) {
    // Only controls that were enabled are recorded, so address fields greyed out for DHCP stay
    // grey afterwards. QPointer turns null if a control is deleted during the wait.
    std::vector<QPointer<QWidget>> disabled;
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (pui::controlId(child) != pui::kIdCancel && child->isEnabled()) {
            child->setEnabled(false);
            disabled.emplace_back(child);
        }
    }
    QWidget *cancel = control(pui::kIdCancel);
    if (cancel != nullptr) {
        // The control that had the focus may just have been disabled; Cancel is the one left to
        // take keys.
        cancel->setFocus(Qt::OtherFocusReason);
    }
    // The busy cursor with the arrow: the dialog still takes Cancel.
    setCursor(Qt::BusyCursor);
    m_session = &session;
    const CommandResult result = runInBackground(work);
    // The session belongs to the caller and may be destroyed soon after this returns, so the
    // pointer must not outlast the command.
    m_session = nullptr;
    unsetCursor();
    for (const QPointer<QWidget> &w : disabled) {
        if (w) {
            w->setEnabled(true);
        }
    }
    return result;
}

PasswordRetry TaskDialog::runWithPasswordRetry(
    DeviceSession &session, QString &password,
    const std::function<CommandResult(const QString &)> &command) {
    auto send = [&](const QString &attempt) {
        // By reference: the command runs while this call waits, and no copy of the password
        // outlives it unwiped.
        return runCommand(session, [&] { return command(attempt); });
    };
    auto askPassword = [this]() -> std::optional<QString> {
        CPasswordDlg prompt(this);
        if (prompt.doModal() != pui::kIdOk) {
            return std::nullopt;
        }
        return prompt.takePassword();
    };
    // The prompt opens only after the first runCommand() has returned, so the dialog is not busy
    // while the user types.
    return sendWithPasswordRetry(password, send, askPassword);
}

// True means the id was consumed and the caller must do nothing more with it.
bool TaskDialog::commandWhileBusy(int id) {
    if (!busy()) {
        return false;
    }
    if (id == pui::kIdCancel) {
        m_session->cancel();
    }
    return true;
}

void TaskDialog::onCommand(int id) {
    if (!commandWhileBusy(id)) {
        pui::Dialog::onCommand(id);
    }
}

void TaskDialog::onCancel() {
    if (busy()) {
        // The dialog stays open here; whoever started the command closes it once the cancelled
        // result comes back.
        m_session->cancel();
        return;
    }
    pui::Dialog::onCancel();
}

}  // namespace devscout
