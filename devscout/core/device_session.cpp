#include "devscout/core/device_session.h"

#include <QEventLoop>
#include <QMetaObject>
#include <algorithm>
#include <thread>

#include "devscout/core/string_table.h"

namespace devscout {

namespace {

// The device's text as the dialogs have always read it: at most 254 bytes (a 255-byte buffer).
constexpr std::size_t kErrorTextBytes = 254;

}  // namespace

DeviceSession::DeviceSession(const Mac &mac) : m_session(mac) {}

DeviceSession::~DeviceSession() = default;

CommandResult DeviceSession::result(const corvane::devices::CommandResult &sent) const {
    using Kind = CommandResult::Kind;
    CommandResult r;
    switch (sent.kind) {
        case Kind::Done:
            r.kind = Kind::Done;
            break;
        case Kind::Cancelled:
            r.kind = Kind::Cancelled;
            break;
        case Kind::Refused:
            // The device answered and said no: its status, error number and text.
            r.kind = Kind::Refused;
            r.status = sent.status;
            r.code = sent.code;
            r.text = deviceText(sent.text.c_str(), std::min(sent.text.size(), kErrorTextBytes));
            break;
        case Kind::NoReply:
            // The library saw no reply (or could not send at all).
            r.kind = Kind::NoReply;
            if (!m_session.opened()) {
                r.text = QString::fromUtf8(stringText(kIdsClientNotOpened));
            }
            break;
    }
    return r;
}

CommandResult DeviceSession::setDhcp(const QString &password) {
    PasswordBytes bytes(password);
    return result(m_session.setDhcp(true, bytes.c_str()));
}

CommandResult DeviceSession::setStaticAddress(std::uint32_t ip, std::uint32_t mask,
                                              std::uint32_t gateway, const QString &password) {
    PasswordBytes bytes(password);
    return result(m_session.setStaticAddress(networkOrder(ip), networkOrder(mask),
                                             networkOrder(gateway), bytes.c_str()));
}

CommandResult DeviceSession::reboot(const QString &password) {
    PasswordBytes bytes(password);
    return result(m_session.reboot(bytes.c_str()));
}

PasswordRetry sendWithPasswordRetry(QString &password,
                                    const std::function<CommandResult(const QString &)> &send,
                                    const std::function<std::optional<QString>()> &askPassword) {
    PasswordRetry retry;
    int sends = 0;
    // The layer's rule decides when to ask and how often to send; the results and the
    // password stay the window's.
    const corvane::devices::PasswordRetry rule = corvane::devices::sendWithPasswordRetry(
        [&] {
            const CommandResult sent = send(password);
            (++sends == 1 ? retry.first : retry.result) = sent;
            corvane::devices::CommandResult kind;
            kind.kind = sent.kind;
            return kind;
        },
        [&] {
            std::optional<QString> typed = askPassword();
            if (!typed) {
                return false;
            }
            wipe(password);
            password = *typed;
            wipe(*typed);
            return true;
        });
    if (sends == 1) {
        retry.result = retry.first;
    }
    retry.asked = rule.asked;
    retry.promptCancelled = rule.promptCancelled;
    return retry;
}

CommandResult runInBackground(const std::function<CommandResult()> &work) {
    CommandResult result;
    QEventLoop loop;
    std::thread worker([&] {
        result = work();
        // Queued: the loop ends from its own thread, also when this comes before exec().
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The worker uses this function's locals by reference, so it has to end before they go; the
    // join also makes its result visible here. An exception leaving work() would end the program.
    worker.join();
    return result;
}

}  // namespace devscout
