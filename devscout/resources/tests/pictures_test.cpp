// devscout's pictures as the main window loads them: sizes, colour tables, the panel colour
// under the task pane's controls, the header arrows' mask.
#include "controls/dib.h"
#include "devscout/resources/art.h"
#include "pui/module.h"
#include "pui/testing.h"

namespace {

using controls::CDib;

const QColor kKey(255, 0, 255);

class Pictures : public pui::testing::WidgetTest {
protected:
    pui::Module art{devscout::devscoutResourceRoot()};
};

TEST_F(Pictures, TaskPanePicturesLoadWithTheirColourTables) {
    for (int id : {devscout::kBitmapTaskPaneBlue, devscout::kBitmapTaskPaneSilver}) {
        SCOPED_TRACE(id);
        CDib dib;
        ASSERT_TRUE(dib.loadResource(art, id));
        EXPECT_EQ(controls::bitmapSize(dib), QSize(211, 479));
        EXPECT_EQ(dib.image().format(), QImage::Format_Indexed8);
        EXPECT_EQ(dib.palette().size(), 236);
        EXPECT_EQ(dib.palette(), dib.image().colorTable());
    }
    // Only the low 16 bits of a numeric id count; bare ids use the program's module.
    pui::appModule().setResourceRoot(devscout::devscoutResourceRoot());
    CDib dib;
    EXPECT_TRUE(dib.loadResource(0x10000 + devscout::kBitmapTaskPaneBlue));
    EXPECT_EQ(dib.palette().size(), 236);
    EXPECT_FALSE(dib.loadResource(4711));
    pui::appModule().setResourceRoot(QString());
}

TEST_F(Pictures, TaskPaneBodiesHaveTheExactPanelColourOfEachScheme) {
    // Links and detail labels fill their backgrounds with these colours; the cards under them
    // must match to the last bit, or every label shows as a box.
    struct Case {
        int id;
        QColor panel;
    } cases[] = {{devscout::kBitmapTaskPaneBlue, QColor(239, 243, 255)},
                 {devscout::kBitmapTaskPaneSilver, QColor(240, 241, 245)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        CDib dib;
        ASSERT_TRUE(dib.loadResource(art, c.id));
        // Under the links 1045 (y 47) and 1004 (y 182) and the labels 1035 to 1065 (y 276-400).
        for (QPoint p : {QPoint(26, 47), QPoint(189, 59), QPoint(26, 182), QPoint(26, 276),
                         QPoint(190, 400)}) {
            EXPECT_EQ(dib.image().pixelColor(p), c.panel) << p.x() << "," << p.y();
        }
    }
}

TEST_F(Pictures, HeaderArrowsAreSixteenColoursWithAMagentaMask) {
    CDib dib;
    ASSERT_TRUE(dib.loadResource(art, devscout::kBitmapHeaderArrows));
    EXPECT_EQ(controls::bitmapSize(dib), QSize(32, 16));
    EXPECT_EQ(dib.palette().size(), 16);
    EXPECT_EQ(dib.image().pixelColor(0, 0), kKey);
    EXPECT_NE(dib.image().pixelColor(8, 9), kKey) << "arrow of image 0";
    EXPECT_NE(dib.image().pixelColor(24, 9), kKey) << "arrow of image 1";
}

}  // namespace
