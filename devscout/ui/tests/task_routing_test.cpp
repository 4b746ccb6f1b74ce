// Every way of starting a task from the main window (links, context menu, double-click, Enter by
// focused control, F5) reaches the right task for configured and unconfigured devices.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QStatusBar>
#include <QTest>

#include <QFile>

#include "controls/hyperlink.h"
#include "corvane/firewall_hint.h"
#include "devscout/core/string_table.h"
#include "devscout/ui/help_page.h"
#include "devscout/ui/templates.h"
#include "main_window_support.h"
#include "pui/messagebox.h"
#include "pui/module.h"
#include "pui/shell.h"

namespace devscout::testing {
namespace {

using pui::testing::spin;
using pui::testing::waitFor;

// Drives the main window against simulated devices and compares what each user action sets off
// with the expected task. Three records collect the effects: addresses handed to the shell land in
// opened, message boxes in boxes, and task dialogs in the window's launched list, so no browser or
// modal dialog holds up a test. Most tests open the window with three devices, select one by its
// MAC, act, and read the records; the later ones run with no simulator or no usable interface to
// look at the hint below the empty list. MACs are written in upper case here, as the list reports
// them, though the simulator is given lower case.
const std::string kConfigured = "00:80:A3:00:00:01";    // 10.200.1.11
const std::string kUnconfigured = "00:80:A3:00:00:02";  // no address
const std::string kFlagged = "00:80:A3:00:00:03";       // 10.200.1.13, status bit 3

class TaskRoutingTest : public MainWindowTest {
protected:
    // A skip in the base SetUp returns only from that function, so it is tested again here;
    // otherwise hooks would be installed for a test that never runs.
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Each setter hands back the hook it replaces, which TearDown needs. Returning true tells
        // the caller that the address was opened.
        m_previousShell = pui::setShellOpenHook([this](const QUrl &url) {
            opened.push_back(url.toString().toStdString());
            return true;
        });
        // Answers OK at once, so a message never waits for a user; the request is kept for checks
        // of its text, flags and caption.
        m_previousBox = pui::setMessageBoxHook([this](const pui::MessageBoxRequest &r) {
            boxes.push_back(r);
            return static_cast<int>(pui::kIdOk);
        });
    }
    // GoogleTest calls this after a skipped SetUp as well. m_previousShell is then still empty,
    // and there is nothing to put back.
    void TearDown() override {
        if (m_previousShell) {
            pui::setShellOpenHook(m_previousShell);
            pui::setMessageBoxHook(m_previousBox);
        }
        MainWindowTest::TearDown();
    }
    // Returns a reference, so it can't use the ASSERT macros, which need a void function; a device
    // that fails to appear is reported and the test goes on.
    RecordingDlg &openWithDevices() {
        // The status value 8 is 1 << 3, so the third device has bit 3 set and no other. The second
        // has an empty address, which makes it the unconfigured one.
        startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.11"),
                      deviceJson("00:80:a3:00:00:02", ""),
                      deviceJson("00:80:a3:00:00:03", "10.200.1.13", "\"statusFlags\": 8")});
        RecordingDlg &w = openWindow();
        EXPECT_TRUE(waitForDevices(3));
        spin(100);
        return w;
    }
    // Looks the row up by MAC each time, because a device's row depends on the sort order and
    // changes with a refresh. A failed ASSERT leaves only this helper, not the calling test.
    void select(RecordingDlg &w, const std::string &mac) {
        w.deviceList()->selectRow(rowOf(mac));
        ASSERT_EQ(selectedMac(), mac);
    }
    // Clicks the same spot near the bottom of the list whichever device is selected, so the task
    // has to follow the selection and not the row under the pointer.
    void doubleClick(RecordingDlg &w) {
        QWidget *viewport = w.deviceList()->viewport();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() - 5));
    }
    // Sends the event straight to the viewport, and sendEvent returns only after it has been
    // handled: chooseFromMenu has run and its results can be read on the next line. The point lies
    // near the top of the list and is independent of the selected row.
    void contextMenu(RecordingDlg &w) {
        QWidget *viewport = w.deviceList()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 5),
                                viewport->mapToGlobal(QPoint(20, 5)));
        QApplication::sendEvent(viewport, &event);
    }

    // Oldest first. No test clears it, so expected values grow through a test; many checks
    // therefore look at back() or at the size.
    std::vector<std::string> opened;
    std::vector<pui::MessageBoxRequest> boxes;
    pui::ShellOpenHook m_previousShell;
    pui::MessageBoxHook m_previousBox;
};

TEST_F(TaskRoutingTest, DoubleClickOpensConfiguredAndConfiguresUnconfigured) {
    RecordingDlg &w = openWithDevices();
    select(w, kConfigured);
    doubleClick(w);
    EXPECT_EQ(opened, std::vector<std::string>{"http://10.200.1.11"});
    select(w, kUnconfigured);
    doubleClick(w);
    // The same gesture leads to the settings when there is no address to browse to; the unchanged
    // size of opened shows that no page was tried as well.
    EXPECT_EQ(w.launched, std::vector<std::string>{"settings " + kUnconfigured});
    EXPECT_EQ(opened.size(), 1u);
    // Without a selected device nothing happens.
    w.deviceList()->selectRow(-1);
    doubleClick(w);
    EXPECT_EQ(w.launched.size(), 1u);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(TaskRoutingTest, EnterActsOnTheFocusedControl) {
    RecordingDlg &w = openWithDevices();
    w.deviceList()->setFocus();
    // Tab goes from the list to the task links.
    QTest::keyClick(w.deviceList(), Qt::Key_Tab);
    // Only the kind of control is checked, not which link comes first in the tab order.
    EXPECT_NE(dynamic_cast<controls::CHyperLink *>(w.focusWidget()), nullptr);
    w.deviceList()->setFocus();
    select(w, kConfigured);
    QTest::keyClick(w.deviceList(), Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{"http://10.200.1.11"});
    select(w, kUnconfigured);
    // Key_Enter is the key on the number pad, Key_Return the main one; the list has to accept
    // both.
    QTest::keyClick(w.deviceList(), Qt::Key_Enter);
    EXPECT_EQ(w.launched, std::vector<std::string>{"settings " + kUnconfigured});

    struct Case {
        int link;
        std::string expected;
    };
    // Both links act on the device selected last, the unconfigured one: rebooting and configuring
    // work without an address.
    const Case cases[] = {{kIdRebootLink, "reboot " + kUnconfigured},
                          {kIdConfigureLink, "settings " + kUnconfigured}};
    for (const Case &c : cases) {
        w.link(c.link)->setFocus();
        ASSERT_EQ(w.focusWidget(), w.link(c.link));
        QTest::keyClick(w.link(c.link), Qt::Key_Return);
        EXPECT_EQ(w.launched.back(), c.expected);
    }
    // The web link needs a device with an address, so the selection changes before it is tried.
    select(w, kConfigured);
    w.link(kIdOpenWebLink)->setFocus();
    QTest::keyClick(w.link(kIdOpenWebLink), Qt::Key_Return);
    EXPECT_EQ(opened.back(), "http://10.200.1.11");
    w.link(kIdHelpLink)->setFocus();
    QTest::keyClick(w.link(kIdHelpLink), Qt::Key_Return);
    EXPECT_EQ(QString::fromStdString(opened.back()), pui::appModule().string(6));
    // Refresh comes last because it replaces the devices with the searching placeholder, and the
    // steps above need a selected device.
    w.link(kIdRefreshLink)->setFocus();
    QTest::keyClick(w.link(kIdRefreshLink), Qt::Key_Return);
    EXPECT_EQ(w.deviceModel()->placeholder(), DeviceListModel::Placeholder::Searching);
    // Return is also the key that closes a dialog through its default button; the window must have
    // survived all of these presses.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TaskRoutingTest, ContextMenuGreysAndDefaultsByConfiguration) {
    RecordingDlg &w = openWithDevices();
    struct Seen {
        bool webEnabled;
        int defaultCommand;
    } seen{};
    // The lambda captures this by reference, so assigning a new command later changes what the
    // next menu picks without installing another chooser.
    int choose = kCmdReboot;
    w.chooseFromMenu = [&](QMenu &menu) -> QAction * {
        // Stays null when no entry matches, which amounts to closing the menu without a choice.
        QAction *chosen = nullptr;
        for (QAction *a : menu.actions()) {
            if (a->data().toInt() == kCmdOpenWeb) {
                seen.webEnabled = a->isEnabled();
            }
            if (a->data().toInt() == choose) {
                chosen = a;
            }
        }
        // 0 stands for a menu without a default entry, so a missing default fails the comparisons
        // below instead of crashing.
        seen.defaultCommand = menu.defaultAction() ? menu.defaultAction()->data().toInt() : 0;
        return chosen;
    };
    select(w, kConfigured);
    contextMenu(w);
    EXPECT_EQ(w.menusShown, 1);
    EXPECT_TRUE(seen.webEnabled);
    EXPECT_EQ(seen.defaultCommand, kCmdOpenWeb);
    EXPECT_EQ(w.launched.back(), "reboot " + kConfigured);

    select(w, kUnconfigured);
    choose = kCmdConfigure;
    contextMenu(w);
    // Without an address the web entry is greyed and the default moves to configuring, the same
    // task that a double-click starts for this device.
    EXPECT_FALSE(seen.webEnabled);
    EXPECT_EQ(seen.defaultCommand, kCmdConfigure);
    EXPECT_EQ(w.launched.back(), "settings " + kUnconfigured);

    choose = kCmdOpenWeb;
    select(w, kConfigured);
    contextMenu(w);
    EXPECT_EQ(opened, std::vector<std::string>{"http://10.200.1.11"});

    // No device selected, or only a placeholder: no menu.
    w.deviceList()->selectRow(-1);
    contextMenu(w);
    // With the simulator stopped, the refresh leaves nothing but a placeholder in the list, and
    // row 0 is that placeholder. Selecting it must not count as selecting a device.
    m_sim->stop();
    w.RefreshView();
    w.deviceList()->selectRow(0);
    contextMenu(w);
    // Three menus came from the three selected devices above; the two attempts since then added
    // none.
    EXPECT_EQ(w.menusShown, 3);
}

TEST_F(TaskRoutingTest, TasksHandOverToProgressAndRefreshOnlyOnSuccess) {
    RecordingDlg &w = openWithDevices();
    select(w, kConfigured);
    w.ConfigureNetwork();  // cancelled
    w.RebootDevice();      // declined
    EXPECT_EQ(w.launched,
              (std::vector<std::string>{"settings " + kConfigured, "reboot " + kConfigured}));
    // A refresh would have emptied the model, so the three devices still being there proves that
    // none began.
    EXPECT_EQ(w.deviceModel()->deviceCount(), 3);  // no refresh

    w.settingsResult = pui::kIdOk;
    w.rebootResult = true;
    // Emptied so that the next comparison covers the whole sequence of one task, order included.
    w.launched.clear();
    w.ConfigureNetwork();
    // The progress entry must follow the settings entry and carry the status text of this task;
    // the reboot below differs in that text.
    EXPECT_EQ(w.launched,
              (std::vector<std::string>{"settings " + kConfigured,
                                        "progress " + kConfigured + " Updating Settings"}));
    EXPECT_EQ(w.deviceModel()->placeholder(), DeviceListModel::Placeholder::Searching);
    // The refresh dropped the devices, and the reboot below needs one selected, so the test waits
    // until the search has found them and the selection has come back.
    ASSERT_TRUE(waitForDevices(3));
    EXPECT_EQ(selectedMac(), kConfigured);  // found anew and selected again
    w.launched.clear();
    w.RebootDevice();
    EXPECT_EQ(w.launched,
              (std::vector<std::string>{"reboot " + kConfigured,
                                        "progress " + kConfigured + " Rebooting the device"}));
    EXPECT_EQ(w.deviceModel()->placeholder(), DeviceListModel::Placeholder::Searching);
}

TEST_F(TaskRoutingTest, ALinksAccessiblePressReturnsAtOnceAndTheTaskRunsAfterwards) {
    RecordingDlg &w = openWithDevices();
    select(w, kConfigured);
    QAccessibleInterface *link = QAccessible::queryAccessibleInterface(w.link(kIdConfigureLink));
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->actionInterface(), nullptr);
    ASSERT_TRUE(
        link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The task opens a modal dialog: inside the call it would keep the assistive tool waiting
    // until the dialog closed.
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Read before any event is processed: a task started directly by doAction would already be in
    // the list.
    EXPECT_TRUE(w.launched.empty()) << "the task ran inside the accessibility call";
    // Waits for the deferred task, for up to two seconds.
    ASSERT_TRUE(waitFor([&] { return !w.launched.empty(); }, 2000));
    EXPECT_EQ(w.launched, std::vector<std::string>{"settings " + kConfigured});
}

TEST_F(TaskRoutingTest, TheContextMenuCopiesTheAddressAndTheMac) {
    RecordingDlg &w = openWithDevices();
    int choose = 0;
    // Copied out while the menu is open, since its actions are not to be touched once contextMenu
    // has returned.
    bool copyIpEnabled = false;
    w.chooseFromMenu = [&](QMenu &menu) -> QAction * {
        QAction *chosen = nullptr;
        for (QAction *a : menu.actions()) {
            if (a->data().toInt() == kCmdCopyIp) {
                copyIpEnabled = a->isEnabled();
                // The ampersand marks the letter used as keyboard shortcut and is part of the
                // action's text.
                EXPECT_EQ(a->text().toStdString(), "Copy &IP address");
            }
            if (a->data().toInt() == kCmdCopyMac) {
                EXPECT_EQ(a->text().toStdString(), "Copy &MAC address");
            }
            if (a->data().toInt() == choose) {
                chosen = a;
            }
        }
        return chosen;
    };
    QClipboard *clipboard = QGuiApplication::clipboard();
    select(w, kConfigured);
    choose = kCmdCopyIp;
    contextMenu(w);
    EXPECT_TRUE(copyIpEnabled);
    EXPECT_EQ(clipboard->text().toStdString(), "10.200.1.11");
    choose = kCmdCopyMac;
    contextMenu(w);
    EXPECT_EQ(clipboard->text().toStdString(), kConfigured);
    // Only platforms with a separate selection buffer, such as X11, have this second place to
    // paste from; elsewhere the check would have nothing to read.
    if (clipboard->supportsSelection()) {
        EXPECT_EQ(clipboard->text(QClipboard::Selection).toStdString(), kConfigured);
    }
    // A device without an address has none to copy.
    select(w, kUnconfigured);
    choose = 0;
    // Opened just to read the state of the copy entry; the final check confirms that none of these
    // menus started a task.
    contextMenu(w);
    EXPECT_FALSE(copyIpEnabled);
    EXPECT_TRUE(w.launched.empty());
}

// The Menu key reaches the window as a keyboard context-menu request to the focused control
// (X11 and Wayland make one of it); Shift+F10 opens the same menu wherever the focus is.
TEST_F(TaskRoutingTest, ShiftF10OpensTheMenuTheMenuKeyOpensWhereverTheFocusIs) {
    RecordingDlg &w = openWithDevices();
    ASSERT_TRUE(pui::testing::waitForActive(&w));
    std::vector<std::string> menus;  // the title of each menu shown
    int choose = 0;
    w.chooseFromMenu = [&](QMenu &menu) -> QAction * {
        menus.push_back(menu.title().toStdString());
        for (QAction *a : menu.actions()) {
            if (choose != 0 && a->data().toInt() == choose) {
                return a;
            }
        }
        return nullptr;
    };
    auto menuKey = [](QWidget *focus) {
        const QPoint pos = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, focus->mapToGlobal(pos));
        QApplication::sendEvent(focus, &request);
    };
    struct Case {
        const char *what;
        QWidget *focus;
        std::string menu;
    } cases[] = {
        {"the list", w.deviceList(), "Popup"},
        {"a device task link", w.link(kIdRebootLink), "Popup"},
        {"Help and Support", w.link(kIdHelpLink), "Popup"},
        {"the status bar", w.statusBar(), "Window menu"},
    };
    select(w, kConfigured);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.focus->hasFocus());
        menus.clear();
        menuKey(c.focus);
        QTest::keyClick(c.focus, Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_EQ(menus, (std::vector<std::string>{c.menu, c.menu}));
    }
    // From the list, the menu's own items: Copy MAC address copies the selected device's.
    w.deviceList()->setFocus();
    select(w, kFlagged);
    choose = kCmdCopyMac;
    QTest::keyClick(w.deviceList(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kFlagged);
    EXPECT_TRUE(w.launched.empty());
}

TEST_F(TaskRoutingTest, TypeAheadFindsADeviceByTheSortedColumn) {
    RecordingDlg &w = openWithDevices();
    QWidget *list = w.deviceList();
    list->setFocus();
    struct Case {
        int sortColumn;  // clicked on the header (-1: the default, IP address)
        const char *typed;
        std::string found;
    } cases[] = {
        {-1, "10.200.1.13", kFlagged},
        {1, "00:80:A3:00:00:02", kUnconfigured},
        {2, "dev 01", kConfigured},
    };
    // The rows build on each other: a header click keeps its sorting for the rest of the test, so
    // the case for the default order has to come first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.sortColumn >= 0) {
            QHeaderView *header = w.deviceList()->horizontalHeader();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(c.sortColumn) + 5, 5));
        }
        // Starts from a device other than the one sought, so the search must really move the
        // selection. For "dev 01" the target is kConfigured, and the start is kFlagged.
        select(w, kConfigured == c.found ? kFlagged : kConfigured);
        spin(QApplication::keyboardInputInterval() + 50);  // a new search, not a continued one
        QTest::keyClicks(list, QString::fromLatin1(c.typed));
        EXPECT_EQ(selectedMac(), c.found);
    }
    // Digits, colons and the space typed above are search text for the list and must not trigger a
    // task.
    EXPECT_TRUE(w.launched.empty());
}

TEST_F(TaskRoutingTest, F5RefreshesEvenWhileRefreshViewIsDisabled) {
    startDevices({});
    RecordingDlg &w = openWindow();
    // Waits for the first query so that the count taken below already includes it; a late one
    // could otherwise pass for the query caused by F5.
    ASSERT_TRUE(waitFor([&] { return m_sim->requestCount() >= 1; }));
    ASSERT_FALSE(w.link(kIdRefreshLink)->isEnabled());
    const std::size_t before = m_sim->requestCount();
    QTest::keyClick(w.deviceList(), Qt::Key_F5);
    // The placeholder was the same before the key press, so this alone doesn't prove a new search;
    // the rising request count does.
    EXPECT_EQ(w.deviceModel()->placeholder(), DeviceListModel::Placeholder::Searching);
    // The new search sends its query once the start message is handled.
    EXPECT_TRUE(waitFor([&] { return m_sim->requestCount() > before; }, 3000));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(TaskRoutingTest, WebInterfaceRefusesAnyStatusFlagWithAMessage) {
    RecordingDlg &w = openWithDevices();
    select(w, kFlagged);
    controls::CHyperLink *link = w.link(kIdOpenWebLink);
    ASSERT_TRUE(link->isEnabled());  // listed as configured
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, link->height() / 2));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, pui::appModule().string(103));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Corvane Device Discovery"));
    EXPECT_EQ(boxes[0].flags, pui::kMbIconExclamation | pui::kMbOk);
    // The message replaces the page: the refusal has to come before the address reaches the shell.
    EXPECT_TRUE(opened.empty());
    // The links carry their tool tips.
    EXPECT_EQ(link->toolTipText(), pui::appModule().string(108));
    EXPECT_EQ(w.link(kIdHelpLink)->toolTipText(), pui::appModule().string(112));
    EXPECT_TRUE(w.link(kIdHelpLink)->isEnabled());
}

TEST_F(TaskRoutingTest, EmptySupportAddressSwitchesHelpOff) {
    // Kept for the end of the test, because the string table belongs to the application module and
    // outlives this window.
    const QString address = pui::appModule().string(6);
    // Set before openWindow, so that the window comes up with the address already missing.
    pui::appModule().strings().set(6, QString());
    startDevices({});
    RecordingDlg &w = openWindow();
    EXPECT_FALSE(w.link(kIdHelpLink)->isEnabled());
    EXPECT_FALSE(w.link(kIdHelpLink)->toolTipOn());
    // Calls the handler directly, since a disabled link takes no clicks; the handler itself must
    // open nothing without an address.
    w.OnLinkClicked(kIdHelpLink);
    EXPECT_TRUE(opened.empty());
    // Puts the address back for later tests in the same process. The checks above are EXPECTs, so
    // a failing one doesn't skip this line.
    pui::appModule().strings().set(6, address);
}

// No simulator in the lab: nothing answers, and the search's end shows the hint below "No
// devices found"; Tab reaches it, and Enter or a click opens the help page at its firewall part.
TEST_F(TaskRoutingTest, NoReplyAtAllShowsAFirewallHintThatOpensTheHelpOnFirewalls) {
    RecordingDlg &w = openWindow(300);
    controls::CHyperLink *hint = w.firewallHint();
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->isVisible()) << "not while searching";
    ASSERT_TRUE(waitFor(
        [&] {
            return w.deviceModel()->placeholder() == DeviceListModel::Placeholder::NothingFound;
        },
        3000));
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(addresses(), std::vector<std::string>{"No devices found"});

    QString expected = QString::fromStdString(corvane::noReplyFirewallHint());
    expected[0] = expected[0].toUpper();
    EXPECT_EQ(hint->text(), expected);
    // The nftables rule first, then the firewalld and ufw commands as they work here.
    const corvane::InstalledDefinitions here =
        corvane::installedDefinitions(corvane::kFirewalldDiscoveryService);
    const QString text = hint->text();
    const auto at = [&](const std::string &command) {
        return text.indexOf(QString::fromStdString("'" + command + "'"));
    };
    EXPECT_GE(at(corvane::kNftAddDiscoveryRule), 0);
    EXPECT_GT(at(corvane::firewalldAllowCommand(corvane::FirewallRule::Discovery, here)),
              at(corvane::kNftAddDiscoveryRule));
    EXPECT_GT(at(corvane::ufwAllowCommand(corvane::FirewallRule::Discovery, here)),
              at(corvane::kNftAddDiscoveryRule));
    // Over the empty part of the list, below its one row, all of the text inside the list.
    const QRect row = w.deviceList()->visualRect(w.deviceModel()->index(0, 0));
    const QPoint rowBottom = w.deviceList()->viewport()->mapTo(&w, row.bottomLeft());
    EXPECT_GT(hint->y(), rowBottom.y());
    EXPECT_TRUE(w.deviceList()->geometry().contains(hint->geometry()))
        << hint->geometry().x() << "," << hint->geometry().y() << " " << hint->width() << "x"
        << hint->height();
    // At the default width the text takes several lines; a window wide enough shows it in one,
    // still below the row and inside the list.
    const int line = QFontMetrics(hint->font()).lineSpacing();
    EXPECT_GE(hint->height(), 2 * line) << "text cut off";
    const QSize defaultSize = w.size();
    w.resize(2600, defaultSize.height());
    spin(50);
    EXPECT_LT(hint->height(), 2 * line);
    EXPECT_TRUE(w.deviceList()->geometry().contains(hint->geometry()));
    w.resize(defaultSize);
    spin(50);
    EXPECT_GE(hint->height(), 2 * line);

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(hint);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Link);
    EXPECT_EQ(accessible->text(QAccessible::Name), expected);
    EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());

    w.deviceList()->setFocus();
    for (int i = 0; i < 12 && w.focusWidget() != hint; ++i) {
        QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(w.focusWidget(), hint) << "Tab does not reach the hint";

    // The page beside the program (the build copies it there), at its firewall section.
    const QString page = helpPagePath();
    ASSERT_FALSE(page.isEmpty());
    EXPECT_EQ(QFileInfo(page).absolutePath(), programDirectory());
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<section id=\"firewall\">"));
    const std::string url = QUrl::fromLocalFile(page).toString().toStdString() + "#firewall";
    QTest::keyClick(hint, Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{url});
    QTest::keyClick(hint, Qt::Key_Space);
    QTest::mouseClick(hint, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(opened, (std::vector<std::string>{url, url, url}));
    EXPECT_TRUE(w.launched.empty());
    EXPECT_TRUE(boxes.empty());
}

// The hint goes as soon as a new search starts and stays away once a device answers.
TEST_F(TaskRoutingTest, TheFirewallHintLeavesWithANewSearchAndADeviceThatAnswers) {
    RecordingDlg &w = openWindow(300);
    // No simulator runs yet, so the first search ends empty and shows the hint; only then is a
    // device added.
    ASSERT_TRUE(waitFor([&] { return w.firewallHint()->isVisible(); }, 3000));
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.11")});
    QTest::mouseClick(w.link(kIdRefreshLink), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(w.deviceModel()->placeholder(), DeviceListModel::Placeholder::Searching);
    // Checked without processing events in between: the hint must be hidden by the click itself,
    // not by the first reply.
    EXPECT_FALSE(w.firewallHint()->isVisible());
    ASSERT_TRUE(waitForDevices(1));
    // 600 ms is twice the 300 given to openWindow, so the search has ended by now, and its end
    // must not bring the hint back once a device was found.
    spin(600);  // past the search timer
    EXPECT_EQ(addresses(), std::vector<std::string>{"10.200.1.11"});
    EXPECT_FALSE(w.firewallHint()->isVisible());
    // And again through F5 while it shows: gone at once.
    m_sim.reset();
    // The simulator is gone again, so this search finds nothing and the hint returns; the second
    // F5 must then hide it at once.
    QTest::keyClick(w.deviceList(), Qt::Key_F5);
    ASSERT_TRUE(waitFor([&] { return w.firewallHint()->isVisible(); }, 3000));
    QTest::keyClick(w.deviceList(), Qt::Key_F5);
    EXPECT_FALSE(w.firewallHint()->isVisible());
}

// With the lab's one interface down no interface has an address to send the query from: the line
// below "No devices found" says so instead of blaming a firewall, and opens the help page at its
// part on searching. Once the interface is up again the next search's line is the firewall hint.
TEST_F(TaskRoutingTest, NoInterfaceWithAnAddressIsSaidInsteadOfTheFirewallHint) {
    lab::runTool("ip", {"-n", m_lab->client().name(), "link", "set", "c0", "down"});
    RecordingDlg &w = openWindow(300);
    controls::CHyperLink *hint = w.firewallHint();
    ASSERT_TRUE(waitFor([&] { return hint->isVisible(); }, 3000));
    EXPECT_EQ(addresses(), std::vector<std::string>{"No devices found"});
    QString expected = pui::appModule().string(kIdsNoInterfaceHint);
    expected[0] = expected[0].toUpper();
    EXPECT_EQ(hint->text(), expected);
    EXPECT_FALSE(hint->text().contains(QStringLiteral("firewall-cmd")));
    EXPECT_EQ(hint->toolTipText(), pui::appModule().string(kIdsTipNoInterfaceHint));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(hint);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), expected);
    EXPECT_TRUE(w.deviceList()->geometry().contains(hint->geometry()));

    const std::string page = QUrl::fromLocalFile(helpPagePath()).toString().toStdString();
    QTest::mouseClick(hint, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(opened, std::vector<std::string>{page + "#searching"});

    lab::runTool("ip", {"-n", m_lab->client().name(), "link", "set", "c0", "up"});
    QTest::keyClick(w.deviceList(), Qt::Key_F5);
    EXPECT_FALSE(hint->isVisible());
    ASSERT_TRUE(waitFor([&] { return hint->isVisible(); }, 3000));
    QString firewall = QString::fromStdString(corvane::noReplyFirewallHint());
    firewall[0] = firewall[0].toUpper();
    EXPECT_EQ(hint->text(), firewall);
    EXPECT_EQ(hint->toolTipText(), pui::appModule().string(kIdsTipFirewallHint));
    QTest::mouseClick(hint, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(opened, (std::vector<std::string>{page + "#searching", page + "#firewall"}));
}

}  // namespace
}  // namespace devscout::testing
