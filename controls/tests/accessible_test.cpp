// Accessibility of the custom-painted controls, read through QAccessible as a screen reader
// reads it: a link with its text, URL, state and press action, a label with its text, a graphic.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

#include "controls/dibstatic.h"
#include "controls/hyperlink.h"
#include "controls/tiplabel.h"
#include "controls_test_support.h"
#include "pui/testing.h"

namespace {

using controls::testing::MessageProbe;

class AccessibleTest : public pui::testing::WidgetTest {};

TEST_F(AccessibleTest, ALinkIsALinkWithItsTextUrlStateAndPressAction) {
    MessageProbe probe;
    // The probe is the link's parent because activate() sends its message to parentWidget(). It
    // also owns the link and deletes it at the end of the test.
    auto *link = new controls::CHyperLink(&probe);
    // The id must be set before the press: activate() reads it back and sends it as wParam, which
    // is the 1045 expected below. preSubclassWindow() keeps the id and the styles and only adds
    // Notify.
    pui::setControlIdentity(link, 1045, pui::style::Visible | pui::style::TabStop);
    link->setFocusPolicy(Qt::TabFocus);
    link->setGeometry(10, 10, 120, 13);
    link->preSubclassWindow();
    link->setLinkText("Open web interface");
    link->setUrl("http://10.0.0.5/");
    probe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe));

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(link);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Link);
    EXPECT_EQ(a->text(QAccessible::Name), "Open web interface");
    EXPECT_EQ(a->text(QAccessible::Value), "http://10.0.0.5/");
    EXPECT_FALSE(a->state().disabled);
    EXPECT_TRUE(a->state().focusable);
    EXPECT_TRUE(a->state().linked);
    link->setLinkText("Device web page");
    EXPECT_EQ(a->text(QAccessible::Name), "Device web page") << "the name follows the text";

    QAccessibleActionInterface *actions = a->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // From here activate() takes the message branch instead of openUrl(), so the press starts no
    // browser although a URL was set above.
    link->setNotifyParent(true);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(probe.received.empty()) << "the press returns before the link's task runs";
    QCoreApplication::processEvents();
    ASSERT_EQ(probe.received.size(), 1u) << "pressing it activates it like a click";
    EXPECT_EQ(probe.received[0].message, controls::kWmLinkClicked);
    EXPECT_EQ(probe.received[0].wParam, 1045u);
    EXPECT_EQ(a->text(QAccessible::Value), "") << "a link that notifies its parent has no URL";

    link->setEnabled(false);
    EXPECT_TRUE(a->state().disabled);
    EXPECT_TRUE(actions->actionNames().isEmpty());
    // The interface fetched while the link was enabled is used again, as a client holding on to it
    // would do.
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Without this round of events a wrongly queued activation would go unnoticed, since the press
    // only takes effect once events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(probe.received.size(), 1u) << "a disabled link does nothing";
}

TEST_F(AccessibleTest, ATipLabelIsAStaticTextAndAPictureIsAGraphic) {
    QWidget parent;
    auto *label = new controls::CTipLabel(&parent);
    label->preSubclassWindow();
    // The label's name comes from its text, set here through setText().
    label->setLabelText("Serial ports: 4");
    auto *picture = new controls::CDibStatic(&parent);
    // A picture has no text to be named after, so its name has to be given explicitly.
    picture->setAccessibleName("Corvane");

    QAccessibleInterface *l = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->role(), QAccessible::StaticText);
    EXPECT_EQ(l->text(QAccessible::Name), "Serial ports: 4");
    // The state is read through the interface obtained before the change, so it must follow the
    // widget and not be a snapshot.
    label->setEnabled(false);
    EXPECT_TRUE(l->state().disabled);

    QAccessibleInterface *p = QAccessible::queryAccessibleInterface(picture);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->role(), QAccessible::Graphic);
    EXPECT_EQ(p->text(QAccessible::Name), "Corvane");
}

}  // namespace
