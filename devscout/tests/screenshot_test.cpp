// Draws the main window with five simulated devices (one unconfigured, one with a long name,
// one on DHCP; one selected) into build/<preset>/gallery/devscout_main_window.png, the
// picture the README shows, and checks what a user would see in it.
#include <QDir>
#include <QPixmap>
#include <QStatusBar>

#include "controls/dibstatic.h"
#include "main_window_support.h"
#include "resources.h"

namespace devscout::testing {
namespace {

const std::vector<std::string> kFiveDevices = {
    deviceJson("00:80:a3:12:00:01", "10.200.1.21",
               "\"name\": \"Line 3 press\", \"modelName\": \"Hublink QX 8\", \"dhcp\": 0"),
    deviceJson("00:80:a3:12:00:02", "10.200.1.22",
               "\"name\": \"Warehouse north gate barcode scanners\", \"modelName\": \"Hublink QX 2\", "
               "\"ports\": 2, \"dhcp\": 0"),
    deviceJson("00:80:a3:12:00:03", "10.200.1.23",
               "\"name\": \"Lab bench\", \"modelName\": \"Hublink QX 4\", \"ports\": 4, "
               "\"dhcp\": 1, \"firmware\": \"Version release_82123456_B 01/02/2004\""),
    deviceJson("00:80:a3:12:00:04", "",
               "\"name\": \"\", \"modelName\": \"Hublink QX 1\", \"ports\": 1"),
    deviceJson("00:80:a3:12:00:05", "10.200.1.25",
               "\"name\": \"Shipping scale\", \"modelName\": \"Hublink QX 1\", \"ports\": 1, "
               "\"dhcp\": 0"),
};

TEST_F(MainWindowTest, ScreenshotOfFiveDevices) {
    startDevices(kFiveDevices);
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
