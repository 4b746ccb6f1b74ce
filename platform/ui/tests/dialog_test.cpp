// Dialogs from templates: sizes in dialog units, lookup by id, tab order, rebinding, commands.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <tuple>

#include <sys/socket.h>
#include <unistd.h>

#include <QPlainTextEdit>

#include "pui/dialog.h"
#include "pui/fonts.h"
#include "pui/module.h"
#include "pui/socket_notices.h"
#include "pui/testing.h"

namespace {

using pui::ControlKind;
namespace st = pui::style;

// A settings dialog in the shape of the ones the programs use.
pui::DialogTemplate settingsTemplate() {
    pui::DialogTemplate t;
    t.id = 138;
    t.caption = "Configure Network Settings";
    t.size = QSize(220, 182);
    // The order of the entries matters. It gives the tab order, and a radio group runs from the
    // button with Group to the next such start, so 1038 belongs to 1037. One test also inserts a
    // label at index 5, directly before edit 1022, so a new entry above that edit would move the
    // label away from it.
    t.controls = {
        {pui::kStaticId, ControlKind::Static, "Device:", QRect(7, 7, 40, 8)},
        {1028, ControlKind::Static, "model", QRect(50, 7, 100, 8)},
        {1037, ControlKind::RadioButton, "DHCP", QRect(7, 30, 200, 10),
         st::Visible | st::Group | st::TabStop},
        {1038, ControlKind::RadioButton, "Manual", QRect(7, 42, 200, 10), st::Visible},
        {pui::kStaticId, ControlKind::GroupBox, "", QRect(7, 55, 206, 60)},
        {1022, ControlKind::Edit, "", QRect(80, 65, 80, 12), st::Visible | st::TabStop},
        {1023, ControlKind::Edit, "", QRect(80, 80, 80, 12),
         st::Visible | st::TabStop | st::Disabled},
        {1034, ControlKind::Edit, "", QRect(80, 95, 80, 12),
         st::Visible | st::TabStop | st::Password | st::Uppercase},
        {1, ControlKind::DefPushButton, "Save", QRect(109, 161, 50, 14),
         st::Visible | st::TabStop | st::Group},
        {2, ControlKind::PushButton, "Cancel", QRect(163, 161, 50, 14), st::Visible | st::TabStop},
        {1050, ControlKind::Static, "hidden", QRect(7, 120, 50, 8), 0},
    };
    return t;
}

class RecordingDialog : public pui::Dialog {
public:
    using pui::Dialog::Dialog;
    std::vector<int> commands;
    std::vector<std::uint32_t> messages;
    int initCalls = 0;
    // When false, the OK command is recorded but goes no further, so the dialog stays open and a
    // test can send it several commands in one showing.
    bool acceptOk = true;

protected:
    bool onInitDialog() override {
        ++initCalls;
        return true;
    }
    void onCommand(int id) override {
        // Recorded before the base class acts, since that call can end the showing, as it does for
        // Cancel.
        commands.push_back(id);
        pui::Dialog::onCommand(id);
    }
    void onOK() override {
        if (acceptOk) {
            pui::Dialog::onOK();
        }
    }
    // Records the message number and does not call the base class. The 7 is a marker that the
    // sendMessage() test expects back as its result.
    pui::LResult windowProc(std::uint32_t m, pui::WParam, pui::LParam) override {
        messages.push_back(m);
        return 7;
    }
};

class DialogTest : public pui::testing::WidgetTest {};

TEST_F(DialogTest, ControlsTakeTheirTemplatePlacesInPixels) {
    pui::Dialog dialog(settingsTemplate());
    ASSERT_EQ(dialog.baseUnits(), QSize(6, 13));
    // A base unit is 4 dialog units wide and 8 high. The width is 220 * 6 / 4 = 330, and the
    // height is 182 * 13 / 8 = 295.75, rounded to 296.
    EXPECT_EQ(dialog.size(), QSize(330, 296));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "no sizing border: fixed size";
    EXPECT_EQ(dialog.windowTitle(), "Configure Network Settings");
    struct Case {
        int id;
        QRect pixels;
        const char *className;
    } cases[] = {
        {1028, QRect(75, 11, 150, 13), "QLabel"},
        {1037, QRect(11, 49, 300, 16), "QRadioButton"},
        {1022, QRect(120, 106, 120, 20), "QLineEdit"},
        {1, QRect(164, 262, 75, 23), "QPushButton"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        QWidget *w = dialog.control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.pixels);
        EXPECT_STREQ(w->metaObject()->className(), c.className);
        EXPECT_EQ(pui::controlId(w), c.id);
        EXPECT_EQ(pui::findControl(&dialog, c.id), w);
    }
    EXPECT_EQ(dialog.control(4711), nullptr);
    EXPECT_EQ(dialog.control(pui::kStaticId), nullptr) << "unnamed statics are not looked up";
    EXPECT_EQ(pui::controlText(dialog.control(1028)), "model");
    EXPECT_FALSE(dialog.control(1023)->isEnabled());
    EXPECT_TRUE(dialog.control(1050)->isHidden());
    EXPECT_EQ(dialog.controlAs<QLineEdit>(1034)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.controlAs<QPushButton>(1)->isDefault());
    // Unnamed statics and the group box count here too, although a lookup by kStaticId finds none
    // of them.
    EXPECT_EQ(dialog.controls().size(), settingsTemplate().controls.size());
}

TEST_F(DialogTest, TabOrderFollowsTheTemplateAndSkipsWhatCannotTakeFocus) {
    RecordingDialog dialog(settingsTemplate());
    dialog.create();
    // Keyboard focus exists only in an active window, so the focus checks and Tab keys below have
    // to wait for the activation.
    ASSERT_TRUE(pui::testing::waitForActive(&dialog));
    EXPECT_EQ(dialog.initCalls, 1);
    ASSERT_EQ(QApplication::focusWidget(), dialog.control(1037))
        << "the first tab stop gets the focus";
    std::vector<int> order;
    // There are five tab stops, so the sixth Tab shows that the order wraps past 1037 and starts
    // over at 1022.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(pui::controlId(QApplication::focusWidget()));
    }
    // 1038 is no tab stop of its own (its group's stop is 1037), 1023 is disabled.
    EXPECT_EQ(order, (std::vector<int>{1022, 1034, 1, 2, 1037, 1022}));
    dialog.endDialog(pui::kIdCancel);
}

TEST_F(DialogTest, RadioButtonsFormOneGroupPerGroupStart) {
    pui::DialogTemplate t;
    t.size = QSize(100, 60);
    t.controls = {{1, ControlKind::RadioButton, "a", QRect(0, 0, 50, 10), st::Visible | st::Group},
                  {2, ControlKind::RadioButton, "b", QRect(0, 10, 50, 10), st::Visible},
                  {3, ControlKind::RadioButton, "c", QRect(0, 20, 50, 10), st::Visible | st::Group},
                  {4, ControlKind::RadioButton, "d", QRect(0, 30, 50, 10), st::Visible}};
    pui::Dialog dialog(t);
    auto radio = [&](int id) { return dialog.controlAs<QRadioButton>(id); };
    // Buttons 1 and 2 form one group, 3 and 4 the next. Qt by default makes all radio buttons of
    // one parent exclusive; without separate groups, checking 3 would clear 1, and checking 2 last
    // would clear 3.
    radio(1)->setChecked(true);
    radio(3)->setChecked(true);
    radio(2)->setChecked(true);
    EXPECT_FALSE(radio(1)->isChecked());
    EXPECT_TRUE(radio(2)->isChecked());
    EXPECT_TRUE(radio(3)->isChecked()) << "another group";
}

// Being a BindableControl as well as a widget gives the class the preSubclassWindow() hook. The
// counter shows that bind() calls it exactly once.
class BoundLabel : public QLabel, public pui::BindableControl {
public:
    using QLabel::QLabel;
    int bindCalls = 0;
    void preSubclassWindow() override { ++bindCalls; }
};

TEST_F(DialogTest, BindingReplacesAControlInPlace) {
    RecordingDialog dialog(settingsTemplate());
    QWidget *old = dialog.control(1028);
    // Copied before bind(), because the old label does not survive the replacement.
    const QRect where = old->geometry();
    BoundLabel *bound = dialog.bind<BoundLabel>(1028);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->bindCalls, 1);
    EXPECT_EQ(dialog.control(1028), bound);
    EXPECT_EQ(bound->geometry(), where);
    EXPECT_EQ(bound->text(), "model");
    EXPECT_EQ(pui::controlId(bound), 1028);
    // The three labels are "Device:", the bound 1028 and the hidden 1050. A fourth would mean that
    // the replaced label is still a child of the dialog.
    EXPECT_EQ(dialog.findChildren<QLabel *>().count(), 3) << "the old label is gone";
    EXPECT_EQ(dialog.bind<BoundLabel>(4711), nullptr);

    // A bound tab stop keeps its place in the tab order.
    auto *edit = dialog.bind<QLineEdit>(1022);
    dialog.create();
    ASSERT_TRUE(pui::testing::waitForActive(&dialog));
    // Starts from the stop just before the edit, so a single Tab must land on the replacement. A
    // widget created late would otherwise come at the end of Qt's focus chain.
    dialog.control(1037)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    dialog.endDialog(pui::kIdCancel);
}

TEST_F(DialogTest, EnterEscapeButtonsAndTheCloseBoxBecomeCommands) {
    RecordingDialog dialog(settingsTemplate());
    dialog.acceptOk = false;
    int result = -1;
    // doModal() does not return until the dialog ends, so the input is queued beforehand and runs
    // inside its event loop.
    QTimer::singleShot(0, [&] {
        QTest::keyClick(&dialog, Qt::Key_Return);
        // click() leaves the focus where it is. Save must therefore send its own id even while
        // Cancel has the focus, unlike Enter, which would go to Cancel.
        dialog.controlAs<QPushButton>(2)->setFocus();
        dialog.controlAs<QPushButton>(1)->click();
        dialog.close();  // the close box: behaves as Escape
    });
    result = dialog.doModal();
    EXPECT_EQ(result, pui::kIdCancel);
    // Return on the dialog gives 1, the click on Save gives 1 and close() gives 2. The first two
    // do not end the dialog because acceptOk is false, so the result comes from the close.
    EXPECT_EQ(dialog.commands, (std::vector<int>{1, 1, 2}));

    RecordingDialog escaped(settingsTemplate());
    QTimer::singleShot(0, [&] { QTest::keyClick(&escaped, Qt::Key_Escape); });
    EXPECT_EQ(escaped.doModal(), pui::kIdCancel);
    EXPECT_EQ(escaped.commands, (std::vector<int>{2}));
    EXPECT_EQ(escaped.initCalls, 1);
}

TEST_F(DialogTest, MessagesReachTheWindowProcedure) {
    RecordingDialog dialog(settingsTemplate());
    pui::LResult result = 0;
    // A sent message runs the window procedure before the call returns, which is why the result
    // can be checked at once. The dialog has not been shown here: its handle already works before
    // the first showing.
    EXPECT_TRUE(pui::sendMessage(&dialog, 0x465, 1045, 0, &result));
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(pcore::postMessage(dialog.messageHandle(), 0x402, 0, 0));
    // The return value is the timer id that was passed in; 0 stands for failure, as the test of
    // ended showings checks.
    EXPECT_EQ(dialog.setTimer(2, 5), 2u);
    // The posted message and the ticks need the event loop, which waitFor() lets run. The timer
    // repeats, so one or more ticks are accepted, while the post must arrive exactly once.
    ASSERT_TRUE(pui::testing::waitFor([&] {
        return std::count(dialog.messages.begin(), dialog.messages.end(), pui::kWmTimer) > 0 &&
               std::count(dialog.messages.begin(), dialog.messages.end(), 0x402u) == 1;
    }));
    // The sent message comes first because it was handled before the event loop could deliver
    // anything else.
    EXPECT_EQ(dialog.messages.front(), 0x465u);
    EXPECT_TRUE(dialog.killTimer(2));
}

TEST_F(DialogTest, TemplatesAndStringsComeFromTheirModule) {
    pui::Module module;
    module.strings().set(2, "Corvane Device Discovery");
    module.addDialog(settingsTemplate());
    EXPECT_EQ(module.string(2), "Corvane Device Discovery");
    EXPECT_EQ(module.string(3), "") << "a missing string is empty";
    // Built from an id: the dialog takes its controls from the template with id 138 that was added
    // to the module above.
    pui::Dialog dialog(138, nullptr, &module);
    EXPECT_NE(dialog.control(1022), nullptr);
    // An id that the module does not know still gives a dialog object, only one without controls.
    pui::Dialog missing(4711, nullptr, &module);
    EXPECT_TRUE(missing.controls().empty());
    EXPECT_TRUE(module.bitmap(174).isNull()) << "no resource root, no pictures";
}

TEST_F(DialogTest, CustomControlClassesAreMadeByTheirFactory) {
    pui::registerControlClass("TestIpAddress", [](const pui::ControlTemplate &, QWidget *parent) {
        // The factory only makes the widget under the given parent. It ignores the template, yet
        // the lookup by id and the text below succeed, so id and text are applied after it
        // returns.
        return new QCheckBox(parent);
    });
    pui::DialogTemplate t;
    t.size = QSize(100, 40);
    // The last field is the class name that is matched against the registered ones. The second
    // entry names a class without a factory, and it must be left out without disturbing the first.
    t.controls = {{1022, ControlKind::Custom, "0.0.0.0", QRect(0, 0, 80, 12),
                   st::Visible | st::TabStop, 0, "TestIpAddress"},
                  {1023, ControlKind::Custom, "", QRect(0, 20, 80, 12), st::Visible, 0, "Unknown"}};
    pui::Dialog dialog(t);
    ASSERT_NE(dialog.controlAs<QCheckBox>(1022), nullptr);
    EXPECT_EQ(pui::controlText(dialog.control(1022)), "0.0.0.0");
    EXPECT_EQ(dialog.control(1023), nullptr) << "an unknown class makes no control";
}

// Enter: the focused push button while it has the focus, else the enabled default button, else
// IDOK; with the focus on Cancel, Enter must not run Save.
TEST_F(DialogTest, EnterActivatesTheFocusedPushButtonElseTheDefault) {
    struct Case {
        const char *name;
        int focusId;
        bool defaultEnabled;
        int expected;
    };
    // The first row is the one that tells the rules apart: Save is the template's default, but the
    // focused Cancel wins. In the last row Save cannot be pressed, and the command must come all
    // the same.
    const Case cases[] = {
        {"focus on Cancel", 2, true, 2},
        {"focus on the default button", 1, true, 1},
        {"focus on an edit: the default button", 1022, true, 1},
        {"focus on an edit, default disabled: IDOK", 1022, false, pui::kIdOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDialog dialog(settingsTemplate());
        // Keeps the OK rows open after Enter, so that the recorded list holds just the one
        // command.
        dialog.acceptOk = false;
        dialog.control(1)->setEnabled(c.defaultEnabled);
        dialog.create();
        ASSERT_TRUE(pui::testing::waitForActive(&dialog));
        dialog.control(c.focusId)->setFocus();
        // Enter goes to whatever has the focus, so a focus change that failed would test a
        // different row than the one named.
        ASSERT_EQ(QApplication::focusWidget(), dialog.control(c.focusId));
        // The default look follows the same rule as Enter.
        EXPECT_EQ(dialog.controlAs<QPushButton>(2)->isDefault(), c.focusId == 2);
        EXPECT_EQ(dialog.controlAs<QPushButton>(1)->isDefault(), c.focusId != 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(dialog.commands, (std::vector<int>{c.expected}));
        // In the Cancel row Enter has already ended the showing; in the others acceptOk keeps it
        // open and it must be ended here.
        if (dialog.isShowing()) {
            dialog.endDialog(pui::kIdCancel);
        }
    }
}

TEST_F(DialogTest, TheDefaultButtonCanBeMoved) {
    RecordingDialog dialog(settingsTemplate());
    dialog.acceptOk = false;
    EXPECT_EQ(dialog.defaultButtonId(), 1);
    // A refused call must leave the former default in place, which the next line checks.
    EXPECT_FALSE(dialog.setDefaultButton(1022)) << "an edit is no push button";
    EXPECT_EQ(dialog.defaultButtonId(), 1);
    dialog.create();
    ASSERT_TRUE(pui::testing::waitForActive(&dialog));
    // The focus goes to an edit first. A focused push button would take both the default look and
    // Enter for itself and hide the effect of the move.
    dialog.control(1022)->setFocus();
    ASSERT_TRUE(dialog.setDefaultButton(2));
    EXPECT_TRUE(dialog.controlAs<QPushButton>(2)->isDefault());
    EXPECT_FALSE(dialog.controlAs<QPushButton>(1)->isDefault());
    QTest::keyClick(dialog.control(1022), Qt::Key_Return);
    EXPECT_EQ(dialog.commands, (std::vector<int>{2}));
    EXPECT_FALSE(dialog.isShowing()) << "Cancel ended it";
}

// A dialog whose showings are recorded: init and destroy calls, the handle of each showing.
class LifecycleDialog : public RecordingDialog {
public:
    using RecordingDialog::RecordingDialog;
    int destroyCalls = 0;
    bool endInInit = false;
    // Starts as true so that a false value afterwards proves that onDestroy() ran and found the
    // handle dead.
    bool handleLiveAtDestroy = true;
    std::vector<pcore::WindowHandle> handles;

protected:
    bool onInitDialog() override {
        // Stored at init because messageHandle() returns null once the showing has ended.
        // onDestroy() reads the last entry, so init must have run before it.
        handles.push_back(messageHandle());
        RecordingDialog::onInitDialog();
        if (endInInit) {
            endDialog(pui::kIdAbort);
        }
        return true;
    }
    void onDestroy() override {
        ++destroyCalls;
        handleLiveAtDestroy = pcore::isWindow(handles.back());
    }
};

// Each showing ends like a destroyed window: timers killed, socket registrations cancelled, the
// handle dead (posts fail, queued ones are dropped), onDestroy() called; the next showing gets a
// new handle and runs init again.
TEST_F(DialogTest, EachShowingEndsLikeADestroyedWindow) {
    LifecycleDialog dialog(settingsTemplate());
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    // Compared as a difference, so registrations made elsewhere in the process do not upset the
    // counts.
    const int registeredBefore = pui::registeredSocketCount();
    // The timer, the socket registration and the post all need the handle of the running showing,
    // so they are made from inside the modal loop.
    QTimer::singleShot(0, [&] {
        ASSERT_EQ(dialog.setTimer(5, 10), 5u);
        ASSERT_EQ(pui::asyncSelect(fds[0], dialog.messageHandle(), 0x401, pui::kFdRead), 0);
        EXPECT_EQ(pui::registeredSocketCount(), registeredBefore + 1);
        // Queued now, delivered only after the showing ended: it must be dropped.
        EXPECT_TRUE(pui::postMessage(dialog.messageHandle(), 0x470, 0, 0));
        dialog.endDialog(pui::kIdOk);
    });
    EXPECT_EQ(dialog.doModal(), pui::kIdOk);
    ASSERT_EQ(dialog.handles.size(), 1u);
    const pcore::WindowHandle first = dialog.handles[0];
    EXPECT_EQ(dialog.destroyCalls, 1);
    EXPECT_FALSE(dialog.handleLiveAtDestroy) << "onDestroy() comes after the window is gone";
    EXPECT_FALSE(pcore::isWindow(first));
    EXPECT_EQ(dialog.messageHandle(), nullptr);
    EXPECT_FALSE(pui::postMessage(first, 0x402, 0, 0));
    EXPECT_FALSE(dialog.postMessage(0x402, 0, 0));
    EXPECT_EQ(dialog.setTimer(6, 10), 0u) << "no window between showings";
    EXPECT_EQ(pui::registeredSocketCount(), registeredBefore);
    // Makes fds[0] readable after the showing. A registration that had survived would now report
    // it as message 0x401.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // Ticks may have been recorded during the showing itself; only what arrives from here on
    // counts.
    dialog.messages.clear();
    // 100 ms would be time for about ten ticks of the 10 ms timer if it were still running.
    pui::testing::spin(100);
    EXPECT_TRUE(dialog.messages.empty()) << "no tick, no socket notice, no late post";

    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(pui::postMessage(dialog.messageHandle(), 0x403, 0, 0));
        // Unlike 0x470 above, this post gets 50 ms of running event loop before the end, so it
        // must be delivered. Together they show that posts are dropped because the showing ended,
        // not in general.
        QTimer::singleShot(50, [&] { dialog.endDialog(pui::kIdCancel); });
    });
    EXPECT_EQ(dialog.doModal(), pui::kIdCancel);
    EXPECT_EQ(dialog.initCalls, 2) << "init runs on every showing";
    ASSERT_EQ(dialog.handles.size(), 2u);
    EXPECT_NE(dialog.handles[1], first);
    EXPECT_EQ(std::count(dialog.messages.begin(), dialog.messages.end(), 0x403u), 1);
    EXPECT_EQ(dialog.destroyCalls, 2);

    // A modeless showing ends the same way.
    dialog.create();
    EXPECT_TRUE(pcore::isWindow(dialog.messageHandle()));
    // Saved before endDialog(), after which the dialog no longer gives out this handle.
    const pcore::WindowHandle third = dialog.messageHandle();
    dialog.endDialog(pui::kIdOk);
    EXPECT_FALSE(pcore::isWindow(third));
    EXPECT_EQ(dialog.destroyCalls, 3);
    EXPECT_TRUE(dialog.isHidden());
    close(fds[0]);
    close(fds[1]);
}

TEST_F(DialogTest, EndDialogFromInitEndsTheShowingWithoutShowingIt) {
    LifecycleDialog dialog(settingsTemplate());
    dialog.endInInit = true;
    bool shown = false;
    QTimer watchdog;
    // Looks at the dialog every 10 ms from inside the modal loop, because after doModal() returns
    // a short appearance could no longer be seen. Ending with kIdRetry also makes the result check
    // fail, as kIdAbort is expected.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        shown = shown || dialog.isVisible();
        if (dialog.isVisible()) {
            dialog.endDialog(pui::kIdRetry);  // the fault: rescue the test from the wait
        }
    });
    watchdog.start(10);
    EXPECT_EQ(dialog.doModal(), pui::kIdAbort);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.destroyCalls, 1);
    EXPECT_FALSE(dialog.isShowing());

    dialog.create();
    EXPECT_FALSE(dialog.isVisible()) << "create() shows nothing either";
    // The count goes from 1 to 2: a showing ended during init still gets its onDestroy(), whether
    // it was modal or not.
    EXPECT_EQ(dialog.destroyCalls, 2);
    EXPECT_EQ(dialog.initCalls, 2);
}

// Check boxes, radio buttons and edits reach onCommand() with their notification code; Enter and
// a click still come as kBnClicked, and edit notifications do not end the dialog.
class NotifiedDialog : public pui::Dialog {
public:
    using pui::Dialog::Dialog;
    std::vector<std::pair<int, int>> commands;

protected:
    void onCommand(int id) override {
        // commandCode() belongs to the command being handled, so it is read here and stored beside
        // the id.
        commands.emplace_back(id, commandCode());
        pui::Dialog::onCommand(id);
    }
};

TEST_F(DialogTest, CheckBoxesRadioButtonsAndEditsNotifyTheirCommands) {
    pui::DialogTemplate t;
    t.size = QSize(200, 100);
    // The multiline edit has id 1 on purpose, so that its change notification carries the same id
    // as the OK command.
    t.controls = {
        {10, ControlKind::CheckBox, "check", QRect(0, 0, 80, 10), st::Visible | st::TabStop},
        {11, ControlKind::RadioButton, "a", QRect(0, 12, 50, 10), st::Visible | st::Group},
        {12, ControlKind::RadioButton, "b", QRect(0, 24, 50, 10), st::Visible},
        {13, ControlKind::Edit, "start", QRect(0, 36, 80, 12), st::Visible | st::TabStop},
        {1, ControlKind::Edit, "", QRect(0, 50, 80, 12), st::Visible | st::TabStop | st::Multiline},
        {2, ControlKind::PushButton, "Cancel", QRect(100, 80, 50, 14), st::Visible | st::TabStop},
    };
    NotifiedDialog dialog(t);
    dialog.create();
    ASSERT_TRUE(pui::testing::waitForActive(&dialog));
    EXPECT_TRUE(dialog.commands.empty()) << "building the controls notifies nothing";
    using C = std::pair<int, int>;
    // Clicks 5 pixels from the left edge, where the indicator is. The default is the centre of the
    // widget, which for a short text can lie outside the area that Qt accepts as a click.
    auto clickIndicator = [](QWidget *w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, w->height() / 2));
    };
    clickIndicator(dialog.control(10));
    clickIndicator(dialog.control(12));
    EXPECT_EQ(dialog.commands, (std::vector<C>{{10, pui::kBnClicked}, {12, pui::kBnClicked}}));
    dialog.commands.clear();

    dialog.control(13)->setFocus();
    QTest::keyClicks(dialog.control(13), "x");
    pui::setControlText(dialog.control(13), "set");
    dialog.control(2)->setFocus();  // the edit loses the focus
    // The typed "x" gives the first change, setControlText() the second, and moving the focus to
    // Cancel gives the last entry. Setting a text from code thus notifies just like typing.
    const std::vector<C> editNotes{
        {13, pui::kEnChange}, {13, pui::kEnChange}, {13, pui::kEnKillFocus}};
    EXPECT_EQ(dialog.commands, editNotes);
    dialog.commands.clear();

    // An edit with the id of OK that changes does not run OK.
    QTest::keyClicks(dialog.control(1), "y");
    EXPECT_EQ(dialog.commands, (std::vector<C>{{1, pui::kEnChange}}));
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(dialog.control(2), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible()) << "Cancel, as a click, still ends the dialog";
}

TEST_F(DialogTest, RadioGroupIndexExchange) {
    RecordingDialog dialog(settingsTemplate());
    // The index counts from the button that starts the group: 1037 is 0 and 1038 is 1. -1 means
    // that none is checked, and it is also the answer for an unknown id.
    EXPECT_EQ(dialog.radioIndex(1037), -1) << "nothing checked yet";
    EXPECT_TRUE(dialog.setRadioIndex(1037, 1));
    EXPECT_TRUE(dialog.controlAs<QRadioButton>(1038)->isChecked());
    EXPECT_EQ(dialog.radioIndex(1037), 1);
    EXPECT_EQ(dialog.radioIndex(1038), 1) << "any button names its group";
    EXPECT_TRUE(dialog.setRadioIndex(1037, 0));
    EXPECT_FALSE(dialog.controlAs<QRadioButton>(1038)->isChecked());
    EXPECT_EQ(dialog.radioIndex(1037), 0);
    // -1 clears the whole group, a state that the user cannot bring back by clicking, since
    // exclusive radio buttons do not uncheck themselves.
    EXPECT_TRUE(dialog.setRadioIndex(1037, -1));
    EXPECT_EQ(dialog.radioIndex(1037), -1);
    // The group has two buttons, so 1 is the highest valid index and 2 is refused.
    EXPECT_FALSE(dialog.setRadioIndex(1037, 2));
    EXPECT_FALSE(dialog.setRadioIndex(1022, 0)) << "an edit is no radio button";
    EXPECT_EQ(dialog.radioIndex(4711), -1);
    EXPECT_TRUE(dialog.commands.empty()) << "the exchange sends no commands";
}

TEST_F(DialogTest, EditAlignmentFollowsItsStyle) {
    pui::DialogTemplate t;
    t.size = QSize(100, 60);
    t.controls = {{1, ControlKind::Edit, "", QRect(0, 0, 80, 12), st::Visible | st::Center},
                  {2, ControlKind::Edit, "", QRect(0, 14, 80, 12), st::Visible | st::Right},
                  {3, ControlKind::Edit, "", QRect(0, 28, 80, 12), st::Visible}};
    pui::Dialog dialog(t);
    // The mask removes the vertical part of the alignment, which QLineEdit also reports and which
    // would make a plain comparison fail.
    EXPECT_EQ(dialog.controlAs<QLineEdit>(1)->alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_EQ(dialog.controlAs<QLineEdit>(2)->alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(dialog.controlAs<QLineEdit>(3)->alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
}

// Template controls read by a screen reader: role, name and state through QAccessible. An edit
// has no text of its own: the static text before it names it.
TEST_F(DialogTest, TemplateControlsExposeRoleNameAndState) {
    pui::DialogTemplate t = settingsTemplate();
    // Index 5 is the place of edit 1022, so the new text stands directly before it. The "&" only
    // marks the shortcut letter and must not appear in the accessible name "IP address:".
    t.controls.insert(t.controls.begin() + 5,
                      {pui::kStaticId, ControlKind::Static, "&IP address:", QRect(10, 65, 60, 8)});
    t.controls.push_back({1040, ControlKind::CheckBox, "Keep settings", QRect(7, 130, 80, 10),
                          st::Visible | st::TabStop});
    RecordingDialog dialog(t);
    // Checks 1038 and the box below before the states are read, so both a set and a cleared
    // "checked" state are covered.
    dialog.setRadioIndex(1037, 1);
    dialog.controlAs<QCheckBox>(1040)->setChecked(true);
    struct Case {
        int id;
        QAccessible::Role role;
        const char *name;
    } cases[] = {
        {1028, QAccessible::StaticText, "model"},
        {1037, QAccessible::RadioButton, "DHCP"},
        {1022, QAccessible::EditableText, "IP address:"},
        {1040, QAccessible::CheckBox, "Keep settings"},
        {1, QAccessible::Button, "Save"},
        {2, QAccessible::Button, "Cancel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(dialog.control(c.id));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), c.role);
        EXPECT_EQ(a->text(QAccessible::Name), c.name);
    }
    auto state = [&](int id) {
        return QAccessible::queryAccessibleInterface(dialog.control(id))->state();
    };
    EXPECT_TRUE(state(1038).checked);
    EXPECT_FALSE(state(1037).checked);
    EXPECT_TRUE(state(1040).checked);
    EXPECT_TRUE(state(1023).disabled);
    EXPECT_TRUE(state(1034).passwordEdit);
    EXPECT_TRUE(state(1).defaultButton);
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&dialog);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    EXPECT_EQ(window->text(QAccessible::Name), "Configure Network Settings");

    // A bound replacement keeps its name.
    auto *edit = dialog.bind<QLineEdit>(1022);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name), "IP address:");
}

// A list view tells its dialog about clicks, double clicks, the current item and keys, with the
// row of the item.
class ListDialog : public pui::Dialog {
public:
    using pui::Dialog::Dialog;
    std::vector<std::tuple<int, int, int, int>> notes;  // id, code, item, key

protected:
    void onNotify(int id, const pui::ListNotification &n) override {
        // Fields that do not apply to a notification are 0, as the key is for clicks in the
        // expected lists below.
        notes.emplace_back(id, n.code, n.item, n.key);
    }
};

TEST_F(DialogTest, AListViewNotifiesClicksCurrentItemAndKeysWithTheRow) {
    pui::DialogTemplate t;
    t.size = QSize(200, 120);
    t.controls = {{1017, ControlKind::ListView, "", QRect(0, 0, 200, 100),
                   st::Visible | st::TabStop | st::Report | st::SingleSelection}};
    ListDialog dialog(t);
    auto *list = dialog.controlAs<QTreeWidget>(1017);
    list->setColumnCount(1);
    for (const char *name : {"alpha", "beta", "gamma"}) {
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
    }
    EXPECT_TRUE(dialog.notes.empty()) << "nothing before the dialog shows";
    dialog.create();
    ASSERT_TRUE(pui::testing::waitForActive(&dialog));
    list->setFocus();
    // Showing the dialog and focusing the list may already have caused notifications; the
    // comparisons below need an empty start.
    dialog.notes.clear();
    using N = std::tuple<int, int, int, int>;
    // visualItemRect() gives viewport coordinates, so the mouse events are sent to the viewport
    // and not to the list itself.
    const QPoint second = list->visualItemRect(list->topLevelItem(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    // Rows count from 0, so "beta" is 1. The change of the current item is reported before the
    // click that caused it.
    EXPECT_EQ(dialog.notes,
              (std::vector<N>{{1017, pui::kLvnItemChanged, 1, 0}, {1017, pui::kNmClick, 1, 0}}));
    dialog.notes.clear();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
    // A simulated double click also brings ordinary presses and releases with it, so only the
    // double click entry is counted.
    EXPECT_EQ(std::count(dialog.notes.begin(), dialog.notes.end(), N{1017, pui::kNmDblClk, 1, 0}),
              1);
    dialog.notes.clear();
    QTest::keyClick(list, Qt::Key_Down);
    // The key is reported with the row that was current when it was pressed, 1; the move to row 2
    // follows as its own notification.
    EXPECT_EQ(dialog.notes, (std::vector<N>{{1017, pui::kLvnKeyDown, 1, Qt::Key_Down},
                                            {1017, pui::kLvnItemChanged, 2, 0}}));
    dialog.endDialog(pui::kIdCancel);
    dialog.notes.clear();
    // Row 2 was current, so this is a real change that would be reported during a showing.
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_TRUE(dialog.notes.empty()) << "nothing after the showing ended";
}

}  // namespace
