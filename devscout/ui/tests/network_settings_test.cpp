// The network settings dialog against simulated devices: the address rules as the user meets
// them, what is sent for which choice, the password retry and the reboot that follows.
#include <QLabel>
#include <QRadioButton>

#include "devscout/ui/password_dlg.h"
#include "devscout/ui/reboot_prompt_dlg.h"
#include "dialog_test_support.h"

namespace {

using namespace dialog_test;
using devscout::kIdcGateway;
using devscout::kIdcIpAddress;
using devscout::kIdcSubnetMask;

// Checks which choices in the settings dialog lead to which commands at a simulated device, and
// what the user is told when one is refused. A test starts the devices, fetches a device's record
// with query and hands it to the dialog. The dialog is then either created and clicked directly,
// or run with doModal while a ModalScript works through each dialog that opens. BoxRecorder
// answers the message boxes, and commands() returns what the devices received, which is compared
// last. Script and recorder have to exist before doModal, since that call does not return until
// the dialog ends.
constexpr std::uint8_t kZeroIpMac[6] = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x02};
constexpr std::uint8_t kDhcpMac[6] = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x03};
constexpr std::uint8_t kOddDhcpMac[6] = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x04};

Json fourDevices(const std::string &password) {
    Json zeroIp = device(password);
    zeroIp["mac"] = "00:80:a3:00:00:02";
    zeroIp["ip"] = "0.0.0.0";
    Json dhcp = device(password, 1);
    dhcp["mac"] = "00:80:a3:00:00:03";
    Json odd = device(password, 2);
    odd["mac"] = "00:80:a3:00:00:04";
    return Json{device(password), zeroIp, dhcp, odd};
}

using NetworkSettingsLab = DialogLab;

TEST_F(NetworkSettingsLab, RefusedAddressesKeepTheDialogOpenWithTheFocusOnTheFaultyField) {
    start(fourDevices(CORVANE_DEFAULT_PASSWORD));
    const DdDeviceRecord record = query();
    struct Case {
        const char *ip;
        const char *mask;
        const char *gateway;
        const char *message;
        int focus;
    };
    const Case cases[] = {
        {"", "255.255.255.0", "", "Invalid IP address", kIdcIpAddress},
        {"10.0.0.1", "255.255.255.255", "", "Invalid subnet mask", kIdcSubnetMask},
        {"224.1.2.3", "255.255.255.0", "", "Invalid IP address (class D network)", kIdcIpAddress},
        {"240.0.0.1", "255.255.255.0", "", "Invalid IP address (class E network)", kIdcIpAddress},
        {"0.0.0.5", "255.255.255.0", "",
         "Invalid network configuration (network or host portion is invalid)", kIdcIpAddress},
        {"10.0.0.0", "255.0.0.0", "",
         "Invalid network configuration (network or host portion is invalid)", kIdcIpAddress},
        {"10.255.255.255", "255.0.0.0", "", "Invalid IP address (broadcast address)",
         kIdcIpAddress},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1",
         "Invalid network configuration (no route from host to gateway)", kIdcGateway},
    };
    BoxRecorder boxes;
    CNetworkSettingsDlg dlg(nullptr);
    dlg.setDevice(&record);
    // Created without a modal loop, so the test stays in control and can try all the cases on one
    // open dialog.
    dlg.create();
    ASSERT_EQ(dlg.mode(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.mask + " / " + c.gateway);
        boxes.boxes.clear();
        setAddress(&dlg, kIdcIpAddress, c.ip);
        setAddress(&dlg, kIdcSubnetMask, c.mask);
        setAddress(&dlg, kIdcGateway, c.gateway);
        // Moves the focus away from the address fields first. Otherwise it could still be in the
        // right field from an earlier case and the check below would prove nothing.
        dlg.control(pui::kIdCancel)->setFocus();
        click(&dlg, pui::kIdOk);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.toStdString(), c.message);
        EXPECT_EQ(boxes.boxes[0].caption.toStdString(), "Corvane Device Discovery");
        EXPECT_EQ(boxes.boxes[0].flags, pui::kMbOk | pui::kMbIconExclamation);
        EXPECT_EQ(boxes.boxes[0].owner, &dlg);
        EXPECT_TRUE(dlg.isVisible());
        QWidget *focus = dlg.focusWidget();
        ASSERT_NE(focus, nullptr);
        // An address control is made of inner widgets, and the focus sits in one of those, so the
        // test asks for an ancestor instead of comparing the control itself.
        EXPECT_TRUE(dlg.control(c.focus)->isAncestorOf(focus)) << pui::controlId(focus);
    }

    // A static record with address 0.0.0.0 opens in manual mode showing it; Save refuses it.
    const DdDeviceRecord zero = query(kZeroIpMac);
    CNetworkSettingsDlg zeroDlg(nullptr);
    zeroDlg.setDevice(&zero);
    zeroDlg.create();
    EXPECT_EQ(zeroDlg.mode(), 1);
    EXPECT_EQ(zeroDlg.controlAs<pui::IpAddressEdit>(kIdcIpAddress)->text().toStdString(),
              "0.0.0.0");
    boxes.boxes.clear();
    click(&zeroDlg, pui::kIdOk);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(), "Invalid IP address");

    zeroDlg.endDialog(pui::kIdCancel);
    dlg.endDialog(pui::kIdCancel);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(commands().empty()) << commands().front().dump();
}

TEST_F(NetworkSettingsLab, NothingIsSentWhenTheSettingsStayAsTheyAre) {
    start(fourDevices(CORVANE_DEFAULT_PASSWORD));
    struct Case {
        const char *what;
        const std::uint8_t *mac;
        int modeButton;       // 0: leave the mode the dialog opens with
        const char *typedIp;  // typed before Save (nullptr: nothing typed)
    };
    const Case cases[] = {
        {"static, unchanged", kMacBytes, 0, nullptr},
        {"static, typed the same address", kMacBytes, 0, "10.200.1.50"},
        {"DHCP kept, fields ignored", kDhcpMac, 0, nullptr},
        {"dhcp flag 2, DHCP chosen", kOddDhcpMac, devscout::kIdcDhcp, nullptr},
        {"dhcp flag 2, manual chosen", kOddDhcpMac, devscout::kIdcManual, "10.200.1.77"},
    };
    BoxRecorder boxes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DdDeviceRecord record = query(c.mac);
        CNetworkSettingsDlg dlg(nullptr);
        dlg.setDevice(&record);
        ModalScript script;
        script.then<CNetworkSettingsDlg>([&c](CNetworkSettingsDlg *d) {
            // The mode is clicked before the address is typed, because a click on a mode button
            // reloads the fields from the record and would wipe out the typed text.
            if (c.modeButton != 0) {
                click(d, c.modeButton);
            }
            if (c.typedIp != nullptr) {
                setAddress(d, kIdcIpAddress, c.typedIp);
            }
            click(d, pui::kIdOk);
        });
        // Save was clicked, yet the result is that of Cancel: with nothing to send, the caller has
        // no reason to wait for a reboot.
        EXPECT_EQ(dlg.doModal(), pui::kIdCancel);
        // A step left over would mean that the expected dialog never became the active modal one.
        EXPECT_TRUE(script.done());
    }
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(commands().empty()) << commands().front().dump();
}

TEST_F(NetworkSettingsLab, RadioClicksReloadTheFieldsFromTheRecord) {
    start(fourDevices(CORVANE_DEFAULT_PASSWORD));
    const DdDeviceRecord record = query();
    CNetworkSettingsDlg dlg(nullptr);
    dlg.setDevice(&record);
    dlg.create();
    auto *ip = dlg.controlAs<pui::IpAddressEdit>(kIdcIpAddress);
    auto *gateway = dlg.controlAs<pui::IpAddressEdit>(kIdcGateway);
    EXPECT_EQ(dlg.controlAs<QLabel>(devscout::kIdcMacAddress)->text().toStdString(),
              "00:80:A3:00:00:01");
    EXPECT_EQ(dlg.controlAs<QLabel>(devscout::kIdcModelName)->text().toStdString(),
              "Hublink QX 16");
    EXPECT_TRUE(dlg.controlAs<QRadioButton>(devscout::kIdcManual)->isChecked());
    EXPECT_TRUE(ip->isEnabled());
    EXPECT_EQ(ip->text().toStdString(), "10.200.1.50");
    EXPECT_EQ(gateway->text().toStdString(), "10.200.1.254");

    ip->setAddress(hostIp("10.9.9.9"));
    click(&dlg, devscout::kIdcDhcp);
    EXPECT_EQ(dlg.mode(), 0);
    EXPECT_FALSE(ip->isEnabled());
    EXPECT_FALSE(gateway->isEnabled());
    EXPECT_EQ(ip->text().toStdString(), "10.200.1.50");

    click(&dlg, devscout::kIdcManual);
    EXPECT_EQ(dlg.mode(), 1);
    EXPECT_TRUE(ip->isEnabled());
    ip->setAddress(hostIp("10.9.9.9"));
    gateway->clearAddress();
    click(&dlg, devscout::kIdcManual);  // the selected button again: reloads too
    EXPECT_EQ(ip->text().toStdString(), "10.200.1.50");
    EXPECT_EQ(gateway->text().toStdString(), "10.200.1.254");
    dlg.endDialog(pui::kIdCancel);
    EXPECT_TRUE(commands().empty());
}

TEST_F(NetworkSettingsLab, DhcpForAStaticDeviceIsSentWithTheDefaultPasswordAndNoRuleApplies) {
    start(fourDevices(CORVANE_DEFAULT_PASSWORD));
    const DdDeviceRecord record = query();
    BoxRecorder boxes;
    CNetworkSettingsDlg dlg(nullptr);
    dlg.setDevice(&record);
    ModalScript script;
    // There is no step for a password dialog, because the device accepts the default password. An
    // empty address would be refused in manual mode, so the empty message box list shows that the
    // address rules are skipped here.
    script
        .then<CNetworkSettingsDlg>([](CNetworkSettingsDlg *d) {
            click(d, devscout::kIdcDhcp);
            setAddress(d, kIdcIpAddress, "");  // disabled and ignored in DHCP mode
            click(d, pui::kIdOk);
        })
        .then<CRebootPromptDlg>([](CRebootPromptDlg *d) { click(d, pui::kIdCancel); });
    // The result only reflects the declined reboot. The settings were already sent by then, as the
    // single command below shows.
    EXPECT_EQ(dlg.doModal(), pui::kIdCancel);  // the reboot was declined
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(boxes.boxes.empty());
    const std::vector<Json> sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    // Switching to DHCP goes out as type 7, whereas the manual settings in the next tests go out
    // as type 3.
    EXPECT_EQ(sent[0]["type"], 7);
    EXPECT_EQ(sent[0]["passwordOk"], true);
    EXPECT_EQ(sent[0]["dhcp"], 1);
}

TEST_F(NetworkSettingsLab, ADeviceRefusingTheDefaultPasswordTakesTheTypedOneAndReboots) {
    start(fourDevices(kDevicePassword));
    const DdDeviceRecord record = query();
    BoxRecorder boxes;
    bool maskedAndFocused = false;
    CNetworkSettingsDlg dlg(nullptr);
    dlg.setDevice(&record);
    ModalScript script;
    // The default password is tried without asking, and the password dialog opens only after the
    // device has refused it. The reboot prompt follows once the second attempt has succeeded.
    script
        .then<CNetworkSettingsDlg>([](CNetworkSettingsDlg *d) {
            setAddress(d, kIdcIpAddress, "10.200.1.60");
            click(d, pui::kIdOk);
        })
        .then<CPasswordDlg>([&maskedAndFocused](CPasswordDlg *d) {
            auto *edit = d->controlAs<QLineEdit>(devscout::kIdcPassword);
            // The dialog's state can only be read while it is open, so the result is kept in a
            // variable and checked after doModal has returned.
            maskedAndFocused = edit->echoMode() == QLineEdit::Password && d->focusWidget() == edit;
            edit->setText(QString::fromLatin1(kDevicePassword));
            click(d, pui::kIdOk);
        })
        .then<CRebootPromptDlg>([](CRebootPromptDlg *d) { click(d, pui::kIdOk); });
    EXPECT_EQ(dlg.doModal(), pui::kIdOk);
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(maskedAndFocused);
    EXPECT_TRUE(boxes.boxes.empty());

    const std::vector<Json> sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    // The first two commands carry the same settings: one refused with the default password, one
    // accepted with the typed one. Only the address was edited, so mask and gateway are those of
    // the record.
    EXPECT_EQ(sent[0]["type"], 3);
    EXPECT_EQ(sent[0]["passwordOk"], false);
    EXPECT_EQ(sent[1]["type"], 3);
    EXPECT_EQ(sent[1]["passwordOk"], true);
    EXPECT_EQ(sent[1]["ip"], "10.200.1.60");
    EXPECT_EQ(sent[1]["mask"], "255.255.255.0");
    EXPECT_EQ(sent[1]["gateway"], "10.200.1.254");
    EXPECT_EQ(sent[2]["type"], 5);
    EXPECT_EQ(sent[2]["passwordOk"], true);  // the reboot reuses the password that worked

    // As the main window does next: the progress window waits for the device, which then
    // answers at its new address.
    CProgressDlg progress(nullptr);
    progress.setDevice(&record);
    progress.setStatusText(devscout::formatString(
        devscout::kIdsStatusFormat, devscout::taskString(devscout::kIdsUpdatingSettings)));
    const Clock::time_point waitStart = Clock::now();
    progress.doModal();
    EXPECT_LT(msSince(waitStart), 3000.0);  // the downtime is 1 s
    EXPECT_TRUE(boxes.boxes.empty());
    // A fresh query is needed to see what the device has really taken over, because the earlier
    // record does not change.
    const DdDeviceRecord after = query();
    EXPECT_EQ(after.ipAddress, netIp("10.200.1.60"));
    EXPECT_EQ(after.dhcpEnabled, 0);
}

TEST_F(NetworkSettingsLab, AFailedPasswordRetryReportsTheErrorAndSendsNoMore) {
    start(fourDevices(kDevicePassword));
    const DdDeviceRecord record = query();
    struct Case {
        const char *what;
        bool cancelPrompt;
        std::size_t commandsSent;
    };
    const Case cases[] = {
        {"prompt cancelled: the first error", true, 1},
        {"wrong password typed: the second error", false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The devices are started once for both cases and their command list keeps growing, so
        // each case counts from here. The first goes from 0 to 1, the second from 1 to 3.
        const std::size_t before = commands().size();
        BoxRecorder boxes;
        CNetworkSettingsDlg dlg(nullptr);
        dlg.setDevice(&record);
        ModalScript script;
        script
            .then<CNetworkSettingsDlg>([](CNetworkSettingsDlg *d) {
                // Clearing the gateway is a change, so Save has something to send, and it passes
                // the address rules, so the only box is the one about the password.
                setAddress(d, kIdcGateway, "0.0.0.0");
                click(d, pui::kIdOk);
            })
            .then<CPasswordDlg>([&c](CPasswordDlg *d) {
                if (c.cancelPrompt) {
                    click(d, pui::kIdCancel);
                } else {
                    d->controlAs<QLineEdit>(devscout::kIdcPassword)->setText("not-it");
                    click(d, pui::kIdOk);
                }
            });
        EXPECT_EQ(dlg.doModal(), pui::kIdCancel);
        EXPECT_TRUE(script.done());
        // One box per case, even when two attempts were refused: the first refusal only opens the
        // password prompt. No reboot prompt follows either, since nothing in the script would
        // answer it.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        // The report names the action that failed: the settings, not a reboot.
        EXPECT_EQ(boxes.boxes[0].text.toStdString(),
                  "An Error occured while changing the network settings of the device.\n"
                  "Error Number: 12\nError Message: Wrong password\n");
        EXPECT_EQ(boxes.boxes[0].caption.toStdString(), "Corvane Device Discovery");
        EXPECT_EQ(boxes.boxes[0].flags, pui::kMbOk | pui::kMbIconExclamation);
        EXPECT_EQ(boxes.boxes[0].owner, &dlg);
        const std::vector<Json> sent = commands();
        ASSERT_EQ(sent.size(), before + c.commandsSent);
        for (std::size_t i = before; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["type"], 3);
            EXPECT_EQ(sent[i]["refused"], true);
        }
    }
}

}  // namespace
