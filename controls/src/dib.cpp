/*
 * Keeps a bitmap together with a palette derived from it and paints it opaque or with one colour
 * left clear. Loading from a resource or a file ends in CDib::attach(), which rebuilds the palette
 * from the image just stored. Drawing goes from drawBitmap() through drawDib() to one of the two
 * blit functions, which fill in missing rectangles with resolve() and paint through blit(). The
 * transparent colour is separate state: attaching, detaching or deleting a bitmap leaves it set.
 */
#include "controls/dib.h"

#include <QImageReader>

#include "pui/module.h"

namespace controls {

const Palette &halftonePalette() {
    // Built on first use and shared afterwards; the order of the entries fixes their indexes.
    static const Palette palette = [] {
        Palette p;
        for (int r = 0; r < 6; ++r) {
            for (int g = 0; g < 6; ++g) {
                for (int b = 0; b < 6; ++b) {
                    // Steps of 51 span 0 to 255 exactly (5 * 51), so these 216 entries already
                    // hold pure black and white.
                    p.push_back(qRgb(r * 51, g * 51, b * 51));
                }
            }
        }
        const QRgb standard[] = {
            qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),   qRgb(0, 0, 128),
            qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192), qRgb(128, 128, 128),
            qRgb(192, 220, 192), qRgb(166, 202, 240), qRgb(255, 251, 240), qRgb(160, 160, 164),
            qRgb(64, 0, 0),      qRgb(0, 64, 0),      qRgb(0, 0, 64),      qRgb(64, 64, 64)};
        for (QRgb c : standard) {
            p.push_back(c);
        }
        // 216 + 16 leaves room for 24 greys: i = 1 gives 10 and i = 24 gives 244, so the ramp
        // repeats neither black nor white.
        for (int i = 1; p.size() < 256; ++i) {
            const int level = i * 255 / 25;
            p.push_back(qRgb(level, level, level));
        }
        return p;
    }();
    return palette;
}

bool CDib::loadResource(const pui::Module &module, int id) {
    // The mask drops the high bits, so 0x100AE loads bitmap 0xAE (174).
    return attach(module.bitmap(id & 0xFFFF));
}

bool CDib::loadResource(int id) {
    return loadResource(pui::appModule(), id);
}

bool CDib::loadFile(const QString &path) {
    QImageReader reader(path);
    // An unreadable file yields a null image, so attach() decides the result.
    return attach(reader.read());
}

bool CDib::attach(const QImage &image) {
    if (!pui::Bitmap::attach(image)) {
        return false;
    }
    // Must follow the base call, because the palette is read from m_image.
    buildPalette();
    return true;
}

QImage CDib::detach() {
    m_palette.clear();
    return pui::Bitmap::detach();
}

void CDib::deleteObject() {
    m_palette.clear();
    pui::Bitmap::deleteObject();
}

void CDib::buildPalette() {
    m_palette.clear();
    const QList<QRgb> table = m_image.colorTable();
    if (!table.isEmpty()) {
        m_palette = table.mid(0, 256);
    } else {
        m_palette = halftonePalette();
    }
}

void CDib::setTransparentColour(const QColor &colour) {
    m_hasTransparentColour = true;
    m_transparentColour = colour;
}

bool CDib::setTransparentColourFromPixel(int x, int y) {
    // QImage::pixel() has no defined result outside the image, hence the check first.
    if (!m_image.valid(x, y)) {
        return false;
    }
    setTransparentColour(QColor(m_image.pixel(x, y)));
    return true;
}

QSize bitmapSize(const pui::Bitmap &bitmap) {
    return bitmap.size();
}

namespace {

void resolve(const pui::Bitmap &bitmap, std::optional<QRect> &destination,
             std::optional<QRect> &source) {
    // The source is settled first because the destination defaults to it: a source of 30 x 40 at
    // (10, 20) alone is drawn unscaled at (10, 20).
    if (!source) {
        source = bitmap.image().rect();
    }
    if (!destination) {
        destination = *source;
    }
}

void blit(QPainter &painter, const QImage &image, const QRect &destination, const QRect &source) {
    if (destination.size() == source.size()) {
        painter.drawImage(destination.topLeft(), image, source);
        return;
    }
    // Smoothing would mix neighbouring pixels; save and restore keep the caller's own hint.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(destination), image, QRectF(source));
    painter.restore();
}

}  // namespace

bool opaqueBlit(QPainter &painter, const pui::Bitmap &bitmap, std::optional<QRect> destination,
                std::optional<QRect> source) {
    if (bitmap.isNull()) {
        return false;
    }
    resolve(bitmap, destination, source);
    blit(painter, bitmap.image(), *destination, *source);
    return true;
}

bool transparentBlit(QPainter &painter, const CDib &dib, std::optional<QRect> destination,
                     std::optional<QRect> source, bool) {
    if (dib.isNull()) {
        return false;
    }
    resolve(dib, destination, source);
    // Alpha is masked off here and in the comparisons below, so only red, green and blue decide a
    // match.
    const QRgb key = dib.transparentColour().rgb() & 0x00FFFFFFu;
    QImage keyed;
    const QImage &image = dib.image();
    if (image.colorCount() > 0) {
        // Indexed: every table entry of the transparent colour becomes clear.
        keyed = image;
        QList<QRgb> table = keyed.colorTable();
        for (QRgb &entry : table) {
            entry = (entry & 0x00FFFFFFu) == key ? qRgba(0, 0, 0, 0) : (entry | 0xFF000000u);
        }
        // Changing the table detaches keyed from the shared pixels, so the CDib's own image stays
        // as it was.
        keyed.setColorTable(table);
    } else {
        keyed = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < keyed.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(keyed.scanLine(y));
            for (int x = 0; x < keyed.width(); ++x) {
                line[x] = (line[x] & 0x00FFFFFFu) == key ? 0u : (line[x] | 0xFF000000u);
            }
        }
    }
    blit(painter, keyed, *destination, *source);
    return true;
}

bool drawDib(QPainter &painter, const CDib &dib, std::optional<QRect> destination,
             std::optional<QRect> source, bool forceBackground) {
    if (dib.hasTransparentColour()) {
        return transparentBlit(painter, dib, destination, source, forceBackground);
    }
    return opaqueBlit(painter, dib, destination, source);
}

bool drawBitmap(QPainter &painter, const pui::Bitmap &bitmap, std::optional<QRect> destination,
                std::optional<QRect> source, bool forceBackground) {
    // Finds a CDib passed as a plain Bitmap, so that its transparent colour is still honoured.
    if (auto *dib = dynamic_cast<const CDib *>(&bitmap)) {
        return drawDib(painter, *dib, destination, source, forceBackground);
    }
    return opaqueBlit(painter, bitmap, destination, source);
}

}  // namespace controls
