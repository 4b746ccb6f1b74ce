// Message boxes: caption, buttons and icon; boxes asked for by worker threads.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "pui/messagebox.h"
#include "pui/testing.h"

namespace {

class MessageBoxTest : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        m_previous = pui::setMessageBoxHook({});
    }
    void TearDown() override {
        pui::setMessageBoxHook(m_previous);
        WidgetTest::TearDown();
    }
    pui::MessageBoxHook m_previous;
};

// Clicks the button with the given role of the next message box that opens.
void answerNextBox(QMessageBox::StandardButton button, QMessageBox::Icon *icon, QString *caption,
                   QString *text) {
    QTimer::singleShot(0, [=] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                *icon = box->icon();
                *caption = box->windowTitle();
                *text = box->text();
                box->button(button)->click();
                return;
            }
        }
    });
}

TEST_F(MessageBoxTest, ShowsCaptionTextAndIconAndReturnsTheButton) {
    struct Case {
        std::uint32_t flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton click;
        int result;
    } cases[] = {
        {pui::kMbOk | pui::kMbIconExclamation, QMessageBox::Warning, QMessageBox::Ok, pui::kIdOk},
        {pui::kMbOk | pui::kMbIconStop, QMessageBox::Critical, QMessageBox::Ok, pui::kIdOk},
        {pui::kMbOkCancel | pui::kMbIconInformation, QMessageBox::Information, QMessageBox::Cancel,
         pui::kIdCancel},
        {pui::kMbYesNo | pui::kMbIconQuestion, QMessageBox::Question, QMessageBox::No, pui::kIdNo},
        {pui::kMbRetryCancel, QMessageBox::NoIcon, QMessageBox::Retry, pui::kIdRetry},
    };
    QWidget owner;
    owner.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString caption;
        QString text;
        answerNextBox(c.click, &icon, &caption, &text);
        EXPECT_EQ(pui::messageBox(&owner, "The device is not configured.",
                                  "Corvane Device Discovery", c.flags),
                  c.result);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(caption, "Corvane Device Discovery");
        EXPECT_EQ(text, "The device is not configured.");
    }
}

TEST_F(MessageBoxTest, AWorkerGetsItsBoxShownOnTheUiThreadAndWaitsForTheAnswer) {
    std::thread::id shownOn;
    pui::MessageBoxRequest seen;
    pui::setMessageBoxHook([&](const pui::MessageBoxRequest &request) {
        shownOn = std::this_thread::get_id();
        seen = request;
        return static_cast<int>(pui::kIdRetry);
    });
    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = pui::messageBoxFromWorker("An Error occured", "Corvane Device Discovery",
                                           pui::kMbOk | pui::kMbIconStop);
    });
    ASSERT_TRUE(pui::testing::waitFor([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), pui::kIdRetry);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    EXPECT_EQ(seen.owner, nullptr) << "a worker's box has no owner window";
    EXPECT_EQ(seen.caption, "Corvane Device Discovery");
    EXPECT_EQ(seen.flags, pui::kMbOk | pui::kMbIconStop);
}

TEST_F(MessageBoxTest, OnTheUiThreadAWorkerBoxIsAPlainBox) {
    int calls = 0;
    pui::setMessageBoxHook([&](const pui::MessageBoxRequest &) {
        ++calls;
        return static_cast<int>(pui::kIdOk);
    });
    EXPECT_EQ(pui::messageBoxFromWorker("text", "caption"), pui::kIdOk);
    EXPECT_EQ(calls, 1);
}

// Waits without running the event loop, as a UI thread blocked on a worker does.
bool blockUntil(const std::atomic<int> &value, int timeoutMs) {
    for (int waited = 0; value.load() == 0; ++waited) {
        if (waited >= timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QMessageBox *visibleBox() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// A worker's box has no owner, yet it is placed over the window in use: it is transient for it,
// which is all a Wayland compositor goes by (and what X11 window managers centre it on).
TEST_F(MessageBoxTest, AWorkersBoxBelongsToTheActiveWindow) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(pui::testing::waitForActive(&window));
    QWindow *transientParent = nullptr;
    bool sawBox = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QMessageBox *box = visibleBox(); box != nullptr && !sawBox) {
            sawBox = true;
            transientParent = box->windowHandle()->transientParent();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start();
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = pui::messageBoxFromWorker("text", "caption", pui::kMbOk); });
    ASSERT_TRUE(pui::testing::waitFor([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(answer.load(), pui::kIdOk);
    EXPECT_EQ(transientParent, window.windowHandle());
}

// The progress window's pattern: its worker asks for a box while the UI thread, in a Cancel
// handler, stops the worker and waits for it. The UI thread cannot show the box meanwhile, so
// the stop must release the worker at once, and the box must not turn up afterwards.
TEST_F(MessageBoxTest, AUiThreadThatStopsAndWaitsForTheWorkerIsNotBlockedByItsBox) {
    int shown = 0;
    pui::setMessageBoxHook([&](const pui::MessageBoxRequest &) {
        ++shown;
        return static_cast<int>(pui::kIdOk);
    });
    std::stop_source stop;
    std::atomic<int> answer{0};
    std::atomic<bool> asking{false};
    std::thread worker([&] {
        asking = true;
        answer = pui::messageBoxFromWorker("An Error occured", "Corvane Device Discovery",
                                           pui::kMbOk | pui::kMbIconStop, stop.get_token());
    });
    while (!asking) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it queue and wait
    stop.request_stop();
    const bool released = blockUntil(answer, 5000);
    if (!released) {
        pui::testing::waitFor([&] { return answer != 0; });  // let the hook answer, then fail
    }
    worker.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(answer.load(), pui::kIdCancel);
    pui::testing::spin(50);
    EXPECT_EQ(shown, 0) << "a withdrawn box is never shown";
}

// A dialog written the obvious way: one stop object; the worker waits on it between its steps
// and asks for a box with it; Cancel requests stop and waits for the worker's end. The box must
// be withdrawn by that one request, or the UI thread would wait for a box it cannot show.
TEST_F(MessageBoxTest, OneStopObjectEndsTheWorkerAndWithdrawsItsBox) {
    int shown = 0;
    pui::setMessageBoxHook([&](const pui::MessageBoxRequest &) {
        ++shown;
        return static_cast<int>(pui::kIdOk);
    });
    pcore::StopEvent stop;
    pcore::Event finished(true, false);
    std::atomic<int> answer{0};
    std::atomic<bool> asking{false};
    std::thread worker([&] {
        while (!stop.wait(5)) {
            asking = true;
            answer = pui::messageBoxFromWorker("An Error occured", "Corvane Device Discovery",
                                               pui::kMbOk | pui::kMbIconStop, stop);
        }
        finished.set();
    });
    while (!asking) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.requestStop();
    const bool ended = finished.wait(5000);  // the UI thread blocks, as a Cancel handler does
    if (!ended) {
        pui::testing::waitFor([&] { return finished.wait(0); });  // let the hook answer
    }
    worker.join();
    EXPECT_TRUE(ended) << "the worker still waited for its box after the stop";
    EXPECT_EQ(answer.load(), pui::kIdCancel);
    pui::testing::spin(50);
    EXPECT_EQ(shown, 0) << "a withdrawn box is never shown";
}

// The stop comes while the box is on screen (from the event loop the box runs): the worker is
// released with Cancel and the box goes away by itself.
TEST_F(MessageBoxTest, StoppingAWorkerClosesItsBoxOnScreen) {
    std::stop_source stop;
    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = pui::messageBoxFromWorker("An Error occured", "Corvane Device Discovery",
                                           pui::kMbOk | pui::kMbIconStop, stop.get_token());
    });
    bool sawBox = false;
    bool released = false;
    bool stuck = false;
    QElapsedTimer sinceStop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox *box = visibleBox();
        if (!sawBox && box != nullptr) {
            sawBox = true;
            stop.request_stop();
            sinceStop.start();
            released = blockUntil(answer, 2000);
        } else if (sawBox && box != nullptr && sinceStop.elapsed() > 2000) {
            stuck = true;
            box->reject();  // the stop did not close it; end the nested loop so the test ends
        }
    });
    poll.start();
    pui::testing::waitFor([&] { return sawBox && answer != 0 && visibleBox() == nullptr; });
    worker.join();
    EXPECT_TRUE(sawBox);
    EXPECT_TRUE(released) << "the worker waited although it was stopped";
    EXPECT_FALSE(stuck) << "the box stayed on screen";
    EXPECT_EQ(answer.load(), pui::kIdCancel);
}

// A worker whose stop was requested before it asked gets Cancel without a box.
TEST_F(MessageBoxTest, AStoppedWorkerGetsCancelWithoutABox) {
    pui::setMessageBoxHook([](const pui::MessageBoxRequest &) {
        ADD_FAILURE() << "box shown for a stopped worker";
        return static_cast<int>(pui::kIdOk);
    });
    std::stop_source stop;
    stop.request_stop();
    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = pui::messageBoxFromWorker("text", "caption", pui::kMbOk, stop.get_token());
    });
    if (!blockUntil(answer, 5000)) {
        ADD_FAILURE() << "a stopped worker waited for its box";
        pui::testing::waitFor([&] { return answer != 0; });
    }
    worker.join();
    EXPECT_EQ(answer.load(), pui::kIdCancel);
    pui::testing::spin(20);
}

}  // namespace
