// Commands to one device through a client of its own, and what became of each as a value;
// the password rule that every device command follows. No event loop and no window: a program
// runs a command on the thread it likes and cancels it from another.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "corvane/devices/client.h"
#include "dd/dd.h"

namespace corvane::devices {

using MacBytes = std::array<std::uint8_t, 6>;

// What became of one device command.
struct CommandResult {
    enum class Kind {
        Done,       // the device did it
        Refused,    // the device answered with a non-zero status: code and text are its own
        NoReply,    // nothing usable came back within the library's reply wait
        Cancelled,  // cancel() ended it
    };
    Kind kind = Kind::NoReply;
    int returned = -1;  // the dd call's return value: 0 done, > 0 the device's status, -1 none
    int status = 0;     // Refused: the device's status
    int code = 0;       // the client's status code afterwards (Refused: the device's error number)
    std::string text;   // the client's status text afterwards, as the library gives it (raw
                        // device bytes: sanitise before showing)
    bool done() const { return kind == Kind::Done; }
};

// The result of a dd command call on client: its return value, the status and text it left,
// and whether a cancel ended it.
CommandResult commandResult(const Client &client, int returned, bool cancelled = false);

// A discovery client for one device, from construction to destruction. Commands run on any one
// thread at a time; cancel() may come from any thread. Passwords are sent as given (at most 255
// bytes); addresses in network order, as dd.h takes them.
class Session {
public:
    explicit Session(const MacBytes &mac, std::uint32_t signature = DD_SIGNATURE_CRVN);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Whether the client opened; a command on a session without one gives NoReply.
    bool opened() const { return static_cast<bool>(m_client); }
    const MacBytes &mac() const { return m_mac; }
    const Client &client() const { return m_client; }

    // Each blocks for up to the library's reply wait (about twice that when the interface is
    // chosen by a query first).
    CommandResult reboot(const char *password);
    CommandResult setDhcp(bool on, const char *password);
    CommandResult setStaticAddress(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
                                   const char *password);
    CommandResult sendConfig(const DdExtSettings &settings, const char *password);
    // The device's record (ddQueryDevice): 0, or -1 without a reply.
    int query(DdDeviceRecord &record);
    // The device's value list (ddQueryList): as ddQueryList returns it, a count or the
    // device's refusal status; the client's code and text tell them apart.
    int queryList(std::uint16_t *values, std::uint32_t maxCount);

    // Ends the command in flight (the library returns within one poll interval) and every
    // later one at once.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }

private:
    template <typename Call>
    CommandResult run(Call call);

    MacBytes m_mac;
    Client m_client;
    std::atomic<bool> m_cancelled{false};
};

// The password rule of every device command: send with the password held (the default device
// password at first); only when the device refused, ask once for another (askAndReplace puts
// the answer in place of the held password, or returns false when the user declined) and send
// a second and last time with it. A command that got no reply, or was cancelled, is not
// retried: another password would not make the device answer.
struct PasswordRetry {
    CommandResult result;          // the last attempt's
    CommandResult first;           // the first attempt's
    bool asked = false;            // the prompt was shown
    bool promptCancelled = false;  // ... and declined
};
PasswordRetry sendWithPasswordRetry(const std::function<CommandResult()> &sendWithHeldPassword,
                                    const std::function<bool()> &askAndReplace);

}  // namespace corvane::devices
