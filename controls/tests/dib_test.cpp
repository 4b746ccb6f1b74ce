// CDib, the drawing functions and CDibStatic.
#include <QPainter>

#include "controls/dib.h"
#include "controls/dibstatic.h"
#include "controls_test_support.h"
#include "pui/module.h"
#include "pui/testing.h"
#include "test_pictures.h"

namespace {

using controls::CDib;
using controls::CDibStatic;

const QColor kKey(255, 0, 255);
const QColor kBackground(0, 160, 0);

// A 4 x 4 indexed picture: the key colour on the diagonal, red and blue elsewhere.
QImage keyedPicture() {
    QImage image(4, 4, QImage::Format_Indexed8);
    // setPixel() below takes an index into this table, so the table must be in place first. Index
    // 0 is the key, 1 red and 2 blue: (0,3) has x < y and is red, (3,0) is blue. The tests below
    // rely on this layout.
    image.setColorTable({kKey.rgb(), qRgb(255, 0, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            image.setPixel(x, y, x == y ? 0 : (x < y ? 1 : 2));
        }
    }
    return image;
}

QImage canvas(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBackground);
    return image;
}

class DibTest : public pui::testing::WidgetTest {
protected:
    // Must stay declared before art: members are built in order of declaration, and art is opened
    // on the root of these pictures.
    controls::testing::TestPictures pictures;
    pui::Module art{pictures.root()};
};

TEST_F(DibTest, PaletteFollowsTheAttachedBitmap) {
    CDib dib;
    EXPECT_TRUE(dib.palette().isEmpty());
    // A null image is refused and reported by the return value.
    EXPECT_FALSE(dib.attach(QImage()));
    ASSERT_TRUE(dib.attach(keyedPicture()));
    // An indexed picture brings its own colour table, here the three entries of keyedPicture().
    EXPECT_EQ(dib.palette().size(), 3);

    QImage trueColour(8, 8, QImage::Format_RGB32);
    trueColour.fill(Qt::white);
    ASSERT_TRUE(dib.attach(trueColour));
    EXPECT_EQ(dib.palette(), controls::halftonePalette()) << "true colour: halftone";
    EXPECT_EQ(dib.palette().size(), 256);
    EXPECT_TRUE(dib.palette().contains(qRgb(255, 0, 0)));
    EXPECT_TRUE(dib.palette().contains(qRgb(51, 102, 153)));

    const QImage detached = dib.detach();
    EXPECT_EQ(detached.size(), QSize(8, 8)) << "detach gives the bitmap back";
    EXPECT_TRUE(dib.isNull());
    EXPECT_TRUE(dib.palette().isEmpty());
    ASSERT_TRUE(dib.attach(keyedPicture()));
    dib.deleteObject();
    EXPECT_TRUE(dib.isNull());
    EXPECT_TRUE(dib.palette().isEmpty());
}

TEST_F(DibTest, TransparentColourFromAPixel) {
    CDib dib;
    ASSERT_TRUE(dib.attach(keyedPicture()));
    EXPECT_FALSE(dib.hasTransparentColour());
    // (2,2) lies on the diagonal and so holds the key colour.
    EXPECT_TRUE(dib.setTransparentColourFromPixel(2, 2));
    EXPECT_EQ(dib.transparentColour(), kKey);
    // Columns run from 0 to 3, so 4 is the first one outside; a refused pixel must leave the
    // colour chosen before in place.
    EXPECT_FALSE(dib.setTransparentColourFromPixel(4, 0)) << "outside: no change";
    EXPECT_FALSE(dib.setTransparentColourFromPixel(-1, 0));
    EXPECT_EQ(dib.transparentColour(), kKey);
}

TEST_F(DibTest, ATransparentColourShowsTheBackground) {
    QImage rgbPicture = keyedPicture().convertToFormat(QImage::Format_RGB32);
    // The same pixels once with a colour table and once as plain RGB: transparency must not depend
    // on how the picture stores its colours.
    for (const QImage &picture : {keyedPicture(), rgbPicture}) {
        SCOPED_TRACE(picture.format());
        CDib dib;
        ASSERT_TRUE(dib.attach(picture));
        dib.setTransparentColour(kKey);
        QImage target = canvas(QSize(10, 10));
        {
            // The inner scope ends the painter before the target's pixels are read.
            QPainter painter(&target);
            EXPECT_TRUE(controls::drawDib(painter, dib, QRect(3, 3, 4, 4)));
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const QColor expected =
                    x == y ? kBackground : (x < y ? QColor(255, 0, 0) : QColor(0, 0, 255));
                EXPECT_EQ(target.pixelColor(3 + x, 3 + y), expected) << x << "," << y;
            }
        }
        EXPECT_EQ(target.pixelColor(0, 0), kBackground);
        // The destination covers columns 3 to 6, so column 7 is the first one to its right.
        EXPECT_EQ(target.pixelColor(7, 3), kBackground) << "nothing outside the destination";

        // Stretched to twice the size, the holes grow with it.
        QImage big = canvas(QSize(8, 8));
        {
            QPainter painter(&big);
            EXPECT_TRUE(controls::transparentBlit(painter, dib, QRect(0, 0, 8, 8)));
        }
        // Each source pixel now covers 2 x 2 target pixels: (1,1) comes from (0,0), the key; (3,0)
        // from (1,0), blue; (0,3) from (0,1), red.
        EXPECT_EQ(big.pixelColor(1, 1), kBackground);
        EXPECT_EQ(big.pixelColor(3, 0), QColor(0, 0, 255));
        EXPECT_EQ(big.pixelColor(0, 3), QColor(255, 0, 0));
    }
}

TEST_F(DibTest, OpaqueBlitsCopyOrStretchTheSourceRectangle) {
    CDib dib;
    ASSERT_TRUE(dib.attach(keyedPicture()));
    QImage target = canvas(QSize(8, 8));
    {
        QPainter painter(&target);
        // Source (1,0)-(2,1): blue, blue / key, blue; doubled to 4 x 4 at (4,4).
        EXPECT_TRUE(controls::opaqueBlit(painter, dib, QRect(4, 4, 4, 4), QRect(1, 0, 2, 2)));
        EXPECT_TRUE(controls::drawBitmap(painter, dib, QRect(0, 0, 2, 2), QRect(0, 0, 2, 2)));
    }
    EXPECT_EQ(target.pixelColor(4, 4), QColor(0, 0, 255));
    EXPECT_EQ(target.pixelColor(5, 5), QColor(0, 0, 255));
    // Target (4,6) is 0 columns and 2 rows into the doubled area, which halves to source (1,0) +
    // (0,1) = (1,1), on the diagonal.
    EXPECT_EQ(target.pixelColor(4, 6), kKey) << "opaque: the key colour is just a colour";
    EXPECT_EQ(target.pixelColor(7, 7), QColor(0, 0, 255));
    EXPECT_EQ(target.pixelColor(0, 0), kKey);
    EXPECT_EQ(target.pixelColor(0, 1), QColor(255, 0, 0));
    // Lies between the two destinations, which end at (1,1) and start at (4,4), so neither blit
    // may touch it.
    EXPECT_EQ(target.pixelColor(3, 3), kBackground);

    pui::Bitmap plain;
    QPainter painter(&target);
    EXPECT_FALSE(controls::drawBitmap(painter, plain)) << "nothing to draw";
    EXPECT_FALSE(controls::opaqueBlit(painter, plain));
}

class DibStaticTest : public DibTest {
protected:
    CDibStatic *makeStatic(QWidget &parent, pui::Styles styles, QSize size) {
        auto *control = new CDibStatic(&parent);
        // The styles must be in place before setPicture(), which reads them to decide whether to
        // resize. The parent owns the control returned here.
        pui::setControlIdentity(control, 1072, pui::style::Visible | styles);
        control->resize(size);
        parent.resize(400, 600);
        return control;
    }
    // Renders only region, in place, into an image prefilled with magenta.
    static QImage renderRegion(QWidget &control, const QRect &region) {
        QImage image(control.size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        // render() puts the top left corner of the region at the given offset, so passing that
        // same corner keeps each pixel at its own coordinates. The empty flags leave out the
        // window background and the children, so what the control does not paint stays magenta.
        control.render(&image, region.topLeft(), QRegion(region), QWidget::RenderFlags());
        return image;
    }
};

TEST_F(DibStaticTest, APartialRepaintRedrawsExactlyItsRegion) {
    CDib pane;
    ASSERT_TRUE(pane.loadResource(art, controls::testing::kPaneBlue));
    QWidget parent;
    // Starts one column wider and seven rows higher than the picture, so that the resize to 211 x
    // 479 can be seen.
    CDibStatic *control = makeStatic(parent, pui::style::RealSizeImage, QSize(212, 486));
    control->setPicture(pane);
    EXPECT_EQ(control->size(), QSize(211, 479)) << "real size image takes the picture's size";
    const QRect region(10, 20, 30, 40);
    const QImage image = renderRegion(*control, region);
    // Brought to the format of the rendered image, so that the raw pixel values can be compared.
    const QImage expected = pane.image().convertToFormat(QImage::Format_RGB32);
    int inside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (region.contains(x, y)) {
                // Matches are counted and checked once at the end, 30 * 40 = 1200 of them, while a
                // painted pixel outside the region stops the test at once.
                inside += image.pixel(x, y) == expected.pixel(x, y);
            } else {
                ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::magenta)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(inside, region.width() * region.height());
}

TEST_F(DibStaticTest, CentredPicturesFillTheirMarginsAndRepaintCorrectly) {
    CDib picture;
    ASSERT_TRUE(picture.attach(keyedPicture()));
    QWidget parent;
    // The odd width makes the margins uneven: 2 columns on the left and 9 - 2 - 4 = 3 on the
    // right.
    CDibStatic *control = makeStatic(parent, pui::style::CenterImage, QSize(9, 8));
    control->setPicture(picture);
    EXPECT_EQ(control->size(), QSize(9, 8)) << "no real size: keeps its size";
    // Offsets (9-4)/2 = 2 and (8-4)/2 = 2; margins in the colour of pixel (0,0), the key.
    const QImage full = renderRegion(*control, control->rect());
    EXPECT_EQ(full.pixelColor(0, 0), kKey);
    EXPECT_EQ(full.pixelColor(8, 7), kKey);
    EXPECT_EQ(full.pixelColor(2 + 3, 2 + 0), QColor(0, 0, 255));
    EXPECT_EQ(full.pixelColor(2 + 0, 2 + 3), QColor(255, 0, 0));
    // A repaint of one pixel inside the picture shows that pixel of the picture.
    const QImage one = renderRegion(*control, QRect(2 + 0, 2 + 2, 1, 1));
    EXPECT_EQ(one.pixelColor(2, 4), QColor(255, 0, 0));
    EXPECT_EQ(one.pixelColor(3, 4), QColor(Qt::magenta));

    // With a transparent colour the margins stay unpainted and the key shows what is below.
    picture.setTransparentColour(kKey);
    // The control keeps a CDib of its own, so the colour set on the caller's object only arrives
    // with another setPicture().
    control->setPicture(picture);
    const QImage keyed = renderRegion(*control, control->rect());
    EXPECT_EQ(keyed.pixelColor(0, 0), QColor(Qt::magenta));
    EXPECT_EQ(keyed.pixelColor(2 + 3, 2 + 0), QColor(0, 0, 255));

    // A new picture without a transparent colour does not inherit the old one.
    CDib opaque;
    ASSERT_TRUE(opaque.attach(keyedPicture()));
    control->setPicture(opaque);
    EXPECT_FALSE(control->picture().hasTransparentColour());
}

TEST_F(DibStaticTest, ThePictureIsSharedWithItsCaller) {
    QWidget parent;
    CDibStatic *control = makeStatic(parent, 0, QSize(4, 4));
    {
        CDib caller;
        ASSERT_TRUE(caller.attach(keyedPicture()));
        control->setPicture(caller);
        // Empties only the caller's CDib; the control's own one still holds the image after this
        // scope has ended.
        caller.deleteObject();  // the caller releases its own handle
    }
    ASSERT_FALSE(control->picture().isNull());
    // With neither style set the picture is drawn unshifted, so widget pixel (0,1) is picture
    // pixel (0,1), red.
    EXPECT_EQ(renderRegion(*control, control->rect()).pixelColor(0, 1), QColor(255, 0, 0));
    EXPECT_EQ(control->realisePalette(false), 0);
}

}  // namespace
