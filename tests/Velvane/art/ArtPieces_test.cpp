/*
 * Checks the geometry behind the drawn artwork by its numbers, without painting anything: scales,
 * offsets, opacities and path points are compared with worked values. Most sizes are fractions of
 * one given size, so the tests take a size whose result is easy to follow and, for the brand mark,
 * a second one to show that everything scales along.
 */
#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/BrandMark.hpp"

#include <gtest/gtest.h>

namespace velvane::art {
namespace {

TEST(FittedCanvas, ScaleIsTheSmallerFitBetweenOnePercentAndOnePointFour) {
    struct Row {
        QSizeF offered;
        double scale;
    };
    const Row rows[] = {
        {{880, 400}, 1.4}, {{220, 200}, 0.5}, {{0, 0}, 0.01}, {{440, 100}, 0.5}, {{440, 200}, 1}};
    for (const Row& row : rows) {
        // The canvas is 440 by 200. Offered 880 by 400 it could grow by 2 but stops at 1.4;
        // offered 220 by 200 the width allows 0.5 and the height 1, so 0.5 wins. An empty offer
        // gives 0.01 instead of 0, which keeps the transform invertible.
        EXPECT_DOUBLE_EQ(fittedScale({440, 200}, row.offered), row.scale) << row.offered.width();
    }
    // Centred in the offered area, and never mirrored.
    const QTransform t = fittedTransform({440, 200}, {880, 400});
    // At 1.4 the canvas measures 616 by 280, which leaves margins of 132 and 60. Its centre lands
    // at 132 + 308 = 440 and 60 + 140 = 200.
    EXPECT_EQ(t.map(QPointF(220, 100)), QPointF(440, 200));
    EXPECT_GT(t.m11(), 0);
}

TEST(DrawingPieces, Geometry) {
    EXPECT_DOUBLE_EQ(pointerWidth(16), 10.56);
    const ToggleGeometry off = toggleGeometry(0, 44);
    const ToggleGeometry on = toggleGeometry(1, 44);
    // The height is 0.58 of the width of 44, and the knob is 4 smaller, for a margin of 2 on each
    // side. Switched on, its offset is 44 - 21.52 - 2 = 20.48.
    EXPECT_DOUBLE_EQ(off.height, 25.52);
    EXPECT_DOUBLE_EQ(off.knob, 21.52);
    EXPECT_DOUBLE_EQ(off.knobOffset, 2);
    EXPECT_NEAR(on.knobOffset, 20.48, 1e-12);
    // Size 5: diameter 5, three points between neighbours.
    const QPointF a = trafficLightCentre({0, 0}, 5, 0);
    const QPointF b = trafficLightCentre({0, 0}, 5, 1);
    EXPECT_DOUBLE_EQ(b.x() - a.x() - 5, 3);
}

TEST(DrawingPieces, ClickRippleLooks) {
    // No click and the first moment of a click share the scale 0.3 and differ in the opacities:
    // without a click nothing is visible. At the end the ripple has grown to 1.2 and faded out.
    EXPECT_EQ(rippleLook(std::nullopt), (RippleLook{0.3, 0, 0, 0}));
    EXPECT_EQ(rippleLook(0.0), (RippleLook{0.3, 0.9, 0.25, 1}));
    const RippleLook end = rippleLook(1.0);
    EXPECT_DOUBLE_EQ(end.scale, 1.2);
    EXPECT_DOUBLE_EQ(end.ringOpacity, 0);
    EXPECT_DOUBLE_EQ(end.fillOpacity, 0);
}

TEST(DrawingPieces, PointerOutlineFromTheTip) {
    const QPainterPath path = pointerPath(10, 20);
    const QPointF expected[] = {{0, 0}, {0, 17.2}, {3, 12.8}, {5.2, 20}, {6.8, 18.6}, {4.7, 12}, {10, 12}};
    // At least seven, because closing the outline may add an element that leads back to the tip.
    ASSERT_GE(path.elementCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(path.elementAt(i).x, expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(path.elementAt(i).y, expected[i].y(), 1e-9) << i;
    }
}

TEST(DrawingPieces, UnevenTopRoundedRectangle) {
    const QRectF r(10, 14, 440, 186);
    // Radius 0 is the plain rectangle.
    EXPECT_EQ(unevenTopRoundedRect(r, 0).boundingRect(), r);
    EXPECT_TRUE(unevenTopRoundedRect(r, 0).contains(QPointF(10.5, 14.5)));
    // Rounded top corners cut the corner; the bottom corners stay square.
    const QPainterPath rounded = unevenTopRoundedRect(r, 12);
    // The arc's centre is (22, 26). The point lies 11.5 from it in both directions, about 16.3 in
    // all and so outside the radius of 12.
    EXPECT_FALSE(rounded.contains(QPointF(10.5, 14.5)));
    EXPECT_TRUE(rounded.contains(QPointF(10.5, 199.5)));
    EXPECT_TRUE(rounded.contains(QPointF(449.5, 199.5)));
}

TEST(BrandMark, WidthsAndGrid) {
    struct Row {
        double size, corner, outline, legs, pointer;
    };
    // The second row is the first times 20 / 1024: 230.4 becomes 4.5 and 44 becomes 0.859375.
    const Row rows[] = {{1024, 230.4, 44, 30, 18}, {20, 4.5, 0.859375, 0.5859375, 0.3515625}};
    for (const Row& row : rows) {
        const BrandMark::Widths w = BrandMark::widths(row.size);
        EXPECT_DOUBLE_EQ(w.cornerRadius, row.corner);
        EXPECT_DOUBLE_EQ(w.outline, row.outline);
        EXPECT_DOUBLE_EQ(w.legs, row.legs);
        EXPECT_DOUBLE_EQ(w.pointerOutline, row.pointer);
    }
    // At 1024 the paths are the grid itself.
    const QRectF grid(0, 0, 1024, 1024);
    const QPainterPath pointer = BrandMark::glyph(grid);
    EXPECT_EQ(QPointF(pointer.elementAt(0)), QPointF(440, 372));
    EXPECT_EQ(QPointF(pointer.elementAt(3)), QPointF(512, 584));
    const QPainterPath legs = BrandMark::glyphLegs(grid);
    // The two legs end at the same height, 32 to either side of x = 512, which is also the middle
    // of the outline from 232 to 792.
    EXPECT_EQ(QPointF(legs.elementAt(1)), QPointF(480, 742));
    EXPECT_EQ(QPointF(legs.elementAt(3)), QPointF(544, 742));
    const QRectF screen = BrandMark::glyphOutline(grid).boundingRect();
    EXPECT_EQ(screen.left(), 232);
    EXPECT_EQ(screen.top(), 276);
    EXPECT_EQ(screen.right(), 792);
    EXPECT_EQ(screen.bottom(), 742); // the foot's line ends the outline
    // Drawn in a tile placed elsewhere the grid follows the tile.
    EXPECT_EQ(QPointF(BrandMark::glyph(QRectF(100, 50, 20, 20)).elementAt(0)),
              QPointF(100 + 20 * 440.0 / 1024, 50 + 20 * 372.0 / 1024));
}

} // namespace
} // namespace velvane::art
