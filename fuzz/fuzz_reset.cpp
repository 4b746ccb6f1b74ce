// libFuzzer target for the unit reset replies: a server thread on loopback (ports 10001 and
// 771, in the target's own network namespace) answers the one connection of each run with the
// input after its first byte, then closes its side. The first byte's lowest bit picks the
// port 771 exchange alone. Checks the sanitizers' rules and that a run ends with 0 or -1.
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "netns_harness.h"
#include "netprep/protocol/reset.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<std::uint8_t> g_script;
unsigned g_served = 0;

int listenOn(std::uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        std::abort();
    }
    return s;
}

// Serves each connection: the script written at once, the write side shut, what the client
// sends read until it closes (so no reset discards unread replies).
void serve(int a, int b) {
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0)
            continue;
        const int c = accept4((p[0].revents & POLLIN) ? a : b, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::vector<std::uint8_t> script;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            script = g_script;
        }
        std::size_t off = 0;
        while (off < script.size()) {
            const ssize_t n = send(c, script.data() + off, script.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += static_cast<std::size_t>(n);
        }
        shutdown(c, SHUT_WR);
        std::uint8_t sink[512];
        pollfd q{c, POLLIN, 0};
        while (poll(&q, 1, 2000) > 0 && recv(c, sink, sizeof sink, 0) > 0) {
        }
        close(c);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ++g_served;
        }
        g_cv.notify_all();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzharness::enterPrivateNetwork();
    fuzzharness::application();
    netprep::UnitResetSetWait(std::chrono::milliseconds(200));
    std::thread(serve, listenOn(10001), listenOn(771)).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static fuzzharness::FuzzSheet sheet;
    if (size < 1)
        return 0;
    unsigned before = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_script.assign(data + 1, data + size);
        before = g_served;
    }
    const std::uint32_t unit = htonl(INADDR_LOOPBACK);
    const int result =
        (data[0] & 1) ? netprep::UnitResetFallback(unit, sheet) : netprep::UnitReset(unit, sheet);
    if (result != 0 && result != -1)
        std::abort();
    // The next run's script must not reach this run's connection.
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait_for(lock, std::chrono::seconds(3), [&] { return g_served != before; });
    return 0;
}
