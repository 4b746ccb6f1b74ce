// Renders the controls as the main window's task pane uses them, in both colour schemes, idle
// and with the mouse over a link, the focus on another and a tool tip up, into
// <build>/gallery/controls_gallery.png for a person to look at. The pictures are the tests' own
// (test_pictures.h), in the sizes of the program's.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "controls/dibstatic.h"
#include "controls/hyperlink.h"
#include "controls/tiplabel.h"
#include "controls_test_support.h"
#include "pui/dialog.h"
#include "pui/fonts.h"
#include "pui/module.h"
#include "pui/testing.h"
#include "pui/tooltip.h"
#include "test_pictures.h"

#ifndef CONTROLS_GALLERY_DIR
// Without a definition from the build, the picture goes to a folder relative to the directory the
// test is started in.
#define CONTROLS_GALLERY_DIR "gallery"
#endif

namespace {

using pui::ControlKind;
namespace st = pui::style;
using namespace controls;
using namespace controls::testing;

// One colour set per scheme. `bitmap` is the resource id of the pane picture that the colours go
// with, so the two must be changed together. `tasksHeading` is for heading 1060 alone, and
// `warning` for the status line of a device that is not configured.
struct SchemeColours {
    int bitmap;
    QColor panelBack, linkHover, tasksHeading, heading, text, warning;
};

// The values are matched to the fields by position. In this scheme the first heading is white,
// while the other headings and the links share the blue 32, 92, 198.
const SchemeColours kBlue{
    kPaneBlue,           QColor(239, 243, 255), QColor(66, 142, 255), QColor(255, 255, 255),
    QColor(32, 92, 198), QColor(32, 32, 32),    QColor(248, 32, 24)};
const SchemeColours kSilver{kPaneSilver,           QColor(240, 241, 245), QColor(128, 128, 128),
                            QColor(255, 255, 255), QColor(32, 32, 32),    QColor(32, 32, 32),
                            QColor(248, 32, 24)};

// The task pane part of the main window's template (dialog units).
pui::DialogTemplate paneTemplate() {
    const pui::Styles text = st::Visible | st::Group;
    // Links differ from plain texts by the tab stop, which lets the keyboard reach them.
    const pui::Styles link = text | st::TabStop;
    pui::DialogTemplate t;
    t.caption = "Corvane Device Discovery";
    t.size = QSize(141, 295);
    t.styles = st::Popup;
    // The ids tie this table to `buildPane`, which looks the controls up by number. An id changed
    // here must be changed there and in the test as well.
    t.controls = {
        {1072, ControlKind::StaticBitmap, "", QRect(0, 0, 141, 299),
         st::Visible | st::RealSizeImage, 175},
        {1060, ControlKind::Static, "Device Tasks", QRect(17, 11, 109, 8), text},
        {1045, ControlKind::Static, "Open web interface", QRect(17, 29, 64, 8), link | st::Notify},
        {1046, ControlKind::Static, "Configure network settings", QRect(17, 41, 87, 8), link},
        {1048, ControlKind::Static, "Reboot device", QRect(17, 53, 47, 8), link},
        {1066, ControlKind::Static, "Other Tasks", QRect(17, 82, 110, 8), text},
        {1049, ControlKind::Static, "Refresh view", QRect(17, 100, 43, 8), link},
        {1004, ControlKind::Static, "Help and Support", QRect(17, 112, 56, 8), link},
        {1061, ControlKind::Static, "Details", QRect(17, 152, 110, 8), text},
        {1035, ControlKind::Static, "Static", QRect(17, 170, 110, 8), text},
        {1032, ControlKind::Static, "Status:", QRect(17, 179, 109, 8), text},
        {1050, ControlKind::Static, "IP address:", QRect(17, 199, 109, 8), text},
        {1051, ControlKind::Static, "Subnet mask:", QRect(17, 209, 109, 8), text},
        {1052, ControlKind::Static, "Default gateway:", QRect(17, 219, 109, 8), text},
        {1054, ControlKind::Static, "Serial ports:", QRect(17, 229, 109, 8), text},
        {1065, ControlKind::Static, "Firmware version: ", QRect(17, 239, 109, 8), text},
    };
    return t;
}

// The dialog is owned here. The maps hold plain pointers to its controls, keyed by control id, and
// are valid as long as the dialog lives.
struct Pane {
    std::unique_ptr<pui::Dialog> dialog;
    std::map<int, CHyperLink *> links;
    std::map<int, CTipLabel *> labels;
};

Pane buildPane(const pui::Module &art, const SchemeColours &scheme, bool configured) {
    Pane pane;
    pane.dialog = std::make_unique<pui::Dialog>(paneTemplate(), nullptr, &art);
    pui::Dialog &d = *pane.dialog;
    auto *picture = d.bind<CDibStatic>(1072);
    CDib dib;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a `Pane`.
    EXPECT_TRUE(dib.loadResource(art, scheme.bitmap));
    picture->setPicture(dib);

    const QFont bold = pui::createFont({"Tahoma", 13, 700});
    for (int id : {1060, 1066, 1061}) {
        auto *heading = d.controlAs<QLabel>(id);
        heading->setFont(bold);
        QPalette p = heading->palette();
        // Heading 1060 takes its own colour: in the blue scheme it is white, where 1066 and 1061
        // are blue.
        p.setColor(QPalette::WindowText, id == 1060 ? scheme.tasksHeading : scheme.heading);
        heading->setPalette(p);
    }
    // This map also decides which controls become links: each id in it is bound as a `CHyperLink`.
    const std::map<int, const char *> tips = {
        {1045, "Opens web interface of this device for configuration and management"},
        {1046, "Configures network settings to access this device"},
        {1048, "Reboots this device"},
        {1049, "Refreshes the list of devices on the network"},
        {1004, "Displays help topics, tutorials, troubleshooting and support information"}};
    for (const auto &[id, tip] : tips) {
        CHyperLink *link = d.bind<CHyperLink>(id);
        link->setNotifyParent(true);
        link->setLinkColour(scheme.heading);
        link->setHoverColour(scheme.linkHover);
        link->setBackgroundColour(scheme.panelBack);
        // The tool tip has to be on before its text is set, because a link ignores a text given
        // while it is off.
        link->setToolTipOn(true);
        link->setToolTipText(tip);
        pane.links[id] = link;
    }
    // The status text depends on `configured`; the other values are fixed samples, so the picture
    // needs no device.
    const std::map<int, QString> details = {
        {1035, "SDS-4 Serial Server"},
        {1032, configured ? "Configured (DHCP)" : "Not properly configured"},
        {1050, "IP address: 192.168.1.10"},
        {1051, "Subnet mask: 255.255.255.0"},
        {1052, "Default gateway: 192.168.1.254"},
        {1054, "Serial ports: 4"},
        {1065, "Firmware: 3.1.4 rev 12, buil ..."}};
    for (const auto &[id, text] : details) {
        CTipLabel *label = d.bind<CTipLabel>(id);
        label->setTextColour(id == 1032 && !configured ? scheme.warning : scheme.text);
        label->setBackgroundColour(scheme.panelBack);
        label->setToolTipOn(true);
        label->setLabelText(text);
        label->setToolTipText(text);
        pane.labels[id] = label;
    }
    pane.labels[1035]->setFont(bold);
    if (!configured) {
        pane.links[1045]->setEnabled(false);
    }
    return pane;
}

class GalleryTest : public pui::testing::WidgetTest {};

// No reference picture is compared. The checks cover that resources load, the hover takes effect,
// the row icons measure 16 x 16 and the file is written; the look is left to the person.
TEST_F(GalleryTest, RendersEveryControlIdleAndHovered) {
    TestPictures pictures;
    pui::Module art(pictures.root());
    // The template's 141 x 295 dialog units in pixels, at 6/4 across and 13/8 down: 211.5 and
    // 479.4, with the fractions dropped.
    const int paneWidth = 211;
    const int paneHeight = 479;
    const int gap = 16;
    // Four panes and five gaps take 4 * 211 + 5 * 16 = 924 pixels, and the last 150 are the icon
    // column. The 28 extra rows hold the captions above the panes.
    QImage sheet(4 * paneWidth + 5 * gap + 150, paneHeight + 2 * gap + 28, QImage::Format_RGB32);
    sheet.fill(QColor(250, 250, 250));
    QPainter painter(&sheet);
    painter.setFont(pui::createFont({"Tahoma", 13}));
    painter.setPen(QColor(64, 64, 64));

    int x = gap;
    std::vector<std::pair<QPoint, QImage>> tips;  // drawn last: tips reach beyond their window
    for (const SchemeColours *scheme : {&kBlue, &kSilver}) {
        for (bool hovered : {false, true}) {
            // The hovered picture is also the unconfigured one, so it shows the warning colour and
            // a disabled link too.
            Pane pane = buildPane(art, *scheme, !hovered);
            pui::Dialog &d = *pane.dialog;
            d.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
            QImage tip;
            QPoint tipAt;
            if (!hovered) {
                // A shown dialog may give a control the focus by itself, and the idle picture must
                // have no focus frame.
                if (QWidget *focus = d.focusWidget()) {
                    focus->clearFocus();
                }
            } else {
                // The window must be active before a control in it can really hold the focus.
                QApplication::setActiveWindow(&d);
                ASSERT_TRUE(pui::testing::waitForActive(&d));
                pane.links[1049]->setFocus();
                CHyperLink *over = pane.links[1046];
                pui::testing::movePointer(over, QPoint(20, 6));
                EXPECT_TRUE(over->isHovered());
                CTipLabel *gateway = pane.labels[1052];
                // Called directly, so the picture need not wait for the tip's delay.
                gateway->toolTipControl()->popUp(gateway->mapToGlobal(QPoint(30, 6)));
                // The tip is a window of its own and would be missing from the dialog's grab, so
                // it is taken separately with its offset from the dialog.
                tip = gateway->toolTipControl()->window()->grab().toImage();
                tipAt = gateway->toolTipControl()->window()->pos() - d.pos();
            }
            painter.drawImage(x, gap + 28, d.grab().toImage());
            // In the idle pass `tip` was never filled and stays null.
            if (!tip.isNull()) {
                tips.emplace_back(QPoint(x + tipAt.x(), gap + 28 + tipAt.y()), tip);
            }
            painter.drawText(x, gap + 14,
                             QString("%1, %2")
                                 .arg(scheme == &kBlue ? "174" : "175")
                                 .arg(hovered ? "hover, focus, tip, disabled" : "idle"));
            if (hovered) {
                // 40 is below the link, which is about 13 pixels high. This ends the hover and
                // gives the mouse back before the dialog is hidden and destroyed.
                pui::testing::movePointer(pane.links[1046], QPoint(20, 40));
            }
            d.hide();
            x += paneWidth + gap;
        }
    }

    for (const auto &[at, tip] : tips) {
        painter.drawImage(at, tip);
    }

    // Row icons, header arrows and the application icon.
    int y = gap + 28;
    painter.drawText(x, gap + 14, "row icons, arrows, icons");
    for (int icon = 0; icon < kRowIcons; ++icon) {
        QImage image(pictures.rowIconPath(icon));
        EXPECT_EQ(image.size(), QSize(16, 16));
        painter.drawImage(x, y, image);
        // The same icon doubled, to make its pixels easier to judge. It starts 4 pixels higher,
        // and the step of 36 leaves 4 pixels between two enlarged icons.
        painter.drawImage(QRect(x + 24, y - 4, 32, 32), image);
        y += 36;
    }
    CDib arrows;
    ASSERT_TRUE(arrows.loadResource(art, kHeaderArrows));
    // Set before drawing, so that the magenta pixels are left out and the sheet shows through.
    arrows.setTransparentColour(QColor(255, 0, 255));
    drawDib(painter, arrows, QRect(x, y, 32, 16));
    drawDib(painter, arrows, QRect(x + 40, y, 64, 32));
    y += 44;
    // The loop below moves `x`, and the password icon has to go back to the column's left edge. It
    // sits 56 lower, which is the 48-pixel icon plus 8.
    const int left = x;
    for (int size : {16, 32, 48}) {
        painter.drawPixmap(x, y, art.icon(kIconApplication).pixmap(size, size));
        x += size + 8;
    }
    painter.drawPixmap(left, y + 56, art.icon(kIconPassword).pixmap(32, 32));
    // Painting is finished before the image is saved.
    painter.end();

    // Creates missing parent folders as well. Its result is not checked, as a missing folder makes
    // the save below fail, and that names the path.
    QDir().mkpath(CONTROLS_GALLERY_DIR);
    const QString path = QString(CONTROLS_GALLERY_DIR) + "/controls_gallery.png";
    ASSERT_TRUE(sheet.save(path)) << path.toStdString();
    std::printf("gallery: %s\n", qPrintable(path));
}

}  // namespace
