// Draws the pictures of the setup wizard (netprep/resources):
//   bitmap/10006.bmp  the first page's picture, 112 x 224: a unit on a blue band with its
//                     network cable
//   bitmap/10013.bmp  the image of the network-interface list items, 16 x 16: a network adapter
//   icon/netprep-host-16.png, -32.png, -48.png
//                     netprep-host's application icon (desktop entry): the first page's unit
//                     and cable on a blue tile
// The BMPs are 8-bit indexed, the icons 32-bit with transparency. The outputs are committed;
// run this again only to change them:
//   netprep_artgen <output directory>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QImage firstPagePicture() {
    QImage image(112, 224, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, 0, 224);
    band.setColorAt(0.0, QColor(24, 64, 140));
    band.setColorAt(1.0, QColor(92, 150, 220));
    p.fillRect(image.rect(), band);

    // The cable: from the top edge down into the unit's port.
    QPainterPath cable;
    cable.moveTo(56, 0);
    cable.cubicTo(56, 40, 88, 50, 80, 96);
    p.setPen(QPen(QColor(250, 210, 60), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);

    // The unit: a box with a front panel, status lights and serial connectors.
    const QRectF body(14, 100, 84, 46);
    p.setPen(QPen(QColor(20, 24, 32), 2));
    p.setBrush(QColor(214, 218, 226));
    p.drawRoundedRect(body, 5, 5);
    p.setBrush(QColor(70, 76, 90));
    p.drawRect(QRectF(72, 96, 16, 10));  // the network port the cable enters
    const QColor lights[] = {QColor(40, 200, 70), QColor(250, 170, 30), QColor(40, 200, 70)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(lights[i]);
        p.drawEllipse(QPointF(26 + i * 10, 114), 3, 3);
    }
    p.setPen(QPen(QColor(20, 24, 32), 1.5));
    p.setBrush(QColor(40, 44, 56));
    for (int i = 0; i < 2; ++i) {
        p.drawRoundedRect(QRectF(24 + i * 34, 126, 28, 12), 3, 3);
    }

    // Three configuration lines under the unit, as on a settings sheet.
    p.setPen(QPen(QColor(255, 255, 255, 200), 3, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const int y = 170 + i * 14;
        p.drawLine(18, y, 94 - i * 16, y);
    }
    p.end();
    return image;
}

QImage interfaceImage() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 255));
    QPainter p(&image);
    // The adapter board with its connector and contacts.
    p.setPen(QColor(0, 90, 40));
    p.setBrush(QColor(40, 150, 80));
    p.drawRect(1, 3, 11, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 170, 40));
    for (int x = 2; x < 12; x += 2) {
        p.drawRect(x, 11, 1, 2);
    }
    p.setBrush(QColor(60, 60, 70));
    p.drawRect(12, 4, 3, 6);  // the network socket on the bracket
    p.setBrush(QColor(20, 20, 30));
    p.drawRect(4, 5, 4, 4);  // the chip
    p.end();
    return image;
}

// The application icon at size x size, drawn on a 48 x 48 grid and scaled, so that every size
// shows the same picture.
QImage applicationIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);
    // The tile: the first page's blue band.
    QLinearGradient band(0, 0, 0, 48);
    band.setColorAt(0.0, QColor(24, 64, 140));
    band.setColorAt(1.0, QColor(92, 150, 220));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRoundedRect(QRectF(1, 1, 46, 46), 8, 8);
    // The cable from the top edge into the unit's port.
    QPainterPath cable;
    cable.moveTo(20, 1);
    cable.cubicTo(20, 12, 34, 12, 33, 21);
    p.setPen(QPen(QColor(250, 210, 60), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cable);
    // The unit with its port, status lights and serial connectors.
    p.setPen(QPen(QColor(20, 24, 32), 2));
    p.setBrush(QColor(214, 218, 226));
    p.drawRoundedRect(QRectF(6, 22, 36, 20), 3, 3);
    p.setBrush(QColor(70, 76, 90));
    p.drawRect(QRectF(28, 19, 10, 5));
    const QColor lights[] = {QColor(40, 200, 70), QColor(250, 170, 30), QColor(40, 200, 70)};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        p.drawEllipse(QPointF(12 + i * 6, 28), 2.2, 2.2);
    }
    p.setPen(QPen(QColor(20, 24, 32), 1));
    p.setBrush(QColor(40, 44, 56));
    for (int i = 0; i < 2; ++i) {
        p.drawRoundedRect(QRectF(10 + i * 15, 33, 12, 5), 1.5, 1.5);
    }
    p.end();
    return image;
}

bool save(const QImage &image, const QString &path) {
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    return indexed.save(path, "BMP");
}

}  // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: netprep_artgen <output directory>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.filePath(QStringLiteral("bitmap"))) ||
        !save(firstPagePicture(), out.filePath(QStringLiteral("bitmap/10006.bmp"))) ||
        !save(interfaceImage(), out.filePath(QStringLiteral("bitmap/10013.bmp")))) {
        std::fprintf(stderr, "netprep_artgen: cannot write into %s\n", argv[1]);
        return 1;
    }
    if (!QDir().mkpath(out.filePath(QStringLiteral("icon")))) {
        std::fprintf(stderr, "netprep_artgen: cannot write into %s\n", argv[1]);
        return 1;
    }
    for (const int size : {16, 32, 48}) {
        const QString name = QStringLiteral("icon/netprep-host-%1.png").arg(size);
        if (!applicationIcon(size).save(out.filePath(name), "PNG")) {
            std::fprintf(stderr, "netprep_artgen: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
