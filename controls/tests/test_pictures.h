// Pictures of the control tests' own, drawn when a test starts into a temporary module tree
// (<root>/bitmap/<id>.bmp, <root>/icon/<id>-<size>.png, <root>/rowicon/<n>.png), so the tests
// need no program's artwork: two task-pane bitmaps in the size and colour depth of a real one,
// a 16-colour strip of header arrows on a magenta key, row icons and a multi-size icon.
#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace controls::testing {

// Bitmap ids.
inline constexpr int kPaneBlue = 174;      // 211 x 479, indexed, panel colour (239, 243, 255)
inline constexpr int kPaneSilver = 175;    // the same with panel colour (240, 241, 245)
inline constexpr int kHeaderArrows = 148;  // 32 x 16, 16 colours, magenta = clear
// Icon ids.
inline constexpr int kIconApplication = 1;  // 16, 32 and 48 pixels
inline constexpr int kIconPassword = 171;   // 32 pixels
inline constexpr int kRowIcons = 4;         // rowicon/0.png to 3.png, 16 x 16

class TestPictures {
public:
    TestPictures() {
        EXPECT_TRUE(m_dir.isValid());
        QDir root(m_dir.path());
        root.mkpath("bitmap");
        root.mkpath("icon");
        root.mkpath("rowicon");
        save(pane(QColor(123, 162, 231), QColor(33, 93, 198), QColor(239, 243, 255)),
             bitmapPath(kPaneBlue));
        save(pane(QColor(214, 215, 224), QColor(120, 120, 130), QColor(240, 241, 245)),
             bitmapPath(kPaneSilver));
        save(arrows(), bitmapPath(kHeaderArrows));
        for (int size : {16, 32, 48}) {
            save(glyph(size, QColor(33, 93, 198)), iconPath(kIconApplication, size));
        }
        save(glyph(32, QColor(200, 150, 0)), iconPath(kIconPassword, 32));
        const QColor rowColours[kRowIcons] = {QColor(0, 128, 0), QColor(220, 40, 30),
                                              QColor(40, 90, 200), QColor(128, 128, 128)};
        for (int i = 0; i < kRowIcons; ++i) {
            save(glyph(16, rowColours[i]), rowIconPath(i));
        }
    }

    // The resource root for pui::Module.
    QString root() const { return m_dir.path(); }
    QString rowIconPath(int icon) const {
        return root() + QStringLiteral("/rowicon/%1.png").arg(icon);
    }

private:
    QString bitmapPath(int id) const { return root() + QStringLiteral("/bitmap/%1.bmp").arg(id); }
    QString iconPath(int id, int size) const {
        return root() + QStringLiteral("/icon/%1-%2.png").arg(id).arg(size);
    }
    static void save(const QImage &image, const QString &path) {
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }

    // Three cards on the backdrop of the scheme, each a heading band that darkens downwards over
    // a body in the panel colour: the first band in the heading colour, the others lighter;
    // indexed, as the real task panes are.
    static QImage pane(QColor backdrop, QColor heading, QColor panel) {
        QImage image(211, 479, QImage::Format_RGB32);
        image.fill(backdrop);
        QPainter painter(&image);
        const int cards[][3] = {{8, 36, 120}, {124, 152, 212}, {238, 266, 470}};
        for (const auto &card : cards) {
            const QColor band = card[0] == 8 ? heading : panel.darker(112);
            for (int y = card[0]; y < card[1]; ++y) {
                painter.setPen(band.darker(100 + (y - card[0]) * 2));
                painter.drawLine(8, y, 202, y);
            }
            painter.fillRect(QRect(8, card[1], 195, card[2] - card[1]), panel);
        }
        painter.end();
        return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    }

    // Image 0 an arrow up, image 1 an arrow down, both on the magenta key.
    static QImage arrows() {
        QImage image(32, 16, QImage::Format_Indexed8);
        QList<QRgb> table(16, qRgb(0, 0, 0));
        table[0] = qRgb(255, 0, 255);
        table[1] = qRgb(96, 96, 96);
        image.setColorTable(table);
        image.fill(0);
        for (int row = 0; row < 5; ++row) {
            for (int dx = -row; dx <= row; ++dx) {
                image.setPixel(8 + dx, 5 + row, 1);    // up: widening downwards
                image.setPixel(24 + dx, 13 - row, 1);  // down: widening upwards
            }
        }
        return image;
    }

    static QImage glyph(int size, QColor colour) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(colour);
        painter.setPen(colour.darker(150));
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        return image;
    }

    QTemporaryDir m_dir;
};

}  // namespace controls::testing
