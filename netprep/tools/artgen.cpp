// Draws the two pictures of the setup wizard (netprep/resources/bitmap):
//   10006.bmp  the first page's picture, 112 x 224: a unit on a blue band with its network cable
//   10013.bmp  the image of the network-interface list items, 16 x 16: a network adapter
// Both are 8-bit indexed BMPs. The outputs are committed; run this again only to change them:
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
    return 0;
}
