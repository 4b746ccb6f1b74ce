#include "pui/ipaddress.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "pui/dialog.h"
#include "pui_test.h"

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
        window->show();
        ASSERT_TRUE(pui::testing::waitForActive(window.get()));
        edit->setFocus();
    }
    void TearDown() override {
        window.reset();
        WidgetTest::TearDown();
    }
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
        {"1234", "123.4.."},          // a third digit moves on, the fourth lands in field 2
        {"..1", "1..."},              // '.' in an empty field does nothing
        {"1a.b2", "1.2.."},           // letters are refused
        {"1 2 3 4", "1.2.3.4"},       // Space moves on like '.'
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

TEST_F(IpAddressTest, LeavingAChangedFieldReportsItAndClampsToTheRange) {
    edit->setFieldRange(0, 1, 223);
    type(QStringLiteral("230"));  // the third digit leaves field 0
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(0, 223));
    EXPECT_EQ(edit->fieldValue(0), 223);

    type(QStringLiteral("999"));  // leaves field 1 at once, clamped to 255
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], std::make_pair(1, 255));

    leave();  // field 2 untouched: no report
    EXPECT_EQ(reports.size(), 2u);

    edit->setFieldFocus(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    type(QStringLiteral("0"));
    leave();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2], std::make_pair(0, 1)) << "below the range becomes the range's bottom";

    edit->setFieldFocus(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    leave();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3], std::make_pair(0, -1)) << "a field emptied by the user reports blank";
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
}

TEST_F(IpAddressTest, DialogTemplatesMakeItByClassName) {
    IpAddressEdit::registerClass();
    pui::DialogTemplate t;
    t.size = QSize(100, 40);
    t.controls.push_back(pui::ControlTemplate(1022, pui::ControlKind::Custom, QString(),
                                              QRect(5, 5, 80, 14),
                                              pui::style::Visible | pui::style::TabStop, 0,
                                              QString::fromLatin1(pui::kIpAddressClass)));
    pui::Dialog dialog(t);
    auto *field = dialog.controlAs<IpAddressEdit>(1022);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isBlank());
}

}  // namespace
