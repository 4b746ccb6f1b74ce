// The reboot dialog against a simulated device: default password first, one typed retry.
#include "devscout/ui/password_dlg.h"
#include "dialog_test_support.h"

namespace {

using namespace dialog_test;

using RebootLab = DialogLab;

// Runs the reboot dialog once for each row of a table, each time against a freshly started
// simulated device. A script prepared beforehand clicks Reboot and, where the default password is
// refused, answers the prompt; doModal then blocks until the dialog has ended. Afterwards the
// recorded message boxes and the commands logged by the simulator show how many passwords were
// tried and what the user was told.
TEST_F(RebootLab, DefaultPasswordFirstThenOneTypedRetry) {
    enum class Prompt { None, Right, Wrong, Cancel };
    struct Case {
        const char *what;
        const char *devicePassword;
        Prompt prompt;
        bool rebooted;
        bool errorReport;
        std::size_t commandsSent;
    };
    const Case cases[] = {
        {"default accepted: no prompt", CORVANE_DEFAULT_PASSWORD, Prompt::None, true, false, 1},
        {"typed password accepted", kDevicePassword, Prompt::Right, true, false, 2},
        {"typed password refused too", kDevicePassword, Prompt::Wrong, false, true, 2},
        {"prompt cancelled: silent", kDevicePassword, Prompt::Cancel, false, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Json d = device(c.devicePassword);
        d["rebootDowntimeMs"] = 0;
        start(Json{d});
        const DdDeviceRecord record = query();
        BoxRecorder boxes;
        int prompts = 0;
        CRebootDlg dlg(nullptr);
        dlg.setDevice(&record);
        ModalScript script;
        script.then<CRebootDlg>([](CRebootDlg *r) { click(r, devscout::kIdcReboot); });
        if (c.prompt != Prompt::None) {
            script.then<CPasswordDlg>([&c, &prompts](CPasswordDlg *p) {
                ++prompts;
                if (c.prompt == Prompt::Cancel) {
                    click(p, pui::kIdCancel);
                    return;
                }
                p->controlAs<QLineEdit>(devscout::kIdcPassword)
                    ->setText(c.prompt == Prompt::Right ? kDevicePassword : "nope");
                click(p, pui::kIdOk);
            });
        }
        // The result is kIdOk in all four cases, even after a refusal or a cancelled prompt, so
        // only rebooted() tells whether the device was restarted.
        EXPECT_EQ(dlg.doModal(), pui::kIdOk);
        EXPECT_TRUE(script.done());
        EXPECT_EQ(prompts, c.prompt == Prompt::None ? 0 : 1);
        EXPECT_EQ(dlg.rebooted(), c.rebooted);
        // Fatal on a mismatch because boxes[0] is read next.
        ASSERT_EQ(boxes.boxes.size(), c.errorReport ? 1u : 0u);
        if (c.errorReport) {
            EXPECT_EQ(boxes.boxes[0].text.toStdString(),
                      "An Error occured while rebooting the device.\nError Number: 12\n"
                      "Error Message: Wrong password\n");
            EXPECT_EQ(boxes.boxes[0].flags, pui::kMbOk | pui::kMbIconStop);
            EXPECT_EQ(boxes.boxes[0].owner, &dlg);
        }
        const std::vector<Json> sent = commands();
        ASSERT_EQ(sent.size(), c.commandsSent);
        for (const Json &j : sent) {
            EXPECT_EQ(j["type"], 5);
        }
        // Holds for the cancelled prompt too: the one command sent carried the default password
        // and was refused.
        EXPECT_EQ(sent.back()["refused"], !c.rebooted);
        // The password never reaches the simulator's log (it logs lengths only).
        for (const std::string &line : m_devsim->logLines()) {
            EXPECT_EQ(line.find(kDevicePassword), std::string::npos);
            EXPECT_EQ(line.find(CORVANE_DEFAULT_PASSWORD), std::string::npos);
        }
        // The next row calls start() again, so this row's namespace, simulator and lab are dropped
        // here, the lab last because the other two live in it.
        m_inside.reset();
        m_devsim.reset();
        m_lab.reset();
    }
}

}  // namespace
