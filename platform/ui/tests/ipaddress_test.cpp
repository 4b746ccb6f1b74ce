#include "pui/ipaddress.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <vector>

#include "pui/dialog.h"
#include "pui/messagebox.h"
#include "pui/testing.h"

namespace {

using pui::IpAddressEdit;

// A window with an address field and a button after it, shown and active, so typing and focus
// changes behave as on a desktop.
class IpAddressTest : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        window = std::make_unique<QDialog>();
        auto *layout = new QVBoxLayout(window.get());
        edit = new IpAddressEdit(window.get());
        after = new QPushButton(QStringLiteral("After"), window.get());
        layout->addWidget(edit);
        layout->addWidget(after);
        edit->setFieldChangedHandler([this](int field, int value) {
            reports.push_back({field, value});
        });
        previousHook = pui::setMessageBoxHook([this](const pui::MessageBoxRequest &r) {
            boxes.push_back(r);
            return static_cast<int>(pui::kIdOk);
        });
        window->setWindowTitle(QStringLiteral("Address"));
        window->show();
        ASSERT_TRUE(pui::testing::waitForActive(window.get()));
        edit->setFocus();
    }
    void TearDown() override {
        window.reset();
        pui::setMessageBoxHook(previousHook);
        WidgetTest::TearDown();
    }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto &b : boxes) {
            out.push_back(b.text.toStdString());
        }
        return out;
    }
    static std::string rangeMessage(int value, int low, int high) {
        return std::to_string(value) + " is not a valid entry. Please specify a value between " +
               std::to_string(low) + " and " + std::to_string(high) + ".";
    }
    bool inField(int field) const { return QApplication::focusWidget() == edit->fieldEdit(field); }
    // Each key goes to the widget that has the focus when it is typed, as on a keyboard.
    void type(const QString &keys) {
        for (QChar c : keys) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
        }
    }
    void leave() { after->setFocus(); }

    std::unique_ptr<QDialog> window;
    IpAddressEdit *edit = nullptr;
    QPushButton *after = nullptr;
    std::vector<std::pair<int, int>> reports;
    std::vector<pui::MessageBoxRequest> boxes;
    pui::MessageBoxHook previousHook;
};

TEST_F(IpAddressTest, ValuesAreHostOrderAndBlankFieldsReadZero) {
    std::uint32_t value = 1;
    EXPECT_EQ(edit->address(value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(edit->isBlank());

    edit->setAddress(0xC0A80105u);
    EXPECT_EQ(edit->text().toStdString(), std::string("192.168.1.5"));
    EXPECT_EQ(edit->address(value), 4);
    EXPECT_EQ(value, 0xC0A80105u);

    edit->setFieldValue(1, -1);
    edit->setFieldValue(3, -1);
    EXPECT_EQ(edit->text().toStdString(), std::string("192..1."));
    EXPECT_EQ(edit->address(value), 2);
    EXPECT_EQ(value, 0xC0000100u);
    EXPECT_FALSE(edit->isBlank());

    edit->setAddress(0, 0, 0, 0);
    EXPECT_EQ(edit->fieldCount(), 4) << "0.0.0.0 is four filled fields, not a blank control";
    edit->clearAddress();
    EXPECT_TRUE(edit->isBlank());
    EXPECT_TRUE(reports.empty()) << "values set by the program are not reported as user changes";
}

TEST_F(IpAddressTest, TypingMovesThroughTheFields) {
    struct Case {
        const char *keys;
        const char *text;
    };
    const Case cases[] = {
        {"192.168.1.5", "192.168.1.5"},
        {"10.0.0.5", "10.0.0.5"},
        {"1234", "123.4.."},     // a third digit moves on, the fourth lands in field 2
        {"..1", "1..."},         // '.' in an empty field does nothing
        {"1a.b2", "1.2.."},      // letters are refused
        {"1 2 3 4", "1.2.3.4"},  // Space moves on like '.'
        {"255255255255", "255.255.255.255"},
    };
    for (const Case &c : cases) {
        edit->clearAddress();
        edit->setFieldFocus(0);
        type(QString::fromLatin1(c.keys));
        EXPECT_EQ(edit->text().toStdString(), c.text) << c.keys;
    }
}

TEST_F(IpAddressTest, BackspaceAndArrowsCrossFieldEdges) {
    type(QStringLiteral("10.20"));
    ASSERT_EQ(QApplication::focusWidget(), edit->fieldEdit(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);  // empty field: back
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(edit->text().toStdString(), std::string("1..."));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);  // at the end: next field
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(3));
}

// A value outside a field's range never reaches a reader: above the range it is corrected the
// moment it is typed, below it when the field is complete or left; each time with the message,
// the corrected value shown and the focus on that field with its text selected.
TEST_F(IpAddressTest, OutOfRangeValuesAreCorrectedWithAMessageWhenCompleteOrLeft) {
    struct Case {
        const char *what;
        int low;  // of field 0 (the others keep 0-255)
        const char *keys;
        bool leave;
        const char *text;
        int message;  // the value quoted, -1: no message
        int messageLow, messageHigh;
        int focusField;  // -1: the focus has left the control
    };
    const Case cases[] = {
        {"last field above 255, no more keys", 0, "10.91.0.300", false, "10.91.0.255", 300, 0, 255,
         3},
        {"middle field above 255 stays for retyping", 0, "10.999", false, "10.255..", 999, 0, 255,
         1},
        {"retyped after the correction", 0, "10.999250", false, "10.250..", 999, 0, 255, 2},
        {"first field above a narrowed range", 1, "230", false, "223...", 230, 1, 223, 0},
        {"below the range when complete", 1, "000", false, "1...", 0, 1, 223, 0},
        {"below the range when left", 1, "0", true, "1...", 0, 1, 223, 0},
        {"leading zero within the range", 1, "01", true, "01...", -1, 0, 0, -1},
        {"in range", 0, "192.168.1.5", true, "192.168.1.5", -1, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        edit->setFieldRange(0, c.low, c.low == 0 ? 255 : 223);
        edit->clearAddress();
        boxes.clear();
        edit->setFieldFocus(0);
        type(QString::fromLatin1(c.keys));
        if (c.leave) {
            leave();
        }
        if (c.message < 0) {
            EXPECT_TRUE(boxes.empty()) << boxTexts().front();
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxTexts()[0], rangeMessage(c.message, c.messageLow, c.messageHigh));
            EXPECT_EQ(boxes[0].caption.toStdString(), "Address");
            EXPECT_EQ(boxes[0].flags, pui::kMbOk | pui::kMbIconExclamation);
        }
        EXPECT_EQ(edit->text().toStdString(), c.text);
        if (c.focusField >= 0) {
            EXPECT_TRUE(inField(c.focusField));
        }
        EXPECT_EQ(boxes.size(), c.message < 0 ? 0u : 1u) << "reading shows no second message";
    }
    std::uint32_t value = 0;
    edit->clearAddress();
    edit->setFieldFocus(0);
    type(QStringLiteral("10.91.0.300"));
    EXPECT_EQ(edit->address(value), 4);
    EXPECT_EQ(value, 0x0A5B00FFu) << "never 10.91.0.44";
}

TEST_F(IpAddressTest, LeavingAChangedFieldReportsIt) {
    edit->setFieldRange(0, 1, 223);
    type(QStringLiteral("230"));  // corrected at once; the focus stays in field 0
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(0, 223));
    type(QStringLiteral("."));  // all selected: '.' does not move on
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    type(QStringLiteral("."));
    ASSERT_TRUE(inField(1));
    type(QStringLiteral("7"));
    leave();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], std::make_pair(1, 7));

    edit->setFieldFocus(2);
    leave();  // field 2 untouched: no report
    EXPECT_EQ(reports.size(), 2u);

    edit->setFieldFocus(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    leave();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2], std::make_pair(0, -1)) << "a field emptied by the user reports blank";
    EXPECT_EQ(boxes.size(), 1u);
}

// Whatever path leads to a read (Enter on a default button, a mnemonic, a program), the read
// applies the pending correction first: it returns what the user sees after the message.
TEST_F(IpAddressTest, EveryReadAppliesThePendingCorrectionFirst) {
    struct Read {
        const char *what;
        std::function<std::string(IpAddressEdit *)> read;
        std::string expected;
    };
    const Read reads[] = {
        {"address()", [](IpAddressEdit *e) { return std::to_string(e->address()); },
         std::to_string(0x015B004Du)},
        {"address(&)",
         [](IpAddressEdit *e) {
             std::uint32_t v = 0;
             e->address(v);
             return std::to_string(v);
         },
         std::to_string(0x015B004Du)},
        {"fieldValue(0)", [](IpAddressEdit *e) { return std::to_string(e->fieldValue(0)); }, "1"},
        {"text()", [](IpAddressEdit *e) { return e->text().toStdString(); }, "1.91.0.77"},
        {"fieldCount()", [](IpAddressEdit *e) { return std::to_string(e->fieldCount()); }, "4"},
    };
    edit->setFieldRange(0, 1, 223);
    for (const Read &r : reads) {
        SCOPED_TRACE(r.what);
        edit->setAddress(10, 91, 0, 77);
        boxes.clear();
        reports.clear();
        edit->setFieldFocus(0);
        type(QStringLiteral("0"));  // the field still has the focus: nothing checked yet
        ASSERT_TRUE(boxes.empty());
        EXPECT_EQ(r.read(edit), r.expected);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxTexts()[0], rangeMessage(0, 1, 223));
        EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{0, 1}}));
        EXPECT_TRUE(inField(0));
        EXPECT_FALSE(edit->applyPendingInput()) << "nothing left pending";
    }

    // A caller about to act learns that the value it is about to read was corrected.
    edit->setAddress(10, 91, 0, 77);
    edit->setFieldFocus(0);
    type(QStringLiteral("0"));
    EXPECT_TRUE(edit->applyPendingInput());

    // Enter on a dialog's default button reads the corrected value.
    auto *ok = new QPushButton(QStringLiteral("OK"), window.get());
    ok->setDefault(true);
    std::uint32_t read = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { read = edit->address(); });
    window->layout()->addWidget(ok);
    ok->show();
    edit->setAddress(10, 91, 0, 77);
    edit->setFieldFocus(0);
    type(QStringLiteral("0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(read, 0x015B004Du) << "never 0.91.0.77";

    // Reads inside the changed() notice see the field as typed: "0" may still become "01".
    boxes.clear();
    std::vector<std::string> seen;
    edit->setChangedHandler([&] { seen.push_back(edit->text().toStdString()); });
    edit->clearAddress();
    seen.clear();
    edit->setFieldFocus(0);
    type(QStringLiteral("01"));
    EXPECT_EQ(seen, (std::vector<std::string>{"0...", "01..."}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(edit->fieldValue(0), 1);
}

// A click into a field selects its text, so typing replaces it: "10" typed into a field that
// shows "0" gives 10, not 100 or 010. Shift+Home and Shift+End select within the field.
TEST_F(IpAddressTest, AClickSelectsTheFieldAndShiftHomeEndSelectWithinIt) {
    edit->setAddress(10, 0, 0, 5);
    for (int field : {1, 2, 0}) {
        SCOPED_TRACE(field);
        QLineEdit *target = edit->fieldEdit(field);
        // Left of the digits, where a plain line edit would put the caret before them.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(1, target->height() / 2));
        ASSERT_TRUE(inField(field));
        EXPECT_EQ(target->selectedText(), target->text());
    }
    QTest::mouseClick(edit->fieldEdit(1), Qt::LeftButton, {},
                      QPoint(1, edit->fieldEdit(1)->height() / 2));
    type(QStringLiteral("10"));
    EXPECT_EQ(edit->text().toStdString(), "10.10.0.5");

    // A second click in the field that has the focus places the caret as usual.
    QLineEdit *second = edit->fieldEdit(1);
    QTest::mouseClick(second, Qt::LeftButton, {},
                      QPoint(second->width() - 1, second->height() / 2));
    EXPECT_FALSE(second->hasSelectedText());

    edit->setAddress(192, 168, 123, 45);
    edit->setFieldFocus(2);
    QLineEdit *third = edit->fieldEdit(2);
    third->setCursorPosition(1);
    QTest::keyClick(third, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_TRUE(inField(2));
    EXPECT_EQ(third->selectedText().toStdString(), "23");
    third->setCursorPosition(2);
    QTest::keyClick(third, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_TRUE(inField(2));
    EXPECT_EQ(third->selectedText().toStdString(), "12");
    third->setCursorPosition(0);
    QTest::keyClick(third, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_TRUE(inField(2)) << "Shift+Left at the edge stays in the field";
    // Without Shift, Home still goes to the first field.
    QTest::keyClick(third, Qt::Key_Home);
    EXPECT_TRUE(inField(0));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(IpAddressTest, AHandlerMaySetTheFieldAndMoveTheFocus) {
    // What an address check does: put a bad first octet right and return the focus to it.
    edit->setFieldChangedHandler([this](int field, int value) {
        reports.push_back({field, value});
        if (field == 0 && value == 0) {
            edit->setFieldValue(0, 1);
            edit->setFieldFocus(0);
        }
    });
    type(QStringLiteral("0"));
    leave();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(edit->fieldValue(0), 1);
    EXPECT_EQ(QApplication::focusWidget(), edit->fieldEdit(0));
    leave();
    EXPECT_EQ(reports.size(), 1u) << "the value set by the handler is not reported again";
}

TEST_F(IpAddressTest, TabLeavesTheWholeControl) {
    type(QStringLiteral("10.0"));
    ASSERT_EQ(QApplication::focusWidget(), edit->fieldEdit(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
}

TEST_F(IpAddressTest, ChangedIsCalledForEveryChange) {
    int changes = 0;
    edit->setChangedHandler([&] { ++changes; });
    type(QStringLiteral("12"));
    EXPECT_EQ(changes, 2);
    edit->setAddress(1, 2, 3, 4);
    EXPECT_GE(changes, 6);
}

TEST_F(IpAddressTest, ScreenReadersSeeOneFieldWithItsDottedValueAndItsParts) {
    edit->setAccessibleName(QStringLiteral("IP Address:"));
    edit->setAddress(10, 0, 0, 5);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "IP Address:");
    EXPECT_EQ(a->text(QAccessible::Value).toStdString(), "10.0.0.5");
    int fields = 0;
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface *child = a->child(i);
        if (child != nullptr && child->role() == QAccessible::EditableText) {
            ++fields;
        }
    }
    EXPECT_EQ(fields, 4);

    // The text interface carries the dotted address, as typed. An address is no number: no
    // value interface, so no step actions that could not work.
    QAccessibleTextInterface *text = a->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(a->valueInterface(), nullptr);
    EXPECT_EQ(text->characterCount(), 8);
    EXPECT_EQ(text->text(0, 8).toStdString(), "10.0.0.5");
    EXPECT_EQ(text->text(3, 4).toStdString(), "0");

    edit->setFieldFocus(1);
    type(QStringLiteral("200"));  // moves on to field 2
    EXPECT_EQ(text->text(0, text->characterCount()).toStdString(), "10.200.0.5");
    EXPECT_EQ(a->text(QAccessible::Value).toStdString(), "10.200.0.5");
    ASSERT_TRUE(inField(2));
    EXPECT_EQ(text->selectionCount(), 1) << "field 2 is selected on entry";
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(7, 8));
    EXPECT_EQ(text->cursorPosition(), 8);

    // A value typed out of range is read as shown, without a message in the reader's call.
    type(QStringLiteral("."));
    ASSERT_TRUE(inField(2));
    edit->setFieldRange(3, 1, 200);
    edit->setFieldFocus(3);
    type(QStringLiteral("0"));
    EXPECT_EQ(a->text(QAccessible::Value).toStdString(), "10.200.0.0");
    EXPECT_TRUE(boxes.empty());
}

// What a screen reader announces when a field gets the focus: the field itself, so it carries
// the control's label, its place and its digits, and is labelled by the control's label.
// Two controls, each labelled as a dialog template labels them (the label's buddy).
TEST_F(IpAddressTest, EachFieldIsNamedByItsControlsLabelAndPlace) {
    auto *layout = static_cast<QVBoxLayout *>(window->layout());
    auto *label = new QLabel(QStringLiteral("&IP Address:"), window.get());
    label->setBuddy(edit);
    auto *maskLabel = new QLabel(QStringLiteral("S&ubnet Mask:"), window.get());
    auto *mask = new IpAddressEdit(window.get());
    maskLabel->setBuddy(mask);
    layout->addWidget(label);
    layout->addWidget(maskLabel);
    layout->addWidget(mask);
    edit->setAddress(10, 0, 0, 5);
    mask->setAddress(255, 255, 255, 0);

    struct Case {
        IpAddressEdit *control;
        int field;
        const char *name;
        const char *value;
        QLabel *label;
    };
    for (const Case &c : {Case{edit, 0, "IP Address, field 1 of 4", "10", label},
                          Case{edit, 3, "IP Address, field 4 of 4", "5", label},
                          Case{mask, 0, "Subnet Mask, field 1 of 4", "255", maskLabel},
                          Case{mask, 3, "Subnet Mask, field 4 of 4", "0", maskLabel}}) {
        SCOPED_TRACE(c.name);
        c.control->setFieldFocus(c.field);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_EQ(focus, c.control->fieldEdit(c.field));
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->role(), QAccessible::EditableText);
        EXPECT_TRUE(field->state().focused);
        EXPECT_TRUE(field->state().editable);
        EXPECT_EQ(field->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(field->text(QAccessible::Value).toStdString(), c.value);
        const auto labels = field->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.front().first->object(), c.label);
        EXPECT_EQ(field->valueInterface(), nullptr);
        // Its text interface works over its own digits.
        QAccessibleTextInterface *text = field->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(0, -1).toStdString(), c.value);
        EXPECT_EQ(text->selectionCount(), 1) << "entering a field selects it";
        text->setCursorPosition(1);
        EXPECT_EQ(c.control->fieldEdit(c.field)->cursorPosition(), 1);
        // Every interface a reader is offered acts: the actions are ones that do something.
        if (QAccessibleActionInterface *actions = field->actionInterface()) {
            for (const QString &action : actions->actionNames()) {
                EXPECT_NE(action, QAccessibleActionInterface::increaseAction());
                EXPECT_NE(action, QAccessibleActionInterface::decreaseAction());
            }
        }
    }
}

TEST_F(IpAddressTest, DialogTemplatesMakeItByClassName) {
    IpAddressEdit::registerClass();
    pui::DialogTemplate t;
    t.size = QSize(100, 40);
    t.controls.push_back(pui::ControlTemplate(
        1022, pui::ControlKind::Custom, QString(), QRect(5, 5, 80, 14),
        pui::style::Visible | pui::style::TabStop, 0, QString::fromLatin1(pui::kIpAddressClass)));
    pui::Dialog dialog(t);
    auto *field = dialog.controlAs<IpAddressEdit>(1022);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isBlank());
}

}  // namespace
