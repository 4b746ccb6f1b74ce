// Draws the main window with the five simulated devices of the demo (one unconfigured, one
// with a long name, one on DHCP; one selected) into
// build/<preset>/gallery/devscout_main_window.png, the picture the README shows, and checks what a
// user would see in it.
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QStatusBar>

#include "controls/dibstatic.h"
#include "devscout/ui/templates.h"
#include "main_window_support.h"

namespace devscout::testing {
namespace {

std::string demoDevices() {
    QFile file(QStringLiteral(DEVSCOUT_DEMO_DEVICES));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST_F(MainWindowTest, ScreenshotOfFiveDevices) {
    const std::string devices = demoDevices();
    ASSERT_FALSE(devices.empty());
    m_sim.emplace(m_lab->startDevsim({}, devices));
    RecordingDlg &w = openWindow();
    ASSERT_TRUE(waitForDevices(5));
    w.deviceList()->selectRow(rowOf("00:80:A3:12:00:03"));
    pui::testing::spin(200);
    EXPECT_EQ(w.statusPaneText(0), QStringLiteral(" 5 devices"));
    EXPECT_EQ(addresses().front(), "0.0.0.0");  // the unconfigured device heads the list
    // The picture fills the pane from the top to the status bar.
    EXPECT_EQ(w.taskPanePicture()->geometry().topLeft(), QPoint(0, 0));
    EXPECT_GE(w.taskPanePicture()->height(), w.statusBar()->y());
    EXPECT_GE(w.taskPanePicture()->width() + 1, w.deviceList()->x());  // 141 units: 211.5 px

    const QString dir = QStringLiteral(DEVSCOUT_GALLERY_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/devscout_main_window.png");
    ASSERT_TRUE(w.grab().save(path));
    std::printf("main window drawn into %s\n", qPrintable(path));
}

}  // namespace
}  // namespace devscout::testing
