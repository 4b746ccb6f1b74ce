// The device session and the device wait without a window: against devsim in a lab, on a plain
// Qt Core event loop. What a command's result says, the password rule, and the wait's three
// endings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devscout/core/device_session.h"
#include "devscout/core/device_wait.h"
#include "lab/gtest.h"
#include "lab/lab.h"

namespace devscout {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using K = CommandResult::Kind;

// This MAC must match the one given to the simulated device in SetUp(); kAbsent must match none,
// so that its commands and queries go unanswered.
constexpr Mac kPresent = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x01};
constexpr Mac kAbsent = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x99};

// Creates the one application object on first use and keeps it for the whole run. Its arguments
// are static because QCoreApplication refers to argc and argv for as long as it lives.
QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "devscout_core_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

CommandResult make(K kind) {
    CommandResult r;
    r.kind = kind;
    return r;
}

// In the rows that must not prompt, the typed answer is "x": a stray prompt would show in asked,
// in the number of sends and in the password left afterwards.
TEST(PasswordRule, AsksOnlyAfterARefusalAndSendsOnceMore) {
    struct Case {
        const char *what;
        K first;
        std::optional<QString> typed;
        int sends;
        bool asked;
        const char *passwordAfter;
    } cases[] = {
        {"done at once", K::Done, QStringLiteral("x"), 1, false, "default"},
        {"no reply: no prompt, no retry", K::NoReply, QStringLiteral("x"), 1, false, "default"},
        {"cancelled: no prompt", K::Cancelled, QStringLiteral("x"), 1, false, "default"},
        {"refused, typed", K::Refused, QStringLiteral("typed"), 2, true, "typed"},
        {"refused, prompt declined", K::Refused, std::nullopt, 1, true, "default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString password = QStringLiteral("default");
        int sends = 0;
        QString sentWith;
        const PasswordRetry r = sendWithPasswordRetry(
            password,
            [&](const QString &p) {
                ++sends;
                sentWith = p;
                // Only the first send gives the case's result; a second one succeeds, so r.first
                // and r.result can be told apart.
                return make(sends == 1 ? c.first : K::Done);
            },
            [&] { return c.typed; });
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(r.asked, c.asked);
        // Declined means asked and answered with nullopt; a prompt that was not shown must not
        // count as declined.
        EXPECT_EQ(r.promptCancelled, c.asked && !c.typed);
        EXPECT_EQ(password.toStdString(), c.passwordAfter);
        EXPECT_EQ(r.first.kind, c.first);
        if (c.sends == 2) {
            EXPECT_EQ(sentWith.toStdString(), "typed");
            EXPECT_TRUE(r.result.done());
        }
    }
}

class SessionLab : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before everything else, so a machine that cannot run the lab skips the test with
        // nothing started.
        LAB_SKIP_UNLESS_AVAILABLE();
        app();
        Json device = {{"mac", "00:80:a3:00:00:01"},
                       {"ip", "10.200.1.50"},
                       {"mask", "255.255.255.0"},
                       {"dhcp", 0},
                       {"modelName", "Hublink QX 16"},
                       {"password", "lab-secret"},
                       {"refusal", {{"status", 3}, {"code", 12}, {"text", "Wrong\npassword"}}},
                       {"rebootDowntimeMs", 1200}};
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        m_sim.emplace(m_lab->startDevsim({}, Json{device}.dump()));
        m_in = std::make_unique<lab::InNamespace>(m_lab->client());
        lab::requireLabNamespace();
    }
    void TearDown() override {
        // Undoes SetUp() in reverse, since the simulator was started from the lab. After a skipped
        // SetUp() all three are empty and the resets do nothing.
        m_in.reset();
        m_sim.reset();
        m_lab.reset();
    }

    // Runs a wait to its end on this thread's event loop; the outcome and its time in ms.
    std::pair<DeviceWait::Outcome, qint64> wait(const Mac &mac, DeviceWait::Timing timing,
                                                std::chrono::milliseconds cancelAfter = {}) {
        QEventLoop loop;
        std::optional<DeviceWait::Outcome> outcome;
        QElapsedTimer clock;
        clock.start();
        // The worker starts in this constructor, but done arrives through the event loop, so it
        // cannot run before exec() below and writes outcome on this thread without a lock. Being
        // declared last, w is destroyed first, while the loop and the outcome it refers to still
        // exist.
        DeviceWait w(mac, timing, &loop, [&](DeviceWait::Outcome o) {
            outcome = o;
            loop.quit();
        });
        if (cancelAfter.count() > 0) {
            QTimer::singleShot(cancelAfter, &loop, [&w] { w.cancel(); });
        }
        // A backstop, longer than the default limit of 60 s: if done is not called, the loop still
        // ends and the check below fails instead of the test hanging.
        QTimer::singleShot(70s, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(outcome.has_value());
        // The fallback value only fills the pair; a missing outcome has already been recorded as a
        // failure.
        return {outcome.value_or(DeviceWait::Outcome::Cancelled), clock.elapsed()};
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_sim;
    std::unique_ptr<lab::InNamespace> m_in;
};

TEST_F(SessionLab, ACommandResultTellsDoneRefusedAndNoReplyApart) {
    DeviceSession present(kPresent);
    // The refusal's status, code and text are the ones set up in SetUp(). The line break in the
    // text arrives as a question mark because device text passes through deviceText().
    const CommandResult refused = present.reboot(QStringLiteral("wrong"));
    EXPECT_EQ(refused.kind, K::Refused);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.code, 12);
    EXPECT_EQ(refused.text.toStdString(), "Wrong?password") << "device text is sanitised";
    EXPECT_EQ(present.setDhcp(QStringLiteral("lab-secret")).kind, K::Done);

    DeviceSession absent(kAbsent);
    // The lambda may capture by reference because runInBackground() returns only after the work
    // has.
    const CommandResult silent = runInBackground([&] { return absent.reboot({}); });
    EXPECT_EQ(silent.kind, K::NoReply);
    EXPECT_TRUE(silent.text.isEmpty());
}

TEST_F(SessionLab, CancelEndsACommandInFlightAndEveryLaterOne) {
    DeviceSession absent(kAbsent);
    QElapsedTimer clock;
    clock.start();
    // This timer can fire only because runInBackground() keeps this thread's event loop going; a
    // direct call to reboot() would block it until the command had ended by itself.
    QTimer::singleShot(300ms, [&absent] { absent.cancel(); });
    const CommandResult r = runInBackground([&] { return absent.reboot({}); });
    EXPECT_EQ(r.kind, K::Cancelled);
    EXPECT_LT(clock.elapsed(), 1000) << "the library's reply wait is 7.5 s";
    // Cancelling is lasting: the session takes no further command, so a new attempt needs a new
    // DeviceSession.
    EXPECT_EQ(absent.setDhcp({}).kind, K::Cancelled);
}

TEST_F(SessionLab, TheWaitEndsWhenTheDeviceAnswersAgainWhenTheLimitPassesOrOnCancel) {
    {
        DeviceSession session(kPresent);
        ASSERT_TRUE(session.reboot(QStringLiteral("lab-secret")).done());
    }
    // Down for 1.2 s: answered soon after.
    const auto [answered, answeredMs] = wait(kPresent, {10s, 250ms});
    EXPECT_EQ(answered, DeviceWait::Outcome::Answered);
    EXPECT_GT(answeredMs, 900);
    EXPECT_LT(answeredMs, 1200 + 1500);

    const std::size_t queriesBefore = m_sim->requestCount(1);
    const auto [timedOut, timedOutMs] = wait(kAbsent, {1500ms, 250ms});
    EXPECT_EQ(timedOut, DeviceWait::Outcome::TimedOut);
    EXPECT_GE(timedOutMs, 1500);
    EXPECT_LT(timedOutMs, 2500);
    const std::size_t queries = m_sim->requestCount(1) - queriesBefore;
    EXPECT_GE(queries, 3u) << "the query is sent again at the pace, not waited out";
    EXPECT_LE(queries, 7u) << "at most one query start per 250 ms";

    const auto [cancelled, cancelledMs] = wait(kAbsent, {10s, 250ms}, 400ms);
    EXPECT_EQ(cancelled, DeviceWait::Outcome::Cancelled);
    EXPECT_LT(cancelledMs, 1000);
}

}  // namespace
}  // namespace devscout
