// Generates the pictures of the device discovery program (devscout/resources/pictures):
//   bitmap/174.bmp, bitmap/175.bmp  task pane pictures, 211 x 479, 8 bits, 236-colour table:
//                                   one per colour scheme (174 the blue scheme, 175 the other)
//   bitmap/148.bmp                  header sort arrows, 32 x 16, 16 colours, magenta = clear
//   rowicon/0..3.png                16 x 16 icons of the device list rows
//   icon/1-*.png, icon/142-*.png    the application icon; icon/171-32.png the password prompt
// The outputs are committed; run this again only to change the artwork:
//   devscout_artgen <output directory>
//
// The task pane pictures carry the three cards the pane's headings, links and detail labels
// sit on. Their places follow the main window's template at the template font's base units
// (6 x 13 pixels): a heading at y dialog units lies at y * 13 / 8 pixels. The card bodies have
// exactly the panel colour the labels and links fill their backgrounds with, so the controls
// merge into them.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    auto lerp = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b)};
}

// An indexed picture: palette and one index per pixel.
struct Indexed {
    int width;
    int height;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> pixels;
    std::uint8_t &at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

void put16(std::vector<std::uint8_t> &out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A bottom-up BMP with a BITMAPINFOHEADER, 4 or 8 bits per pixel, biClrUsed = palette size.
bool writeBmp(const QString &path, const Indexed &image, int bits) {
    const int rowBytes = ((image.width * bits + 31) / 32) * 4;
    const auto colours = static_cast<std::uint32_t>(image.palette.size());
    const std::uint32_t offset = 14 + 40 + colours * 4;
    const std::uint32_t size = offset + static_cast<std::uint32_t>(rowBytes * image.height);
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, size);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(image.width));
    put32(out, static_cast<std::uint32_t>(image.height));
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(bits));
    put32(out, 0);  // no compression
    put32(out, static_cast<std::uint32_t>(rowBytes * image.height));
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, colours);
    put32(out, colours);
    for (const Rgb &c : image.palette) {
        out.push_back(static_cast<std::uint8_t>(c.b));
        out.push_back(static_cast<std::uint8_t>(c.g));
        out.push_back(static_cast<std::uint8_t>(c.r));
        out.push_back(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t index = image.pixels[static_cast<std::size_t>(y * image.width + x)];
            if (bits == 8) {
                row[static_cast<std::size_t>(x)] = index;
            } else {
                row[static_cast<std::size_t>(x / 2)] |=
                    static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(reinterpret_cast<const char *>(out.data()),
                      static_cast<qint64>(out.size())) == static_cast<qint64>(out.size());
}

struct Scheme {
    Rgb backgroundTop, backgroundBottom;  // the pane's vertical gradient
    Rgb tasksLeft, tasksRight;            // header band of "Device Tasks" (white text)
    Rgb headerLeft, headerRight;          // header bands of "Other Tasks" and "Details"
    Rgb panel;                            // card bodies: the labels' and links' background
    Rgb border;                           // card outline
};

struct Card {
    int headerTop;  // pixels
    int bodyTop;
    int bodyBottom;  // exclusive
    bool tasks;      // the dark header
};

constexpr int kPaneWidth = 211;
constexpr int kPaneHeight = 479;
constexpr int kCardLeft = 12;
constexpr int kCardRight = 199;  // exclusive
constexpr int kRampSize = 202;
constexpr int kBandShades = 16;

// Headings at 11, 82 and 152 dialog units (18, 133, 247 px), their links and labels below.
const Card kCards[] = {
    {12, 37, 109, true},     // Device Tasks: links at 29, 41, 53 dialog units
    {127, 152, 205, false},  // Other Tasks: links at 100, 112
    {241, 266, 411, false},  // Details: labels at 170 to 239
};

Indexed taskPane(const Scheme &s) {
    Indexed image{kPaneWidth, kPaneHeight, {}, {}};
    image.pixels.assign(static_cast<std::size_t>(kPaneWidth * kPaneHeight), 0);
    // Palette: ramp, dark band, light band, panel, border: 202 + 16 + 16 + 1 + 1 = 236.
    for (int i = 0; i < kRampSize; ++i) {
        image.palette.push_back(
            mix(s.backgroundTop, s.backgroundBottom, static_cast<double>(i) / (kRampSize - 1)));
    }
    const int tasksBase = kRampSize;
    const int headerBase = tasksBase + kBandShades;
    for (int i = 0; i < kBandShades; ++i) {
        const double t = static_cast<double>(i) / (kBandShades - 1);
        image.palette.push_back(mix(s.tasksLeft, s.tasksRight, t));
    }
    for (int i = 0; i < kBandShades; ++i) {
        const double t = static_cast<double>(i) / (kBandShades - 1);
        image.palette.push_back(mix(s.headerLeft, s.headerRight, t));
    }
    const auto panel = static_cast<std::uint8_t>(image.palette.size());
    image.palette.push_back(s.panel);
    const auto border = static_cast<std::uint8_t>(image.palette.size());
    image.palette.push_back(s.border);

    // Background: a vertical gradient with a faint diagonal weave: every eighth diagonal in
    // both directions is 24 ramp steps (about five levels of each primary) lighter.
    for (int y = 0; y < kPaneHeight; ++y) {
        for (int x = 0; x < kPaneWidth; ++x) {
            double index = static_cast<double>(y) * (kRampSize - 1) / (kPaneHeight - 1);
            if ((x + y) % 8 == 0 || (x - y + 8 * kPaneHeight) % 8 == 0) {
                index -= 24.0;
            }
            const long clamped = std::clamp(std::lround(index), 0L, long{kRampSize - 1});
            image.at(x, y) = static_cast<std::uint8_t>(clamped);
        }
    }
    // Cards: a header band with rounded top corners over a flat body with a thin outline.
    for (const Card &card : kCards) {
        const int base = card.tasks ? tasksBase : headerBase;
        for (int y = card.headerTop; y < card.bodyTop; ++y) {
            for (int x = kCardLeft; x < kCardRight; ++x) {
                const int dy = y - card.headerTop;
                const int fromEdge = std::min(x - kCardLeft, kCardRight - 1 - x);
                if ((dy == 0 && fromEdge < 2) || (dy == 1 && fromEdge < 1)) {
                    continue;  // rounded corner: background shows
                }
                const double t = static_cast<double>(x - kCardLeft) / (kCardRight - kCardLeft - 1);
                image.at(x, y) =
                    static_cast<std::uint8_t>(base + std::lround(t * (kBandShades - 1)));
            }
        }
        for (int y = card.bodyTop; y < card.bodyBottom; ++y) {
            for (int x = kCardLeft; x < kCardRight; ++x) {
                const bool edge = x == kCardLeft || x == kCardRight - 1 || y == card.bodyBottom - 1;
                image.at(x, y) = edge ? border : panel;
            }
        }
    }
    return image;
}

Indexed headerArrows() {
    // The 16 colours of the classic palette; magenta marks clear pixels.
    Indexed image{32, 16, {}, {}};
    image.palette = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                     {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                     {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                     {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    constexpr std::uint8_t kMagenta = 13;
    constexpr std::uint8_t kGray = 8;
    image.pixels.assign(32 * 16, kMagenta);
    // Image 0 (x 0..15): descending, a triangle pointing down; image 1: ascending, up.
    for (int row = 0; row < 4; ++row) {
        for (int dx = -3 + row; dx <= 3 - row; ++dx) {
            image.at(8 + dx, 6 + row) = kGray;
        }
        for (int dx = -row; dx <= row; ++dx) {
            image.at(16 + 8 + dx, 6 + row) = kGray;
        }
    }
    return image;
}

QImage canvas(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A small network appliance: a box with a face plate, two lights and a port row.
QImage deviceIcon(int size, bool alert) {
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    QLinearGradient body(0, 4, 0, 13);
    body.setColorAt(0, QColor(236, 240, 246));
    body.setColorAt(1, QColor(172, 184, 204));
    p.setPen(QPen(QColor(70, 84, 110), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(54, 64, 84));
    p.drawRect(QRectF(3, 9, 6, 2));
    p.setBrush(alert ? QColor(230, 60, 40) : QColor(40, 190, 70));
    p.drawEllipse(QRectF(10, 9, 1.8, 1.8));
    p.setBrush(QColor(40, 190, 70));
    p.drawEllipse(QRectF(12, 9, 1.8, 1.8));
    return image;
}

QImage exclamationIcon(int size) {
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    QRadialGradient fill(QPointF(6, 5), 9);
    fill.setColorAt(0, QColor(255, 110, 90));
    fill.setColorAt(1, QColor(196, 24, 16));
    p.setPen(QPen(QColor(140, 16, 10), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7, 3.8, 2, 5.6), 0.8, 0.8);
    p.drawEllipse(QRectF(7, 10.4, 2, 2));
    return image;
}

QImage magnifierIcon(int size, bool nothingFound) {
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(QPen(QColor(96, 74, 40), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.2, 10.2), QPointF(14, 14));
    QRadialGradient glass(QPointF(5, 5), 6);
    glass.setColorAt(0, QColor(255, 255, 255));
    glass.setColorAt(1, nothingFound ? QColor(200, 200, 200) : QColor(168, 206, 250));
    p.setPen(QPen(nothingFound ? QColor(110, 110, 110) : QColor(40, 90, 170), 1.4));
    p.setBrush(glass);
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    if (nothingFound) {
        p.setPen(QPen(QColor(110, 110, 110), 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(8, 8));
        p.drawLine(QPointF(8, 4), QPointF(4, 8));
    }
    return image;
}

// The application: a blue tile with three devices joined by a network line.
QImage applicationIcon(int size) {
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient tile(0, 0, 0, 32);
    tile.setColorAt(0, QColor(84, 150, 240));
    tile.setColorAt(1, QColor(24, 78, 180));
    p.setPen(QPen(QColor(16, 52, 128), 1));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    p.setPen(QPen(QColor(255, 255, 255, 230), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 10), QPointF(16, 16));
    p.drawLine(QPointF(8, 16), QPointF(24, 16));
    p.drawLine(QPointF(8, 16), QPointF(8, 20));
    p.drawLine(QPointF(24, 16), QPointF(24, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(11, 5, 10, 6), 1.5, 1.5);
    p.drawRoundedRect(QRectF(3, 20, 10, 6), 1.5, 1.5);
    p.drawRoundedRect(QRectF(19, 20, 10, 6), 1.5, 1.5);
    p.setBrush(QColor(60, 200, 90));
    p.drawEllipse(QRectF(17.5, 7, 2, 2));
    p.drawEllipse(QRectF(9.5, 22, 2, 2));
    p.drawEllipse(QRectF(25.5, 22, 2, 2));
    return image;
}

QImage keyIcon(int size) {
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient gold(0, 6, 0, 26);
    gold.setColorAt(0, QColor(255, 226, 120));
    gold.setColorAt(1, QColor(206, 150, 30));
    p.setPen(QPen(QColor(130, 90, 10), 1.2));
    p.setBrush(gold);
    QPainterPath key;
    key.addEllipse(QRectF(3, 9, 13, 13));
    key.addRect(QRectF(14, 13.5, 15, 4));
    key.addRect(QRectF(23, 17, 3, 4));
    key.addRect(QRectF(27, 17, 2.5, 3));
    p.drawPath(key.simplified());
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QRectF(6.5, 13, 4.5, 4.5));
    return image;
}

bool save(const QImage &image, const QString &path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "devscout_artgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: devscout_artgen <output directory>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const char *sub : {"bitmap", "icon", "rowicon"}) {
        QDir().mkpath(root + "/" + sub);
    }

    const Scheme blue{{124, 162, 232}, {86, 120, 214},  {0, 72, 176},    {52, 112, 222},
                      {255, 255, 255}, {214, 225, 250}, {239, 243, 255}, {255, 255, 255}};
    const Scheme silver{{208, 209, 218}, {166, 168, 182}, {84, 86, 98},    {126, 128, 142},
                        {255, 255, 255}, {214, 216, 226}, {240, 241, 245}, {255, 255, 255}};
    bool ok = writeBmp(root + "/bitmap/174.bmp", taskPane(blue), 8) &&
              writeBmp(root + "/bitmap/175.bmp", taskPane(silver), 8) &&
              writeBmp(root + "/bitmap/148.bmp", headerArrows(), 4);
    ok = ok && save(deviceIcon(16, false), root + "/rowicon/0.png") &&
         save(exclamationIcon(16), root + "/rowicon/1.png") &&
         save(magnifierIcon(16, false), root + "/rowicon/2.png") &&
         save(magnifierIcon(16, true), root + "/rowicon/3.png");
    for (int size : {16, 32, 48}) {
        const QImage icon = applicationIcon(size);
        ok = ok && save(icon, root + QString("/icon/1-%1.png").arg(size)) &&
             save(icon, root + QString("/icon/142-%1.png").arg(size));
    }
    ok = ok && save(keyIcon(32), root + "/icon/171-32.png");
    return ok ? 0 : 1;
}
