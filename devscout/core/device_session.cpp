/*
 * Sends configuration commands to one device through a client handle and turns the library's
 * return values into one result type. A session can be cancelled from another thread while a
 * command blocks. Two helpers complete the path: one repeats a refused command with a newly typed
 * password, the other runs blocking work on a thread while the caller's event loop keeps turning.
 */
#include "devscout/core/device_session.h"

#include <QEventLoop>
#include <QMetaObject>
#include <thread>

#include "devscout/core/string_table.h"

namespace devscout {

DeviceSession::DeviceSession(const Mac &mac) : m_mac(mac), m_client(ddOpen(DD_SIGNATURE_CRVN)) {}

DeviceSession::~DeviceSession() {
    if (m_client != nullptr) {
        ddClose(m_client);
    }
}

// Success is tested before the cancel flag, so a command that went through counts as Done even if
// a cancel came in meanwhile. Must follow the library call directly, as it reads that client's
// last error.
CommandResult DeviceSession::result(int returned) {
    CommandResult r;
    if (returned == 0) {
        r.kind = CommandResult::Kind::Done;
    } else if (m_cancelled.load()) {
        r.kind = CommandResult::Kind::Cancelled;
    } else if (returned > 0) {
        // The device answered and said no: its status, error number and text.
        r.kind = CommandResult::Kind::Refused;
        r.status = returned;
        r.code = ddGetLastError(m_client);
        char buffer[256] = {};
        // The size passed is one less than the buffer, which leaves the last zero byte as
        // terminator.
        if (ddGetLastErrorText(m_client, buffer, 255) == 0) {
            r.text = deviceText(buffer, sizeof buffer);
        }
    } else {
        // -1 with the status reset: the library saw no reply (or could not send at all).
        r.kind = CommandResult::Kind::NoReply;
        if (m_client == nullptr) {
            r.text = QString::fromUtf8(stringText(kIdsClientNotOpened));
        }
    }
    return r;
}

CommandResult DeviceSession::setDhcp(const QString &password) {
    // Once cancelled, nothing more is sent: -1 together with the set flag gives Cancelled.
    if (m_cancelled.load()) {
        return result(-1);
    }
    // Lives until the return value is ready, so the pointer stays valid during the call and the
    // bytes are wiped afterwards.
    PasswordBytes bytes(password);
    return result(ddSetDhcp(m_client, m_mac.data(), 1, bytes.c_str()));
}

CommandResult DeviceSession::setStaticAddress(std::uint32_t ip, std::uint32_t mask,
                                              std::uint32_t gateway, const QString &password) {
    if (m_cancelled.load()) {
        return result(-1);
    }
    PasswordBytes bytes(password);
    // The parameters are in host order, as checkStaticAddress() takes them; the library gets
    // network order.
    return result(ddSetStaticAddress(m_client, m_mac.data(), networkOrder(ip), networkOrder(mask),
                                     networkOrder(gateway), bytes.c_str()));
}

CommandResult DeviceSession::reboot(const QString &password) {
    if (m_cancelled.load()) {
        return result(-1);
    }
    PasswordBytes bytes(password);
    return result(ddRebootDevice(m_client, m_mac.data(), bytes.c_str()));
}

void DeviceSession::cancel() {
    // Set before the library is told, so a command that returns because of the cancel already
    // finds the flag in result().
    m_cancelled.store(true);
    if (m_client != nullptr) {
        ddCancel(m_client);
    }
}

PasswordRetry sendWithPasswordRetry(QString &password,
                                    const std::function<CommandResult(const QString &)> &send,
                                    const std::function<std::optional<QString>()> &askPassword) {
    PasswordRetry retry;
    retry.first = send(password);
    retry.result = retry.first;
    // Only a refusal leads to the prompt; a missing reply or a cancel would not change with
    // another password.
    if (retry.first.kind != CommandResult::Kind::Refused) {
        return retry;
    }
    retry.asked = true;
    std::optional<QString> typed = askPassword();
    if (!typed) {
        // The result stays the first refusal, and the caller's password is unchanged.
        retry.promptCancelled = true;
        return retry;
    }
    wipe(password);
    password = *typed;
    wipe(*typed);
    // One retry only: a second refusal is returned as it is. The caller's string now holds the
    // typed password.
    retry.result = send(password);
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
