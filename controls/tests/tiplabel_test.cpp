// CTipLabel: colours, stored text, tool tip switch, one brush, capture without a new look.
#include <QTest>

#include "controls/tiplabel.h"
#include "controls_test_support.h"
#include "pui/system.h"
#include "pui/testing.h"
#include "pui/tooltip.h"

namespace {

using controls::CTipLabel;

class TipLabelTest : public pui::testing::WidgetTest {
protected:
    // The parent owns the label and frees it at the end of the test. The wait for exposure comes
    // last, so that snapshots and pointer moves meet a window already on the screen.
    CTipLabel *makeLabel(QWidget &parent) {
        auto *label = new CTipLabel(&parent);
        pui::setControlIdentity(label, 1050, pui::style::Visible);
        label->setGeometry(26, 323, 164, 13);
        label->preSubclassWindow();
        parent.resize(211, 479);
        parent.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
        return label;
    }
};

// The top right pixel stands for the background, because the short text does not reach across the
// 164 pixels of the label.
TEST_F(TipLabelTest, PaintsItsTextAndBackgroundColours) {
    QWidget parent;
    CTipLabel *label = makeLabel(parent);
    EXPECT_EQ(label->textColour(), pui::sysColor(pui::SysColor::WindowText));
    label->setTextColour(QColor(248, 32, 24));
    label->setBackgroundColour(QColor(239, 243, 255));
    label->setLabelText("Not properly configured");
    const QImage image = controls::testing::snapshot(*label);
    EXPECT_EQ(image.pixelColor(label->width() - 1, 0), QColor(239, 243, 255));
    bool hasText = false;
    for (int y = 0; y < image.height() && !hasText; ++y) {
        for (int x = 0; x < 60 && !hasText; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The background (239, 243, 255) fails on its green of 243. A pixel half covered by
            // text has a green of about 137 and fails too, so a match needs a pixel that is mostly
            // the text colour.
            hasText = c.red() > 200 && c.green() < 120;  // the warning colour, antialiased
        }
    }
    EXPECT_TRUE(hasText);
}

// The label holds two texts: setText() changes the one text() returns and leaves the one behind
// labelText() alone.
TEST_F(TipLabelTest, KeepsTheTextSetThroughItsInterface) {
    CTipLabel label;
    EXPECT_EQ(label.labelText(), "");
    label.setLabelText("IP address: 192.168.1.10");
    label.setText("Static");
    EXPECT_EQ(label.labelText(), "IP address: 192.168.1.10");
    EXPECT_EQ(label.text(), "Static");
}

TEST_F(TipLabelTest, ToolTipTextsNeedTheToolTipOn) {
    QWidget parent;
    CTipLabel *label = makeLabel(parent);
    // A text given while the tool tip is off is dropped, not kept for later, so the switch must
    // come before the text.
    label->setToolTipText("set while off");
    label->setToolTipOn(true);
    EXPECT_EQ(label->toolTipText(), "") << "turning it on does not bring it back";
    label->setToolTipText("Firmware: Version 3.1.4 rev 12, built 2004-01-02");
    EXPECT_EQ(label->toolTipText(), "Firmware: Version 3.1.4 rev 12, built 2004-01-02");
    EXPECT_EQ(label->toolTipControl()->delay(), 1000);
}

TEST_F(TipLabelTest, RepeatedBackgroundColoursLeaveOneBrush) {
    // Counted against a starting value, since other live brushes may already be in the total.
    const int before = pui::SolidBrush::liveCount();
    {
        QWidget parent;
        CTipLabel *label = makeLabel(parent);
        // Twenty different colours, so each call needs a new brush and has to release the one
        // before it.
        for (int i = 0; i < 20; ++i) {
            label->setBackgroundColour(QColor(240, 241, i));
        }
        EXPECT_EQ(pui::SolidBrush::liveCount(), before + 1);
    }
    // The inner block has destroyed the label by now, and its last brush must have gone with it.
    EXPECT_EQ(pui::SolidBrush::liveCount(), before);
}

TEST_F(TipLabelTest, CapturesTheMouseWhileOverItWithoutChangingItsLook) {
    QWidget parent;
    CTipLabel *label = makeLabel(parent);
    label->setLabelText("Serial ports: 4");
    // Taken with the text already set, so the later comparison can differ only through the hover.
    const QImage before = controls::testing::snapshot(*label);
    pui::testing::movePointer(label, QPoint(5, 5));
    EXPECT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(label));
    EXPECT_EQ(controls::testing::snapshot(*label), before);
    // Positions are relative to the label, which is 13 pixels high: y = 40 is below it, and the
    // capture has to end.
    pui::testing::movePointer(label, QPoint(5, 40));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // Out of the window straight from the label: only the window's Leave tells (Wayland).
    pui::testing::movePointer(label, QPoint(5, 5));
    controls::testing::pointerLeavesWindow(label);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(TipLabelTest, AModalOpenedWhileHoveredTakesTheMouse) {
    QWidget parent;
    CTipLabel *label = makeLabel(parent);
    pui::testing::movePointer(label, QPoint(5, 5));
    ASSERT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(label));
    // Starts as the label, so a null afterwards can only have been written by the helper, which
    // takes the variable by reference.
    QWidget *grabber = label;
    EXPECT_TRUE(controls::testing::modalFromTimerTakesClicks(grabber));
    EXPECT_EQ(grabber, nullptr) << "the label kept the capture over the modal";
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// Another window took the capture from the label; after the pointer left, a move over the
// label captures again.
TEST_F(TipLabelTest, ALabelThatLostItsCaptureCapturesAgainAfterTheLeave) {
    QWidget parent;
    CTipLabel *label = makeLabel(parent);
    auto *other = new QWidget(&parent);
    // Covers y = 400 to 478 of the parent, clear of the label at y = 323 to 335.
    other->setGeometry(0, 400, 211, 79);
    other->show();
    pui::testing::movePointer(&parent, QPoint(100, 200));  // the pointer comes into the window
    pui::testing::movePointer(label, QPoint(5, 5));
    ASSERT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(label));
    // The grab takes the capture away from the label, and the release leaves no grabber at all,
    // while the pointer has not moved off the label.
    other->grabMouse();
    other->releaseMouse();
    // This point lies in the other widget, so the label sees the pointer leave before it comes
    // back.
    pui::testing::movePointer(&parent, QPoint(100, 450));
    pui::testing::movePointer(label, QPoint(6, 5));
    EXPECT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(label));
}

}  // namespace
