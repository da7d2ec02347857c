// The Haar cascade engine on cascades built here: the loader's checks, positions, scales, grouping,
// edge pruning, tilted features, regions of interest and the argument checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "haar_internal.h"
#include "tarsel/detect.h"

namespace {

// A window fires when its centre 12x12 is much brighter than the ring around it: a square of 210 on
// ground of 10, of side 12 and centred in the 24x24 window, gives 4 * 30240 - 34560 = 86400 over a
// standard deviation of 86.6, i.e. 998; the threshold 700 also takes the windows a pixel or two off.
const char* kSquareCascade = R"(# bright square on dark ground
tarsel-cascade 1
window 24 24

stages 1
stage 0.5 1
weak 700 0 1 2      # threshold, left, right, rectangles
rect 0 0 24 24 -1
rect 6 6 12 12 4
end
)";

// Accepts every window: a stage threshold no sum can miss.
const char* kAcceptAll = R"(tarsel-cascade 1
window 24 24
stages 1
stage -10 1
weak 0 0 0 2
rect 0 0 12 24 1
rect 12 0 12 24 -1
end
)";

// Releases on scope exit, so a failed ASSERT that returns early leaks nothing. The pointer is null
// after a failed parse, and a test may also release early through &c: the destructor then releases
// the same variable again, which relies on the first release having cleared it.
struct CascadePtr {
    TsHaarClassifierCascade* c = nullptr;
    ~CascadePtr() { tsReleaseHaarClassifierCascade(&c); }
};
// Owns the detection form separately from the loaded cascade, since hidOf hands out forms whose
// cascade has already been released.
struct HidPtr {
    TsHidHaarClassifierCascade* h = nullptr;
    ~HidPtr() { tsReleaseHidHaarClassifierCascade(&h); }
};
struct ImagePtr {
    PxlImage* i = nullptr;
    ~ImagePtr() { tsReleaseImage(&i); }
};
// Keep one of these in scope until the rectangles have been read: the sequence from
// tsHaarDetectObjects is made with this storage.
struct StoragePtr {
    TsMemStorage* s = tsCreateMemStorage(0);
    ~StoragePtr() { tsReleaseMemStorage(&s); }
};

// The name test.cascade comes back in front of the line number in loader messages, which the fault
// table below matches. Without an error argument the message goes to a local string and is
// dropped; the caller sees only the null result.
TsHaarClassifierCascade* parse(const std::string& text, std::string* error = nullptr) {
    std::string local;
    return tsParseHaarClassifierCascade(text.data(), text.size(), "test.cascade", error ? error : &local);
}

// The loaded cascade is released when this returns, so the form handed back must not refer to it.
// A parse failure is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value, and null is returned.
TsHidHaarClassifierCascade* hidOf(const char* text) {
    CascadePtr c{parse(text)};
    EXPECT_NE(c.c, nullptr);
    return c.c ? tsCreateHidHaarClassifierCascade(c.c, nullptr, 1.0) : nullptr;
}

// The ground of 10 is the dark level used in the worked scores of the cascades here. The caller
// owns the image.
PxlImage* darkImage(int w, int h, int channels = 1) {
    PxlImage* img = tsCreateImage(tsSize(w, h), 8, channels);
    tsSet(img, 10);
    return img;
}

// Writes v to every channel. There is no clipping, so r must lie inside the image, and its
// coordinates are buffer rows and columns: the region of interest and the row origin are ignored.
// Rows are found through widthStep because they may be padded.
void fillRect(PxlImage* img, TsRect r, unsigned char v) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            for (int c = 0; c < img->nChannels; ++c)
                img->imageData[y * img->widthStep + x * img->nChannels + c] = v;
}

// Copies the rectangles out before st is released at the return. With minNeighbors 0 the raw
// windows come back, otherwise one rectangle per group.
std::vector<TsRect> detect(const PxlImage* img, TsHidHaarClassifierCascade* hid, double scale,
                           int minNeighbors, int flags = 0) {
    StoragePtr st;
    TsSeq* seq = tsHaarDetectObjects(img, hid, st.s, scale, minNeighbors, flags);
    std::vector<TsRect> out;
    if (!seq) {
        // Without this, a failed call would look like an empty result and satisfy the tests that
        // expect no detections.
        ADD_FAILURE() << "tsHaarDetectObjects failed";
        return out;
    }
    for (int i = 0; i < seq->total; ++i) out.push_back(*static_cast<TsRect*>(tsGetSeqElem(seq, i)));
    return out;
}

bool sameRect(const TsRect& a, const TsRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// ---- Loader ------------------------------------------------------------------------------------

TEST(DetectCascadeFormat, ParsesEveryField) {
    // Two stages that differ in every field, so a value stored in the wrong place shows. The
    // tilted rectangle 10 0 5 5 fits the 20x30 window: it covers columns 10 - 5 + 1 = 6 to 14 and
    // rows 0 to 9.
    std::string error;
    CascadePtr c{parse(R"(tarsel-cascade 1
window 20 30
stages 2
stage -1.5 1
weak 0.25 -0.75 1.5 3
rect 0 0 20 10 -1
rect 0 10 20 10 2
rect 0 20 20 10 -1
stage 2 1
weak -0.5 1 -1 2 tilted
rect 10 0 5 5 1
rect 10 2 3 3 -2.5
end
)",
                       &error)};
    ASSERT_NE(c.c, nullptr) << error;
    EXPECT_EQ(c.c->origWindowSize.width, 20);
    EXPECT_EQ(c.c->origWindowSize.height, 30);
    // Fatal, since the lines below index both stages.
    ASSERT_EQ(c.c->stages.size(), 2u);
    EXPECT_FLOAT_EQ(c.c->stages[0].threshold, -1.5f);
    const TsHaarClassifier& w0 = c.c->stages[0].classifiers.at(0);
    EXPECT_FALSE(w0.feature.tilted);
    EXPECT_EQ(w0.feature.rectCount, 3);
    EXPECT_FLOAT_EQ(w0.threshold, 0.25f);
    EXPECT_FLOAT_EQ(w0.leftValue, -0.75f);
    EXPECT_FLOAT_EQ(w0.rightValue, 1.5f);
    // This rectangle ends at row 20 + 10 = 30, the window height, so touching the border must be
    // accepted.
    EXPECT_TRUE(sameRect(w0.feature.rect[2].r, TsRect{0, 20, 20, 10}));
    const TsHaarClassifier& w1 = c.c->stages[1].classifiers.at(0);
    EXPECT_TRUE(w1.feature.tilted);
    EXPECT_FLOAT_EQ(w1.feature.rect[1].weight, -2.5f);
    // One tilted feature, here in the second stage, is enough to set the flag for the whole
    // cascade.
    EXPECT_TRUE(c.c->hasTilted);
    EXPECT_FALSE(c.c->builtInFace);
}

struct BadCascade {
    const char* name;
    std::string text;
    const char* message;  // expected "test.cascade:LINE: ..." fragment
};

std::string withStage(const std::string& weak) {
    return "tarsel-cascade 1\nwindow 24 24\nstages 1\nstage 0 1\n" + weak + "end\n";
}

TEST(DetectCascadeFormat, RejectsEachFaultNamingLineAndFault) {
    // Comment and blank lines count towards the line number, as the version case shows. At an
    // unexpected end of file the last line read is named, which is 0 for empty text. The tilted
    // rectangle 2 0 4 4 would fit upright, but turned it starts at column 2 - 4 + 1 = -1.
    const std::vector<BadCascade> cases = {
        {"empty", "", ":0: expected 'tarsel-cascade 1' as the first line"},
        {"other format", "haar 1\n", ":1: expected 'tarsel-cascade 1'"},
        {"version", "# c\n\ntarsel-cascade 2\n", ":3: format version 2 is not supported"},
        {"window zero", "tarsel-cascade 1\nwindow 0 24\n", ":2: window width 0 is outside 1..4096"},
        {"window word", "tarsel-cascade 1\nwindow 24\n", ":2: expected 'window WIDTH HEIGHT'"},
        {"stage count", "tarsel-cascade 1\nwindow 24 24\nstages x\n",
         ":3: stage count 'x' is not an integer"},
        {"stage threshold", "tarsel-cascade 1\nwindow 24 24\nstages 1\nstage 1.5x 1\n",
         ":4: stage threshold '1.5x' is not a finite number"},
        {"no weak", "tarsel-cascade 1\nwindow 24 24\nstages 1\nstage 0 0\n",
         ":4: weak classifier count 0 is outside"},
        {"rect count", withStage("weak 0 0 1 4\n"), ":5: rectangle count 4 is outside 2..3"},
        {"nan leaf", withStage("weak 0 nan 1 2\n"), ":5: left value 'nan' is not a finite number"},
        {"unknown flag", withStage("weak 0 0 1 2 tilt\n"), ":5: unknown word 'tilt'"},
        {"rect outside", withStage("weak 0 0 1 2\nrect 0 0 24 24 1\nrect 20 0 8 24 -1\n"),
         ":7: rectangle 20 0 8 24 leaves the 24x24 window"},
        {"tilted outside", withStage("weak 0 0 1 2 tilted\nrect 2 0 4 4 1\nrect 12 0 4 4 -1\n"),
         ":6: tilted rectangle 2 0 4 4 leaves the 24x24 window"},
        {"zero weight", withStage("weak 0 0 1 2\nrect 0 0 4 4 0\n"), ":6: rectangle weight is 0"},
        {"negative size", withStage("weak 0 0 1 2\nrect 0 0 -4 4 1\n"), ":6: width -4 is outside 1..4096"},
        {"truncated", "tarsel-cascade 1\nwindow 24 24\nstages 1\nstage 0 1\nweak 0 0 1 2\nrect 0 0 4 4 1\n",
         ":6: unexpected end of file: expected 'rect'"},
        {"missing end",
         "tarsel-cascade 1\nwindow 24 24\nstages 1\nstage 0 1\nweak 0 0 1 2\nrect 0 0 4 4 1\n"
         "rect 4 0 4 4 -1\n",
         ":7: unexpected end of file: expected 'end'"},
        {"after end", withStage("weak 0 0 1 2\nrect 0 0 4 4 1\nrect 4 0 4 4 -1\n") + "stage 0 1\n",
         ":9: unexpected 'stage' after 'end'"},
        {"stage for weak", withStage("stage 0 1\n"), ":5: expected 'weak', found 'stage'"},
    };
    for (const BadCascade& bad : cases) {
        std::string error;
        TsHaarClassifierCascade* c = parse(bad.text, &error);
        EXPECT_EQ(c, nullptr) << bad.name;
        // Normally called with null here; it frees the cascade only when the parser wrongly
        // accepted the text.
        tsReleaseHaarClassifierCascade(&c);
        // A search and not a comparison, because some expected texts stop before the end of the
        // message, such as the weak classifier count without its range.
        EXPECT_NE(error.find(std::string("test.cascade") + bad.message), std::string::npos)
            << bad.name << ": got \"" << error << "\"";
    }
}

TEST(DetectCascadeFormat, LoadsFileAndReportsPathOnFault) {
    const std::string good = std::string(QUENSA_TEST_TMPDIR) + "/square.cascade";
    const std::string bad = std::string(QUENSA_TEST_TMPDIR) + "/bad.cascade";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(good) << kSquareCascade;
    std::ofstream(bad) << "tarsel-cascade 1\nwindow 24 24\nstages -3\n";
    CascadePtr c{tsLoadHaarClassifierCascade(good.c_str(), {24, 24})};
    ASSERT_NE(c.c, nullptr);
    EXPECT_EQ(c.c->stages.size(), 1u);

    // The file loader has no error argument, so its messages are read from stderr. One capture
    // covers the bad file, the missing file and the null path.
    testing::internal::CaptureStderr();
    TsHaarClassifierCascade* b = tsLoadHaarClassifierCascade(bad.c_str(), {24, 24});
    TsHaarClassifierCascade* missing = tsLoadHaarClassifierCascade((bad + ".none").c_str(), {24, 24});
    TsHaarClassifierCascade* null = tsLoadHaarClassifierCascade(nullptr, {24, 24});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(null, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(err.find(bad + ":3: stage count -3 is outside 1..10000"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot open '" + bad + ".none'"), std::string::npos) << err;
    EXPECT_NE(tsGetErrStatus(), TS_OK);
}

// ---- Integral images -------------------------------------------------------------------------

TEST(DetectHaarIntegrals, UprightAndTiltedSumsMatchPixelCounts) {
    // Width and height differ, so a table indexed with the wrong one of them gives wrong sums.
    const int W = 23, H = 17;
    std::mt19937 rng(3);
    std::vector<unsigned char> px(W * H);
    for (auto& p : px) p = static_cast<unsigned char>(rng() % 256);
    tarsel::haar::View v{px.data(), W, W, H, 1};
    tarsel::haar::Integrals ig;
    tarsel::haar::computeIntegrals(v, true, false, &ig);
    // The upright table has one more column than the image: S(x, y) is the sum of the pixels above
    // row y and left of column x, so row 0 and column 0 stand for empty areas.
    auto S = [&](int x, int y) { return ig.sum[y * (W + 1) + x]; };
    // The tilted table is shifted by one in both directions because the corners reach -1: a
    // rectangle on the left border has x - h = -1 and one on the top border has y - 1 = -1. On the
    // right, X = W lands in column W + 1, the last of the W + 2.
    auto T = [&](int X, int Y) { return ig.tilted[(Y + 1) * (W + 2) + (X + 1)]; };
    for (int trial = 0; trial < 400; ++trial) {
        const int x = rng() % W, y = rng() % H;
        // Sizes run from 1 to what is left of the image, so the rectangle is never empty and may
        // touch the right and bottom borders.
        const int w = 1 + rng() % (W - x), h = 1 + rng() % (H - y);
        std::uint32_t want = 0;
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) want += px[yy * W + xx];
        // Right-bottom minus left minus top, plus the corner that was taken away twice.
        ASSERT_EQ(S(x + w, y + h) - S(x, y + h) - S(x + w, y) + S(x, y), want);
    }
    // Tilted rectangles anywhere they fit, including against every border.
    int checked = 0;
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y)
            for (int w = 1; w <= 6; ++w)
                for (int h = 1; h <= 6; ++h) {
                    // A tilted rectangle covers columns x - h + 1 to x + w - 1 and rows y to y + w
                    // + h - 1. For x = 12, y = 4, w = h = 8 that is columns 5 to 19 and rows 4 to
                    // 19.
                    if (x - h + 1 < 0 || x + w > W || y + w + h > H) continue;
                    std::uint32_t want = 0;
                    for (int py = 0; py < H; ++py)
                        for (int pxx = 0; pxx < W; ++pxx) {
                            // Coordinates along the two diagonals. A pixel belongs when a is one
                            // of 2w values and b one of 2h; a and b have the same parity, so half
                            // the pairs are pixels, 2 * w * h in all. The 1x1 case is two pixels,
                            // (x, y) and (x, y + 1).
                            const int a = pxx + py, b = py - pxx;
                            if (a >= x + y && a <= x + y + 2 * w - 1 && b >= y - x && b <= y - x + 2 * h - 1)
                                want += px[py * W + pxx];
                        }
                    // The corners in order are bottom, left, right and top. For 1x1 at (0, 0) this
                    // reads T(0, 1) - T(-1, 0) - T(1, 0) + T(0, -1). Unsigned arithmetic keeps the
                    // result right even if a partial difference wraps.
                    const std::uint32_t got =
                        T(x + w - h, y + w + h - 1) - T(x - h, y + h - 1) - T(x + w, y + w - 1) + T(x, y - 1);
                    ASSERT_EQ(got, want) << x << "," << y << " " << w << "x" << h;
                    ++checked;
                }
    // Guards against a fit test that skips nearly everything and lets the loop pass without
    // checking.
    EXPECT_GT(checked, 1000);
}

// ---- Detection ---------------------------------------------------------------------------------

TEST(DetectHaar, FindsSquaresAtTheirPositionAndScale) {
    HidPtr hid{hidOf(kSquareCascade)};
    ImagePtr img{darkImage(160, 120)};
    fillRect(img.i, {20, 30, 12, 12}, 210);  // found by the 24x24 window at (14, 24)
    fillRect(img.i, {90, 40, 24, 24}, 210);  // found at scale 2: window 48x48 at (78, 28)
    // Scale factor 2 visits windows of 24, 48 and 96 pixels in this image, so both squares have a
    // window of exactly their scale.
    std::vector<TsRect> raw = detect(img.i, hid.h, 2.0, 0);
    ASSERT_FALSE(raw.empty());
    bool exactSmall = false, exactLarge = false;
    for (const TsRect& r : raw) {
        exactSmall = exactSmall || sameRect(r, {14, 24, 24, 24});
        exactLarge = exactLarge || sameRect(r, {78, 28, 48, 48});
        // Raw windows sit on one of the squares, within a pixel or two.
        const bool nearSmall = r.width == 24 && std::abs(r.x - 14) <= 2 && std::abs(r.y - 24) <= 2;
        // The tolerance doubles with the window: two pixels of the 24x24 window are four at scale
        // 2.
        const bool nearLarge = r.width == 48 && std::abs(r.x - 78) <= 4 && std::abs(r.y - 28) <= 4;
        EXPECT_TRUE(nearSmall || nearLarge) << r.x << "," << r.y << " " << r.width;
    }
    EXPECT_TRUE(exactSmall);
    EXPECT_TRUE(exactLarge);

    // Grouped: one rectangle per square.
    std::vector<TsRect> grouped = detect(img.i, hid.h, 2.0, 1);
    // The indexes below rely on the groups coming in order of scale, smallest window first.
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_NEAR(grouped[0].x, 14, 1);
    EXPECT_NEAR(grouped[0].y, 24, 1);
    EXPECT_EQ(grouped[0].width, 24);
    EXPECT_NEAR(grouped[1].x, 78, 2);
    EXPECT_NEAR(grouped[1].y, 28, 2);
    EXPECT_EQ(grouped[1].width, 48);
}

// A group is kept when it has more members than minNeighbors. With five raw windows, for example,
// 4 keeps the group and 5 drops it. The test needs the raw windows to form a single group, hence
// one small square.
TEST(DetectHaar, GroupsKeepOnlyGroupsWithMoreThanMinNeighbours) {
    HidPtr hid{hidOf(kSquareCascade)};
    ImagePtr img{darkImage(80, 80)};
    fillRect(img.i, {30, 30, 12, 12}, 210);
    const std::size_t raw = detect(img.i, hid.h, 2.0, 0).size();
    // With a single raw window the next call would pass 0, which turns grouping off instead of
    // testing it.
    ASSERT_GE(raw, 2u);
    EXPECT_EQ(detect(img.i, hid.h, 2.0, static_cast<int>(raw) - 1).size(), 1u);
    EXPECT_TRUE(detect(img.i, hid.h, 2.0, static_cast<int>(raw)).empty());
}

TEST(DetectHaar, GroupingMergesOverlapsAndDropsGroupsInsideStrongerOnes) {
    using tarsel::haar::groupRectangles;
    std::vector<TsRect> rects = {{10, 10, 40, 40}, {11, 10, 40, 40},  {10, 12, 41, 41},
                                 {12, 11, 39, 40}, {100, 10, 40, 40}, {101, 11, 40, 40},
                                 {20, 20, 12, 12}, {21, 20, 12, 12}};  // inside the first, weaker
    // A group becomes the rounded mean of its members. The first four give x = 43 / 4 = 10.75, so
    // 11, the same for y, width 160 / 4 = 40 and height 161 / 4, so 40. The pair at the right
    // gives x = 100.5 and y = 10.5, rounded up to 101 and 11.
    std::vector<TsRect> g = groupRectangles(rects, 1);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_TRUE(sameRect(g[0], {11, 11, 40, 40}));
    EXPECT_TRUE(sameRect(g[1], {101, 11, 40, 40}));
    // Zero returns the input ungrouped, all eight rectangles.
    EXPECT_EQ(groupRectangles(rects, 0).size(), rects.size());
    // Only the group of four has more than three members.
    EXPECT_EQ(groupRectangles(rects, 3).size(), 1u);
}

TEST(DetectHaar, EdgePruningSkipsFlatWindowsOnly) {
    HidPtr hid{hidOf(kAcceptAll)};
    ImagePtr img{darkImage(96, 64)};
    const TsRect square{8, 8, 16, 16};
    fillRect(img.i, square, 200);
    // The factor of 100 leaves a single scale, as the next window would be 2400 pixels wide.
    // Without pruning each of the 73 * 41 = 2993 positions is reported, flat windows included.
    const std::vector<TsRect> all = detect(img.i, hid.h, 100.0, 0);
    EXPECT_EQ(all.size(), static_cast<std::size_t>((96 - 24 + 1) * (64 - 24 + 1)));
    const std::vector<TsRect> pruned = detect(img.i, hid.h, 100.0, 0, TS_HAAR_DO_CANNY_PRUNING);
    ASSERT_FALSE(pruned.empty());
    // Windows that reach the outline start left of column 25 and above row 25, at most 25 * 25 =
    // 625 positions, which is under the limit of 997.
    EXPECT_LT(pruned.size(), all.size() / 3);
    bool holdsSquare = false;
    for (const TsRect& r : pruned) {
        // Every window kept reaches the square's outline (Sobel spreads an edge by a pixel).
        EXPECT_LT(r.x, square.x + square.width + 1);
        EXPECT_LT(r.y, square.y + square.height + 1);
        // Only the left and top sides need a test: the square ends at 24, and a 24-pixel window
        // starting at 0 or later always reaches that far.
        holdsSquare = holdsSquare || (r.x <= square.x && r.y <= square.y);
    }
    EXPECT_TRUE(holdsSquare);
}

TEST(DetectHaar, TiltedFeatureFindsDiamond) {
    // Inner diamond (12, 4, 8, 8) brighter than the ring of the outer diamond (12, 0, 12, 12): the
    // painted diamond gives 2 * 28160 - 29760 = 26560 over a deviation of 87.3, i.e. 304.
    HidPtr hid{hidOf(R"(tarsel-cascade 1
window 24 24
stages 1
stage 0.5 1
weak 230 0 1 2 tilted
rect 12 0 12 12 -1
rect 12 4 8 8 2
end
)")};
    ImagePtr img{darkImage(64, 64)};
    // Paint the inner diamond's pixels for a window at (20, 16).
    const int wx = 20, wy = 16, x = 12, y = 4, w = 8, h = 8;
    // Paints the 128 pixels that pass the same diagonal test as in the integral check, with the
    // window's corner taken as origin. In the image they span columns 25 to 39 and rows 20 to 35.
    for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 64; ++px) {
            const int a = (px - wx) + (py - wy), b = (py - wy) - (px - wx);
            if (a >= x + y && a <= x + y + 2 * w - 1 && b >= y - x && b <= y - x + 2 * h - 1)
                img.i->imageData[py * img.i->widthStep + px] = 220;
        }
    // One scale (the 24x24 window): the exact window fires, and only windows a pixel or two off.
    std::vector<TsRect> raw = detect(img.i, hid.h, 100.0, 0);
    bool exact = false;
    for (const TsRect& r : raw) {
        exact = exact || sameRect(r, {wx, wy, 24, 24});
        EXPECT_LE(std::abs(r.x - wx) + std::abs(r.y - wy), 2) << r.x << "," << r.y;
    }
    EXPECT_TRUE(exact);

    // An upright square of the same brightness and about the same area is not a diamond.
    ImagePtr square{darkImage(64, 64)};
    // The square has 144 pixels against the diamond's 128 and nearly the same centre, so shape is
    // the main thing that differs.
    fillRect(square.i, {26, 22, 12, 12}, 220);
    EXPECT_TRUE(detect(square.i, hid.h, 100.0, 0).empty());
}

TEST(DetectHaar, ReportsPictureCoordinatesOfRegionAndBottomUpImages) {
    HidPtr hid{hidOf(kSquareCascade)};
    // Colour image with a region of interest: rectangles are relative to the region.
    ImagePtr colour{darkImage(120, 90, 3)};
    fillRect(colour.i, {60, 40, 12, 12}, 210);
    // Set after painting, so the ground fills the whole image. The square's window is at (54, 34)
    // in the image and therefore at (24, 14) in the region.
    tsSetImageROI(colour.i, {30, 20, 80, 60});
    std::vector<TsRect> r = detect(colour.i, hid.h, 2.0, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].x, 60 - 6 - 30, 1);
    EXPECT_NEAR(r[0].y, 40 - 6 - 20, 1);

    // Bottom-up rows: buffer row 70 of 90 is picture row 19.
    ImagePtr up{darkImage(120, 90)};
    // Only the meaning of the rows changes, not the bytes: picture row = 89 - buffer row.
    up.i->origin = TS_ORIGIN_BL;
    fillRect(up.i, {50, 70 - 11, 12, 12}, 210);  // buffer rows 59..70 = picture rows 19..30
    r = detect(up.i, hid.h, 2.0, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].x, 44, 1);
    EXPECT_NEAR(r[0].y, 19 - 6, 1);
}

TEST(DetectHaar, ResultsDoNotDependOnThreadCount) {
    HidPtr hid{hidOf(kSquareCascade)};
    ImagePtr img{darkImage(200, 150)};
    std::mt19937 rng(11);
    // The largest square ends at 169 + 27 = 196 across and 119 + 27 = 146 down, inside the 200x150
    // image, which fillRect requires.
    for (int i = 0; i < 12; ++i)
        fillRect(img.i,
                 {static_cast<int>(rng() % 170), static_cast<int>(rng() % 120),
                  8 + static_cast<int>(rng() % 20), 8 + static_cast<int>(rng() % 20)},
                 static_cast<unsigned char>(100 + rng() % 150));
    // The same form is used for both runs, so only the thread count differs between them.
    tsSetHaarThreadCount(hid.h, 1);
    const std::vector<TsRect> one = detect(img.i, hid.h, 1.1, 0, TS_HAAR_DO_CANNY_PRUNING);
    tsSetHaarThreadCount(hid.h, 4);
    const std::vector<TsRect> four = detect(img.i, hid.h, 1.1, 0, TS_HAAR_DO_CANNY_PRUNING);
    ASSERT_EQ(one.size(), four.size());
    // Two empty results would be equal too and prove nothing.
    ASSERT_FALSE(one.empty());
    // Compared index by index: the order of the rectangles must not depend on the threads either.
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(sameRect(one[i], four[i]));
}

TEST(DetectHaar, ReusedFormFollowsImageWidthAndScaleFactor) {
    // The detection form keeps offsets bound to an image width and scale factor between calls.
    HidPtr hid{hidOf(kSquareCascade)};
    ImagePtr wide{darkImage(160, 100)}, narrow{darkImage(90, 100)};
    fillRect(wide.i, {120, 60, 12, 12}, 210);
    fillRect(narrow.i, {40, 50, 24, 24}, 210);
    // The calls change the width, then the scale factor, then both back. Offsets left over from an
    // earlier call would make one of the later results wrong, and the last must repeat the first
    // exactly.
    const std::vector<TsRect> first = detect(wide.i, hid.h, 2.0, 1);
    const std::vector<TsRect> other = detect(narrow.i, hid.h, 2.0, 1);
    const std::vector<TsRect> finer = detect(narrow.i, hid.h, 1.5, 1);
    const std::vector<TsRect> again = detect(wide.i, hid.h, 2.0, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(sameRect(first[0], again[0]));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].width, 48);
    EXPECT_NEAR(other[0].x, 28, 2);
    // The scales are 1, 1.5, 2.25 and 3.375, so the windows are about 24, 36, 54 and 81 pixels
    // wide. A width of 48 could only come from the scales of the call before.
    for (const TsRect& r : finer) EXPECT_NE(r.width, 48);  // 1.5 never reaches scale 2
}

TEST(DetectHaar, DetectionFormOutlivesLoadedCascadeAndStartsAtItsScale) {
    CascadePtr c{parse(kSquareCascade)};
    // The last argument is the scale of the first window, so this form starts at 48 pixels and
    // cannot find the 12-pixel square, which needs the 24-pixel window.
    HidPtr twice{tsCreateHidHaarClassifierCascade(c.c, nullptr, 2.0)};
    HidPtr once{tsCreateHidHaarClassifierCascade(c.c, nullptr, 1.0)};
    // Released before any detection, so both forms have to work from their own data.
    tsReleaseHaarClassifierCascade(&c.c);
    ImagePtr img{darkImage(100, 100)};
    fillRect(img.i, {20, 20, 12, 12}, 210);
    fillRect(img.i, {50, 50, 24, 24}, 210);
    EXPECT_EQ(detect(img.i, once.h, 2.0, 1).size(), 2u);
    std::vector<TsRect> big = detect(img.i, twice.h, 2.0, 1);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].width, 48);
}

TEST(DetectHaar, RejectsBadArguments) {
    HidPtr hid{hidOf(kSquareCascade)};
    ImagePtr img{darkImage(40, 40)};
    StoragePtr st;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tsHaarDetectObjects(nullptr, hid.h, st.s, 1.2, 2, 0), nullptr);
    EXPECT_EQ(tsHaarDetectObjects(img.i, nullptr, st.s, 1.2, 2, 0), nullptr);
    EXPECT_EQ(tsHaarDetectObjects(img.i, hid.h, nullptr, 1.2, 2, 0), nullptr);
    // A factor of 1 would never enlarge the window, so the lower end of the range is excluded.
    EXPECT_EQ(tsHaarDetectObjects(img.i, hid.h, st.s, 1.0, 2, 0), nullptr);
    EXPECT_EQ(tsHaarDetectObjects(img.i, hid.h, st.s, 1.2, -1, 0), nullptr);
    EXPECT_EQ(tsHaarDetectObjects(img.i, hid.h, st.s, 1.2, 2, 2), nullptr);
    CascadePtr c{parse(kSquareCascade)};
    EXPECT_EQ(tsCreateHidHaarClassifierCascade(nullptr, nullptr, 1.0), nullptr);
    // The second argument must be null; every successful call here passes it so.
    EXPECT_EQ(tsCreateHidHaarClassifierCascade(c.c, img.i, 1.0), nullptr);
    EXPECT_EQ(tsCreateHidHaarClassifierCascade(c.c, nullptr, 0.0), nullptr);
    // The parser checked this rectangle, but the fields can be edited afterwards, so creating the
    // form has to check them again.
    c.c->stages[0].classifiers[0].feature.rect[0].r.width = 40;  // edited out of the window
    EXPECT_EQ(tsCreateHidHaarClassifierCascade(c.c, nullptr, 1.0), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tsHaarDetectObjects: scale factor 1 is not in (1, 100]"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown flags 0x2"), std::string::npos) << err;

    // An image smaller than the window is not an error: nothing is found.
    ImagePtr tiny{darkImage(10, 10)};
    // Callers can tell the two outcomes apart: null means a refused call, an empty sequence means
    // nothing was found.
    TsSeq* seq = tsHaarDetectObjects(tiny.i, hid.h, st.s, 1.2, 2, 0);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->total, 0);
}

}  // namespace
