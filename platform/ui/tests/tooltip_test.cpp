// Tool tips with one tool over the owner.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <functional>

#include "pui/testing.h"
#include "pui/tooltip.h"

namespace {

class Owner : public QWidget {
public:
    Owner() {
        tip = new pui::ToolTip(this);  // its construction already sends events to this widget
        setMouseTracking(true);
        resize(100, 20);
    }
    pui::ToolTip *tip = nullptr;

protected:
    bool event(QEvent *e) override {
        if (tip != nullptr) {
            tip->relayEvent(e);
        }
        return QWidget::event(e);
    }
};

class ToolTipTest : public pui::testing::WidgetTest {};

TEST_F(ToolTipTest, AppearsAfterTheDelayAndGoesWithTheMouse) {
    Owner owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    owner.tip->setDelay(20);
    owner.tip->setText("IP address: 10.0.0.5");
    owner.tip->setTextColor(QColor(32, 32, 32));
    owner.tip->setBackgroundColor(QColor(255, 255, 225));
    EXPECT_FALSE(owner.tip->isVisible()) << "created hidden";
    pui::testing::movePointer(&owner, QPoint(10, 10));
    EXPECT_FALSE(owner.tip->isVisible()) << "not before the delay";
    ASSERT_TRUE(pui::testing::waitFor([&] { return owner.tip->isVisible(); }));
    EXPECT_EQ(owner.tip->window()->text(), "IP address: 10.0.0.5");
    EXPECT_EQ(owner.tip->window()->palette().color(QPalette::Window), QColor(255, 255, 225));
    QTest::mouseClick(&owner, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(owner.tip->isVisible());

    owner.tip->setText("");
    pui::testing::movePointer(&owner, QPoint(12, 10));
    pui::testing::spin(60);
    EXPECT_FALSE(owner.tip->isVisible()) << "an empty text shows nothing";
}

// Near the bottom of the screen the tip goes above the pointer. On Wayland the program does not
// know where its window is; it asks for the tip below the pointer and the compositor keeps it on
// the screen.
TEST_F(ToolTipTest, NearTheBottomOfTheScreenTheTipGoesAboveThePointerUnlessTheCompositorPlacesIt) {
    Owner owner;
    const QRect area = owner.screen()->availableGeometry();
    owner.setGeometry(area.left(), area.top(), 200, area.height() - 10);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    owner.tip->setDelay(20);
    owner.tip->setText("Serial ports: 4");
    const QPoint local(10, owner.height() - 5);
    pui::testing::movePointer(&owner, local);
    ASSERT_TRUE(pui::testing::waitFor([&] { return owner.tip->isVisible(); }));
    const QPoint pointer = owner.mapToGlobal(local);
    const QLabel *tip = owner.tip->window();
    ASSERT_GT(pointer.y() + 20 + tip->height(), area.bottom()) << "the case needs the bottom";
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        EXPECT_EQ(tip->pos(), pointer + QPoint(2, 20));
    } else {
        EXPECT_EQ(tip->pos(), QPoint(pointer.x() + 2, pointer.y() - tip->height() - 4));
    }
    owner.tip->hide();
}

// After the tip has shown its time and hidden itself, moves over the tool bring it back only
// once the pointer has left the tool: by a Leave, or by a move outside delivered through a
// capture.
TEST_F(ToolTipTest, AfterItsTimeoutTheTipReturnsOnlyAfterThePointerLeft) {
    Owner owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    owner.tip->setDelay(10);  // shows after 10 ms, hides itself after 100 ms
    owner.tip->setText("Status: Online");
    struct Case {
        const char *name;
        std::function<void()> leave;
    } cases[] = {
        {"leave event",
         [&] {
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(&owner, &leave);
         }},
        {"move outside",
         [&] {
             const QPoint outside(150, 10);
             QMouseEvent move(QEvent::MouseMove, outside, owner.mapToGlobal(outside), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
             QApplication::sendEvent(&owner, &move);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pui::testing::movePointer(&owner, QPoint(10, 10));
        ASSERT_TRUE(pui::testing::waitFor([&] { return owner.tip->isVisible(); }));
        ASSERT_TRUE(pui::testing::waitFor([&] { return !owner.tip->isVisible(); }))
            << "hides itself after ten times the delay";
        pui::testing::movePointer(&owner, QPoint(20, 10));
        pui::testing::movePointer(&owner, QPoint(30, 12));
        pui::testing::spin(60);
        EXPECT_FALSE(owner.tip->isVisible()) << "not again while the pointer stays on the tool";
        c.leave();
        pui::testing::movePointer(&owner, QPoint(12, 10));
        EXPECT_TRUE(pui::testing::waitFor([&] { return owner.tip->isVisible(); }))
            << "back after the pointer left and returned";
        owner.tip->hide();
    }
}

}  // namespace
