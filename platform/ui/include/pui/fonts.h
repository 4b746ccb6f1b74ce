// Fonts by the description the dialogs and controls use, mapped to the faces of this desktop,
// and dialog units.
//
// Layouts are kept in dialog units: a horizontal unit is a quarter of the dialog font's average
// character width, a vertical unit an eighth of its height. The average width is measured over
// the 52 letters A-Z and a-z (not taken from the font's own metrics, which each font reckons
// differently), so a layout keeps its proportions with whatever font it gets.
//
// The face names the layouts ask for ("MS Sans Serif", "MS Shell Dlg", "Tahoma", ...) map to
// DejaVu Sans Condensed, whose widths are closest to theirs among the fonts a Debian desktop
// has; other names are used as given. A dialog font of 8 points at 96 dpi then has base units
// of 6 x 13 pixels, the units the layouts' coordinates are drawn in.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

namespace pui {

// A font as the controls ask for it.
struct LogFont {
    QString face;
    // > 0: cell height in pixels (ascent + descent); < 0: character height (em) in pixels.
    int height = 0;
    int weight = 0;  // 0 = normal (400), 700 = bold
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

// The desktop face used for a face name of the layouts.
QString substituteFace(const QString &face);

// A font from its description. Cell heights of the faces the layouts name are matched by
// width: the substitute is slightly wider than those faces, so a cell height h becomes a
// character height of round(h * 10 / 13), which keeps each text as wide as the control sized
// for it expects.
QFont createFont(const LogFont &description);

// A dialog template's font: face and point size.
QFont dialogFont(const QString &face, int pointSize);

// Dialog base units of a font: average character width and height in pixels.
QSize dialogBaseUnits(const QFont &font);

// Dialog units to pixels: x * baseX / 4 and y * baseY / 8, halves rounded away from zero.
// mapDialogRect converts position and size each on its own, so a control of a given size in
// dialog units is the same number of pixels wide wherever it sits.
int dluToPixelsX(int x, QSize baseUnits);
int dluToPixelsY(int y, QSize baseUnits);
QRect mapDialogRect(const QRect &dialogUnits, QSize baseUnits);

}  // namespace pui
