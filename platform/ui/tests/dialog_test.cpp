// Dialogs from templates: sizes in dialog units, lookup by id, tab order, rebinding, commands.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "pui/dialog.h"
#include "pui/fonts.h"
#include "pui/module.h"
#include "pui_test.h"

namespace {

using pui::ControlKind;
namespace st = pui::style;

// A settings dialog in the shape of the ones the programs use.
pui::DialogTemplate settingsTemplate() {
    pui::DialogTemplate t;
    t.id = 138;
    t.caption = "Configure Network Settings";
    t.size = QSize(220, 182);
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
    bool acceptOk = true;

protected:
    bool onInitDialog() override {
        ++initCalls;
        return true;
    }
    void onCommand(int id) override {
        commands.push_back(id);
        pui::Dialog::onCommand(id);
    }
    void onOK() override {
        if (acceptOk) {
            pui::Dialog::onOK();
        }
    }
    pui::LResult windowProc(std::uint32_t m, pui::WParam, pui::LParam) override {
        messages.push_back(m);
        return 7;
    }
};

class DialogTest : public pui::testing::WidgetTest {};

TEST_F(DialogTest, ControlsTakeTheirTemplatePlacesInPixels) {
    pui::Dialog dialog(settingsTemplate());
    ASSERT_EQ(dialog.baseUnits(), QSize(6, 13));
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
    EXPECT_EQ(dialog.controls().size(), settingsTemplate().controls.size());
}

TEST_F(DialogTest, TabOrderFollowsTheTemplateAndSkipsWhatCannotTakeFocus) {
    RecordingDialog dialog(settingsTemplate());
    dialog.create();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.initCalls, 1);
    ASSERT_EQ(QApplication::focusWidget(), dialog.control(1037))
        << "the first tab stop gets the focus";
    std::vector<int> order;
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
    radio(1)->setChecked(true);
    radio(3)->setChecked(true);
    radio(2)->setChecked(true);
    EXPECT_FALSE(radio(1)->isChecked());
    EXPECT_TRUE(radio(2)->isChecked());
    EXPECT_TRUE(radio(3)->isChecked()) << "another group";
}

class BoundLabel : public QLabel, public pui::BindableControl {
public:
    using QLabel::QLabel;
    int bindCalls = 0;
    void preSubclassWindow() override { ++bindCalls; }
};

TEST_F(DialogTest, BindingReplacesAControlInPlace) {
    RecordingDialog dialog(settingsTemplate());
    QWidget *old = dialog.control(1028);
    const QRect where = old->geometry();
    BoundLabel *bound = dialog.bind<BoundLabel>(1028);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->bindCalls, 1);
    EXPECT_EQ(dialog.control(1028), bound);
    EXPECT_EQ(bound->geometry(), where);
    EXPECT_EQ(bound->text(), "model");
    EXPECT_EQ(pui::controlId(bound), 1028);
    EXPECT_EQ(dialog.findChildren<QLabel *>().count(), 3) << "the old label is gone";
    EXPECT_EQ(dialog.bind<BoundLabel>(4711), nullptr);

    // A bound tab stop keeps its place in the tab order.
    auto *edit = dialog.bind<QLineEdit>(1022);
    dialog.create();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.control(1037)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    dialog.endDialog(pui::kIdCancel);
}

TEST_F(DialogTest, EnterEscapeButtonsAndTheCloseBoxBecomeCommands) {
    RecordingDialog dialog(settingsTemplate());
    dialog.acceptOk = false;
    int result = -1;
    QTimer::singleShot(0, [&] {
        QTest::keyClick(&dialog, Qt::Key_Return);
        dialog.controlAs<QPushButton>(2)->setFocus();
        dialog.controlAs<QPushButton>(1)->click();
        dialog.close();  // the close box: behaves as Escape
    });
    result = dialog.doModal();
    EXPECT_EQ(result, pui::kIdCancel);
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
    EXPECT_TRUE(pui::sendMessage(&dialog, 0x465, 1045, 0, &result));
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(pcore::postMessage(dialog.messageHandle(), 0x402, 0, 0));
    EXPECT_EQ(dialog.setTimer(2, 5), 2u);
    ASSERT_TRUE(pui::testing::waitFor([&] {
        return std::count(dialog.messages.begin(), dialog.messages.end(), pui::kWmTimer) > 0 &&
               std::count(dialog.messages.begin(), dialog.messages.end(), 0x402u) == 1;
    }));
    EXPECT_EQ(dialog.messages.front(), 0x465u);
    EXPECT_TRUE(dialog.killTimer(2));
}

TEST_F(DialogTest, TemplatesAndStringsComeFromTheirModule) {
    pui::Module module;
    module.strings().set(2, "Corvane Device Discovery");
    module.addDialog(settingsTemplate());
    EXPECT_EQ(module.string(2), "Corvane Device Discovery");
    EXPECT_EQ(module.string(3), "") << "a missing string is empty";
    pui::Dialog dialog(138, nullptr, &module);
    EXPECT_NE(dialog.control(1022), nullptr);
    pui::Dialog missing(4711, nullptr, &module);
    EXPECT_TRUE(missing.controls().empty());
    EXPECT_TRUE(module.bitmap(174).isNull()) << "no resource root, no pictures";
}

TEST_F(DialogTest, CustomControlClassesAreMadeByTheirFactory) {
    pui::registerControlClass("TestIpAddress", [](const pui::ControlTemplate &, QWidget *parent) {
        return new QCheckBox(parent);
    });
    pui::DialogTemplate t;
    t.size = QSize(100, 40);
    t.controls = {{1022, ControlKind::Custom, "0.0.0.0", QRect(0, 0, 80, 12),
                   st::Visible | st::TabStop, 0, "TestIpAddress"},
                  {1023, ControlKind::Custom, "", QRect(0, 20, 80, 12), st::Visible, 0, "Unknown"}};
    pui::Dialog dialog(t);
    ASSERT_NE(dialog.controlAs<QCheckBox>(1022), nullptr);
    EXPECT_EQ(pui::controlText(dialog.control(1022)), "0.0.0.0");
    EXPECT_EQ(dialog.control(1023), nullptr) << "an unknown class makes no control";
}

}  // namespace
