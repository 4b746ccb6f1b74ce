// Fonts of the layouts and dialog units.
#include <QFontInfo>
#include <QFontMetrics>

#include "pui/fonts.h"
#include "pui/testing.h"

namespace {

TEST(DialogUnits, ConvertRoundingHalvesAwayFromZero) {
    const QSize base(6, 13);
    struct Case {
        int dlu;
        int x;
        int y;
    } cases[] = {{0, 0, 0},       {1, 2, 2},       {2, 3, 3},       {4, 6, 7},       {17, 26, 28},
                 {141, 212, 229}, {295, 443, 479}, {299, 449, 486}, {461, 692, 749}, {-3, -5, -5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dlu);
        EXPECT_EQ(pui::dluToPixelsX(c.dlu, base), c.x);
        EXPECT_EQ(pui::dluToPixelsY(c.dlu, base), c.y);
    }
    EXPECT_EQ(pui::mapDialogRect(QRect(17, 29, 64, 8), base), QRect(26, 47, 96, 13));
}

TEST(DialogUnits, TheTemplateFontGivesTheBaseUnitsTheLayoutsWereDrawnWith) {
    // 8-point dialogs at 96 dpi: 6 x 13 pixels per base unit, so a 141-unit pane holds the
    // 211-pixel task pane picture and a 295-unit window is 479 pixels high.
    const QFont font = pui::dialogFont("MS Sans Serif", 8);
    EXPECT_EQ(QFontInfo(font).family(), "DejaVu Sans Condensed")
        << "fonts-dejavu-extra provides the face the layouts are measured with";
    EXPECT_EQ(pui::dialogBaseUnits(font), QSize(6, 13));
}

TEST(CreateFont, CellHeightsOfTheLayoutFacesKeepTheirTextWidths) {
    // A positive height is that of the whole cell, so the pixel size comes out smaller: 13 gives
    // 10. A negative one is the character height and is taken directly: -11 gives 11.
    struct Case {
        const char *face;
        int height;
        int pixelSize;
    } cases[] = {{"Tahoma", 13, 10}, {"MS Sans Serif", 12, 9}, {"Tahoma", -11, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.face);
        QFont font = pui::createFont({c.face, c.height});
        EXPECT_EQ(font.pixelSize(), c.pixelSize);
        EXPECT_EQ(pui::substituteFace(c.face), "DejaVu Sans Condensed");
        // Only a positive height asks for a cell that the font has to fit into.
        if (c.height > 0) {
            EXPECT_LE(QFontMetrics(font).height(), c.height) << "the cell fits the request";
        }
    }
    // Task-link texts fit the widths their controls were given (dialog units at 6 x 13).
    const QFont link = pui::createFont({"Tahoma", 13});
    const QFont bold = pui::createFont({"Tahoma", 13, 700});
    struct Text {
        const char *text;
        int widthDlu;
        const QFont *font;
    } texts[] = {{"Open web interface", 64, &link},
                 {"Configure network settings", 87, &link},
                 {"Reboot device", 47, &link},
                 {"Refresh view", 43, &link},
                 {"Help and Support", 56, &link},
                 {"Device Tasks", 109, &bold},
                 {"Default gateway: 255.255.255.255", 109, &link}};
    for (const Text &t : texts) {
        SCOPED_TRACE(t.text);
        // The limit is the control's width in pixels: for 64 units, 64 * 6 / 4 = 96. A wider
        // substitute face would fail here before texts are cut off in the layouts.
        EXPECT_LE(QFontMetrics(*t.font).horizontalAdvance(t.text),
                  pui::dluToPixelsX(t.widthDlu, QSize(6, 13)));
    }
    QFont decorated = pui::createFont({"Tahoma", 13, 700, true, true, false});
    EXPECT_TRUE(decorated.bold());
    EXPECT_TRUE(decorated.italic());
    EXPECT_TRUE(decorated.underline());
    // A face without a substitute comes back unchanged.
    EXPECT_EQ(pui::substituteFace("Courier New"), "Courier New");
}

}  // namespace
