// What every task dialog does without a device to talk to: where it opens, where the keyboard
// starts, Escape, what screen readers see, the About box, and screenshots for the manual.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>
#include <QWindow>

#include "controls/hyperlink.h"
#include "devscout/ui/password_dlg.h"
#include "devscout/ui/reboot_prompt_dlg.h"
#include "devscout/ui/task_dialog.h"
#include "dialog_test_support.h"
#include "pui/shell.h"

namespace {

using namespace dialog_test;

// Sample device for the dialog tests. The argument is the one thing that varies between calls: 1
// gives a device that gets its address automatically, 0 one with a fixed address. Callers keep the
// record in a local declared before the dialog, because setDevice is given its address.
DdDeviceRecord sampleRecord(int dhcp) {
    DdDeviceRecord r{};
    r.size = sizeof r;
    const std::uint8_t mac[6] = {0x00, 0x80, 0xa3, 0x12, 0xab, 0x0c};
    std::memcpy(r.macAddress, mac, 6);
    r.ipAddress = netIp("192.168.1.20");
    r.subnetMask = netIp("255.255.255.0");
    r.gateway = netIp("192.168.1.1");
    r.dhcpEnabled = static_cast<std::uint8_t>(dhcp);
    // Copies 12 characters and the terminating zero, so modelName must hold at least 13 bytes; a
    // longer sample name needs the same check.
    std::strcpy(r.modelName, "Hublink QX 8");
    return r;
}

class TaskDialogs : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        pui::testing::WidgetTest::SetUp();
        devscout::registerTaskDialogResources(pui::appModule());
    }
};

TEST_F(TaskDialogs, EachOpensCentredOnItsParentWithTheFocusWhereItBelongsAndEscapeCancels) {
    const DdDeviceRecord dhcpRecord = sampleRecord(1);
    const DdDeviceRecord staticRecord = sampleRecord(0);
    // One dialog and the control expected to have the focus. make takes the parent as an argument,
    // so the table can be written before the parent window exists, and a dialog is built when its
    // turn in the loop comes.
    struct Case {
        const char *name;
        std::function<std::unique_ptr<pui::Dialog>(QWidget *)> make;
        int focusId;
    };
    const std::vector<Case> cases = {
        {"network settings, DHCP device",
         [&](QWidget *p) {
             auto d = std::make_unique<CNetworkSettingsDlg>(p);
             d->setDevice(&dhcpRecord);
             return d;
         },
         devscout::kIdcDhcp},
        {"network settings, static device",
         [&](QWidget *p) {
             auto d = std::make_unique<CNetworkSettingsDlg>(p);
             d->setDevice(&staticRecord);
             return d;
         },
         devscout::kIdcManual},
        {"reboot",
         [&](QWidget *p) {
             auto d = std::make_unique<CRebootDlg>(p);
             d->setDevice(&staticRecord);
             return d;
         },
         devscout::kIdcReboot},
        {"password", [](QWidget *p) { return std::make_unique<CPasswordDlg>(p); },
         devscout::kIdcPassword},
        {"reboot prompt", [](QWidget *p) { return std::make_unique<CRebootPromptDlg>(p); },
         pui::kIdOk},
        {"progress (no device)", [](QWidget *p) { return std::make_unique<CProgressDlg>(p); },
         pui::kIdCancel},
        {"about", [](QWidget *p) { return std::make_unique<CAboutDlg>(p); }, devscout::kIdcWebLink},
    };
    QWidget parent;
    parent.setGeometry(60, 40, 680, 520);  // inside the 800 x 600 offscreen screen
    parent.show();
    // Centring is measured against the parent's geometry and the transient parent is compared with
    // its window handle, so the parent has to be on screen before the first dialog opens.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<pui::Dialog> dlg = c.make(&parent);
        QPoint centre;
        QWindow *transientParent = nullptr;
        // Filled in by the script while the dialog is open and checked after it has closed. -100
        // is a marker that stays if the step does not run.
        int focusId = -100;
        ModalScript script;
        // doModal below does not return until the dialog ends, so what to do inside it is queued
        // first. The step reads position, parent and focus before it presses Escape, because
        // Escape closes the dialog.
        script.then<pui::Dialog>([&](pui::Dialog *d) {
            centre = d->geometry().center();
            transientParent = d->windowHandle()->transientParent();
            QWidget *focus = d->focusWidget();
            // The focus may sit on an inner widget of a composite control, which carries kStaticId
            // rather than an id of its own. The walk goes up to the nearest ancestor with another
            // id and stops at the dialog itself or when there is no parent left.
            while (focus != nullptr && focus != d && pui::controlId(focus) == pui::kStaticId) {
                focus = focus->parentWidget();
            }
            focusId = pui::controlId(focus);
            QTest::keyClick(d, Qt::Key_Escape);
        });
        EXPECT_EQ(dlg->doModal(), pui::kIdCancel);
        EXPECT_TRUE(script.done());
        // A Wayland compositor places windows itself, over the transient parent it is given.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            EXPECT_EQ(transientParent, parent.windowHandle());
        } else {
            // Adds the horizontal and the vertical distance: 2 and 2 pixels off passes, 3 and 2
            // fails. With the geometry requested above the parent's centre is (399, 299), since
            // QRect halves 60 + 739 and 40 + 559 and drops the remainder.
            EXPECT_LE((centre - parent.geometry().center()).manhattanLength(), 4)
                << centre.x() << "," << centre.y();
        }
        EXPECT_EQ(focusId, c.focusId);
    }
}

// Types a password, looks for it in the places where it could be read, then accepts the dialog and
// checks that it can be fetched once. The searches use the first six characters, so a text masked
// just at its end would fail as well.
TEST_F(TaskDialogs, ThePasswordEntryIsMaskedAndItsTextNeverReadable) {
    CPasswordDlg dlg(nullptr);
    dlg.create();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto *edit = dlg.controlAs<QLineEdit>(devscout::kIdcPassword);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("s3cret-pw"));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(edit->displayText().contains(QStringLiteral("s3cret")));

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().passwordEdit);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Password");
    for (QAccessible::Text t : {QAccessible::Value, QAccessible::Name, QAccessible::Description}) {
        EXPECT_FALSE(a->text(t).contains(QStringLiteral("s3cret")));
    }
    // The text interface is a second way to the contents, by character range and by line. The
    // range 0 to 9 spans the nine typed characters. If the field offers no such interface, there
    // is nothing to check here.
    if (QAccessibleTextInterface *text = a->textInterface()) {
        EXPECT_FALSE(text->text(0, 9).contains(QStringLiteral("s3cret")));
        int start = 0;
        int end = 0;
        EXPECT_FALSE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end)
                         .contains(QStringLiteral("s3cret")));
    }

    // Closing does not destroy the dialog, which is a local: the result, the password and the edit
    // pointer can still be read afterwards. The last check wants the entry field itself emptied,
    // besides the password having been handed out.
    click(&dlg, pui::kIdOk);
    EXPECT_EQ(dlg.result(), pui::kIdOk);
    EXPECT_EQ(dlg.takePassword().toStdString(), "s3cret-pw");
    EXPECT_TRUE(dlg.takePassword().isEmpty());  // taken once, not kept
    EXPECT_TRUE(edit->text().isEmpty());
}

// Uses a device with a fixed address, so the address fields start enabled and the manual button
// checked. Qt owns the interfaces that queryAccessibleInterface returns, so they are not deleted
// here.
TEST_F(TaskDialogs, ScreenReadersSeeTheAddressFieldsRadioButtonsProgressBarAndButtons) {
    const DdDeviceRecord record = sampleRecord(0);
    CNetworkSettingsDlg dlg(nullptr);
    dlg.setDevice(&record);
    dlg.create();
    QAccessibleInterface *ip =
        QAccessible::queryAccessibleInterface(dlg.control(devscout::kIdcIpAddress));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->role(), QAccessible::EditableText);
    EXPECT_EQ(ip->text(QAccessible::Name).toStdString(), "IP Address");
    EXPECT_EQ(ip->text(QAccessible::Value).toStdString(), "192.168.1.20");
    // The address field shows itself as one named control with the whole address as its value, and
    // has one editable child for each of the four parts. Children with other roles are not
    // counted, and child() may return null.
    int parts = 0;
    for (int i = 0; i < ip->childCount(); ++i) {
        if (ip->child(i) != nullptr && ip->child(i)->role() == QAccessible::EditableText) {
            ++parts;
        }
    }
    EXPECT_EQ(parts, 4);
    QAccessibleInterface *gateway =
        QAccessible::queryAccessibleInterface(dlg.control(devscout::kIdcGateway));
    EXPECT_EQ(gateway->text(QAccessible::Value).toStdString(), "192.168.1.1");

    QAccessibleInterface *dhcp =
        QAccessible::queryAccessibleInterface(dlg.control(devscout::kIdcDhcp));
    QAccessibleInterface *manual =
        QAccessible::queryAccessibleInterface(dlg.control(devscout::kIdcManual));
    EXPECT_EQ(dhcp->role(), QAccessible::RadioButton);
    EXPECT_EQ(dhcp->text(QAccessible::Name).toStdString(),
              "Automatically obtain network settings via DHCP");
    EXPECT_TRUE(dhcp->state().checkable);
    EXPECT_FALSE(dhcp->state().checked);
    EXPECT_TRUE(manual->state().checked);
    // The interfaces fetched earlier are asked again after the click and report the state at that
    // moment. Choosing DHCP must uncheck the manual button and disable the address field together.
    click(&dlg, devscout::kIdcDhcp);
    EXPECT_TRUE(dhcp->state().checked);
    EXPECT_FALSE(manual->state().checked);
    EXPECT_TRUE(ip->state().disabled);

    QAccessibleInterface *save = QAccessible::queryAccessibleInterface(dlg.control(pui::kIdOk));
    EXPECT_EQ(save->role(), QAccessible::Button);
    EXPECT_EQ(save->text(QAccessible::Name).toStdString(), "Save");
    dlg.endDialog(pui::kIdCancel);

    CProgressDlg progress(nullptr);
    progress.setStatusText(QStringLiteral("Status: Updating Settings"));
    progress.create();
    QAccessibleInterface *bar =
        QAccessible::queryAccessibleInterface(progress.control(devscout::kIdcProgress));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name).toStdString(), "Status: Updating Settings");
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 100);
    QAccessibleInterface *cancel =
        QAccessible::queryAccessibleInterface(progress.control(pui::kIdCancel));
    EXPECT_EQ(cancel->role(), QAccessible::Button);
    EXPECT_EQ(cancel->text(QAccessible::Name).toStdString(), "Cancel");
    // Without a device there is nothing to wait for: the window ends at the next tick.
    EXPECT_TRUE(pui::testing::waitFor([&] { return !progress.isVisible(); }, 2000));
}

// As a screen reader reads a dialog: each value label keeps its own text as its name and is
// named by the label before it through the label relation; pictures and the caption-less
// progress window have names.
TEST_F(TaskDialogs, EveryValueAndPictureHasANameAndValuesAreLabelledByRelation) {
    const DdDeviceRecord record = sampleRecord(0);
    const QString model = devscout::deviceText(record.modelName);
    const QString mac = devscout::macText(record.macAddress);
    // Returns the name of the first related object that acts as a label. The relation is a set of
    // flags, so it is tested with & rather than compared. "(none)" lets a table row state that no
    // label is expected, as the warning icon's row does.
    auto labelOf = [](QAccessibleInterface *value) -> std::string {
        for (const auto &[other, relation] : value->relations(QAccessible::Label)) {
            if (relation & QAccessible::Label) {
                return other->text(QAccessible::Name).toStdString();
            }
        }
        return "(none)";
    };
    // What a control must report: its own name, and the name of the label it is tied to. For a
    // value label the name is the value itself, for an address field it is the field's title.
    struct Value {
        int id;
        QString name;
        const char *label;
    };
    CNetworkSettingsDlg settings(nullptr);
    settings.setDevice(&record);
    settings.create();
    CRebootDlg reboot(nullptr);
    reboot.setDevice(&record);
    reboot.create();
    const std::pair<pui::Dialog *, std::vector<Value>> dialogs[] = {
        {&settings,
         {{devscout::kIdcModelName, model, "Device:"},
          {devscout::kIdcMacAddress, mac, "MAC Address:"},
          {devscout::kIdcIpAddress, QStringLiteral("IP Address"), "IP Address:"},
          {devscout::kIdcGateway, QStringLiteral("Default Gateway"), "Default Gateway:"}}},
        {&reboot,
         {{devscout::kIdcRebootModelName, model, "Device:"},
          {devscout::kIdcRebootMacAddress, mac, "MAC Address:"},
          {devscout::kIdcWarningIcon, QStringLiteral("Warning"), "(none)"}}},
    };
    for (const auto &[dialog, values] : dialogs) {
        for (const Value &v : values) {
            SCOPED_TRACE(v.label);
            QAccessibleInterface *iface =
                QAccessible::queryAccessibleInterface(dialog->control(v.id));
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->text(QAccessible::Name), v.name);
            EXPECT_EQ(labelOf(iface), v.label);
        }
        dialog->endDialog(pui::kIdCancel);
    }

    CPasswordDlg password(nullptr);
    password.create();
    CAboutDlg about(nullptr);
    about.create();
    CProgressDlg progress(nullptr);
    progress.setStatusText(QStringLiteral("Status: Rebooting the device"));
    progress.create();
    // The third entry is the progress window itself, not a control in it. The checks run without
    // waiting in the event loop first, as a progress window without a device ends itself at the
    // next tick.
    const std::pair<QWidget *, const char *> pictures[] = {
        {password.control(devscout::kIdcPasswordIcon), "Password"},
        {about.control(devscout::kIdcAboutIcon), "Corvane Device Discovery"},
        {&progress, "Status: Rebooting the device"},
    };
    for (const auto &[widget, name] : pictures) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(iface, nullptr) << name;
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), name);
    }
    password.endDialog(pui::kIdCancel);
    about.endDialog(pui::kIdOk);
    progress.endDialog(pui::kIdCancel);
}

TEST_F(TaskDialogs, AboutShowsTheBoldTitleTheVersionAndTheWebAddress) {
    // The application version is shared by the whole process, so it is saved here and put back
    // after the loop.
    const QString version = QCoreApplication::applicationVersion();
    struct Case {
        const char *productVersion;
        const char *versionLine;
    };
    for (const Case &c : {Case{"2.5.1", "Version 2.5.1"}, Case{"", ""}}) {
        SCOPED_TRACE(c.productVersion);
        QCoreApplication::setApplicationVersion(QString::fromLatin1(c.productVersion));
        CAboutDlg dlg(nullptr);
        dlg.create();
        EXPECT_EQ(dlg.windowTitle().toStdString(), "About Corvane Device Discovery");
        auto *title = dlg.controlAs<QLabel>(devscout::kIdcTitle);
        EXPECT_EQ(title->text().toStdString(), "Corvane Device Discovery");
        EXPECT_TRUE(title->font().bold());
        EXPECT_FALSE(dlg.controlAs<QLabel>(devscout::kIdcVersion)->font().bold());
        EXPECT_EQ(dlg.controlAs<QLabel>(devscout::kIdcVersion)->text().toStdString(),
                  c.versionLine);
        EXPECT_EQ(dlg.controlAs<QLabel>(devscout::kIdcLegalNotice)->text().toStdString(),
                  CORVANE_LEGAL_NOTICE);
        EXPECT_EQ(dlg.controlAs<QLabel>(devscout::kIdcVisitUs)->text().toStdString(),
                  "Visit us at");
        dlg.endDialog(pui::kIdOk);
    }
    QCoreApplication::setApplicationVersion(version);

    std::vector<QUrl> opened;
    // The hook notes the URL so that the test can look at it. It refers to a local vector, which
    // is why the earlier hook is put back as the test's last step.
    pui::ShellOpenHook previous = pui::setShellOpenHook([&](const QUrl &url) {
        opened.push_back(url);
        return true;
    });
    {
        CAboutDlg dlg(nullptr);
        dlg.create();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto *link = dlg.controlAs<controls::CHyperLink>(devscout::kIdcWebLink);
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->isEnabled());
        EXPECT_EQ(link->linkText().toStdString(), CORVANE_MAKER_WEB_ADDRESS);
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_EQ(opened.size(), 1u);
        // The link text may lack a scheme; fromUserInput adds one, so both sides are compared as
        // full URLs.
        EXPECT_EQ(opened[0], QUrl::fromUserInput(QStringLiteral(CORVANE_MAKER_WEB_ADDRESS)));
        dlg.endDialog(pui::kIdOk);
    }
    // An empty address switches the link off.
    pui::appModule().strings().set(devscout::kIdsWebAddress, QString());
    {
        CAboutDlg dlg(nullptr);
        dlg.create();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto *link = dlg.controlAs<controls::CHyperLink>(devscout::kIdcWebLink);
        EXPECT_FALSE(link->isEnabled());
        EXPECT_FALSE(dlg.control(devscout::kIdcVisitUs)->isEnabled());
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
        // Still 1, from the click in the first dialog: clicking the disabled link has added
        // nothing.
        EXPECT_EQ(opened.size(), 1u);
        dlg.endDialog(pui::kIdOk);
    }
    pui::setShellOpenHook(previous);
}

TEST_F(TaskDialogs, TheErrorReportNamesItsActionAndSaysWhatHappened) {
    using devscout::CommandAction;
    using devscout::CommandResult;
    using K = CommandResult::Kind;
    // Of the two numbers in the first row, 12 is printed and 3 appears nowhere. Its message
    // contains %s, which must come out unchanged: the text of a message must not be used as a
    // format string. The other rows share the kind NoReply: with no message the standard sentence
    // appears, and a given message takes its place.
    struct Case {
        CommandAction action;
        CommandResult result;
        const char *text;
    } cases[] = {
        {CommandAction::Reboot,
         {K::Refused, 3, 12, QStringLiteral("Wrong password %s")},
         "An Error occured while rebooting the device.\nError Number: 12\n"
         "Error Message: Wrong password %s\n"},
        {CommandAction::Settings,
         {K::NoReply, 0, 0, {}},
         "An Error occured while changing the network settings of the device.\n"
         "The device did not answer.\n"},
        {CommandAction::Reboot,
         {K::NoReply, 0, 0, QStringLiteral("The discovery client could not be opened.")},
         "An Error occured while rebooting the device.\n"
         "The discovery client could not be opened.\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(devscout::commandErrorText(c.action, c.result).toStdString(), c.text);
    }
}

// Draws each dialog into SCREENSHOT_DIR (the build's screenshots folder).
TEST_F(TaskDialogs, Screenshots) {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const DdDeviceRecord record = sampleRecord(0);
    // Creates, draws and closes one dialog. An ASSERT leaves just the function it stands in, so a
    // dialog that does not appear is skipped and the ones after it are still drawn.
    auto save = [](pui::Dialog &d, const char *name) {
        d.create();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(50);
        const QString path = QStringLiteral(SCREENSHOT_DIR "/") + QLatin1String(name);
        // The picture format follows from the file name's ending, so the names passed in must keep
        // their .png.
        EXPECT_TRUE(d.grab().save(path)) << path.toStdString();
        d.endDialog(pui::kIdCancel);
    };
    {
        CNetworkSettingsDlg d(nullptr);
        d.setDevice(&record);
        save(d, "network_settings.png");
    }
    {
        CRebootDlg d(nullptr);
        d.setDevice(&record);
        save(d, "reboot.png");
    }
    {
        CPasswordDlg d(nullptr);
        save(d, "password.png");
    }
    {
        CRebootPromptDlg d(nullptr);
        save(d, "reboot_prompt.png");
    }
    {
        CProgressDlg d(nullptr);
        d.setStatusText(QStringLiteral("Status: Updating Settings"));
        // The bar is fetched from the dialog before save runs, so the dialog has to be created
        // here already. 40 out of a maximum of 100 draws the bar partly filled.
        d.create();
        d.controlAs<QProgressBar>(devscout::kIdcProgress)->setValue(40);
        save(d, "progress.png");
    }
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        CAboutDlg d(nullptr);
        save(d, "about.png");
        QCoreApplication::setApplicationVersion(QString());
    }
}

}  // namespace
