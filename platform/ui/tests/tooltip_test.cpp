// Tool tips with one tool over the owner.
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "pui/tooltip.h"
#include "pui_test.h"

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
    QTest::mouseMove(&owner, QPoint(10, 10));
    EXPECT_FALSE(owner.tip->isVisible()) << "not before the delay";
    ASSERT_TRUE(pui::testing::waitFor([&] { return owner.tip->isVisible(); }));
    EXPECT_EQ(owner.tip->window()->text(), "IP address: 10.0.0.5");
    EXPECT_EQ(owner.tip->window()->palette().color(QPalette::Window), QColor(255, 255, 225));
    QTest::mouseClick(&owner, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(owner.tip->isVisible());

    owner.tip->setText("");
    QTest::mouseMove(&owner, QPoint(12, 10));
    pui::testing::spin(60);
    EXPECT_FALSE(owner.tip->isVisible()) << "an empty text shows nothing";
}

}  // namespace
