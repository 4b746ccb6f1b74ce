// devscout as a user runs it: the real main window with the real task dialogs, libdd.so and
// devsim in a lab. The modal dialogs are driven as a user would drive them, the message boxes
// are recorded, and each test checks that it leaves no thread, window or process behind.
#include <dirent.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "controls/hyperlink.h"
#include "devscout/ui/templates.h"
#include "modal_script.h"

#include "devscout/ui/about_dlg.h"
#include "devscout/ui/network_settings_dlg.h"
#include "devscout/ui/password_dlg.h"
#include "devscout/ui/progress_dlg.h"
#include "devscout/ui/reboot_dlg.h"
#include "devscout/ui/reboot_prompt_dlg.h"
#include "main_window_support.h"
#include "pui/ipaddress.h"
#include "pui/module.h"
#include "pui/shell.h"

namespace devscout::testing {
namespace {

using dialog_test::BoxRecorder;
using dialog_test::ModalScript;
using pui::testing::spin;
using pui::testing::threadCount;
using pui::testing::waitFor;

// Pasted as it is into the device's JSON and typed into the password box, so it must need no JSON
// escaping and stay within Latin-1.
constexpr char kLabPassword[] = "lab-secret";

// Children of every thread of this process (lab processes still running or unreaped).
std::string childProcesses() {
    // The kernel lists a child under the thread that started it, so the main thread's list alone
    // could miss some. The result is compared as plain text; it is empty if there are no children
    // or the folder cannot be opened.
    std::string all;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        closedir(dir);
    }
    return all;
}

// The window as the program makes it. A test may choose from a popup menu in place of a
// mouse; without a chooser the real menu opens and takes real keys.
class ProgramWindow : public CDiscoveryDlg {
public:
    std::function<QAction *(QMenu &)> chooseFromMenu = [](QMenu &) { return nullptr; };

protected:
    QAction *trackPopupMenu(QMenu &menu, const QPoint &at) override {
        return chooseFromMenu ? chooseFromMenu(menu) : CDiscoveryDlg::trackPopupMenu(menu, at);
    }
};

// Presses keys in the next popup menu that opens (once).
class MenuKeys {
public:
    explicit MenuKeys(std::vector<int> keys) : m_keys(std::move(keys)) {
        m_timer.setInterval(10);
        // An open menu runs its own event loop, in which timers still fire; that is how the keys
        // reach it while the code that opened it is waiting. The polling begins on construction,
        // so the object has to exist before the menu opens.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu == nullptr || !menu->isVisible()) {
                return;
            }
            // Stopped before the keys go out, as a key can start another event loop in which the
            // timer would fire again and send the keys twice.
            m_timer.stop();
            ++menusSeen;
            for (int key : m_keys) {
                QTest::keyClick(menu, static_cast<Qt::Key>(key));
            }
        });
        m_timer.start();
    }
    int menusSeen = 0;

private:
    std::vector<int> m_keys;
    QTimer m_timer;
};

class EndToEnd : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        pui::testing::WidgetTest::SetUp();
        LAB_SKIP_UNLESS_AVAILABLE();
        registerProgramResources();
        // Noted before the lab starts, so a lab process still alive after TearDown has ended the
        // lab shows up as a difference.
        m_childrenBefore = childProcesses();
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
    }
    void TearDown() override {
        if (m_window) {
            m_window->endDialog(pui::kIdCancel);
        }
        // The window goes first, while the namespace and the devices it talks to still exist. The
        // lab goes last, as the simulator was started from it.
        m_window.reset();
        m_in.reset();
        m_sim.reset();
        m_lab.reset();
        // m_threadsBefore is still 0 if open did not run, and then there is no figure to compare
        // with.
        if (!IsSkipped() && m_threadsBefore > 0) {
            // No worker or query thread outlives its task (the library's and Qt's own threads
            // exist already with the window open).
            EXPECT_TRUE(waitFor([&] { return threadCount() <= m_threadsBefore; }, 5000))
                << threadCount() << " threads, " << m_threadsBefore << " before the test";
            EXPECT_EQ(childProcesses(), m_childrenBefore);
        }
        pui::testing::WidgetTest::TearDown();
    }

    ProgramWindow &open(const std::vector<std::string> &devices, std::size_t expected) {
        return openWith(devicesJson(devices), expected);
    }
    // The same with a whole device file's text.
    ProgramWindow &openWith(const std::string &deviceFile, std::size_t expected) {
        m_sim.emplace(m_lab->startDevsim({}, deviceFile));
        m_in = std::make_unique<lab::InNamespace>(m_lab->client());
        m_window = std::make_unique<ProgramWindow>();
        m_window->create();
        EXPECT_TRUE(waitFor(
            [&] { return m_window->deviceModel()->deviceCount() == static_cast<int>(expected); }));
        m_threadsBefore = threadCount();
        return *m_window;
    }
    int rowOf(const std::string &mac) const { return deviceRow(*m_window, mac); }
    void select(const std::string &mac) {
        const int row = rowOf(mac);
        ASSERT_GE(row, 0) << mac;
        m_window->deviceList()->selectRow(row);
    }
    std::string selectedMac() const {
        const DdDeviceRecord *r = m_window->selectedDevice();
        return r != nullptr ? macText(r->macAddress).toStdString() : std::string();
    }
    std::string selectedAddress() const {
        const DdDeviceRecord *r = m_window->selectedDevice();
        return r != nullptr ? dottedAddress(r->ipAddress).toStdString() : std::string();
    }
    // The commands devsim received (queries and searches left out).
    std::vector<nlohmann::json> commandLog() const {
        std::vector<nlohmann::json> out;
        for (const std::string &line : m_sim->logLines()) {
            nlohmann::json j = nlohmann::json::parse(line);
            const int type = j.value("type", 0);
            if (type == 3 || type == 5 || type == 7 || type == 9) {
                out.push_back(j);
            }
        }
        return out;
    }
    void clickLink(int id) {
        controls::CHyperLink *l = m_window->link(id);
        ASSERT_NE(l, nullptr);
        ASSERT_TRUE(l->isEnabled());
        QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(4, l->height() / 2));
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_sim;
    std::unique_ptr<lab::InNamespace> m_in;
    std::unique_ptr<ProgramWindow> m_window;
    int m_threadsBefore = 0;
    std::string m_childrenBefore;
};

std::string downtime(int ms) {
    return "\"rebootDowntimeMs\": " + std::to_string(ms);
}

TEST_F(EndToEnd, AStaticAddressIsSavedTheDeviceRebootsAndIsListedAgainThereAndSelected) {
    // The second device starts on DHCP, so the dialog opens with that button checked and the test
    // has to switch it to manual.
    ProgramWindow &w =
        open({deviceJson("00:80:a3:00:00:01", "10.200.1.11", downtime(800)),
              deviceJson("00:80:a3:00:00:02", "10.200.1.12", "\"dhcp\": 1, " + downtime(800)),
              deviceJson("00:80:a3:00:00:03", "10.200.1.13")},
             3);
    select("00:80:A3:00:00:02");
    BoxRecorder boxes;
    std::string status;
    bool progressShown = false;
    bool dhcpChosenAtFirst = false;
    ModalScript script;
    script
        .then<CNetworkSettingsDlg>([&](CNetworkSettingsDlg *d) {
            auto *manual = d->controlAs<QRadioButton>(kIdcManual);
            dhcpChosenAtFirst = d->controlAs<QRadioButton>(kIdcDhcp)->isChecked();
            // Clicked near the left edge because a radio button reacts on its indicator and text,
            // which the middle of a wide one can miss.
            QTest::mouseClick(manual, Qt::LeftButton, {}, QPoint(4, manual->height() / 2));
            auto *ip = d->controlAs<pui::IpAddressEdit>(kIdcIpAddress);
            ASSERT_TRUE(ip->isEnabled());
            // One byte per part, the highest first: 0x0A is 10, 0xC8 is 200, 0x01 is 1 and 0x77 is
            // 119. The devices start at 11, 12 and 13, so the new address is free.
            ip->setAddress(0x0AC80177);  // 10.200.1.119
            d->controlAs<QAbstractButton>(pui::kIdOk)->click();
        })
        .then<CRebootPromptDlg>(
            [](CRebootPromptDlg *d) { d->controlAs<QAbstractButton>(pui::kIdOk)->click(); })
        .then<CProgressDlg>([&](CProgressDlg *d) {
            // This step looks at the window and leaves it open; it has to close by itself once the
            // work is done.
            progressShown = true;
            status = d->controlAs<QLabel>(kIdcStatus)->text().toStdString();
        });
    clickLink(kIdConfigureLink);
    // The script is done as soon as its last step has run, perhaps with the progress window still
    // open, so the wait asks for both.
    ASSERT_TRUE(waitFor(
        [&] { return script.done() && QApplication::activeModalWidget() == nullptr; }, 10000));
    EXPECT_TRUE(dhcpChosenAtFirst);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(status, "Status: Updating Settings");
    // The refresh after the wait lists all three again, the changed one at its new address and
    // selected.
    ASSERT_TRUE(waitFor([&] {
        return w.deviceModel()->deviceCount() == 3 && selectedMac() == "00:80:A3:00:00:02";
    }));
    EXPECT_EQ(selectedAddress(), "10.200.1.119");
    EXPECT_EQ(w.statusPaneText(0).toStdString(), " 3 devices");
    EXPECT_TRUE(boxes.boxes.empty());
    const auto sent = commandLog();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["type"], 3);
    EXPECT_EQ(sent[0]["ip"], "10.200.1.119");
    EXPECT_EQ(sent[0]["passwordOk"], true);
    EXPECT_EQ(sent[1]["type"], 5);
}

TEST_F(EndToEnd, ADeviceWithItsOwnPasswordRebootsWithTheTypedOne) {
    ProgramWindow &w =
        open({deviceJson("00:80:a3:00:00:01", "10.200.1.11"),
              deviceJson("00:80:a3:00:00:02", "10.200.1.12",
                         std::string("\"password\": \"") + kLabPassword + "\", " + downtime(800))},
             2);
    select("00:80:A3:00:00:02");
    BoxRecorder boxes;
    std::string status;
    bool masked = false;
    // The default password goes out after the reboot dialog; the device refuses it, and that
    // brings up the password dialog. There the Return key must accept the entry as a click on OK
    // would.
    ModalScript script;
    script
        .then<CRebootDlg>([](CRebootDlg *d) { d->controlAs<QAbstractButton>(kIdcReboot)->click(); })
        .then<CPasswordDlg>([&](CPasswordDlg *d) {
            auto *edit = d->controlAs<QLineEdit>(kIdcPassword);
            masked = edit->echoMode() == QLineEdit::Password;
            QTest::keyClicks(edit, QString::fromLatin1(kLabPassword));
            QTest::keyClick(edit, Qt::Key_Return);
        })
        .then<CProgressDlg>([&](CProgressDlg *d) {
            status = d->controlAs<QLabel>(kIdcStatus)->text().toStdString();
        });
    clickLink(kIdRebootLink);
    ASSERT_TRUE(waitFor(
        [&] { return script.done() && QApplication::activeModalWidget() == nullptr; }, 10000));
    EXPECT_TRUE(masked);
    EXPECT_EQ(status, "Status: Rebooting the device");
    ASSERT_TRUE(waitFor([&] {
        return w.deviceModel()->deviceCount() == 2 && selectedMac() == "00:80:A3:00:00:02";
    }));
    EXPECT_TRUE(boxes.boxes.empty());
    // The default password first (refused), then the typed one (accepted).
    const auto sent = commandLog();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["type"], 5);
    EXPECT_EQ(sent[0]["passwordOk"], false);
    EXPECT_EQ(sent[1]["type"], 5);
    EXPECT_EQ(sent[1]["passwordOk"], true);
}

// The demo's "Shipping scale" answers every request 1.5 s late, so each reply arrives after
// several later queries went out. Rebooted with its own password, it comes back, and the
// progress window ends at its first answer, with no error message.
TEST_F(EndToEnd, TheDemosLateDeviceRebootsAndTheProgressWindowEndsAtItsFirstAnswer) {
    std::ifstream file(DEVSCOUT_DEMO_DEVICES);
    std::stringstream text;
    text << file.rdbuf();
    const nlohmann::json demo = nlohmann::json::parse(text.str());
    nlohmann::json scale;
    for (const auto &d : demo) {
        if (d.value("name", "") == "Shipping scale") {
            scale = d;
        }
    }
    ASSERT_TRUE(scale.is_object()) << "the demo has no Shipping scale";
    const int lateMs = scale.value("delayMs", 0);
    ASSERT_GE(lateMs, 1000) << "the demo's late device is no longer late";
    const std::string scaleMac = scale.value("mac", "");
    const std::string scalePassword = scale.value("password", "");

    ProgramWindow &w = openWith(text.str(), demo.size());
    select(QString::fromStdString(scaleMac).toUpper().toStdString());
    BoxRecorder boxes;
    ModalScript script;
    script
        .then<CRebootDlg>([](CRebootDlg *d) { d->controlAs<QAbstractButton>(kIdcReboot)->click(); })
        .then<CPasswordDlg>([&](CPasswordDlg *d) {
            auto *edit = d->controlAs<QLineEdit>(kIdcPassword);
            QTest::keyClicks(edit, QString::fromStdString(scalePassword));
            QTest::keyClick(edit, Qt::Key_Return);
        })
        .then<CProgressDlg>([](CProgressDlg *) {});
    clickLink(kIdRebootLink);
    ASSERT_TRUE(waitFor(
        [&] { return script.done() && QApplication::activeModalWidget() == nullptr; }, 40000));
    EXPECT_EQ(CProgressDlg::lastOutcome(), DeviceWait::Outcome::Answered);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();

    // From the simulator's log, on its own clock: the accepted reboot, the first query it
    // answered after that (its reply left lateMs later), and the search that the window's end
    // started (so at most as late as that end).
    long long rebootMs = -1, answeredMs = -1, searchMs = -1;
    int queriesWhileDown = 0;
    const auto readLog = [&] {
        rebootMs = answeredMs = searchMs = -1;
        queriesWhileDown = 0;
        for (const std::string &line : m_sim->logLines()) {
            const nlohmann::json j = nlohmann::json::parse(line);
            const int type = j.value("type", 0);
            const std::string mac = j.value("mac", "");
            const long long ms = j.value("ms", -1LL);
            if (type == 5 && j.value("passwordOk", false)) {
                rebootMs = ms;
            } else if (rebootMs >= 0 && answeredMs < 0 && type == 1 && mac == scaleMac) {
                if (j.value("answered", 0) > 0) {
                    answeredMs = ms;
                } else {
                    ++queriesWhileDown;
                }
            } else if (answeredMs >= 0 && searchMs < 0 && type == 1 && mac == "ff:ff:ff:ff:ff:ff") {
                searchMs = ms;
            }
        }
        return searchMs >= 0;
    };
    waitFor(readLog, 5000);  // the search starts from the window's event loop
    ASSERT_GE(rebootMs, 0);
    ASSERT_GE(answeredMs, 0) << "no query was answered after the reboot";
    ASSERT_GE(searchMs, 0) << "no search after the progress window";
    EXPECT_GE(queriesWhileDown, 1) << "the device was down for a while";
    const long long firstReplyMs = answeredMs + lateMs;
    std::printf("progress window ended within %lld ms of the device's first answer\n",
                searchMs - firstReplyMs);
    EXPECT_GE(searchMs, firstReplyMs - 50) << "it ended before the device answered";
    EXPECT_LT(searchMs - firstReplyMs, 2000);
    // And the search lists it again (its reply to the search comes lateMs late as well).
    EXPECT_TRUE(waitFor(
        [&] { return w.deviceModel()->deviceCount() == static_cast<int>(demo.size()); }, 10000));
}

TEST_F(EndToEnd, TheWindowMenusAboutEntryOpensTheAboutBox) {
    ProgramWindow &w = open({deviceJson("00:80:a3:00:00:01", "10.200.1.11")}, 1);
    // Picks the entry by the command id stored in its data, not by its caption, and in place of
    // opening a real menu. If the entry is missing nothing is chosen, and the wait for the script
    // below fails.
    w.chooseFromMenu = [](QMenu &menu) -> QAction * {
        for (QAction *a : menu.actions()) {
            if (a->data().toUInt() == kIdmAboutBox) {
                return a;
            }
        }
        return nullptr;
    };
    std::string caption;
    std::string version;
    ModalScript script;
    script.then<CAboutDlg>([&](CAboutDlg *d) {
        caption = d->windowTitle().toStdString();
        version = d->controlAs<QLabel>(kIdcVersion)->text().toStdString();
        QTest::keyClick(d, Qt::Key_Escape);
    });
    // A right click on the status bar opens the window menu.
    QStatusBar *bar = w.statusBar();
    // Built by hand because QTest's clicks on a widget send mouse events only. The local and the
    // global position must name the same point.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 5),
                            bar->mapToGlobal(QPoint(10, 5)));
    QApplication::sendEvent(bar, &event);
    ASSERT_TRUE(
        waitFor([&] { return script.done() && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(caption, "About Corvane Device Discovery");
    EXPECT_EQ(version, "Version " DEVSCOUT_VERSION);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(EndToEnd, TheWindowMenuOpensFromTheKeyboardAndAboutOpensOnce) {
    ProgramWindow &w = open({deviceJson("00:80:a3:00:00:01", "10.200.1.11")}, 1);
    w.chooseFromMenu = nullptr;  // the real QMenu
    struct Case {
        const char *what;
        QWidget *focus;
        int key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Alt+Space in the list", w.deviceList(), Qt::Key_Space, Qt::AltModifier},
        {"Shift+F10 on the status bar", w.statusBar(), Qt::Key_F10, Qt::ShiftModifier},
        {"the Menu key on the status bar", w.statusBar(), Qt::Key_Menu, Qt::NoModifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Repeated in each pass, since the About box of the pass before took the activation, and a
        // widget has the keyboard focus only in the active window.
        w.activateWindow();
        ASSERT_TRUE(pui::testing::waitForActive(&w));
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.focus->hasFocus())
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "none");
        int abouts = 0;
        ModalScript script;
        script.then<CAboutDlg>([&abouts](CAboutDlg *d) {
            ++abouts;
            QTest::keyClick(d, Qt::Key_Escape);
        });
        MenuKeys keys({Qt::Key_A});  // the mnemonic of "&About..."
        // Sent from the event loop, so that the menu's own loop cannot keep the test from reaching
        // the wait below. That wait lies inside this pass, so c is still valid when the key is
        // sent.
        QTimer::singleShot(
            0, &w, [&c] { QTest::keyClick(c.focus, static_cast<Qt::Key>(c.key), c.modifiers); });
        ASSERT_TRUE(waitFor([&] {
            return script.done() && QApplication::activeModalWidget() == nullptr &&
                   QApplication::activePopupWidget() == nullptr;
        }));
        spin(300);  // a second About box would open now
        // The timer stops at the first menu, so this is 0 or 1 and tells whether the key opened a
        // menu.
        EXPECT_EQ(keys.menusSeen, 1);
        EXPECT_EQ(abouts, 1);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(w.isVisible());
    }
}

// In a task dialog too, Shift+F10 opens the menu that the Menu key opens: the focused address
// field's edit menu in the network settings. Cancelled, the dialog sends nothing.
TEST_F(EndToEnd, ShiftF10InATaskDialogOpensTheFocusedFieldsMenuAsTheMenuKeyDoes) {
    open({deviceJson("00:80:a3:00:00:01", "10.200.1.11")}, 1);
    select("00:80:A3:00:00:01");
    std::vector<std::string> menus;  // what each request opened
    ModalScript script;
    script.then<CNetworkSettingsDlg>([&](CNetworkSettingsDlg *d) {
        ASSERT_TRUE(pui::testing::waitForActive(d));
        auto *ip = d->controlAs<pui::IpAddressEdit>(kIdcIpAddress);
        ASSERT_TRUE(ip->isEnabled()) << "a device with a static address";
        const QList<QLineEdit *> fields = ip->findChildren<QLineEdit *>();
        ASSERT_FALSE(fields.isEmpty());
        QLineEdit *field = fields.front();
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(field->hasFocus());
        auto opened = [&] {
            QWidget *popup = QApplication::activePopupWidget();
            const auto *menu = qobject_cast<QMenu *>(popup);
            std::string what = "nothing";
            if (menu != nullptr) {
                what = "menu of " + std::to_string(menu->actions().size()) + " items";
            }
            if (popup != nullptr) {
                popup->close();
            }
            return what;
        };
        // The Menu key: the windowing system's keyboard request to the focused control.
        const QPoint pos = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, field->mapToGlobal(pos));
        QApplication::sendEvent(field, &request);
        menus.push_back(opened());
        QTest::keyClick(field, Qt::Key_F10, Qt::ShiftModifier);
        menus.push_back(opened());
        QTest::keyClick(field, Qt::Key_F10, Qt::ShiftModifier);
        menus.push_back(opened());
        d->controlAs<QAbstractButton>(pui::kIdCancel)->click();
    });
    clickLink(kIdConfigureLink);
    ASSERT_TRUE(waitFor(
        [&] { return script.done() && QApplication::activeModalWidget() == nullptr; }, 10000));
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_NE(menus[0], "nothing") << "the Menu key opens the field's edit menu";
    EXPECT_EQ(menus[1], menus[0]);
    EXPECT_EQ(menus[2], menus[0]) << "again, once the menu had closed";
    EXPECT_TRUE(commandLog().empty());
}

// A task started from the keyboard, whose search afterwards finds nothing (the device stays
// away): the focus is in the list again, not on the next link still on ("Help and Support"),
// and the next Enter opens nothing.
TEST_F(EndToEnd, AfterATaskWhoseSearchFindsNothingTheFocusIsInTheListAndEnterOpensNothing) {
    const std::string device = deviceJson("00:80:a3:00:00:01", "10.200.1.11");
    ProgramWindow &w = open({device}, 1);
    w.chooseFromMenu = nullptr;  // the real QMenu
    w.setSearchTimeout(300);     // the search after the task gives up soon
    std::vector<std::string> opened;
    const pui::ShellOpenHook previous = pui::setShellOpenHook([&opened](const QUrl &url) {
        opened.push_back(url.toString().toStdString());
        return true;
    });
    BoxRecorder boxes;
    struct Case {
        const char *what;
        QWidget *start;  // where the user starts the task
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<int> menuKeys;
    } cases[] = {
        {"Enter on the Reboot device link",
         w.link(kIdRebootLink),
         Qt::Key_Return,
         Qt::NoModifier,
         {}},
        {"Shift+F10 in the list, then Reboot device",
         w.deviceList(),
         Qt::Key_F10,
         Qt::ShiftModifier,
         {Qt::Key_R}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!m_sim) {
            m_sim.emplace(m_lab->startDevsim({}, devicesJson({device})));
            w.RefreshView();
            ASSERT_TRUE(waitFor([&] { return w.deviceModel()->deviceCount() == 1; }));
        }
        w.activateWindow();
        ASSERT_TRUE(pui::testing::waitForActive(&w));
        c.start->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.start->hasFocus());
        ModalScript script;
        script.then<CRebootDlg>([](CRebootDlg *d) { QTest::keyClick(d, Qt::Key_Return); })
            .then<CProgressDlg>([this](CProgressDlg *d) {
                m_sim.reset();  // the device does not come back
                QTest::keyClick(d, Qt::Key_Escape);
            });
        std::optional<MenuKeys> keys;
        if (!c.menuKeys.empty()) {
            keys.emplace(c.menuKeys);
        }
        QTimer::singleShot(0, &w, [&c] { QTest::keyClick(c.start, c.key, c.modifiers); });
        ASSERT_TRUE(waitFor(
            [&] { return script.done() && QApplication::activeModalWidget() == nullptr; }, 10000));
        ASSERT_TRUE(waitFor([&] {
            return w.deviceModel()->placeholder() == DeviceListModel::Placeholder::NothingFound;
        }));
        // The desktop gives the window the keyboard back once its dialogs have gone.
        w.activateWindow();
        ASSERT_TRUE(pui::testing::waitForActive(&w));
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus, w.deviceList()) << focus->accessibleName().toStdString();
        QTest::keyClick(focus, Qt::Key_Return);
        spin(50);
        EXPECT_TRUE(opened.empty()) << opened.front();
        opened.clear();
    }
    EXPECT_TRUE(boxes.boxes.empty());
    pui::setShellOpenHook(previous);
}

}  // namespace
}  // namespace devscout::testing
