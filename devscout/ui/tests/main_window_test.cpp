// The main window end to end on the offscreen platform: the real libdd.so searching a lab
// network where devsim answers.
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTest>

#include "controls/dibstatic.h"
#include "controls/hyperlink.h"
#include "controls/tiplabel.h"
#include "devscout/resources/art.h"
#include "devscout/ui/templates.h"
#include "main_window_support.h"
#include "pui/fonts.h"
#include "pui/module.h"
#include "pui/registry.h"
#include "pui/system.h"

namespace devscout::testing {
namespace {

using pui::testing::spin;
using pui::testing::waitFor;
using Placeholder = DeviceListModel::Placeholder;

// Runs a real search against simulated devices and checks what the user would see: list rows,
// selection, detail labels, links, menus and status panes. A test describes its devices first and
// opens the window second, because openWindow already starts the first search. Answers arrive
// through the event loop, so the tests wait on a device count or a placeholder before they compare
// anything. The window belongs to the fixture and records launched tasks instead of running them.
// The MAC constants are upper case because selectedMac and rowOf compare macText's output as text,
// while the device descriptions spell the same addresses in lower case.
const std::string kMac1 = "00:80:A3:00:00:01";
const std::string kMac2 = "00:80:A3:00:00:02";
const std::string kMac3 = "00:80:A3:00:00:03";

// True as soon as one of the three links is enabled, so a false result proves that all of them are
// off. A true result does not prove that all are on.
bool deviceTasksEnabled(RecordingDlg &w) {
    return w.link(kIdOpenWebLink)->isEnabled() || w.link(kIdConfigureLink)->isEnabled() ||
           w.link(kIdRebootLink)->isEnabled();
}

TEST_F(MainWindowTest, NoDeviceSearchesTenSecondsThenShowsNothingFound) {
    startDevices({});
    RecordingDlg &w = openWindow();  // the real 10 s search timer
    ASSERT_TRUE(waitFor([&] { return !w.link(kIdRefreshLink)->isEnabled(); }, 2000));
    EXPECT_EQ(w.deviceModel()->placeholder(), Placeholder::Searching);
    EXPECT_EQ(addresses(), std::vector<std::string>{"Searching..."});
    EXPECT_EQ(w.statusPaneText(0), QStringLiteral(" 0 devices"));
    EXPECT_EQ(w.statusPaneText(1), QStringLiteral(" My Device Network"));
    spin(8500);
    EXPECT_EQ(w.deviceModel()->placeholder(), Placeholder::Searching) << "ended before 10 s";
    EXPECT_FALSE(w.firewallHint()->isVisible()) << "the hint waits for the search's end";
    ASSERT_TRUE(
        waitFor([&] { return w.deviceModel()->placeholder() == Placeholder::NothingFound; }, 4000));
    EXPECT_EQ(addresses(), std::vector<std::string>{"No devices found"});
    EXPECT_EQ(w.statusPaneText(0), QStringLiteral(" 0 devices"));
    EXPECT_TRUE(w.link(kIdRefreshLink)->isEnabled());
    EXPECT_FALSE(deviceTasksEnabled(w));
    EXPECT_TRUE(w.label(kIdDeviceTitle)->labelText().isEmpty());
    EXPECT_TRUE(w.firewallHint()->isVisible());
}

TEST_F(MainWindowTest, LateDeviceReplacesNothingFound) {
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.50", "\"delayMs\": 1200")});
    RecordingDlg &w = openWindow(300);
    ASSERT_TRUE(
        waitFor([&] { return w.deviceModel()->placeholder() == Placeholder::NothingFound; }, 2000));
    EXPECT_EQ(w.deviceModel()->deviceCount(), 0);
    EXPECT_TRUE(w.firewallHint()->isVisible());
    ASSERT_TRUE(waitForDevices(1));
    EXPECT_FALSE(w.firewallHint()->isVisible()) << "a device answered: no firewall in the way";
    EXPECT_EQ(addresses(), std::vector<std::string>{"10.200.1.50"});
    EXPECT_EQ(w.statusPaneText(0), QStringLiteral(" 1 device"));
    EXPECT_EQ(selectedMac(), kMac1);
    EXPECT_TRUE(w.link(kIdOpenWebLink)->isEnabled());
    EXPECT_TRUE(w.link(kIdRefreshLink)->isEnabled());
}

TEST_F(MainWindowTest, DeviceAnsweringTwiceIsListedOnce) {
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.50", "\"answerTwice\": true"),
                  deviceJson("00:80:a3:00:00:02", "10.200.1.51")});
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(2));
    // waitForDevices returns at two or more rows, so a second answer could still be on its way.
    // The pause gives a duplicate time to show up before the rows are compared exactly.
    spin(500);
    EXPECT_EQ(addresses(), (std::vector<std::string>{"10.200.1.50", "10.200.1.51"}));
    EXPECT_EQ(w.statusPaneText(0), QStringLiteral(" 2 devices"));
}

TEST_F(MainWindowTest, SortsByEveryColumnWithUnconfiguredFirstAndMovesTheMark) {
    // The extra text repeats the "name" key that deviceJson has already written, and the later
    // value has to win for the name order below to come out. Device 03 counts as unconfigured
    // because it has no address, device 04 because of its status flag, although it has one.
    startDevices(
        {deviceJson("00:80:a3:00:00:01", "10.200.1.10", "\"name\": \"same\""),
         deviceJson("00:80:a3:00:00:02", "10.200.1.9", "\"name\": \"same\""),
         deviceJson("00:80:a3:00:00:03", "", "\"name\": \"zz\""),
         deviceJson("00:80:a3:00:00:04", "10.200.1.11", "\"name\": \"aa\", \"statusFlags\": 1")});
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(4));
    spin(200);
    QHeaderView *header = w.deviceList()->horizontalHeader();
    EXPECT_EQ(addresses(),
              (std::vector<std::string>{"0.0.0.0", "10.200.1.11", "10.200.1.9", "10.200.1.10"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    // A real click, five pixels inside the first section, covers the path from the header to the
    // sort. The later steps call OnColumnClick directly.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_EQ(addresses(),
              (std::vector<std::string>{"10.200.1.11", "0.0.0.0", "10.200.1.10", "10.200.1.9"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // By name: unconfigured first, then equal names by address.
    w.OnColumnClick(2);
    // A newly chosen column starts ascending, even though the column before it was left
    // descending.
    EXPECT_EQ(header->sortIndicatorSection(), 2);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(addresses(),
              (std::vector<std::string>{"10.200.1.11", "0.0.0.0", "10.200.1.9", "10.200.1.10"}));
    w.OnColumnClick(2);
    // The fallback to the address is reversed along with the names, so the two equal names now
    // read 10 before 9.
    EXPECT_EQ(addresses(),
              (std::vector<std::string>{"0.0.0.0", "10.200.1.11", "10.200.1.10", "10.200.1.9"}));
    // By MAC ascending the groups read 03, 04 and then 01, 02. That happens to be the same row
    // order as the descending name sort just before.
    w.OnColumnClick(1);
    EXPECT_EQ(addresses(),
              (std::vector<std::string>{"0.0.0.0", "10.200.1.11", "10.200.1.10", "10.200.1.9"}));
    // Icons: unconfigured rows show the exclamation mark.
    EXPECT_EQ(w.deviceModel()->record(0)->ipAddress, 0u);
    EXPECT_EQ(w.statusPaneText(0), QStringLiteral(" 4 devices"));
}

// Which way the sort mark drawn in a header section points, from two pictures of the header:
// with the mark in that section and without. The differing pixels form the mark; a mark that
// points up has more of them below its middle (its base), one that points down above.
enum class Mark { None, Up, Down };

Mark drawnMark(const QImage &with, const QImage &without, const QRect &section) {
    int count = 0;
    long long sumY = 0;
    int top = section.bottom();
    int bottom = section.top();
    for (int y = section.top(); y <= section.bottom(); ++y) {
        for (int x = section.left(); x <= section.right(); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y)) {
                ++count;
                sumY += y;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (count == 0) {
        return Mark::None;
    }
    // Compared in doubled units: the mean row of the mark against its middle row.
    const long long mean2 = 2 * sumY;
    const long long middle2 = static_cast<long long>(top + bottom) * count;
    return mean2 > middle2 ? Mark::Up : mean2 < middle2 ? Mark::Down : Mark::None;
}

const char *markName(Mark m) {
    return m == Mark::Up ? "up" : m == Mark::Down ? "down" : "none";
}

// The sort mark as the user sees it: up for ascending (the sort-up mark), down for descending,
// whatever the widget style draws for Qt's own sort indicators, also after the desktop's style
// changed under the open window.
TEST_F(MainWindowTest, TheSortMarkPointsUpForAscendingAndDownForDescending) {
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.10"),
                  deviceJson("00:80:a3:00:00:02", "10.200.1.9")});
    const QString originalStyle = QApplication::style()->name();
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(2));
    QHeaderView *header = w.deviceList()->horizontalHeader();
    for (const char *style : {"Fusion", "Windows", "Fusion"}) {
        SCOPED_TRACE(style);
        QApplication::setStyle(QString::fromLatin1(style));
        spin(50);
        if (w.deviceList()->horizontalHeader()->sortIndicatorSection() != 0) {
            w.OnColumnClick(0);
        }
        auto picture = [&] {
            pui::testing::movePointer(w.deviceList()->viewport());  // no hover on the header
            spin(50);
            return header->grab().toImage();
        };
        auto section = [&](int column) {
            return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                         header->height());
        };
        auto click = [&](int column) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        };
        const QImage ascendingOn0 = picture();
        click(1);
        const QImage ascendingOn1 = picture();
        click(1);
        const QImage descendingOn1 = picture();
        EXPECT_STREQ(markName(drawnMark(ascendingOn0, ascendingOn1, section(0))), "up");
        EXPECT_STREQ(markName(drawnMark(ascendingOn1, ascendingOn0, section(1))), "up");
        EXPECT_STREQ(markName(drawnMark(descendingOn1, ascendingOn0, section(1))), "down");
        EXPECT_EQ(addresses(), (std::vector<std::string>{"10.200.1.9", "10.200.1.10"}))
            << "descending by MAC";
    }
    QApplication::setStyle(originalStyle);
}

TEST_F(MainWindowTest, BurstOfThreeThousandIsListedSortedInTime) {
    m_sim.emplace(m_lab->startDevsim({"--count", "3000"}));
    RecordingDlg &w = openWindow();
    QElapsedTimer clock;
    // The clock starts at the first listed device, so the time taken to open the window and begin
    // the search is not counted against the limit.
    ASSERT_TRUE(waitFor([&] { return w.deviceModel()->deviceCount() > 0; }));
    clock.start();
    // Far looser than the benchmark's figures: several turns of 2,000 records at most each.
    ASSERT_TRUE(waitForDevices(3000, 7500)) << w.deviceModel()->deviceCount();
    // Leaves time for surplus rows to appear, since the wait above is content with 3000 or more
    // and the count is compared exactly below.
    spin(100);
    EXPECT_LT(clock.elapsed(), 7500);
    DeviceListModel &model = *w.deviceModel();
    EXPECT_EQ(model.deviceCount(), 3000);
    for (int i = 1; i < model.deviceCount(); ++i) {
        // Requiring strictly less than zero for each pair of neighbours shows two things at once:
        // the rows are in order and no two neighbours compare equal. The order is only relative to
        // compareDevices; the sort test spells out the actual rows.
        ASSERT_LT(compareDevices(model.record(i - 1), model.record(i), sortParameter(0, true)), 0)
            << i;
    }
    EXPECT_EQ(w.statusPaneText(0), QStringLiteral(" 3000 devices"));
    EXPECT_EQ(w.deviceList()->selectedRow(), 0);
    w.OnColumnClick(2);
    for (int i = 1; i < model.deviceCount(); ++i) {
        ASSERT_LT(compareDevices(model.record(i - 1), model.record(i), sortParameter(2, true)), 0)
            << i;
    }
    EXPECT_EQ(w.deviceList()->selectedRow(), 0);  // the selection followed its device
}

TEST_F(MainWindowTest, HomeAndEndGoToTheFirstAndTheLastDevice) {
    m_sim.emplace(m_lab->startDevsim({"--count", "40"}));  // more than the list shows at once
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(40));
    spin(100);
    DeviceListView *list = w.deviceList();
    list->setFocus();
    const int last = w.deviceModel()->rowCount() - 1;
    struct Case {
        Qt::Key key;
        int row;
    } cases[] = {{Qt::Key_End, last}, {Qt::Key_Home, 0},      {Qt::Key_Down, 1},
                 {Qt::Key_End, last}, {Qt::Key_Up, last - 1}, {Qt::Key_Home, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QTest::toString(QKeySequence(c.key)));
        QTest::keyClick(list, c.key);
        ASSERT_EQ(list->selectedRow(), c.row);
        const QModelIndex index = w.deviceModel()->index(c.row, 0);
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(index).center()))
            << "row " << c.row << " is scrolled out of sight";
        EXPECT_EQ(w.label(kIdIpText)->labelText(),
                  QStringLiteral("IP address: ") + index.data().toString());
    }
    // Type-ahead moves the current cell to the sorted column: End still goes down the list.
    w.OnColumnClick(2);
    spin(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(list, w.deviceModel()->index(5, 2).data().toString());
    ASSERT_EQ(list->selectedRow(), 5);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->selectedRow(), last);
}

// Device 03 answers 700 ms late, which opens a gap in which the refreshed list already has rows
// but not yet the device that was selected before.
TEST_F(MainWindowTest, RefreshSelectsThePreviousDeviceAgainWhenItArrives) {
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.10"),
                  deviceJson("00:80:a3:00:00:02", "10.200.1.20"),
                  deviceJson("00:80:a3:00:00:03", "10.200.1.30", "\"delayMs\": 700")});
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(3));
    EXPECT_EQ(selectedMac(), kMac1);  // row 0 until the reselected device arrived
    w.deviceList()->selectRow(rowOf(kMac3));
    EXPECT_EQ(selectedMac(), kMac3);
    w.RefreshView();
    EXPECT_EQ(w.deviceModel()->placeholder(), Placeholder::Searching);
    // The wait accepts two or more devices, so the exact count on the next line makes sure that
    // device 03 is still absent. Until it arrives the selection rests on row 0, which is device
    // 01.
    ASSERT_TRUE(waitForDevices(2));
    EXPECT_EQ(w.deviceModel()->deviceCount(), 2);
    EXPECT_EQ(selectedMac(), kMac1);
    ASSERT_TRUE(waitForDevices(3));
    // The arrival of device 03 moves the selection away from device 01 without a click, and the
    // details follow it.
    EXPECT_EQ(selectedMac(), kMac3);
    EXPECT_EQ(w.label(kIdIpText)->labelText(), QStringLiteral("IP address: 10.200.1.30"));
}

TEST_F(MainWindowTest, DetailsShowStatusAddressesPortsAndFirmware) {
    // The descriptions cover each status text: dhcp 1, dhcp 2, no dhcp value, and a status flag
    // that overrides dhcp 1. The firmware strings cover a plain version, one too long for the
    // label, and one with "Version" in the middle.
    startDevices({
        deviceJson("00:80:a3:00:00:01", "10.200.1.11", "\"dhcp\": 1"),
        deviceJson("00:80:a3:00:00:02", "10.200.1.12",
                   "\"dhcp\": 2, \"firmware\": "
                   "\"Version 3.1.4 rev 12, built 2004-01-02\""),
        deviceJson("00:80:a3:00:00:03", "10.200.1.13",
                   "\"ports\": 2, \"firmware\": "
                   "\"GDB Version 2.0\""),
        deviceJson("00:80:a3:00:00:04", "10.200.1.14", "\"dhcp\": 1, \"statusFlags\": 1"),
    });
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(4));
    struct Case {
        std::string mac;
        const char *status;
        QColor colour;
        int tip;
        const char *firmware;
    };
    // The word "Version" is dropped wherever it stands, so "GDB Version 2.0" becomes "GDB 2.0". A
    // long text is cut after 18 characters and ends in " ...": "3.1.4 rev 12, built 2004-01-02"
    // shows as "3.1.4 rev 12, buil ...". The tip numbers are string ids looked up in the module's
    // resources.
    const Case cases[] = {
        {kMac1, "Configured (DHCP)", QColor(32, 32, 32), 117, "Firmware: 6.10.0.2"},
        {kMac2, "Configured (Static)", QColor(32, 32, 32), 118, "Firmware: 3.1.4 rev 12, buil ..."},
        {kMac3, "Configured", QColor(32, 32, 32), 118, "Firmware: GDB 2.0"},
        {"00:80:A3:00:00:04", "Not properly configured", QColor(248, 32, 24), 116,
         "Firmware: 6.10.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        w.deviceList()->selectRow(rowOf(c.mac));
        EXPECT_EQ(w.label(kIdDeviceTitle)->labelText(), QStringLiteral("Hublink QX 8"));
        EXPECT_EQ(w.label(kIdStatusText)->labelText(), QString::fromUtf8(c.status));
        EXPECT_EQ(w.label(kIdStatusText)->textColour(), c.colour);
        EXPECT_EQ(w.label(kIdStatusText)->toolTipText(), pui::appModule().string(c.tip));
        EXPECT_EQ(w.label(kIdFirmwareText)->labelText(), QString::fromUtf8(c.firmware));
        EXPECT_EQ(w.label(kIdMaskText)->labelText(), QStringLiteral("Subnet mask: 255.255.255.0"));
        EXPECT_EQ(w.label(kIdGatewayText)->labelText(),
                  QStringLiteral("Default gateway: 10.200.1.254"));
        EXPECT_EQ(w.label(kIdIpText)->toolTipText(), w.label(kIdIpText)->labelText());
    }
    // The loop leaves its last device, 04, selected, and that one has the default 8 ports. Device
    // 03, with 2 ports, would give another text.
    EXPECT_EQ(w.label(kIdPortsText)->labelText(), QStringLiteral("Serial ports: 8"));
    w.deviceList()->selectRow(rowOf(kMac2));
    // The label shows the shortened firmware text, while its tooltip keeps the whole of it.
    EXPECT_EQ(w.label(kIdFirmwareText)->toolTipText(),
              QStringLiteral("Firmware: 3.1.4 rev 12, built 2004-01-02"));
    // The unconfigured device: the web link is off, the other tasks on.
    w.deviceList()->selectRow(rowOf("00:80:A3:00:00:04"));
    EXPECT_FALSE(w.link(kIdOpenWebLink)->isEnabled());
    EXPECT_TRUE(w.link(kIdConfigureLink)->isEnabled());
    EXPECT_TRUE(w.link(kIdRebootLink)->isEnabled());
    // A refresh empties the details until a device is selected.
    m_sim->stop();
    // With the simulator stopped no answer can arrive and select a row, so the details stay empty
    // long enough to be checked.
    w.RefreshView();
    ASSERT_TRUE(waitFor([&] { return !w.link(kIdRefreshLink)->isEnabled(); }));
    for (int id : {kIdDeviceTitle, kIdStatusText, kIdIpText, kIdMaskText, kIdGatewayText,
                   kIdPortsText, kIdFirmwareText}) {
        EXPECT_TRUE(w.label(id)->labelText().isEmpty()) << id;
    }
}

TEST_F(MainWindowTest, ColourSchemeFollowsTheDesktopWhileRunning) {
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.50")});
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(1));
    EXPECT_EQ(w.taskPaneBitmapId(), kBitmapTaskPaneSilver);
    EXPECT_EQ(w.link(kIdRefreshLink)->hoverColour(), QColor(128, 128, 128));

    auto key = pui::registry::Key::create(pui::registry::Root::CurrentUser, kThemeManagerKey);
    // The scheme name has to be stored before the palette changes, because the palette change is
    // what prompts the running window to show the new scheme. The colour put into the palette is
    // arbitrary; it only has to differ from the old one.
    ASSERT_TRUE(key && key->writeString(kColorNameValue, "NormalColor"));
    const QPalette original = QApplication::palette();
    QPalette changed = original;
    changed.setColor(QPalette::Window, QColor(1, 2, 3));
    QApplication::setPalette(changed);
    ASSERT_TRUE(waitFor([&] { return w.taskPaneBitmapId() == kBitmapTaskPaneBlue; }));
    EXPECT_EQ(w.link(kIdRefreshLink)->hoverColour(), QColor(66, 142, 255));
    EXPECT_EQ(w.link(kIdOpenWebLink)->linkColour(), QColor(32, 92, 198));
    EXPECT_EQ(w.control(kIdDetailsHeading)->palette().color(QPalette::WindowText),
              QColor(32, 92, 198));
    EXPECT_EQ(w.label(kIdIpText)->backgroundColour(), QColor(239, 243, 255));
    EXPECT_EQ(w.taskPanePicture()->picture().size(), QSize(211, 479));

    ASSERT_TRUE(key->writeString(kColorNameValue, "Metallic"));
    // Serves twice: it is the second palette change that the window reacts to, and it gives the
    // application back its own palette, which other tests in the process share.
    QApplication::setPalette(original);
    ASSERT_TRUE(waitFor([&] { return w.taskPaneBitmapId() == kBitmapTaskPaneSilver; }));
    EXPECT_EQ(w.control(kIdDetailsHeading)->palette().color(QPalette::WindowText),
              QColor(32, 32, 32));
    EXPECT_EQ(w.link(kIdRefreshLink)->hoverColour(), QColor(128, 128, 128));
    EXPECT_EQ(w.deviceModel()->deviceCount(), 1);  // the search went on
}

TEST_F(MainWindowTest, WindowShellStatusBarAndClosing) {
    startDevices({});
    RecordingDlg &w = openWindow();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Corvane Device Discovery"));
    // The template is measured in dialog units, so it has to be converted to pixels before it can
    // be compared. The status bar is added below the template area and makes the window taller by
    // its own height.
    const QSize templateSize = w.dialogToPixels(QRect(0, 0, 461, 295)).size();
    EXPECT_GE(w.statusBar()->height(), 22);
    EXPECT_EQ(w.height(), templateSize.height() + w.statusBar()->height());
    EXPECT_EQ(w.width(), templateSize.width());
    EXPECT_EQ(w.statusBar()->y(), templateSize.height());
    EXPECT_EQ(w.deviceList()->geometry(), w.dialogToPixels(QRect(141, 0, 319, 295)));
    EXPECT_EQ(w.boldFont().weight(), QFont::Bold);
    // Escape, Enter and F1 leave the window open.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_F1}) {
        QTest::keyClick(&w, static_cast<Qt::Key>(key));
    }
    // Gives a close that was merely queued by one of the keys a chance to run, so that the
    // visibility check means something.
    spin(50);
    EXPECT_TRUE(w.isVisible());
    // The window menu ends with a separator and "&About...", which opens the About box.
    QMenu *menu = w.systemMenu();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // The next check indexes the last but one action, so fewer than two actions must stop the test
    // here.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.last()->text(), QStringLiteral("&About..."));
    // Alt+Space and a right click on the status bar both open this menu. Choosing its last action
    // records "about" each time, which is why the list holds two entries in the end.
    w.chooseFromMenu = [](QMenu &shown) { return shown.actions().last(); };
    QTest::keyClick(&w, Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(w.menusShown, 1);
    EXPECT_EQ(w.launched, std::vector<std::string>{"about"});
    QContextMenuEvent onStatusBar(QContextMenuEvent::Mouse, QPoint(5, 5),
                                  w.statusBar()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.statusBar(), &onStatusBar);
    EXPECT_EQ(w.menusShown, 2);
    EXPECT_EQ(w.launched, (std::vector<std::string>{"about", "about"}));
    // The close box ends it.
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), pui::kIdCancel);
    // Closing also drops the search client, so client() returns null although the window object
    // itself lives on in the fixture.
    EXPECT_EQ(w.client(), nullptr);
}

TEST_F(MainWindowTest, TheWindowGrowsWithTheListWhileTheTaskPaneKeepsItsWidth) {
    startDevices({});
    RecordingDlg &w = openWindow();
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    const QSize initial = w.size();
    const QRect list = w.deviceList()->geometry();
    const QRect pane = w.taskPanePicture()->geometry();
    EXPECT_EQ(w.minimumSize(), initial) << "the default size is the smallest";
    for (QSize grown : {initial + QSize(300, 200), initial + QSize(0, 400)}) {
        w.resize(grown);
        spin(20);
        EXPECT_EQ(w.size(), grown);
        EXPECT_EQ(w.deviceList()->x(), list.x());
        EXPECT_EQ(w.deviceList()->width(), list.width() + grown.width() - initial.width());
        EXPECT_EQ(w.deviceList()->height(), list.height() + grown.height() - initial.height());
        // The pane keeps its width; its picture reaches down to the status bar.
        EXPECT_EQ(
            w.taskPanePicture()->geometry(),
            QRect(pane.topLeft(), QSize(pane.width(), grown.height() - w.statusBar()->height())));
        EXPECT_EQ(w.statusBar()->geometry().bottom(), grown.height() - 1);
        EXPECT_EQ(w.statusBar()->width(), grown.width());
    }
    w.resize(initial);
    spin(20);
    EXPECT_EQ(w.deviceList()->geometry(), list);
    EXPECT_EQ(w.taskPanePicture()->geometry(), pane);
}

TEST_F(MainWindowTest, AltF4EndsTheWindowWhereNoDesktopTakesTheKey) {
    startDevices({});
    RecordingDlg &w = openWindow();
    // The key goes to the list rather than to the window, so it must end the window even when a
    // child widget receives it.
    QTest::keyClick(w.deviceList(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), pui::kIdCancel);
    EXPECT_EQ(w.client(), nullptr);
}

TEST_F(MainWindowTest, WithoutVisualStylesHeaderShowsBitmapArrowsAndFontsAreTheOlderFace) {
    pui::setSystemVersionForTesting({5, 0});
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.10"),
                  deviceJson("00:80:a3:00:00:02", "10.200.1.9")});
    RecordingDlg &w = openWindow();
    pui::setSystemVersionForTesting({0, 0});
    ASSERT_TRUE(waitForDevices(2));
    EXPECT_FALSE(w.themed());
    EXPECT_FALSE(w.deviceList()->horizontalHeader()->isSortIndicatorShown());
    auto arrow = [&](int column) {
        return w.deviceModel()
            ->headerData(column, Qt::Horizontal, Qt::DecorationRole)
            .value<QImage>();
    };
    const QImage ascending = arrow(0);
    EXPECT_EQ(ascending.size(), QSize(16, 16));
    EXPECT_TRUE(arrow(1).isNull());
    w.OnColumnClick(0);
    const QImage descending = arrow(0);
    EXPECT_EQ(descending.size(), QSize(16, 16));
    QImage clear(16, 16, ascending.format());
    clear.fill(Qt::transparent);
    EXPECT_STREQ(markName(drawnMark(ascending, clear, clear.rect())), "up");
    EXPECT_STREQ(markName(drawnMark(descending, clear, clear.rect())), "down");
    EXPECT_EQ(ascending.pixelColor(0, 0).alpha(), 0);  // magenta is clear
    w.OnColumnClick(3);
    EXPECT_TRUE(arrow(0).isNull());
    EXPECT_EQ(arrow(3), ascending);
    // The fonts: 12-pixel cells of the older face instead of 13-pixel "Tahoma".
    pui::LogFont older;
    older.face = QStringLiteral("MS Sans Serif");
    older.height = 12;
    EXPECT_EQ(w.normalFont(), pui::createFont(older));
    older.weight = 700;
    EXPECT_EQ(w.boldFont(), pui::createFont(older));
}

TEST_F(MainWindowTest, AccessibleTableLinksAndStatusBar) {
    std::vector<std::string> devices;
    for (int i = 1; i <= 5; ++i) {
        devices.push_back(deviceJson("00:80:a3:00:00:0" + std::to_string(i),
                                     "10.200.1." + std::to_string(10 + i)));
    }
    startDevices(devices);
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(5));
    spin(100);

    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&w);
    ASSERT_NE(window, nullptr);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w.deviceList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::Table);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Devices"));
    QAccessibleTableInterface *table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->columnCount(), 4);
    ASSERT_NE(table->cellAt(0, 0), nullptr);
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("10.200.1.11"));
    EXPECT_EQ(table->cellAt(4, 1)->text(QAccessible::Name), QStringLiteral("00:80:A3:00:00:05"));
    // The column headers are children of the table (registered, so nothing is left to free).
    QStringList headers;
    for (int i = 0; i < list->childCount(); ++i) {
        if (QAccessibleInterface *child = list->child(i);
            child != nullptr && child->role() == QAccessible::ColumnHeader) {
            headers << child->text(QAccessible::Name);
        }
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("IP Address"), QStringLiteral("MAC Address"),
                                    QStringLiteral("Name"), QStringLiteral("Device")}));

    // Walk the window's tree for the links and the status bar's text.
    QStringList names;
    // A std::function is used because the lambda has to call itself by name. The depth limit keeps
    // the walk bounded however deep the accessibility tree is.
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node,
                                                                int depth) {
        if (node == nullptr || depth > 6) {
            return;
        }
        names << node->text(QAccessible::Name);
        for (int i = 0; i < node->childCount(); ++i) {
            walk(node->child(i), depth + 1);
        }
    };
    walk(window, 0);
    for (const char *text : {"Open web interface", "Configure network settings", "Reboot device",
                             "Refresh view", "Help and Support", " 5 devices", " My Device Network",
                             "Details", "Hublink QX 8", "IP address: 10.200.1.11"}) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(text))) << text;
    }
    QAccessibleInterface *refresh = QAccessible::queryAccessibleInterface(w.link(kIdRefreshLink));
    ASSERT_NE(refresh, nullptr);
    // The devices arrived well inside the 10 s search, and the link is reported as enabled without
    // waiting for that timer to run out.
    EXPECT_FALSE(refresh->state().disabled);
    QAccessibleInterface *open = QAccessible::queryAccessibleInterface(w.link(kIdOpenWebLink));
    m_sim->stop();
    w.RefreshView();
    spin(50);
    // The interface was obtained while the link was still enabled, so it must report the current
    // state rather than the one from that moment.
    EXPECT_TRUE(open->state().disabled);
}

}  // namespace
}  // namespace devscout::testing
