// What the task dialogs that talk to a device share: a device command runs on a worker while
// the dialog keeps painting and answering input, shows the busy cursor and offers Cancel
// (button, Escape, close box), and a failed command is reported in one format.
#pragma once

#include <QString>
#include <functional>

#include "devscout/core/device_session.h"
#include "pui/dialog.h"

namespace devscout {

// The action a command error report names in its first line.
enum class CommandAction { Reboot, Settings };

// Makes the label placed before the value control valueId (in template order) its label for
// assistive tools: the value keeps its own text as its name, and the label names it through
// the label relation.
void labelValue(pui::Dialog &dialog, int valueId);

// The command error report's text: the action's line, then the device's error number and text
// (refused), or that the device did not answer (no reply).
QString commandErrorText(CommandAction action, const CommandResult &result);
// ... in a message box owned by owner, with the program's caption, OK and icon (pui::kMbIcon*).
void reportCommandError(QWidget *owner, CommandAction action, const CommandResult &result,
                        std::uint32_t icon);

class TaskDialog : public pui::Dialog {
public:
    using pui::Dialog::Dialog;

    // True while a command runs.
    bool busy() const { return m_session != nullptr; }

protected:
    // Runs work (a command of session) on a worker and returns its result. Meanwhile every
    // control but Cancel is disabled, the busy cursor shows over the dialog, and Cancel,
    // Escape or the close box cancel the session (the command then returns Cancelled).
    CommandResult runCommand(DeviceSession &session, const std::function<CommandResult()> &work);
    // Runs command(password) as runCommand does, under sendWithPasswordRetry's rule: when the
    // device refuses, the password dialog asks once for another, which then replaces password.
    PasswordRetry runWithPasswordRetry(
        DeviceSession &session, QString &password,
        const std::function<CommandResult(const QString &)> &command);

    // Subclasses call this first in onCommand: while busy only Cancel acts (it cancels).
    bool commandWhileBusy(int id);
    void onCommand(int id) override;
    void onCancel() override;

private:
    DeviceSession *m_session = nullptr;
};

}  // namespace devscout
