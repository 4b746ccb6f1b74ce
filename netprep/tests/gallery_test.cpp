// Draws every page of the wizard into <build>/gallery/netprep_wizard.png for a person to look
// at, and checks that each page's controls lie inside the page.
#include <arpa/inet.h>

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <cstdio>

#include "netprep/wizard/host_address.h"
#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"
#include "pui/ipaddress.h"
#include "pui/testing.h"

namespace {

// Walks the wizard from the first page to the last with the address source and the operation hooks
// replaced, so the run depends neither on this computer's interfaces nor on a real unit. At each
// stop a lambda measures the current page's controls and keeps a picture of the wizard. The
// pictures are then stacked into one image and saved, after the replaced source and hooks have
// been put back.
class WizardGallery : public pui::testing::WidgetTest {};

TEST_F(WizardGallery, DrawsEveryPage) {
    auto previousAddresses = netprep::setAddressSourceForTesting([] {
        return std::vector<std::uint32_t>{htonl(0xC0A80105u), htonl(0x0A000007u)};
    });
    auto previousHooks = netprep::setOperationHooksForTesting(
        {[](netprep::Sheet &sheet) {
             sheet.AppendLog("Starting Bootp Server...");
             sheet.AppendLog("Bootp Server started.");
             sheet.AppendLog("Please cycle the power on your Lanyx device.");
         },
         [](netprep::Sheet &) {}, [](netprep::Sheet &) {}});
    std::vector<QImage> shots;
    {
        netprep::CNetprepWizard wizard(netprep::IDS_CAPTION);
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        auto shoot = [&] {
            QCoreApplication::processEvents();
            auto *page = dynamic_cast<netprep::NetprepPage *>(wizard.currentPage());
            ASSERT_NE(page, nullptr);
            // Only direct children are checked: geometry() is relative to a widget's parent, so a
            // deeper child's rectangle could not be compared with the form's.
            for (QWidget *control :
                 page->form()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                EXPECT_TRUE(page->form()->rect().contains(control->geometry()))
                    << page->caption().toStdString() << ": control " << pui::controlId(control);
            }
            shots.push_back(wizard.grab().toImage());
        };
        shoot();
        wizard.next();
        wizard.macPage()->field(3)->setText("21");
        wizard.macPage()->field(4)->setText("CB");
        wizard.macPage()->field(5)->setText("90");
        shoot();
        wizard.next();
        wizard.ipPage()->unitAddress()->setAddress(192, 168, 1, 50);
        shoot();
        wizard.next();
        shoot();
        wizard.next();
        shoot();
    }
    netprep::setAddressSourceForTesting(std::move(previousAddresses));
    netprep::setOperationHooksForTesting(std::move(previousHooks));

    int width = 0;
    int height = 0;
    for (const QImage &shot : shots) {
        // The sheet is as wide as the widest shot, and each shot adds its height plus an 8-pixel
        // gap; the drawing loop must advance y by the same step.
        width = std::max(width, shot.width());
        height += shot.height() + 8;
    }
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(Qt::darkGray);
    QPainter painter(&sheet);
    int y = 0;
    for (const QImage &shot : shots) {
        painter.drawImage(0, y, shot);
        y += shot.height() + 8;
    }
    painter.end();
    QDir().mkpath(NETPREP_GALLERY_DIR);
    const QString path = QStringLiteral(NETPREP_GALLERY_DIR) + "/netprep_wizard.png";
    ASSERT_TRUE(sheet.save(path));
    std::printf("gallery: %s\n", qPrintable(path));
}

}  // namespace
