// Device commands as a user meets them when the device does not answer: the dialog goes on
// answering while the command waits (busy cursor, every control but Cancel greyed, timers and
// painting go on), no password is asked for, the report says the device did not answer in the
// action's own words, and Cancel (the key or the button) ends the wait at once.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "devscout/ui/password_dlg.h"
#include "dialog_test_support.h"

namespace {

using namespace dialog_test;

using DeviceCommandLab = DialogLab;

// A record of a device that is not there: the simulated one's, with another MAC address.
DdDeviceRecord absent(DdDeviceRecord record) {
    record.macAddress[5] = 0x77;
    return record;
}

// What the dialog looked like while its command waited.
struct WhileWaiting {
    bool seen = false;
    bool cancelEnabled = false;
    bool othersDisabled = true;
    bool busyCursor = false;
    int ticks = 0;  // a timer of this thread kept firing
};

void watch(pui::Dialog *d, WhileWaiting &w, int actionId) {
    auto *ticker = new QTimer(d);
    QObject::connect(ticker, &QTimer::timeout, d, [&w] { ++w.ticks; });
    ticker->start(50);
    QTimer::singleShot(600, d, [d, &w, actionId] {
        w.seen = true;
        w.cancelEnabled = d->control(pui::kIdCancel)->isEnabled();
        w.othersDisabled = !d->control(actionId)->isEnabled();
        w.busyCursor = d->cursor().shape() == Qt::BusyCursor;
    });
}

TEST_F(DeviceCommandLab, ANoReplyIsReportedAsSuchWithoutAPasswordPromptAndTheWindowAnswers) {
    // The one test on the library's real reply wait (7.5 s per dialog).
    start(Json{device(kDevicePassword)});
    const DdDeviceRecord record = absent(query());
    BoxRecorder boxes;
    int prompts = 0;
    ModalScript prompt;
    prompt.then<CPasswordDlg>([&prompts](CPasswordDlg *p) {
        ++prompts;
        click(p, pui::kIdCancel);
    });

    WhileWaiting rebootWait;
    CRebootDlg reboot(nullptr);
    reboot.setDevice(&record);
    QTimer::singleShot(0, &reboot, [&] {
        watch(&reboot, rebootWait, devscout::kIdcReboot);
        QTest::mouseClick(reboot.controlAs<QPushButton>(devscout::kIdcReboot), Qt::LeftButton);
    });
    EXPECT_EQ(reboot.doModal(), pui::kIdOk);
    EXPECT_FALSE(reboot.rebooted());

    WhileWaiting settingsWait;
    CNetworkSettingsDlg settings(nullptr);
    settings.setDevice(&record);
    QTimer::singleShot(0, &settings, [&] {
        setAddress(&settings, devscout::kIdcIpAddress, "10.200.1.61");
        watch(&settings, settingsWait, pui::kIdOk);
        QTest::keyClick(&settings, Qt::Key_Return);  // Enter: the default button, Save
    });
    EXPECT_EQ(settings.doModal(), pui::kIdCancel);

    EXPECT_EQ(prompts, 0) << "a device that did not answer is not asked for a password";
    for (const WhileWaiting *w : {&rebootWait, &settingsWait}) {
        EXPECT_TRUE(w->seen);
        EXPECT_TRUE(w->cancelEnabled);
        EXPECT_TRUE(w->othersDisabled);
        EXPECT_TRUE(w->busyCursor);
        EXPECT_GE(w->ticks, 20) << "the event loop kept running while the command waited";
    }
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(),
              "An Error occured while rebooting the device.\nThe device did not answer.\n");
    EXPECT_EQ(boxes.boxes[0].flags, pui::kMbOk | pui::kMbIconStop);
    EXPECT_EQ(boxes.boxes[1].text.toStdString(),
              "An Error occured while changing the network settings of the device.\n"
              "The device did not answer.\n");
    EXPECT_EQ(boxes.boxes[1].flags, pui::kMbOk | pui::kMbIconExclamation);
    // Each command went out once (no retry with another password), and nobody answered it.
    const std::vector<Json> sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["type"], 5);
    EXPECT_EQ(sent[1]["type"], 3);
}

TEST_F(DeviceCommandLab, CancelEndsAWaitingCommandAtOnceAndSilently) {
    start(Json{device(kDevicePassword)});
    const DdDeviceRecord record = absent(query());
    struct Case {
        const char *what;
        bool key;  // Escape, or a click on Cancel
    } cases[] = {{"Escape", true}, {"Cancel button", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoxRecorder boxes;
        CRebootDlg dlg(nullptr);
        dlg.setDevice(&record);
        Clock::time_point cancelledAt{};
        QTimer::singleShot(0, &dlg, [&] {
            QTest::mouseClick(dlg.controlAs<QPushButton>(devscout::kIdcReboot), Qt::LeftButton);
        });
        QTimer::singleShot(400, &dlg, [&] {
            cancelledAt = Clock::now();
            if (c.key) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
            } else {
                QTest::mouseClick(dlg.controlAs<QPushButton>(pui::kIdCancel), Qt::LeftButton);
            }
        });
        dlg.doModal();
        EXPECT_LT(msSince(cancelledAt), 1000.0) << "the command in flight ends with Cancel";
        EXPECT_FALSE(dlg.rebooted());
        EXPECT_TRUE(boxes.boxes.empty()) << "the user ended it: no error report";
    }
}

}  // namespace
