// Drawing: colours per channel, exact pixel sets, clipping at and beyond the border, both origins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarsel/core.h"

namespace {

// An image laid over a larger buffer: guard bytes before, after and between rows (the row step is
// longer than a row), so that any write outside the image shows.
struct Guarded {
    // Differs from both the cleared background and the 255 that white drawing writes, so a stray
    // write of either kind is noticed.
    static constexpr unsigned char kGuard = 0x5A;
    std::vector<unsigned char> buffer;
    PxlImage image;
    int pad;
    // The image header points into this object's own buffer, so a copied Guarded would still refer
    // to the pixels of the original. For 8x8 with 3 channels the step is 24 + 13 = 37 and the
    // buffer holds 64 + 296 + 64 bytes.
    Guarded(int w, int h, int c, int origin = TS_ORIGIN_TL) {
        const int step = w * c + 13;
        pad = 64;
        buffer.assign(pad + step * h + pad, kGuard);
        tsInitImageHeader(&image, tsSize(w, h), 8, c, origin, 4);
        tsSetData(&image, buffer.data() + pad, step);
        // Clears the pixels only after the guard value has filled the buffer; a clear that ran
        // past a row's end would show up in guardsIntact.
        tsSet(&image, 0);
    }
    bool guardsIntact() const {
        const int rowBytes = image.width * image.nChannels;
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // Signed, so that bytes in front of the image give negative offsets. Inside the image
            // area, the remainder by the row step tells pixel bytes from the gap after each row.
            const long off = static_cast<long>(i) - pad;
            const bool inside = off >= 0 && off < static_cast<long>(image.widthStep) * image.height &&
                                off % image.widthStep < rowBytes;
            if (!inside && buffer[i] != kGuard) return false;
        }
        return true;
    }
    // Looks only at the first channel and at rows in memory order, without regard to origin. Tests
    // that use it must draw in a colour whose first channel is not zero.
    bool on(int x, int y) const { return image.imageData[y * image.widthStep + x * image.nChannels] != 0; }
    int count() const {
        int n = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) n += on(x, y);
        return n;
    }
};

// 0xFFFFFF as a double, the largest colour the drawing calls accept; the bad-argument test below
// expects one more to be refused.
constexpr double kWhite = 16777215.0;

TEST(TarselDraw, ColourGoesToChannelsBlueFirst) {
    Guarded bgr(8, 8, 3), gray(8, 8, 1), bgra(8, 8, 4);
    // A nonzero fill lets the test tell an untouched fourth channel from one that was written as
    // 0.
    tsSet(&bgra.image, 9);
    const double color = tsRGB(0x12, 0x34, 0x56);
    EXPECT_EQ(color, double(0x123456));
    tsRectangle(&bgr.image, tsPoint(2, 2), tsPoint(2, 2), color, 1);
    tsRectangle(&gray.image, tsPoint(2, 2), tsPoint(2, 2), color, 1);
    tsRectangle(&bgra.image, tsPoint(2, 2), tsPoint(2, 2), color, 1);
    // Pixel (2, 2) starts two rows down and 2 * 3 = 6 bytes in.
    const unsigned char* p = bgr.image.imageData + 2 * bgr.image.widthStep + 6;
    EXPECT_EQ(p[0], 0x56);
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0x12);
    // The grey value is a weighted sum in thousandths, rounded to nearest: (5382 + 30524 + 9804 +
    // 500) / 1000 = 46.
    EXPECT_EQ(gray.image.imageData[2 * gray.image.widthStep + 2],
              (299 * 0x12 + 587 * 0x34 + 114 * 0x56 + 500) / 1000);
    const unsigned char* q = bgra.image.imageData + 2 * bgra.image.widthStep + 8;
    EXPECT_EQ(q[0], 0x56);
    EXPECT_EQ(q[3], 9);  // the 4th channel keeps its value
    EXPECT_EQ(bgr.count(), 1);
}

// Pixel (x, y) of an outline of thickness t around [x0, x1] x [y0, y1]: inside the rectangle it is
// drawn within t - 1 - (t - 1) / 2 pixels of an edge, outside within (t - 1) / 2 pixels.
bool inOutline(int x, int y, int x0, int y0, int x1, int y1, int t) {
    // An even thickness puts its extra pixel on the inner side. For t = 4, lo is 1 and hi is 2, so
    // the band is one pixel outside the edge, the edge itself and two pixels inside.
    const int lo = (t - 1) / 2, hi = t - 1 - lo;
    if (x >= x0 && x <= x1 && y >= y0 && y <= y1) return std::min({x - x0, x1 - x, y - y0, y1 - y}) <= hi;
    // Taking the largest overshoot of the four sides makes the outer corners square rather than
    // round.
    return std::max({x0 - x, x - x1, y0 - y, y - y1}) <= lo;
}

// The cases include swapped corners, an outline thick enough to fill its rectangle, rectangles
// crossing the border, and corners far outside the image. Each pixel of the image is compared with
// inOutline, so both missing and extra pixels fail.
TEST(TarselDraw, RectangleOutlineMatchesBandFormulaInsideAndAcrossTheBorder) {
    struct Case {
        TsPoint a, b;
        int t;
    } cases[] = {
        {{3, 4}, {20, 15}, 1},
        {{20, 15}, {3, 4}, 1},
        {{3, 4}, {20, 15}, 2},
        {{5, 5}, {25, 18}, 3},
        {{5, 5}, {25, 18}, 10},
        {{10, 10}, {12, 11}, 7},
        {{-5, -8}, {12, 9}, 3},
        {{25, 2}, {40, 30}, 4},
        {{0, 0}, {31, 23}, 1},
        {{-100, 5}, {100, 6}, 1},
        {{-2000000000, -2000000000}, {2000000000, 2000000000}, 9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "(" << k.a.x << "," << k.a.y << ")-(" << k.b.x << "," << k.b.y << ") t=" << k.t);
        Guarded g(32, 24, 3);
        tsRectangle(&g.image, k.a, k.b, kWhite, k.t);
        // inOutline expects ordered corners, while the cases may give them in either order. It
        // subtracts only between a pixel and a corner, at most 2000000031 here, which still fits
        // an int; the full width of 4000000000 would not.
        const int x0 = std::min(k.a.x, k.b.x), x1 = std::max(k.a.x, k.b.x);
        const int y0 = std::min(k.a.y, k.b.y), y1 = std::max(k.a.y, k.b.y);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(g.on(x, y), inOutline(x, y, x0, y0, x1, y1, k.t)) << x << "," << y;
        EXPECT_TRUE(g.guardsIntact());
    }
    Guarded filled(16, 16, 1);
    tsRectangle(&filled.image, tsPoint(-3, 4), tsPoint(5, 100), kWhite, -1);
    // A thickness of -1 fills the rectangle. Clipped to 16x16, columns 0 to 5 and rows 4 to 15
    // remain, which is 6 * 12 pixels.
    EXPECT_EQ(filled.count(), 6 * 12);
    EXPECT_TRUE(filled.guardsIntact());
}

// Every pixel of a thin line, collected from an image large enough to hold all of it.
std::vector<TsPoint> drawnPixels(const Guarded& g) {
    std::vector<TsPoint> pts;
    for (int y = 0; y < g.image.height; ++y)
        for (int x = 0; x < g.image.width; ++x)
            if (g.on(x, y)) pts.push_back(tsPoint(x, y));
    return pts;
}

TEST(TarselDraw, ThinLinesAreConnectedAndHugTheIdealLine) {
    // Covers both directions of one line, steep and shallow slopes, an exact diagonal, a single
    // point, and horizontal and vertical runs.
    const TsPoint ends[][2] = {{{2, 3}, {40, 17}},  {{40, 17}, {2, 3}}, {{5, 40}, {9, 1}},
                               {{0, 0}, {47, 47}},  {{7, 7}, {7, 7}},   {{3, 30}, {44, 30}},
                               {{30, 2}, {30, 44}}, {{45, 1}, {1, 44}}};
    for (const auto& e : ends)
        for (const int conn : {8, 4}) {
            SCOPED_TRACE(testing::Message() << "(" << e[0].x << "," << e[0].y << ")-(" << e[1].x << ","
                                            << e[1].y << ") connectivity " << conn);
            Guarded g(48, 48, 1);
            tsLine(&g.image, e[0], e[1], kWhite, 1, conn);
            const int dx = std::abs(e[1].x - e[0].x), dy = std::abs(e[1].y - e[0].y);
            const std::vector<TsPoint> pts = drawnPixels(g);
            // An 8-connected line takes one pixel per step along its longer axis, and a
            // 4-connected one also pays for each step along the shorter axis. From (2, 3) to (40,
            // 17) that makes 39 and 53 pixels.
            EXPECT_EQ(int(pts.size()), conn == 8 ? std::max(dx, dy) + 1 : dx + dy + 1);
            EXPECT_TRUE(g.on(e[0].x, e[0].y));
            EXPECT_TRUE(g.on(e[1].x, e[1].y));
            const double len = std::hypot(dx, dy);
            for (const TsPoint& p : pts) {
                // Within one pixel of the ideal line; and every pixel but the ends has a neighbour
                // of the right kind on each side (the path is unbroken).
                if (len > 0) {
                    // The cross product of the line's direction with the offset to the pixel,
                    // divided by the length, is the perpendicular distance. A single point has
                    // length 0 and is skipped to avoid dividing by it.
                    const double dist = std::fabs(double(p.x - e[0].x) * (e[1].y - e[0].y) -
                                                  double(p.y - e[0].y) * (e[1].x - e[0].x)) /
                                        len;
                    EXPECT_LE(dist, 1.0);
                }
                int neighbours = 0;
                for (int oy = -1; oy <= 1; ++oy)
                    for (int ox = -1; ox <= 1; ++ox) {
                        // Diagonal neighbours do not count for a 4-connected line, so a step that
                        // only touches at a corner is seen as a break.
                        if ((ox == 0 && oy == 0) || (conn == 4 && ox != 0 && oy != 0)) continue;
                        const int x = p.x + ox, y = p.y + oy;
                        if (x >= 0 && y >= 0 && x < 48 && y < 48 && g.on(x, y)) ++neighbours;
                    }
                const bool end = (p.x == e[0].x && p.y == e[0].y) || (p.x == e[1].x && p.y == e[1].y);
                // A line of one pixel has no neighbours to look for.
                if (pts.size() > 1) {
                    EXPECT_GE(neighbours, end ? 1 : 2) << p.x << "," << p.y;
                }
            }
        }
}

TEST(TarselDraw, LineClippedAtTheBorderKeepsTheSamePixelsAndWritesNothingOutside) {
    // The same line drawn into a large image and, shifted, into a small window of it.
    const int ox = 1000, oy = 700, w = 64, h = 48;
    // Shifted by (ox, oy), all endpoints fall inside the 2600x1500 image, which therefore serves
    // as the reference for the small window. Two of the lines miss the window altogether, and the
    // last one runs along its bottom row.
    const TsPoint lines[][2] = {{{-1000, -37}, {1500, 90}}, {{-5, 60}, {70, -9}},   {{10, -700}, {50, 600}},
                                {{-300, -300}, {-10, -5}},  {{100, 10}, {200, 40}}, {{3, 47}, {63, 47}}};
    for (const auto& l : lines)
        for (const int conn : {8, 4})
            for (const int t : {1, 3, 10}) {
                SCOPED_TRACE(testing::Message() << "(" << l[0].x << "," << l[0].y << ")-(" << l[1].x << ","
                                                << l[1].y << ") conn " << conn << " t " << t);
                Guarded big(2600, 1500, 1), small(w, h, 1);
                tsLine(&big.image, tsPoint(l[0].x + ox, l[0].y + oy), tsPoint(l[1].x + ox, l[1].y + oy),
                       kWhite, t, conn);
                tsLine(&small.image, l[0], l[1], kWhite, t, conn);
                // Clipping must not change which pixels are chosen: a line restarted at the border
                // with a rounded position could differ from the reference by a pixel.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(small.on(x, y), big.on(x + ox, y + oy)) << x << "," << y;
                EXPECT_TRUE(small.guardsIntact());
            }
    Guarded g(16, 16, 3);
    // The coordinate differences here reach 4294967294, beyond the range of a 32-bit int. The
    // diagonal alone accounts for 16 pixels of the image, so a count above 16 requires the second
    // line to have been drawn too.
    tsLine(&g.image, tsPoint(-2147483647, -2147483647), tsPoint(2147483647, 2147483647), kWhite, 1, 8);
    tsLine(&g.image, tsPoint(-2147483647, 5), tsPoint(2147483647, 9), kWhite, 5, 8);
    EXPECT_GT(g.count(), 16);
    EXPECT_TRUE(g.guardsIntact());
}

TEST(TarselDraw, ThickLineCoversExactlyThePixelsWithinHalfItsThickness) {
    const TsPoint ends[][2] = {
        {{5, 6}, {50, 30}}, {{20, 5}, {20, 40}}, {{30, 30}, {30, 30}}, {{55, 2}, {4, 38}}};
    for (const auto& e : ends)
        for (int t = 2; t <= 10; ++t) {
            SCOPED_TRACE(testing::Message() << "(" << e[0].x << "," << e[0].y << ")-(" << e[1].x << ","
                                            << e[1].y << ") t " << t);
            Guarded g(60, 44, 3);
            tsLine(&g.image, e[0], e[1], kWhite, t, 8);
            const double ax = e[0].x, ay = e[0].y, bx = e[1].x, by = e[1].y;
            // Zero when both ends coincide; s then stays 0 and the expected figure is a disc
            // around that point.
            const double l2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
            for (int y = 0; y < 44; ++y)
                for (int x = 0; x < 60; ++x) {
                    double s = l2 > 0 ? ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / l2 : 0.0;
                    // Limiting s to the segment measures distance from the nearer endpoint beyond
                    // either end, so the expected line has round ends.
                    s = std::clamp(s, 0.0, 1.0);
                    const double d = std::hypot(x - (ax + s * (bx - ax)), y - (ay + s * (by - ay)));
                    // For the vertical line at x = 20 with t = 4, column 22 beside the segment is
                    // exactly 2 away and may go either way, but column 21 must be drawn and column
                    // 23 must not.
                    if (std::fabs(d - t / 2.0) < 1e-6) continue;  // on the boundary: either way
                    ASSERT_EQ(g.on(x, y), d < t / 2.0) << x << "," << y << " d=" << d;
                }
            EXPECT_TRUE(g.guardsIntact());
        }
}

TEST(TarselDraw, BottomLeftImageShowsFigureWhereItsCoordinatesSayOnceUpright) {
    // On a bottom-left image y counts from the bottom: after flipping to top-down rows the figure's
    // row is h - 1 - y, which is where a viewer looking at the upright picture finds y from the bottom.
    const int w = 20, h = 16;
    Guarded bl(w, h, 3, TS_ORIGIN_BL);
    // Rows 3 to 5 from the bottom of a 16-row image become rows 12 down to 10 in the upright copy.
    tsRectangle(&bl.image, tsPoint(2, 3), tsPoint(6, 5), kWhite, -1);
    tsLine(&bl.image, tsPoint(10, 0), tsPoint(10, 2), kWhite, 1, 8);
    PxlImage* upright = tsCreateImage(tsSize(w, h), 8, 3);
    tsFlip(&bl.image, upright, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int fromBottom = h - 1 - y;
            const bool want =
                (x >= 2 && x <= 6 && fromBottom >= 3 && fromBottom <= 5) || (x == 10 && fromBottom <= 2);
            // Reads the flipped copy directly, since on() would look at the bottom-left image's
            // own memory. The factor 3 is the channel count.
            ASSERT_EQ(upright->imageData[y * upright->widthStep + 3 * x] != 0, want) << x << "," << y;
        }
    tsReleaseImage(&upright);
    EXPECT_TRUE(bl.guardsIntact());
}

TEST(TarselDraw, BadArgumentsAreRefusedAndDrawNothing) {
    Guarded g(8, 8, 3);
    // The line flag selects which function is called; connectivity is used only for tsLine. The
    // values sit just outside the accepted ranges where there is one, and a thickness of -1 is
    // refused for a line although it means filled for a rectangle.
    struct Case {
        double color;
        int thickness, connectivity;
        bool line;
    } cases[] = {{-1.0, 1, 8, true},    {16777216.0, 1, 8, false}, {NAN, 1, 8, true},
                 {kWhite, 0, 8, true},  {kWhite, 0, 8, false},     {kWhite, 1001, 8, false},
                 {kWhite, -1, 8, true}, {kWhite, 1, 5, true}};
    for (const Case& k : cases) {
        // Reset for each case, so that an error left by the previous one cannot satisfy the check.
        tsSetErrStatus(TS_OK);
        testing::internal::CaptureStderr();
        if (k.line)
            tsLine(&g.image, tsPoint(0, 0), tsPoint(5, 5), k.color, k.thickness, k.connectivity);
        else
            tsRectangle(&g.image, tsPoint(0, 0), tsPoint(5, 5), k.color, k.thickness);
        // Ends the capture started above, and must run before the next case begins another.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tsGetErrStatus(), TS_ERR_ARG) << err;
        EXPECT_NE(err.find(k.line ? "tsLine" : "tsRectangle"), std::string::npos);
    }
    // Clears the expected error so that it does not carry over into tests that run later in the
    // same process.
    tsSetErrStatus(TS_OK);
    EXPECT_EQ(g.count(), 0);
    EXPECT_TRUE(g.guardsIntact());
}

}  // namespace
