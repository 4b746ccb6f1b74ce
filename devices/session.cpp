#include "corvane/devices/session.h"

namespace corvane::devices {

CommandResult commandResult(const Client &client, int returned, bool cancelled) {
    CommandResult r;
    r.returned = returned;
    r.code = client.code();
    r.text = client.message();
    if (returned == 0) {
        r.kind = CommandResult::Kind::Done;
    } else if (cancelled) {
        r.kind = CommandResult::Kind::Cancelled;
    } else if (returned > 0) {
        // The device answered and said no: its status, error number and text.
        r.kind = CommandResult::Kind::Refused;
        r.status = returned;
    } else {
        // -1: the library saw no reply (or could not send at all).
        r.kind = CommandResult::Kind::NoReply;
    }
    return r;
}

Session::Session(const MacBytes &mac, std::uint32_t signature) : m_mac(mac), m_client(signature) {}

template <typename Call>
CommandResult Session::run(Call call) {
    if (m_cancelled.load() || !m_client) {
        CommandResult r;
        r.kind = m_cancelled.load() ? CommandResult::Kind::Cancelled : CommandResult::Kind::NoReply;
        return r;
    }
    const int returned = call(m_client.get());
    return commandResult(m_client, returned, m_cancelled.load());
}

CommandResult Session::reboot(const char *password) {
    return run([&](DdClient *c) { return ddRebootDevice(c, m_mac.data(), password); });
}

CommandResult Session::setDhcp(bool on, const char *password) {
    return run([&](DdClient *c) { return ddSetDhcp(c, m_mac.data(), on ? 1 : 0, password); });
}

CommandResult Session::setStaticAddress(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                        const char *password) {
    return run([&](DdClient *c) {
        return ddSetStaticAddress(c, m_mac.data(), ip, mask, gateway, password);
    });
}

CommandResult Session::sendConfig(const DdExtSettings &settings, const char *password) {
    return run([&](DdClient *c) { return ddSendConfig(c, m_mac.data(), &settings, password); });
}

int Session::query(DdDeviceRecord &record) {
    if (m_cancelled.load() || !m_client) {
        return -1;
    }
    return ddQueryDevice(m_client.get(), m_mac.data(), &record);
}

int Session::queryList(std::uint16_t *values, std::uint32_t maxCount) {
    if (m_cancelled.load() || !m_client) {
        return -1;
    }
    return ddQueryList(m_client.get(), m_mac.data(), values, maxCount);
}

void Session::cancel() {
    m_cancelled.store(true);
    if (m_client) {
        ddCancel(m_client.get());
    }
}

PasswordRetry sendWithPasswordRetry(const std::function<CommandResult()> &sendWithHeldPassword,
                                    const std::function<bool()> &askAndReplace) {
    PasswordRetry retry;
    retry.first = sendWithHeldPassword();
    retry.result = retry.first;
    if (retry.first.kind != CommandResult::Kind::Refused) {
        return retry;
    }
    retry.asked = true;
    if (!askAndReplace()) {
        retry.promptCancelled = true;
        return retry;
    }
    retry.result = sendWithHeldPassword();
    return retry;
}

}  // namespace corvane::devices
