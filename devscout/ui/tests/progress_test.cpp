// The progress window waiting for a simulated device: its end soon after the device returns,
// the wait limit and its message, Cancel, and what the wait costs.
#include <sys/resource.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "dialog_test_support.h"

namespace {

using namespace dialog_test;
using pui::testing::threadCount;

// A MAC that no simulated device has: queries for it are never answered.
constexpr std::uint8_t kAbsentMac[6] = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x99};

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                         usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return static_cast<double>(us) / 1000.0;
}

class ProgressLab : public DialogLab {
protected:
    void TearDown() override {
        CProgressDlg::setTimingForTesting({}, {});
        DialogLab::TearDown();
    }

    DdDeviceRecord absentDevice() {
        DdDeviceRecord record{};
        std::memcpy(record.macAddress, kAbsentMac, 6);
        return record;
    }

    // Runs the progress window for record; its running time in ms.
    double run(const DdDeviceRecord &record, CProgressDlg *dlg = nullptr) {
        std::unique_ptr<CProgressDlg> own;
        if (dlg == nullptr) {
            own = std::make_unique<CProgressDlg>(nullptr);
            dlg = own.get();
        }
        dlg->setDevice(&record);
        dlg->setStatusText(devscout::formatString(devscout::kIdsStatusFormat,
                                                  devscout::taskString(devscout::kIdsRebooting)));
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(dlg->doModal(), pui::kIdCancel);
        return msSince(start);
    }
};

TEST_F(ProgressLab, EndsSoonAfterTheDeviceReturnsFromItsReboot) {
    constexpr int kDowntimeMs = 1200;
    Json d = device(kDevicePassword);
    d["rebootDowntimeMs"] = kDowntimeMs;
    start(Json{d});
    const DdDeviceRecord record = query();
    BoxRecorder boxes;
    DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
    ASSERT_EQ(ddRebootDevice(client, kMacBytes, kDevicePassword), 0);
    ddClose(client);
    const Clock::time_point back = Clock::now() + std::chrono::milliseconds(kDowntimeMs);

    const double ranMs = run(record);
    const double afterReturnMs = msSince(back);
    std::printf("progress window: ran %.0f ms, ended %.0f ms after the device returned\n", ranMs,
                afterReturnMs);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_GT(ranMs, kDowntimeMs - 100);  // it cannot have seen the device before it returned
    // Goal: within about 0.5 s (checked by progress_bench); ten times looser here. One query at
    // a time would end a reply wait (7.5 s) after the first one, over 6 s after the return.
    EXPECT_LT(afterReturnMs, 5000.0);
}

TEST_F(ProgressLab, ADeviceThatNeverReturnsGivesTheFailureMessageAfterTheLimit) {
    constexpr int kLimitMs = 1500;
    start(Json{device(kDevicePassword)});
    CProgressDlg::setTimingForTesting(std::chrono::milliseconds(kLimitMs), 100ms);
    CProgressDlg dlg(nullptr);
    int barWhenAsked = -1;
    double askedAtMs = 0;
    const Clock::time_point start = Clock::now();
    BoxRecorder boxes([&](const pui::MessageBoxRequest &) {
        askedAtMs = msSince(start);
        barWhenAsked = dlg.controlAs<QProgressBar>(devscout::kIdcProgress)->value();
        return static_cast<int>(pui::kIdOk);
    });
    const double ranMs = run(absentDevice(), &dlg);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, devscout::taskString(devscout::kIdsRebootFailed));
    EXPECT_EQ(boxes.boxes[0].text.toStdString(),
              "An Error occured while rebooting the device. Please check the device and retry "
              "the operation.");
    EXPECT_EQ(boxes.boxes[0].caption.toStdString(), "Corvane Device Discovery");
    EXPECT_EQ(boxes.boxes[0].flags, pui::kMbOk | pui::kMbIconStop);
    EXPECT_EQ(boxes.boxes[0].owner, nullptr);
    EXPECT_GE(askedAtMs, kLimitMs - 50);
    EXPECT_LT(askedAtMs, kLimitMs + 3000);
    EXPECT_LT(ranMs - askedAtMs, 3000);  // the window closes once the message is dismissed
    EXPECT_GE(barWhenAsked, 1);          // the bar kept moving meanwhile
    EXPECT_LT(barWhenAsked, 99);
    EXPECT_EQ(dlg.controlAs<QLabel>(devscout::kIdcStatus)->text().toStdString(),
              "Status: Rebooting the device");
    // Queries were started one interval apart, not back to back.
    const std::size_t queries = m_devsim->requestCount(1);
    EXPECT_GE(queries, 5u);
    EXPECT_LE(queries, 40u);
}

TEST_F(ProgressLab, ADeviceThatNeverReturnsIsGivenUpAfterSixtySeconds) {
    start(Json{device(kDevicePassword)});
    const Clock::time_point start = Clock::now();
    double askedAtMs = 0;
    BoxRecorder boxes([&](const pui::MessageBoxRequest &) {
        askedAtMs = msSince(start);
        return static_cast<int>(pui::kIdOk);
    });
    run(absentDevice());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, devscout::taskString(devscout::kIdsRebootFailed));
    EXPECT_GE(askedAtMs, 60000.0);
    EXPECT_LT(askedAtMs, 62000.0);
}

TEST_F(ProgressLab, CancelAtEachStageClosesAtOnceAndTheWorkerEndsWithIt) {
    start(Json{device(kDevicePassword)});
    struct Case {
        const char *what;
        int cancelAfterMs;
        bool key;  // Escape, or a click on Cancel
    } cases[] = {
        {"before the first query returns, by Escape", 100, true},
        {"while a later query is in flight, by the button", 900, false},
        {"the moment the window shows", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoxRecorder boxes;
        auto dlg = std::make_unique<CProgressDlg>(nullptr);
        Clock::time_point cancelledAt{};
        ModalScript script;
        script.then<CProgressDlg>([&](CProgressDlg *p) {
            QTimer::singleShot(c.cancelAfterMs, p, [&, p] {
                cancelledAt = Clock::now();
                if (c.key) {
                    QTest::keyClick(p, Qt::Key_Escape);
                } else {
                    QTest::mouseClick(p->controlAs<QPushButton>(pui::kIdCancel), Qt::LeftButton);
                }
            });
        });
        run(absentDevice(), dlg.get());
        const double closedMs = msSince(cancelledAt);
        EXPECT_TRUE(script.done());
        EXPECT_FALSE(dlg->control(pui::kIdCancel)->isEnabled());
        EXPECT_EQ(CProgressDlg::lastOutcome(), DeviceWait::Outcome::Cancelled);
        // Goals: the window closes at once, the worker (and with it a program exit) follows
        // within 0.2 s; ten times looser here. A query waits 7.5 s for its reply.
        EXPECT_LT(closedMs, 500.0);
        dlg.reset();
        EXPECT_LT(msSince(cancelledAt), 2000.0) << "the query in flight was cancelled";
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST_F(ProgressLab, OneWorkerWithOneQueryInFlightAtASteadyPace) {
    start(Json{device(kDevicePassword)});
    CProgressDlg::setTimingForTesting(2000ms, {});
    BoxRecorder boxes;
    int threadsWhileWaiting = 0;
    auto dlg = std::make_unique<CProgressDlg>(nullptr);
    ModalScript script;
    script.then<CProgressDlg>([&](CProgressDlg *p) {
        QTimer::singleShot(1000, p, [&] { threadsWhileWaiting = threadCount(); });
    });
    run(absentDevice(), dlg.get());
    dlg.reset();
    // Against the count once the window has gone: Qt's own threads, started lazily with the
    // first window, stay; the wait's worker has ended.
    EXPECT_EQ(threadsWhileWaiting - threadCount(), 1) << "the worker, nothing else";
    EXPECT_EQ(CProgressDlg::lastOutcome(), DeviceWait::Outcome::TimedOut);
    // 2 s at one query per 250 ms: at most 9 datagrams, and more than one (the query is sent
    // again at the pace rather than once with a 7.5 s wait for its reply).
    const std::size_t queries = m_devsim->requestCount(1);
    EXPECT_GE(queries, 4u);
    EXPECT_LE(queries, 9u);
}

TEST_F(ProgressLab, CancelWhileTheFailureMessageIsUpDoesNotDeadlock) {
    start(Json{device(kDevicePassword)});
    CProgressDlg::setTimingForTesting(500ms, 100ms);
    CProgressDlg dlg(nullptr);
    // The message is answered only after the user pressed Cancel in the progress window,
    // which waits for the worker that waits for the message.
    BoxRecorder boxes([&dlg](const pui::MessageBoxRequest &) {
        click(&dlg, pui::kIdCancel);
        return static_cast<int>(pui::kIdOk);
    });
    const double ranMs = run(absentDevice(), &dlg);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_LT(ranMs, 3000.0);
}

TEST_F(ProgressLab, WaitingCostsLittleProcessorTimeEvenWhenQueriesFailAtOnce) {
    struct Case {
        const char *what;
        bool noInterface;
    };
    const Case cases[] = {
        {"device silent", false},
        {"no local address: every query fails at once", true},
    };
    CProgressDlg::setTimingForTesting(3000ms, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(Json{device(kDevicePassword)});
        std::unique_ptr<lab::Lab> bare;
        std::unique_ptr<lab::InNamespace> inBare;
        if (c.noInterface) {
            bare = std::make_unique<lab::Lab>();
            inBare = std::make_unique<lab::InNamespace>(bare->addNamespace("bare"));
        }
        BoxRecorder boxes;
        const double cpuBefore = processCpuMs();
        const double ranMs = run(absentDevice());
        const double cpuMs = processCpuMs() - cpuBefore;
        std::printf("%s: %.1f ms of processor time in %.0f ms\n", c.what, cpuMs, ranMs);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        // Goal: under 1 % of one core; the check is ten times looser.
        EXPECT_LT(cpuMs, ranMs * 0.10);
        inBare.reset();
        bare.reset();
        m_inside.reset();
        m_devsim.reset();
        m_lab.reset();
    }
}

}  // namespace
