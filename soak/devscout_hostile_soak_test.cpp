// devscout's window (offscreen, in the lab's client namespace) against devsim --hostile for a
// minute: one search after another, each must end listing every good device, the malformed
// replies around them changing nothing; the window keeps answering its event loop throughout.
#include <chrono>
#include <set>
#include <string>

#include "main_window_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using devscout::testing::MainWindowTest;

constexpr int kGoodDevices = 24;

class DevscoutHostileSoak : public MainWindowTest {};

TEST_F(DevscoutHostileSoak, ListsEveryGoodDeviceForAMinute) {
    lab::Devsim sim = m_lab->startDevsim(
        {"--count", std::to_string(kGoodDevices), "--hostile", "--for", "150000"});
    std::set<std::string> want;
    for (int i = 1; i <= kGoodDevices; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:43:56:00:00:%02X", i);
        want.insert(mac);
    }
    auto &window = openWindow(4000);
    const auto end = Clock::now() + 60s;
    int searches = 0;
    while (Clock::now() < end) {
        if (searches > 0)
            window.RefreshView();
        ++searches;
        const auto started = Clock::now();
        bool listed = pui::testing::waitFor(
            [&] {
                auto *model = m_window->deviceModel();
                int good = 0;
                for (int i = 0; i < model->deviceCount(); ++i) {
                    good += want.count(
                                devscout::macText(model->record(i)->macAddress).toStdString()) != 0;
                }
                return good == kGoodDevices;
            },
            15000);
        ASSERT_TRUE(listed) << "search " << searches << " listed "
                            << m_window->deviceModel()->deviceCount() << " devices";
        EXPECT_LT(Clock::now() - started, 10s) << "search " << searches;
        // Let the search end (its quiet time) before the next one.
        pui::testing::waitFor([] { return false; }, 500);
    }
    EXPECT_GE(searches, 10);
    EXPECT_EQ(sim.process().wait(0ms), std::nullopt) << "devsim ended early";
}

}  // namespace
