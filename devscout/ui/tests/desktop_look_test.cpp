// The main window on the desktops people have: a dark palette, the keyboard alone, a small or
// scaled screen. What is checked is what is drawn (grabs of the real widgets) and what the user
// can reach, on the offscreen platform against devsim in a lab.
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "controls/dibstatic.h"
#include "controls/hyperlink.h"
#include "controls/tiplabel.h"
#include "devscout/resources/art.h"
#include "devscout/ui/about_dlg.h"
#include "devscout/ui/network_settings_dlg.h"
#include "devscout/ui/password_dlg.h"
#include "devscout/ui/progress_dlg.h"
#include "devscout/ui/reboot_dlg.h"
#include "devscout/ui/templates.h"
#include "main_window_support.h"
#include "pui/registry.h"

namespace devscout::testing {
namespace {

using pui::testing::spin;
using pui::testing::waitFor;

double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of drawn text: its background is the picture's commonest colour, its colour the
// pixel that stands out most from it (the core of a stem, not an antialiased edge).
struct Drawn {
    QRgb background = 0;
    QRgb ink = 0;
    double ratio = 1.0;
};
Drawn measure(const QImage &picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y) | 0xFF000000u];
        }
    }
    Drawn d;
    int most = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            d.background = it.key();
        }
    }
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const double r = contrast(it.key(), d.background);
        if (r > d.ratio) {
            d.ratio = r;
            d.ink = it.key();
        }
    }
    return d;
}

std::string rgb(QRgb c) {
    return "rgb(" + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," +
           std::to_string(qBlue(c)) + ")";
}

// A dark desktop palette: light text on dark grey, as dark themes give it.
QPalette darkPalette(const QColor &link) {
    QPalette p;
    const QColor window(53, 53, 53), base(61, 61, 61), text(230, 230, 230);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
        p.setColor(group, QPalette::HighlightedText, Qt::black);
        p.setColor(group, QPalette::Link, link);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    return p;
}

// What a window shows where one of its widgets is (the widget over what lies behind it).
QImage drawnAt(QWidget &window, QWidget *widget) {
    return window.grab(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size())).toImage();
}

// Tab goes round every control of window that takes the focus, from start; each looks different
// with the focus than without it.
void expectEveryFocusShown(QWidget &window, QWidget *start) {
    std::vector<QWidget *> focusable;
    for (QWidget *c : window.findChildren<QWidget *>()) {
        if ((c->focusPolicy() & Qt::TabFocus) && c->isVisible() && c->isEnabled() &&
            c->focusProxy() == nullptr) {
            focusable.push_back(c);
        }
    }
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget *> reached;
    for (int i = 0; i < 30; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (!reached.empty() && focus == reached.front()) {
            break;
        }
        reached.push_back(focus);
        spin(20);
        const QImage withFocus = drawnAt(window, focus);
        QTest::keyClick(focus, Qt::Key_Tab);
        spin(20);
        ASSERT_NE(QApplication::focusWidget(), focus) << "Tab moves on";
        const QImage without = drawnAt(window, focus);
        EXPECT_NE(withFocus, without)
            << focus->metaObject()->className() << " " << pui::controlId(focus) << " \""
            << focus->accessibleName().toStdString() << "\" looks the same with the focus";
    }
    std::sort(focusable.begin(), focusable.end());
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, focusable) << "Tab reaches every control that takes the focus";
}

class DesktopLookTest : public MainWindowTest {
protected:
    void SetUp() override {
        m_palette = QApplication::palette();
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        QApplication::setPalette(m_palette);
    }
    QPalette m_palette;
};

struct NamedPalette {
    const char *name;
    QPalette palette;
};
std::vector<NamedPalette> palettes(const QPalette &light) {
    return {{"light", light},
            {"dark, light blue links", darkPalette(QColor(110, 170, 255))},
            {"dark, no link colour of its own", darkPalette(QColor(0, 0, 255))}};
}

// The task pane keeps its own colours (its picture, the scheme's panel), on any palette and in
// both colour schemes; the desktop switching palettes while the window is open changes nothing
// there that would be unreadable.
TEST_F(DesktopLookTest, TaskLinksAndDetailsReadOnLightAndDarkPalettes) {
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.50")});
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(1));
    w.show();
    for (const bool schemeA : {false, true}) {
        if (schemeA) {
            auto key =
                pui::registry::Key::create(pui::registry::Root::CurrentUser, kThemeManagerKey);
            ASSERT_TRUE(key && key->writeString(kColorNameValue, "NormalColor"));
        }
        for (const NamedPalette &p : palettes(m_palette)) {
            SCOPED_TRACE(std::string(p.name) + (schemeA ? ", scheme A" : ", scheme B"));
            QApplication::setPalette(p.palette);
            ASSERT_TRUE(waitFor([&] {
                return w.taskPaneBitmapId() ==
                       (schemeA ? kBitmapTaskPaneBlue : kBitmapTaskPaneSilver);
            }));
            spin(50);
            for (int id : {kIdTasksHeading, kIdDetailsHeading, kIdOtherTasksHeading, kIdOpenWebLink,
                           kIdConfigureLink, kIdRebootLink, kIdRefreshLink, kIdHelpLink,
                           kIdDeviceTitle, kIdStatusText, kIdIpText, kIdMaskText, kIdGatewayText,
                           kIdPortsText, kIdFirmwareText}) {
                QWidget *c = w.control(id);
                ASSERT_TRUE(c->isEnabled()) << id;
                const Drawn d = measure(drawnAt(w, c));
                EXPECT_GE(d.ratio, 4.5)
                    << "control " << id << ": " << rgb(d.ink) << " on " << rgb(d.background);
            }
        }
    }
}

// The firewall line lies over the list, whose background follows the palette: its link and
// hover colours follow too, as far as they must to stay readable.
TEST_F(DesktopLookTest, TheFirewallLineReadsOnLightAndDarkPalettes) {
    startDevices({});
    for (const bool atStart : {false, true}) {
        for (const NamedPalette &p : palettes(m_palette)) {
            SCOPED_TRACE(std::string(p.name) + (atStart ? ", from the start" : ", switched to"));
            QApplication::setPalette(atStart ? p.palette : m_palette);
            RecordingDlg &w = openWindow(300);
            w.show();
            ASSERT_TRUE(pui::testing::waitForActive(&w));
            controls::CHyperLink *hint = w.firewallHint();
            ASSERT_TRUE(waitFor([&] { return hint->isVisible(); }, 3000));
            if (!atStart) {
                QApplication::setPalette(p.palette);
                spin(50);
            }
            const QColor base = w.deviceList()->palette().color(QPalette::Base);
            const Drawn plain = measure(drawnAt(w, hint));
            EXPECT_EQ(QColor(plain.background), base) << "drawn on the list's own background";
            EXPECT_GE(plain.ratio, 4.5) << rgb(plain.ink) << " on " << rgb(plain.background);
            if (p.palette.color(QPalette::Base) == m_palette.color(QPalette::Base)) {
                EXPECT_EQ(QColor(plain.ink), QColor(0, 0, 255)) << "the browser's link colour";
            }
            pui::testing::movePointer(hint);
            ASSERT_TRUE(waitFor([&] { return hint->isHovered(); }, 1000));
            const Drawn hovered = measure(drawnAt(w, hint));
            EXPECT_GE(hovered.ratio, 4.5) << rgb(hovered.ink) << " on " << rgb(hovered.background);
            pui::testing::movePointer(w.deviceList(), QPoint(5, w.deviceList()->height() - 5));
            closeWindow();
        }
    }
}

// The About box's web address keeps the browser's colours where they read (a light palette);
// on a dark palette's face they follow the palette as far as they must.
TEST(AboutBoxLook, TheWebAddressReadsOnLightAndDarkPalettes) {
    registerProgramResources();
    const QPalette light = QApplication::palette();
    for (const NamedPalette &p : palettes(light)) {
        SCOPED_TRACE(p.name);
        QApplication::setPalette(p.palette);
        CAboutDlg about(nullptr);
        about.create();
        ASSERT_TRUE(pui::testing::waitForActive(&about));
        auto *link = about.controlAs<controls::CHyperLink>(kIdcWebLink);
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(link->isEnabled() && link->isVisible()) << "the build names a web address";
        const Drawn plain = measure(drawnAt(about, link));
        EXPECT_GE(plain.ratio, 4.5) << rgb(plain.ink) << " on " << rgb(plain.background);
        if (!controls::isDarkBackground(link->backgroundColour())) {
            EXPECT_EQ(link->linkColour(), QColor(0, 0, 255)) << "the browser's colour";
            EXPECT_EQ(link->hoverColour(), QColor(255, 0, 0));
        } else {
            pui::testing::movePointer(link);
            ASSERT_TRUE(waitFor([&] { return link->isHovered(); }, 1000));
            const Drawn hovered = measure(drawnAt(about, link));
            EXPECT_GE(hovered.ratio, 4.5) << rgb(hovered.ink) << " on " << rgb(hovered.background);
            pui::testing::movePointer(&about, QPoint(2, 2));
        }
        about.reject();
    }
    QApplication::setPalette(light);
}

// The main window, with devices and with the firewall line, and the task dialogs: every control
// that takes the focus shows it.
TEST_F(DesktopLookTest, EveryControlThatTakesTheFocusShowsIt) {
    for (const bool devices : {true, false}) {
        SCOPED_TRACE(devices ? "devices listed" : "nothing found, the firewall line shown");
        if (devices) {
            startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.50")});
        } else {
            startDevices({});
        }
        RecordingDlg &w = openWindow(300);
        w.show();
        ASSERT_TRUE(pui::testing::waitForActive(&w));
        if (devices) {
            ASSERT_TRUE(waitForDevices(1));
        } else {
            ASSERT_TRUE(waitFor([&] { return w.firewallHint()->isVisible(); }, 3000));
        }
        spin(50);
        expectEveryFocusShown(w, w.deviceList());
        closeWindow();
        m_sim.reset();
    }
    // The task dialogs, shown without starting anything (no command is sent before OK).
    DdDeviceRecord record{};
    record.size = DD_RECORD_SIZE;
    record.ipAddress = 0x1401a8c0;  // 192.168.1.20
    record.subnetMask = 0x00ffffff;
    std::strcpy(record.modelName, "Hublink QX 8");
    CNetworkSettingsDlg settings(nullptr);
    settings.setDevice(&record);
    CRebootDlg reboot(nullptr);
    reboot.setDevice(&record);
    CPasswordDlg password(nullptr);
    CAboutDlg about(nullptr);
    for (pui::Dialog *dialog :
         std::initializer_list<pui::Dialog *>{&settings, &reboot, &password, &about}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->create();
        ASSERT_TRUE(pui::testing::waitForActive(dialog));
        spin(50);
        // Styles show the focus cues of a window once its focus has moved by keyboard, as
        // desktops do: the round starts with a Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *start = QApplication::focusWidget();
        ASSERT_NE(start, nullptr);
        expectEveryFocusShown(*dialog, start);
        dialog->reject();
        spin(20);
    }
}

// Maximised, the task pane's picture reaches down to the status bar: what lies below the
// picture's own height continues its last row, with no band of the window's background.
TEST_F(DesktopLookTest, MaximisedThePictureFillsTheTaskPaneDownToTheStatusBar) {
    startDevices({});
    RecordingDlg &w = openWindow();
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(waitFor([&] { return w.isMaximized(); }, 2000));
    spin(50);
    const QImage art = w.taskPanePicture()->picture().image().convertToFormat(QImage::Format_RGB32);
    const int barTop = w.statusBar()->y();
    ASSERT_GT(barTop, art.height() + 10) << "the screen is higher than the window's default";
    const QImage shown =
        w.grab(QRect(0, 0, art.width(), barTop)).toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = w.palette().color(QPalette::Window).rgb();
    for (int y : {art.height(), (art.height() + barTop) / 2, barTop - 1}) {
        for (int x = 0; x < art.width(); x += 7) {
            ASSERT_EQ(shown.pixel(x, y), art.pixel(x, art.height() - 1)) << "at " << x << "," << y;
            ASSERT_NE(shown.pixel(x, y), background) << "at " << x << "," << y;
        }
    }
}

// The progress window has a frame and no caption, so no title bar on any desktop: no
// decoration from the platform (offscreen frames every decorated window with margins, Wayland
// decorates every window that is not frameless), and a frame of its own.
TEST(ProgressWindowLook, AFrameOfItsOwnAndNoTitleBar) {
    registerProgramResources();
    CProgressDlg dialog(nullptr);  // no device: nothing is waited for, nothing sent
    dialog.setStatusText(QStringLiteral("Status: Rebooting"));
    dialog.create();
    ASSERT_TRUE(pui::testing::waitForActive(&dialog));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowTitleHint);
    EXPECT_TRUE(dialog.windowHandle()->frameMargins().isNull())
        << "the platform decorates it: " << dialog.windowHandle()->frameMargins().top();
    const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb face = dialog.palette().color(QPalette::Window).rgb();
    for (const QPoint edge : {QPoint(0, shown.height() / 2), QPoint(shown.width() - 1, 3),
                              QPoint(shown.width() / 3, 0), QPoint(4, shown.height() - 1)}) {
        EXPECT_NE(shown.pixel(edge), face) << "a frame at " << edge.x() << "," << edge.y();
    }
    dialog.reject();
}

// At twice the scale on a 1280 x 800 screen (640 x 400 in the window's units, less than the
// window's default size): the window opens within the screen's available area, frame and all,
// with the status bar on screen; the list scrolls its columns; the task pane scrolls, to each
// control Tab reaches and with the wheel down to its last line. Runs in a process of its own
// (SmallScaledScreen below), since the screen and the scale are fixed when the application starts.
TEST_F(DesktopLookTest, DISABLED_OnASmallScaledScreen) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->availableGeometry().size(), QSize(640, 400))
        << "started by SmallScaledScreen";
    ASSERT_EQ(screen->devicePixelRatio(), 2.0);
    startDevices({deviceJson("00:80:a3:00:00:01", "10.200.1.50")});
    RecordingDlg &w = openWindow();
    w.show();
    ASSERT_TRUE(pui::testing::waitForActive(&w));
    ASSERT_TRUE(waitForDevices(1));
    spin(50);
    const QRect room = screen->availableGeometry();
    EXPECT_TRUE(room.contains(w.frameGeometry()))
        << w.frameGeometry().width() << "x" << w.frameGeometry().height() << "+"
        << w.frameGeometry().x() << "+" << w.frameGeometry().y();
    const QRect bar(w.statusBar()->mapToGlobal(QPoint(0, 0)), w.statusBar()->size());
    EXPECT_TRUE(room.contains(bar)) << "the status bar is on the screen";
    EXPECT_GT(w.deviceList()->horizontalScrollBar()->maximum(), 0) << "the list scrolls";

    // Every control Tab reaches is shown whole above the status bar when it has the focus.
    const QRect above(0, 0, w.width(), w.statusBar()->y());
    w.deviceList()->setFocus(Qt::TabFocusReason);
    QWidget *first = QApplication::focusWidget();
    int reached = 0;
    do {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        spin(10);
        const QRect place(focus->mapTo(&w, QPoint(0, 0)), focus->size());
        if (focus != w.statusBar()) {
            EXPECT_TRUE(above.contains(place))
                << pui::controlId(focus) << " at " << place.y() << ".." << place.bottom();
        }
        QTest::keyClick(focus, Qt::Key_Tab);
        ++reached;
    } while (QApplication::focusWidget() != first && reached < 30);
    EXPECT_EQ(reached, 7) << "the list, five links and the status bar";

    // The wheel over the pane brings its last line (the firmware version) into view.
    QWidget *last = w.control(kIdFirmwareText);
    QWidget *picture = w.taskPanePicture();
    for (int i = 0; i < 20; ++i) {
        const QPoint at = picture->mapFrom(&w, QPoint(40, 40));
        QWheelEvent wheel(at, picture->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(picture, &wheel);
    }
    spin(10);
    const QRect lastPlace(last->mapTo(&w, QPoint(0, 0)), last->size());
    EXPECT_TRUE(above.contains(lastPlace)) << lastPlace.y() << ".." << lastPlace.bottom();
}

TEST(SmallScaledScreen, TheWindowFitsAndEverythingStaysReachable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("screen.json")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280,
                  "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CORVANE_TEST_PLATFORM"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + config.fileName());
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=DesktopLookTest.DISABLED_OnASmallScaledScreen")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAll().toStdString();
    if (output.find("[  SKIPPED ]") != std::string::npos) {
        GTEST_SKIP() << output;
    }
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace devscout::testing
