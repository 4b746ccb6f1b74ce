// Message boxes: caption, buttons and icon; boxes asked for by worker threads.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "pui/messagebox.h"
#include "pui_test.h"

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

}  // namespace
