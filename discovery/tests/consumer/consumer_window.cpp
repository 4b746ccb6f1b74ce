// A third-party C++ program that knows only the public headers (dd.h, the platform core's
// window table) and the shared libraries libdd.so and libcorvane-pcore.so. It registers its own
// window and expects libdd.so to post the discovery message to it: both must share one window
// table. Runs inside a lab namespace with simulated devices answering.
#include <dd/dd.h>
#include <pcore/window.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr std::uint32_t kFoundMessage = 0x8000 + 7;
constexpr std::intptr_t kUserData = 4711;

class Inbox : public pcore::MessageSink {
public:
    void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard lock(m_mutex);
        if (message == kFoundMessage && wParam == 0 && lParam == kUserData) {
            ++m_received;
        } else {
            ++m_unexpected;
        }
        m_cv.notify_all();
    }
    bool waitForOne(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [this] { return m_received > 0; });
    }
    int unexpected() {
        std::lock_guard lock(m_mutex);
        return m_unexpected;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_received = 0;
    int m_unexpected = 0;
};

}  // namespace

int main() {
    auto inbox = std::make_shared<Inbox>();
    pcore::WindowHandle window = pcore::registerWindow(inbox);
    DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
    if (client == nullptr) {
        std::puts("ddOpen failed");
        return 1;
    }
    int status = 0;
    if (ddDiscoverWithMessage(client, window, kFoundMessage, kUserData) != 0) {
        std::puts("ddDiscoverWithMessage refused the program's live window");
        status = 1;
    } else if (!inbox->waitForOne(std::chrono::seconds(10))) {
        std::puts("no discovery message reached the program's window within 10 s");
        status = 1;
    } else if (ddGetDeviceCount(client) <= 0 || inbox->unexpected() != 0) {
        std::puts("a message came without waiting records, or with other parameters");
        status = 1;
    }
    ddCancel(client);
    pcore::unregisterWindow(window);
    // A window the program has closed is refused.
    if (status == 0 && ddDiscoverWithMessage(client, window, kFoundMessage, kUserData) != -1) {
        std::puts("ddDiscoverWithMessage accepted a closed window");
        status = 1;
    }
    ddClose(client);
    if (status == 0) {
        std::puts("window consumer ok");
    }
    return status;
}
