// One command sequence with one device, as the dialogs hold it: the device layer's session
// (corvane/devices/session.h) with the window's texts (QString, the device's text sanitised
// for a label), the password rule over a QString password, and a way to run a command off the
// calling thread while that thread's event loop goes on.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "corvane/devices/session.h"
#include "dd/dd.h"
#include "devscout/core/device_record.h"

namespace devscout {

// What became of one device command.
struct CommandResult {
    // Done, Refused (the device answered with a non-zero status: code and text are its own),
    // NoReply (nothing usable came back within the library's reply wait), Cancelled.
    using Kind = corvane::devices::CommandResult::Kind;
    Kind kind = Kind::NoReply;
    int status = 0;  // Refused: the device's status
    int code = 0;    // Refused: the device's error number
    QString text;    // Refused: the device's error text; NoReply: why, when known
    bool done() const { return kind == Kind::Done; }
};

// A discovery client for one device, from construction to destruction. Commands run on any one
// thread at a time; cancel() may come from any thread.
class DeviceSession {
public:
    explicit DeviceSession(const Mac &mac);
    ~DeviceSession();
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    // Each blocks for up to the library's reply wait (about twice that when the interface is
    // chosen by a query first). Addresses in host order.
    CommandResult setDhcp(const QString &password);
    CommandResult setStaticAddress(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                   const QString &password);
    CommandResult reboot(const QString &password);

    // Ends the command in flight (the library returns within one poll interval) and every
    // later one at once.
    void cancel() { m_session.cancel(); }
    bool cancelled() const { return m_session.cancelled(); }

private:
    CommandResult result(const corvane::devices::CommandResult &sent) const;

    corvane::devices::Session m_session;
};

// The password rule of every device command (corvane::devices::sendWithPasswordRetry) over a
// QString: send with password; only when the device refused, ask once (nullopt: the user
// declined) and send a second and last time with the answer, which then replaces password. A
// command that got no reply is not retried: another password would not make the device answer.
struct PasswordRetry {
    CommandResult result;          // the last attempt's
    CommandResult first;           // the first attempt's
    bool asked = false;            // the prompt was shown
    bool promptCancelled = false;  // ... and declined
};
PasswordRetry sendWithPasswordRetry(QString &password,
                                    const std::function<CommandResult(const QString &)> &send,
                                    const std::function<std::optional<QString>()> &askPassword);

// Runs work on a worker thread and keeps this thread's event loop running (painting, input,
// timers) until it has returned; then returns its result. Needs a Qt event loop (Qt Core).
CommandResult runInBackground(const std::function<CommandResult()> &work);

}  // namespace devscout
