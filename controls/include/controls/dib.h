// CDib: a bitmap kept in its own format with a palette built from its colour table, and the
// drawing functions that blit it (opaque, or with a transparent colour).
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QString>
#include <optional>

#include "pui/bitmap.h"

namespace pui {
class Module;
}

namespace controls {

using Palette = QList<QRgb>;

// A palette for true-colour pictures: the 6 x 6 x 6 colour cube, 16 standard colours and a
// grey ramp, 256 entries.
const Palette &halftonePalette();

class CDib : public pui::Bitmap {
public:
    CDib() = default;
    ~CDib() override = default;

    // Loads bitmap resource id of module (its low 16 bits) at its own size and format.
    virtual bool loadResource(const pui::Module &module, int id);
    // The same from the program's own module.
    bool loadResource(int id);
    // Loads a bitmap file.
    virtual bool loadFile(const QString &path);

    // Attaching builds the palette; detaching or deleting drops it.
    bool attach(const QImage &image) override;
    QImage detach() override;
    void deleteObject() override;

    void setTransparentColour(const QColor &colour);
    // Takes the colour of pixel (x, y); false (and no change) outside the bitmap.
    bool setTransparentColourFromPixel(int x, int y);
    bool hasTransparentColour() const { return m_hasTransparentColour; }
    QColor transparentColour() const { return m_transparentColour; }
    void clearTransparentColour() { m_hasTransparentColour = false; }

    // The colour table of an indexed bitmap (up to 256 entries), the halftone palette for a
    // true-colour one, empty without a bitmap.
    const Palette &palette() const { return m_palette; }

private:
    void buildPalette();

    Palette m_palette;
    bool m_hasTransparentColour = false;
    QColor m_transparentColour;
};

// Width and height of a bitmap.
QSize bitmapSize(const pui::Bitmap &bitmap);

// A missing source rectangle means the whole bitmap, a missing destination the source's place.
// forceBackground asks to realise the palette in the background (palettes are not realised on
// true-colour surfaces, so it changes nothing there).
bool drawBitmap(QPainter &painter, const pui::Bitmap &bitmap,
                std::optional<QRect> destination = std::nullopt,
                std::optional<QRect> source = std::nullopt, bool forceBackground = false);
// Transparent when the CDib has a transparent colour, else opaque.
bool drawDib(QPainter &painter, const CDib &dib, std::optional<QRect> destination = std::nullopt,
             std::optional<QRect> source = std::nullopt, bool forceBackground = false);
// Copies the source rectangle to the destination, stretched (nearest pixel) when the sizes
// differ. False without a bitmap.
bool opaqueBlit(QPainter &painter, const pui::Bitmap &bitmap,
                std::optional<QRect> destination = std::nullopt,
                std::optional<QRect> source = std::nullopt);
// Draws the bitmap so that its pixels of the transparent colour leave what lies below
// visible; other sizes are stretched as by opaqueBlit. False without a bitmap.
bool transparentBlit(QPainter &painter, const CDib &dib,
                     std::optional<QRect> destination = std::nullopt,
                     std::optional<QRect> source = std::nullopt, bool forceBackground = false);

}  // namespace controls
