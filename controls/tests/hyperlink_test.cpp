// CHyperLink: browser colours, fonts, hover and capture, activation by mouse and space bar,
// tool tips, background brushes, URL mode.
#include <QApplication>
#include <QTest>

#include "controls/hyperlink.h"
#include "controls_test_support.h"
#include "pui/process.h"
#include "pui/registry.h"
#include "pui/shell.h"
#include "pui/system.h"
#include "pui/testing.h"
#include "pui/tooltip.h"

namespace {

using controls::CHyperLink;
using controls::testing::MessageProbe;
using pui::registry::Access;
using pui::registry::Key;
using pui::registry::Root;

// An ASSERT that fails in here leaves this helper but not the calling test, which goes on with the
// value unset.
void setBrowserValue(const char *name, const std::string &text) {
    auto key = Key::create(Root::CurrentUser, controls::kBrowserSettingsKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString(name, text));
}

class HyperLinkTest : public pui::testing::WidgetTest {
protected:
    // Runs after each test in the fixture, so that a system version set by one test does not carry
    // over into the next.
    void TearDown() override {
        pui::setSystemVersionForTesting({0, 0});
        WidgetTest::TearDown();
    }
    // A bound link of 96 x 13 pixels (64 x 8 dialog units) in a shown probe window.
    CHyperLink *makeLink(MessageProbe &probe, int id = 1045) {
        // The probe is the link's parent and deletes it, so the returned pointer must not be used
        // after the probe is gone.
        auto *link = new CHyperLink(&probe);
        pui::setControlIdentity(link, id, pui::style::Visible | pui::style::TabStop);
        // The place of link 1045 in the task pane: 17, 29 dialog units give 26, 47 pixels. In
        // probe coordinates the link covers x 26 to 121 and y 47 to 59, which the pointer
        // positions in the tests rely on.
        link->setGeometry(26, 47, 96, 13);
        link->setFocusPolicy(Qt::TabFocus);
        link->setLinkText("Open web interface");
        // No dialog binds the link here, so the binding step is called by hand. Among other things
        // it creates the background brush. The geometry, id and text are set before it.
        link->preSubclassWindow();
        // Larger than the link, so the pointer can leave the link and still be inside the window.
        probe.resize(200, 100);
        probe.show();
        // An EXPECT, since ASSERT cannot be used in a function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&probe));
        return link;
    }
};

TEST(BrowserColour, ParsesRedGreenBlueLikeTheBrowserWritesIt) {
    // The cases fix three rules. Exactly two commas are needed. Each number keeps its low eight
    // bits, so 300 becomes 300 - 256 = 44 and -1 becomes 255. An empty third number counts as 0,
    // while an empty first or second one makes the whole text invalid.
    struct Case {
        const char *text;
        std::optional<QColor> colour;
    } cases[] = {
        {"0,0,128", QColor(0, 0, 128)},
        {"0,128,0", QColor(0, 128, 0)},
        {"300,0,0", QColor(44, 0, 0)},
        {" 12,34,56", QColor(12, 34, 56)},
        {"1,2,", QColor(1, 2, 0)},
        {"-1,0,0", QColor(255, 0, 0)},
        {"0,128", std::nullopt},
        {",1,2", std::nullopt},
        {"1,,2", std::nullopt},
        {"1,2,3,4", std::nullopt},
        {"", std::nullopt},
        {"blue", std::nullopt},
    };
    for (const Case &c : cases) {
        // Names the text in a failure message, as the loop reports the same line for each case.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(controls::parseBrowserColour(c.text), c.colour);
    }
}

// Colour texts that do not parse must give the defaults, not a half-read colour. Each check builds
// a new link after the registry was changed, since the test looks at the colours a link starts
// with.
TEST_F(HyperLinkTest, TakesTheBrowserColoursWithBlueAndRedAsDefaults) {
    struct Case {
        const char *anchor;  // nullptr: no value
        QColor link;
    } cases[] = {
        {nullptr, QColor(0, 0, 255)}, {"0,128,0", QColor(0, 128, 0)}, {"0,128", QColor(0, 0, 255)},
        {",1,2", QColor(0, 0, 255)},  {"1,2,3,4", QColor(0, 0, 255)}, {"300,0,0", QColor(44, 0, 0)},
    };
    {
        // Has to come before the loop, which creates the settings key. The loop's first case is a
        // different one: the key exists but has no colour value.
        CHyperLink noKey;
        EXPECT_EQ(noKey.linkColour(), QColor(0, 0, 255)) << "no settings key at all";
        EXPECT_EQ(noKey.hoverColour(), QColor(255, 0, 0));
        EXPECT_EQ(noKey.backgroundColour(), pui::sysColor(pui::SysColor::ButtonFace));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.anchor ? c.anchor : "(none)");
        // Deletes the stored registry, so a value from the case before cannot pass for this one's.
        std::filesystem::remove(pui::registry::hivePath());
        ASSERT_TRUE(Key::create(Root::CurrentUser, controls::kBrowserSettingsKey));
        if (c.anchor != nullptr) {
            setBrowserValue(controls::kAnchorColorValue, c.anchor);
        }
        CHyperLink link;
        EXPECT_EQ(link.linkColour(), c.link);
        // The hover colour is not set in these cases, so it stays red whatever the link colour's
        // text is.
        EXPECT_EQ(link.hoverColour(), QColor(255, 0, 0));
    }
    // 79 characters and a terminator just fill the 80-byte buffer, so this text is refused for its
    // form and not for its length.
    setBrowserValue(controls::kAnchorColorValue, std::string(79, '1'));
    // A valid hover colour beside an invalid link colour shows that each value falls back on its
    // own.
    setBrowserValue(controls::kAnchorColorHoverValue, "0,0,128");
    CHyperLink longValue;
    EXPECT_EQ(longValue.linkColour(), QColor(0, 0, 255)) << "no commas: the default";
    EXPECT_EQ(longValue.hoverColour(), QColor(0, 0, 128));
    // 5 + 80 = 85 characters, more than the buffer holds, although the text begins with a complete
    // colour.
    setBrowserValue(controls::kAnchorColorValue, "1,2,3" + std::string(80, ' '));
    CHyperLink tooLong;
    EXPECT_EQ(tooLong.linkColour(), QColor(0, 0, 255)) << "longer than the 80-byte buffer";
}

TEST_F(HyperLinkTest, FontsFollowTheSystemVersion) {
    // The change of font lies between 5.0 and 5.1, and both parts of the version count. 4.10 has
    // the higher minor number but is still old, and 6.0 has minor 0 but is new, so comparing the
    // minor number alone would fail here.
    struct Case {
        pui::SystemVersion version;
        const char *face;
        int height;
    } cases[] = {{{5, 0}, "MS Sans Serif", 12},
                 {{4, 10}, "MS Sans Serif", 12},
                 {{5, 1}, "Tahoma", 13},
                 {{6, 0}, "Tahoma", 13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.face);
        // Set before the link is made, so that the link is bound under this version.
        pui::setSystemVersionForTesting(c.version);
        const pui::LogFont normal = controls::controlFontDescription(false);
        EXPECT_EQ(normal.face, c.face);
        EXPECT_EQ(normal.height, c.height);
        EXPECT_FALSE(normal.underline);
        EXPECT_TRUE(controls::controlFontDescription(true).underline);
        MessageProbe probe;
        CHyperLink *link = makeLink(probe);
        // Compared with what `createFont` makes of the description and not with `height`, so the
        // test does not depend on how heights are turned into pixel sizes.
        EXPECT_EQ(link->font().pixelSize(), pui::createFont(normal).pixelSize());
        EXPECT_FALSE(link->font().underline());
    }
}

// Follows one link through entering, leaving and being disabled. Font, colour and mouse capture
// belong to the hover and must change together, because a capture left behind would keep the mouse
// from the other widgets.
TEST_F(HyperLinkTest, HoverUnderlinesRecoloursAndCapturesUntilTheMouseLeaves) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    link->setLinkColour(QColor(32, 92, 198));
    link->setHoverColour(QColor(66, 142, 255));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link->textColour(), QColor(32, 92, 198));

    pui::testing::movePointer(link, QPoint(10, 6));
    EXPECT_TRUE(link->isHovered());
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->textColour(), QColor(66, 142, 255));
    // The expected grabber comes from a helper shared by the tests, so the rule for who holds the
    // mouse is kept in one place.
    EXPECT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(link));

    pui::testing::movePointer(link, QPoint(150, 6));  // outside, delivered through the capture
    EXPECT_FALSE(link->isHovered());
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    pui::testing::movePointer(link, QPoint(10, 6));
    // The pointer is still over the link here, so it is the disabling alone that has to end the
    // hover and release the mouse.
    link->setEnabled(false);
    EXPECT_FALSE(link->isHovered()) << "disabling ends the hover";
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// A modal window opened by another route than a click on the link (a timer here; a posted
// message, a worker's message box or Enter alike) while the link is hovered must get the mouse.
TEST_F(HyperLinkTest, AModalOpenedWhileHoveredTakesTheMouse) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    pui::testing::movePointer(link, QPoint(10, 6));
    ASSERT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(link));
    // Starts as the link, so the check for null below passes only if the helper really reported
    // the grabber it found.
    QWidget *grabber = link;
    EXPECT_TRUE(controls::testing::modalFromTimerTakesClicks(grabber));
    EXPECT_EQ(grabber, nullptr) << "the link kept the capture over the modal";
    EXPECT_FALSE(link->isHovered());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // Shows that losing the mouse to the modal window left no state behind that would block the
    // next hover.
    pui::testing::movePointer(link, QPoint(12, 6));
    EXPECT_TRUE(link->isHovered()) << "after the modal the link hovers again";
}

TEST_F(HyperLinkTest, AClickInNotifyParentModeSendsExactlyOneMessageAndOpensNothing) {
    MessageProbe probe;
    // An id other than the helper's default, so that the check of `wParam` shows the control's own
    // id is sent.
    CHyperLink *link = makeLink(probe, 1046);
    link->setNotifyParent(true);
    link->setUrl("http://example.com");  // must not be opened: the default hooks fail the test
    pui::testing::movePointer(link, QPoint(10, 6));
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 6));
    // An ASSERT, as the lines below read element 0 and would go out of bounds if no message had
    // come.
    ASSERT_EQ(probe.received.size(), 1u);
    EXPECT_EQ(probe.received[0].message, 0x465u);
    EXPECT_EQ(probe.received[0].wParam, 1046u);
    EXPECT_EQ(probe.received[0].lParam, 0);
    // The pointer has not moved away, so it is the click that ended the hover and gave the mouse
    // back.
    EXPECT_FALSE(link->isHovered()) << "a click ends the hover";
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    // The count is cumulative: it stays at 1 through the right click and through the click on the
    // disabled link.
    QTest::mouseClick(link, Qt::RightButton, {}, QPoint(10, 6));
    EXPECT_EQ(probe.received.size(), 1u) << "only the left button activates";
    link->setEnabled(false);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 6));
    EXPECT_EQ(probe.received.size(), 1u) << "a disabled link cannot be clicked";
}

TEST_F(HyperLinkTest, TheSpaceBarActivatesOnlyWithFocusAndOnRelease) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    link->setNotifyParent(true);
    // `hasFocus` is true only in the active window, so the window is activated and waited for
    // before the key events are sent.
    QApplication::setActiveWindow(&probe);
    link->setFocus();
    ASSERT_TRUE(pui::testing::waitForActive(&probe));
    ASSERT_TRUE(link->hasFocus());

    QTest::keyPress(link, Qt::Key_Space);
    EXPECT_TRUE(probe.received.empty()) << "not on press";
    QTest::keyRelease(link, Qt::Key_Space);
    EXPECT_EQ(probe.received.size(), 1u);
    // A release with no press before it activates too, which brings the count to 2: the link acts
    // on the release alone and does not remember a press.
    QTest::keyRelease(link, Qt::Key_Space, {}, -1);
    // The last argument marks the event as an auto-repeat. Holding the key down yields such
    // releases, and each would activate the link again if they counted.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(link, &repeat);
    EXPECT_EQ(probe.received.size(), 2u) << "auto-repeat releases do not count";
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_EQ(probe.received.size(), 2u) << "only the space bar";

    link->clearFocus();
    ASSERT_FALSE(link->hasFocus());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    // `sendEvent` delivers straight to the link whichever widget has the focus, so this tests the
    // link's own check of the focus.
    QApplication::sendEvent(link, &release);
    EXPECT_EQ(probe.received.size(), 2u) << "not without the focus";
}

// The space bar activates a hovered link; activation gives up the capture (the handler may open
// a dialog), so the link must not stay hovered once the pointer goes elsewhere.
TEST_F(HyperLinkTest, ASpaceBarActivationWhileHoveredLeavesNoHoverBehind) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    link->setNotifyParent(true);
    QApplication::setActiveWindow(&probe);
    link->setFocus();
    ASSERT_TRUE(pui::testing::waitForActive(&probe));
    // 180, 90 is inside the window but off the link, so the next move is a real entry into the
    // link from its parent.
    pui::testing::movePointer(&probe, QPoint(180, 90));  // the pointer comes into the window
    pui::testing::movePointer(link, QPoint(10, 6));
    ASSERT_TRUE(link->isHovered());
    ASSERT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(link));

    QTest::keyClick(link, Qt::Key_Space);
    ASSERT_EQ(probe.received.size(), 1u);
    // The move goes to the probe and not to the link. After the activation the link holds no
    // capture, so it cannot count on seeing this move itself.
    pui::testing::movePointer(&probe, QPoint(150, 80));
    EXPECT_FALSE(link->isHovered());
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

    pui::testing::movePointer(link, QPoint(12, 6));
    EXPECT_TRUE(link->isHovered()) << "hover works again";
    // The second hover must take the mouse again, and not just change the look.
    EXPECT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(link));
}

// Another window took the capture from a hovered link (a popup, say); the pointer then leaves.
// The link sees only the Leave, and must end its hover there, and hover again later.
TEST_F(HyperLinkTest, ALinkThatLostItsCaptureEndsItsHoverWhenThePointerLeaves) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    auto *other = new QWidget(&probe);
    // Starts at y 70, below the link's last row at 59, so it does not cover the link. The two
    // pointer positions off the link, 180, 90 and 150, 80, fall on it.
    other->setGeometry(0, 70, 200, 30);
    other->show();
    pui::testing::movePointer(&probe, QPoint(180, 90));  // the pointer comes into the window
    pui::testing::movePointer(link, QPoint(10, 6));
    ASSERT_TRUE(link->isHovered());
    // Grabbing takes the mouse from the link, and releasing it does not hand it back. That leaves
    // a hovered link without a capture, the state this test is about.
    other->grabMouse();
    other->releaseMouse();
    ASSERT_EQ(QWidget::mouseGrabber(), nullptr);

    pui::testing::movePointer(&probe, QPoint(150, 80));
    EXPECT_FALSE(link->isHovered());
    pui::testing::movePointer(link, QPoint(12, 6));
    EXPECT_TRUE(link->isHovered());
    EXPECT_EQ(QWidget::mouseGrabber(), controls::testing::expectedCapture(link))
        << "captures again";
}

// The pointer leaves the window straight from the link: a Wayland client is told only by the
// window's Leave, with no move outside after it. The hover ends there, capture or none.
TEST_F(HyperLinkTest, TheHoverEndsWhenThePointerLeavesTheWindowFromTheLink) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    pui::testing::movePointer(link, QPoint(10, 6));
    ASSERT_TRUE(link->isHovered());
    // No pointer move is sent to a point outside the link here, in contrast to the hover test
    // above.
    controls::testing::pointerLeavesWindow(link);
    EXPECT_FALSE(link->isHovered());
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    pui::testing::movePointer(link, QPoint(12, 6));
    EXPECT_TRUE(link->isHovered()) << "it hovers again when the pointer comes back";
}

TEST_F(HyperLinkTest, TheFocusRectangleIsDrawnOnlyWithTheFocus) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    // A known background, so that the gaps in the frame can be counted by exact colour.
    link->setBackgroundColour(QColor(239, 243, 255));
    QApplication::setActiveWindow(&probe);
    ASSERT_TRUE(pui::testing::waitForActive(&probe));
    link->clearFocus();
    ASSERT_FALSE(link->hasFocus());
    // Taken as the counterpart: the same edges must hold no dots here, which proves that the dots
    // counted later come from the focus.
    const QImage unfocused = controls::testing::snapshot(*link);
    EXPECT_EQ(unfocused.pixelColor(0, 0), QColor(239, 243, 255));
    link->setFocus();
    ASSERT_TRUE(link->hasFocus());
    const QImage focused = controls::testing::snapshot(*link);
    // A dotted frame along all four edges: dots of the text colour with gaps between them.
    auto dotsAndGaps = [&](const QImage &image, QPoint from, QPoint step, int count) {
        // Walks `count` pixels from `from` and counts exact matches of the text colour and of the
        // background. Any other colour adds to neither, so a solid line or a blended one fails.
        int dots = 0;
        int gaps = 0;
        for (int i = 0; i < count; ++i) {
            const QColor c = image.pixelColor(from + i * step);
            dots += c == link->textColour();
            gaps += c == QColor(239, 243, 255);
        }
        return std::make_pair(dots, gaps);
    };
    const int w = link->width();
    const int h = link->height();
    // Each tuple is a start point, a step and a length: top, bottom, left and right edge.
    for (auto [from, step, count] :
         {std::tuple{QPoint(0, 0), QPoint(1, 0), w}, std::tuple{QPoint(0, h - 1), QPoint(1, 0), w},
          std::tuple{QPoint(0, 0), QPoint(0, 1), h},
          std::tuple{QPoint(w - 1, 0), QPoint(0, 1), h}}) {
        auto [dots, gaps] = dotsAndGaps(focused, from, step, count);
        // Alternating pixels give about half of each kind, and the 1 taken off allows for an edge
        // that starts with a gap or a dot. For the 96-pixel edges the limit is 47, for the
        // 13-pixel ones 13 / 2 - 1 = 5.
        EXPECT_GE(dots, count / 2 - 1) << from.x() << "," << from.y();
        EXPECT_GE(gaps, count / 2 - 1) << from.x() << "," << from.y();
        EXPECT_EQ(dotsAndGaps(unfocused, from, step, count).first, 0) << "no frame unfocused";
    }
}

TEST_F(HyperLinkTest, ToolTipTextsNeedTheToolTipOn) {
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    ASSERT_NE(link->toolTipControl(), nullptr);
    EXPECT_FALSE(link->toolTipControl()->isVisible()) << "created hidden";
    // Still off at this point, so the text is dropped and not kept for later, as the check after
    // switching on shows.
    link->setToolTipText("ignored");
    EXPECT_EQ(link->toolTipText(), "");
    link->setToolTipOn(true);
    EXPECT_EQ(link->toolTipText(), "") << "a text set while off does not come back";
    link->setToolTipText("Refreshes the list of devices on the network");
    EXPECT_EQ(link->toolTipText(), "Refreshes the list of devices on the network");
    EXPECT_EQ(link->toolTipControl()->delay(), 1000);
    // Switching off keeps the stored text; it is new texts that are refused until the tip is on
    // again.
    link->setToolTipOn(false);
    link->setToolTipText("again ignored");
    EXPECT_EQ(link->toolTipText(), "Refreshes the list of devices on the network");
}

TEST_F(HyperLinkTest, RepeatedBackgroundColoursLeaveOneBrush) {
    // Counted against a starting value, so brushes that are alive elsewhere do not matter.
    const int before = pui::SolidBrush::liveCount();
    {
        MessageProbe probe;
        CHyperLink *link = makeLink(probe);
        EXPECT_EQ(pui::SolidBrush::liveCount(), before + 1) << "binding creates the brush";
        // Each new colour must replace the brush and free the one before it. The loop ends at i =
        // 49, hence the red value expected below.
        for (int i = 0; i < 50; ++i) {
            link->setBackgroundColour(QColor(i, 240, 245));
        }
        EXPECT_EQ(pui::SolidBrush::liveCount(), before + 1);
        EXPECT_EQ(link->backgroundBrush()->color(), QColor(49, 240, 245));
        link->preSubclassWindow();
        EXPECT_EQ(pui::SolidBrush::liveCount(), before + 1) << "binding twice creates nothing";
    }
    // The probe has gone out of scope and deleted the link, whose brush must go with it.
    EXPECT_EQ(pui::SolidBrush::liveCount(), before);
}

TEST_F(HyperLinkTest, LinkTextIsStoredAndShown) {
    CHyperLink link;
    EXPECT_EQ(link.linkText(), "");
    link.setLinkText("Help and Support");
    EXPECT_EQ(link.text(), "Help and Support");
    // Changes the shown text through the base class, past `setLinkText`. The stored link text is
    // separate and stays as it was.
    link.setText("changed elsewhere");
    EXPECT_EQ(link.linkText(), "Help and Support");
}

// Puts recording hooks in place of the desktop's URL opener and the program starter, so a test
// sees what would have been opened or run and nothing is really started.
class UrlModeTest : public HyperLinkTest {
protected:
    void SetUp() override {
        HyperLinkTest::SetUp();
        // Setting a hook returns the one before, which is kept for `TearDown`. The registry value
        // is read inside the hook because window reuse is off just while the URL is being opened,
        // and the old value is back by the time the click returns.
        m_shell = pui::setShellOpenHook([this](const QUrl &url) {
            opened.push_back(url);
            auto key = Key::open(Root::CurrentUser, controls::kBrowserMainKey, Access::Read);
            reuseWhileOpening =
                key ? key->readDword(controls::kAllowWindowReuseValue) : std::nullopt;
            // Tests set this to false to play a desktop that cannot open the URL, which leads the
            // link to the registered browser.
            return shellWorks;
        });
        m_runner = pui::setProgramRunner([this](const std::vector<std::string> &argv) {
            started.push_back(argv);
            return true;
        });
    }
    void TearDown() override {
        // The hooks refer to this fixture through `this`, so they must be replaced before it is
        // destroyed.
        pui::setShellOpenHook(m_shell);
        pui::setProgramRunner(m_runner);
        HyperLinkTest::TearDown();
    }
    // The browser is found in two steps: the entry for `.htm` names a class, and the command is
    // stored under that class. Both have to be written for the lookup to succeed.
    void registerBrowser(const std::string &command) {
        auto htm = Key::create(Root::ClassesRoot, ".htm");
        ASSERT_TRUE(htm && htm->writeString("", "corvanehtml"));
        auto cmd = Key::create(Root::ClassesRoot, "corvanehtml\\shell\\open\\command");
        ASSERT_TRUE(cmd && cmd->writeString("", command));
    }

    bool shellWorks = true;
    std::vector<QUrl> opened;
    // Empty if the key or the value was missing when the hook ran; otherwise the number and its
    // stored type.
    std::optional<std::pair<std::uint32_t, pui::registry::ValueType>> reuseWhileOpening;
    std::vector<std::vector<std::string>> started;
    pui::ShellOpenHook m_shell;
    pui::ProgramRunner m_runner;
};

TEST_F(UrlModeTest, AClickOpensTheUrlWithWindowReuseOffMeanwhile) {
    // The value starts as 1 with a binary type, so the test can tell a true restore from one that
    // writes a fixed value or changes the type.
    auto main = Key::create(Root::CurrentUser, controls::kBrowserMainKey);
    ASSERT_TRUE(main && main->writeDword(controls::kAllowWindowReuseValue, 1,
                                         pui::registry::ValueType::Binary));
    MessageProbe probe;
    CHyperLink *link = makeLink(probe);
    link->setUrl("http://example.com/support");
    // The link is not in notify-parent mode, so the click opens the URL, and the probe must
    // receive no message.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 6));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("http://example.com/support"));
    ASSERT_TRUE(reuseWhileOpening);
    EXPECT_EQ(reuseWhileOpening->first, 0u);
    auto after = main->readDword(controls::kAllowWindowReuseValue);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->first, 1u) << "the value found is put back";
    EXPECT_EQ(after->second, pui::registry::ValueType::Binary) << "with its stored type";
    EXPECT_TRUE(probe.received.empty());
    // The shell hook reported success, so the registered browser must not be tried as well.
    EXPECT_TRUE(started.empty());
    // The busy cursor outlasts the click, so the test waits for its end. This also keeps it from
    // reaching the next test.
    EXPECT_TRUE(
        pui::testing::waitFor([] { return QApplication::overrideCursor() == nullptr; }, 5000))
        << "the busy cursor ends";

    link->setUrl("");
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 6));
    EXPECT_EQ(opened.size(), 1u) << "no URL, nothing to open";
}

TEST_F(UrlModeTest, WithoutADesktopHandlerTheRegisteredBrowserGetsTheUrlAsOneArgument) {
    shellWorks = false;
    // The space and the shell characters would split or change the argument if the command went
    // through a shell. They must arrive unchanged in one element.
    const std::string url = "http://10.0.0.5/a b;$(id)";
    // `%1` is replaced by the URL and what follows it is dropped, so `-x` is missing in the second
    // case. Without a `%1` the URL is added as the last argument. A command of `%1` alone leaves
    // no program to run, so nothing starts.
    struct Case {
        const char *command;            // nullptr: no browser registered
        std::vector<std::string> argv;  // empty: nothing runs
    } cases[] = {
        {R"("/opt/web/browser" -new "%1")", {"/opt/web/browser", "-new", url}},
        {"/opt/web/browser %1 -x", {"/opt/web/browser", url}},
        {"/opt/web/browser -nohome", {"/opt/web/browser", "-nohome", url}},
        {"\"%1\"", {}},
        {nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command ? c.command : "(no browser)");
        // Removes the browser registered by the case before; the last case relies on there being
        // none.
        std::filesystem::remove(pui::registry::hivePath());
        if (c.command != nullptr) {
            registerBrowser(c.command);
        }
        started.clear();
        CHyperLink::openUrl(QString::fromStdString(url), 0);
        if (c.argv.empty()) {
            EXPECT_TRUE(started.empty());
        } else {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0], c.argv);
        }
    }
    // The whole command line must fit 512 bytes with its terminator.
    std::filesystem::remove(pui::registry::hivePath());
    const std::string program = "/opt/web/browser ";
    // The program part is 17 characters long, so the longest URL that fits has 512 - 17 - 2 = 493.
    const std::string fits(512 - program.size() - 2, 'x');
    registerBrowser(program + "\"%1\"");
    started.clear();
    CHyperLink::openUrl(QString::fromStdString(fits), 0);
    EXPECT_EQ(started.size(), 1u);
    CHyperLink::openUrl(QString::fromStdString(fits + "x"), 0);
    // `started` was not cleared, so the count of 1 is the run before, and the URL of 494
    // characters added none.
    EXPECT_EQ(started.size(), 1u) << "one byte more is not run";
    // The result is ignored: the wait just gives the busy cursor time to end before the test
    // returns.
    pui::testing::waitFor([] { return QApplication::overrideCursor() == nullptr; }, 1000);
}

}  // namespace
