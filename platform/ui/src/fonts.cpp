/*
 * Chooses fonts and converts dialog units to pixels. Known layout faces are replaced by a
 * condensed family, while other faces are used as given. dialogBaseUnits() measures a font and the
 * mapping functions scale by the result, so the units must come from the font the dialog really
 * uses.
 */
#include "pui/fonts.h"

#include <QFontMetrics>
#include <QStringList>
#include <cmath>

namespace pui {
namespace {

int mulDiv(int value, int numerator, int denominator) {
    // Computed in double so that the product cannot overflow int; halves round away from zero.
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

bool isLayoutFace(const QString &face) {
    static const QStringList faces = {
        "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif",
        "Tahoma",        "Segoe UI",     "System",         ""};
    return faces.contains(face, Qt::CaseInsensitive);
}

void applyFamily(QFont &font, const QString &face) {
    if (isLayoutFace(face)) {
        // Fallbacks: without the condensed face the plain one is closest.
        font.setFamilies({"DejaVu Sans Condensed", "DejaVu Sans"});
    } else {
        font.setFamily(face);
    }
    font.setStyleHint(QFont::SansSerif);
    font.setHintingPreference(QFont::PreferFullHinting);
}

}  // namespace

QString substituteFace(const QString &face) {
    return isLayoutFace(face) ? QStringLiteral("DejaVu Sans Condensed") : face;
}

QFont createFont(const LogFont &d) {
    QFont font;
    applyFamily(font, d.face);
    int pixels = 13;
    // A positive height is scaled down (26 gives 20 pixels), a negative one is the pixel size
    // itself (-11 gives 11), and zero keeps the default.
    if (d.height > 0) {
        pixels = std::max(1, mulDiv(d.height, 10, 13));
    } else if (d.height < 0) {
        pixels = -d.height;
    }
    font.setPixelSize(pixels);
    font.setWeight(d.weight >= 600 ? QFont::Bold : QFont::Normal);
    font.setItalic(d.italic);
    font.setUnderline(d.underline);
    font.setStrikeOut(d.strikeOut);
    return font;
}

QFont dialogFont(const QString &face, int pointSize) {
    QFont font;
    applyFamily(font, face);
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    return font;
}

QSize dialogBaseUnits(const QFont &font) {
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the width of 52 letters by 26 gives twice the average, which is then halved
    // rounding up: 338 gives 13, then 7.
    return QSize((width / 26 + 1) / 2, metrics.height());
}

int dluToPixelsX(int x, QSize base) {
    return mulDiv(x, base.width(), 4);
}

int dluToPixelsY(int y, QSize base) {
    return mulDiv(y, base.height(), 8);
}

QRect mapDialogRect(const QRect &r, QSize base) {
    // With a base of 6 x 13, x = 50 becomes 75 and y = 14 becomes 23 (22.75 rounded). Position and
    // size are rounded separately.
    return QRect(dluToPixelsX(r.x(), base), dluToPixelsY(r.y(), base),
                 dluToPixelsX(r.width(), base), dluToPixelsY(r.height(), base));
}

}  // namespace pui
