// Addresses typed key by key into the network settings dialog and saved with Enter, against a
// simulated device: the device receives exactly what the fields show, never a wrapped octet.
#include <QTest>

#include "devscout/ui/reboot_prompt_dlg.h"
#include "dialog_test_support.h"

namespace {

using namespace dialog_test;
using devscout::kIdcGateway;
using devscout::kIdcIpAddress;
using devscout::kIdcSubnetMask;

using TypedAddressLab = DialogLab;

// A mouse click into one field of an address control, left of its digits.
void clickField(pui::Dialog *dialog, int id, int field) {
    QLineEdit *edit = dialog->controlAs<pui::IpAddressEdit>(id)->fieldEdit(field);
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(1, edit->height() / 2));
}

// Each key goes to the widget that has the focus when it is typed.
void typeKeys(const char *keys) {
    for (const char *k = keys; *k != '\0'; ++k) {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "no focus for '" << *k << "'";
        QTest::keyClicks(target, QString(QChar::fromLatin1(*k)));
    }
}

TEST_F(TypedAddressLab, AnOctetAbove255IsCorrectedWithAMessageAndTheDeviceGetsWhatIsShown) {
    start(Json{device(CORVANE_DEFAULT_PASSWORD)});
    const DdDeviceRecord record = query();
    struct Case {
        const char *what;
        const char *maskThirdField;  // typed into the mask's third field, or nullptr
        const char *refusal;         // the address rule's message, or nullptr: sent
    };
    const Case cases[] = {
        // 10.91.0.255 is the broadcast address of 10.91.0.0/24: the rule sees the shown value.
        {"mask kept at /24", nullptr, "Invalid IP address (broadcast address)"},
        {"mask typed to /16", "0", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoxRecorder boxes;
        std::string shown;
        CNetworkSettingsDlg dlg(nullptr);
        dlg.setDevice(&record);
        ModalScript script;
        script.then<CNetworkSettingsDlg>([&](CNetworkSettingsDlg *d) {
            // The click gives a field the focus only in the active window (on Wayland the
            // compositor activates the dialog a round trip after it is shown).
            if (!pui::testing::waitForActive(d)) {
                ADD_FAILURE() << "the dialog was not activated";
                d->endDialog(pui::kIdCancel);
                return;
            }
            clickField(d, kIdcIpAddress, 0);
            typeKeys("10.91.0.300");
            if (c.maskThirdField != nullptr) {
                clickField(d, kIdcSubnetMask, 2);
                typeKeys(c.maskThirdField);
            }
            clickField(d, kIdcGateway, 0);
            typeKeys("10.91.0.1");
            if (QApplication::focusWidget() == nullptr) {
                d->endDialog(pui::kIdCancel);
                return;
            }
            shown = d->controlAs<pui::IpAddressEdit>(kIdcIpAddress)->text().toStdString();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            if (c.refusal != nullptr) {
                // The rule's message keeps the dialog open; nothing was sent.
                d->endDialog(pui::kIdCancel);
            }
        });
        if (c.refusal == nullptr) {
            script.then<CRebootPromptDlg>([](CRebootPromptDlg *d) { click(d, pui::kIdCancel); });
        }
        EXPECT_EQ(dlg.doModal(), pui::kIdCancel);
        EXPECT_TRUE(script.done());
        EXPECT_EQ(shown, "10.91.0.255");

        ASSERT_GE(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.toStdString(),
                  "300 is not a valid entry. Please specify a value between 0 and 255.");
        EXPECT_EQ(boxes.boxes[0].caption.toStdString(), "Corvane Device Discovery");
        EXPECT_EQ(boxes.boxes[0].flags, pui::kMbOk | pui::kMbIconExclamation);
        EXPECT_EQ(boxes.boxes[0].owner, &dlg);
        if (c.refusal != nullptr) {
            ASSERT_EQ(boxes.boxes.size(), 2u);
            EXPECT_EQ(boxes.boxes[1].text.toStdString(), c.refusal);
            EXPECT_TRUE(commands().empty()) << commands().front().dump();
            continue;
        }
        EXPECT_EQ(boxes.boxes.size(), 1u);
        const std::vector<Json> sent = commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["type"], 3);
        EXPECT_EQ(sent[0]["ip"], "10.91.0.255") << "never 10.91.0.44";
        EXPECT_EQ(sent[0]["mask"], "255.255.0.0");
        EXPECT_EQ(sent[0]["gateway"], "10.91.0.1");
    }
}

}  // namespace
