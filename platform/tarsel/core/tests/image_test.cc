// Image headers and operations checked against plain formulas.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "tarsel/core.h"

namespace {

// Pixel results are checked against slow scalar formulas, and refusals against the library's error
// status and its message on standard error. A typical test fills images through make, clones
// whatever an operation may overwrite, runs it, then walks the pixels with at. Flip, colour and
// pyramid checks run inside forEachKernelSet, so one set of expectations has to hold for several
// kernel choices. The error status outlives a call, so expectFailure resets it before and after.
// The last two tests cover the tick counter and the core count under an affinity mask.
struct ImageDeleter {
    void operator()(PxlImage* p) const { tsReleaseImage(&p); }
};
using ImagePtr = std::unique_ptr<PxlImage, ImageDeleter>;

// Fills the whole buffer, row padding included, with the low byte of each generator value. The
// same seed and shape give the same pixels, so tests give source and destination different seeds;
// otherwise an operation that did nothing could pass.
ImagePtr make(int w, int h, int c, unsigned seed = 1) {
    ImagePtr img(tsCreateImage(tsSize(w, h), 8, c));
    std::mt19937 rng(seed);
    for (int i = 0; i < img->imageSize; ++i) img->imageData[i] = static_cast<unsigned char>(rng());
    return img;
}

// Coordinates count from the image's corner whatever region of interest is set, which lets the
// tests look at pixels outside a region too. Nothing checks the range.
unsigned char& at(PxlImage* img, int x, int y, int c) {
    return img->imageData[y * img->widthStep + x * img->nChannels + c];
}

// Runs fn, expects it to fail with status and a message on standard error naming the function.
void expectFailure(const std::function<void()>& fn, int status, const std::string& function) {
    // A status left over from an earlier call must not satisfy the check below.
    tsSetErrStatus(TS_OK);
    testing::internal::CaptureStderr();
    fn();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tsGetErrStatus(), status) << err;
    EXPECT_NE(err.find(function), std::string::npos) << err;
    // The failure was provoked on purpose, so it is cleared before later code reads the status.
    tsSetErrStatus(TS_OK);
}

TEST(TarselImage, CreateLaysOutHeaderWithAlignedZeroedRows) {
    // The step is the row's bytes rounded up to a multiple of 4: 5 pixels of 3 channels take 15
    // bytes and give 16, 7 gray pixels give 8, and 640 x 3 = 1920 needs no padding.
    struct Case {
        int w, h, c, step;
        const char* model;
        const char* seq;
    } cases[] = {{640, 480, 3, 1920, "RGB", "BGR"},
                 {5, 3, 3, 16, "RGB", "BGR"},
                 {7, 2, 1, 8, "GRAY", "G"},
                 {3, 3, 4, 12, "RGBA", "BGRA"},
                 {1, 1, 1, 4, "GRAY", "G"}};
    for (const Case& k : cases) {
        ImagePtr img(tsCreateImage(tsSize(k.w, k.h), 8, k.c));
        ASSERT_TRUE(img);
        EXPECT_EQ(img->nSize, int(sizeof(PxlImage)));
        EXPECT_EQ(img->widthStep, k.step);
        EXPECT_EQ(img->imageSize, k.step * k.h);
        EXPECT_STREQ(img->colorModel, k.model);
        EXPECT_STREQ(img->channelSeq, k.seq);
        EXPECT_EQ(img->origin, TS_ORIGIN_TL);
        EXPECT_EQ(img->align, 4);
        EXPECT_FALSE(img->hasRoi);
        // Only the start of the buffer is held to 32 bytes. Rows follow at the 4-byte aligned
        // step, so with a step of 16 the second row is not on a 32-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(img->imageData) % 32, 0u);
        // The range is imageSize, so the padding bytes must be zero as well. ASSERT stops at the
        // first bad byte instead of reporting each one.
        for (int i = 0; i < img->imageSize; ++i) ASSERT_EQ(img->imageData[i], 0);
        const TsSize s = tsGetSize(img.get());
        EXPECT_EQ(s.width, k.w);
        EXPECT_EQ(s.height, k.h);
    }
}

TEST(TarselImage, BadFormatsAreRefusedWithStatusAndMessage) {
    expectFailure([] { EXPECT_EQ(tsCreateImage(tsSize(4, 4), 16, 3), nullptr); }, TS_ERR_FORMAT,
                  "tsCreateImage");
    // Depth 8 is accepted elsewhere, so here the two channels alone cause the refusal; 1, 3 and 4
    // channels are the counts created above.
    expectFailure([] { EXPECT_EQ(tsCreateImage(tsSize(4, 4), 8, 2), nullptr); }, TS_ERR_FORMAT,
                  "tsCreateImage");
    expectFailure([] { EXPECT_EQ(tsCreateImage(tsSize(0, 4), 8, 3), nullptr); }, TS_ERR_ARG, "tsCreateImage");
    // 100000 x 100000 x 3 is 30 billion bytes, more than a 32-bit int can count, so the size has
    // to be refused rather than wrap.
    expectFailure([] { EXPECT_EQ(tsCreateImage(tsSize(100000, 100000), 8, 3), nullptr); }, TS_ERR_ARG,
                  "tsCreateImage");
    PxlImage h;
    // The fifth argument is the origin and the sixth the row alignment. An unknown origin counts
    // as a bad format, while an alignment of 3 in the next call is a bad argument.
    expectFailure([&] { EXPECT_EQ(tsInitImageHeader(&h, tsSize(4, 4), 8, 3, 2), nullptr); }, TS_ERR_FORMAT,
                  "tsInitImageHeader");
    expectFailure([&] { EXPECT_EQ(tsInitImageHeader(&h, tsSize(4, 4), 8, 3, 0, 3), nullptr); }, TS_ERR_ARG,
                  "tsInitImageHeader");
    // A header whose depth was changed afterwards is refused by every operation.
    ImagePtr img = make(4, 4, 3);
    ImagePtr other = make(4, 4, 3);
    img->depth = 16;
    expectFailure([&] { tsCopy(img.get(), other.get()); }, TS_ERR_FORMAT, "tsCopy");
    // A null destination means flipping in place, so the status must come from the depth and not
    // from the null pointer.
    expectFailure([&] { tsFlip(img.get(), nullptr, 0); }, TS_ERR_FORMAT, "tsFlip");
    // Restored so that the deleter releases the header in the state it was created in.
    img->depth = 8;
}

TEST(TarselImage, NullImagesAreRefusedByEveryOperation) {
    ImagePtr a = make(4, 4, 3), g = make(4, 4, 1), half = make(2, 2, 3);
    // Each name serves twice: as the trace label and as the text the error message must contain. A
    // new operation needs only a line here.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"tsCopy", [&] { tsCopy(nullptr, a.get()); }},
        {"tsCopy", [&] { tsCopy(a.get(), nullptr); }},
        {"tsSet", [&] { tsSet(nullptr, 1); }},
        {"tsFlip", [&] { tsFlip(nullptr, a.get(), 0); }},
        {"tsCvtColor", [&] { tsCvtColor(nullptr, a.get(), TS_BGR2RGB); }},
        {"tsPyrDown", [&] { tsPyrDown(a.get(), nullptr, TS_GAUSSIAN_5x5); }},
        {"tsGetSize", [&] { tsGetSize(nullptr); }},
        {"tsSetImageROI", [&] { tsSetImageROI(nullptr, tsRect(0, 0, 1, 1)); }},
        {"tsSetData", [&] { tsSetData(nullptr, a->imageData, 12); }},
        {"tsGetRawData", [&] { tsGetRawData(nullptr, nullptr); }},
        {"tsInitImageHeader", [&] { tsInitImageHeader(nullptr, tsSize(1, 1), 8, 3); }},
        {"tsRectangle", [&] { tsRectangle(nullptr, tsPoint(0, 0), tsPoint(1, 1), 0.0); }},
        {"tsLine", [&] { tsLine(nullptr, tsPoint(0, 0), tsPoint(1, 1), 0.0); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expectFailure(call, TS_ERR_NULL, name);
    }
    // An image without pixels is as bad as no image.
    PxlImage header;
    // Initialising sets up the layout but leaves imageData null until tsSetData is called.
    tsInitImageHeader(&header, tsSize(4, 4), 8, 3);
    expectFailure([&] { tsCopy(a.get(), &header); }, TS_ERR_NULL, "tsCopy");
}

TEST(TarselImage, ReleaseNullsThePointerAndAcceptsNull) {
    PxlImage* img = tsCreateImage(tsSize(3, 3), 8, 3);
    // Release takes the address of the pointer so that it can null the caller's copy. That makes
    // the second call below harmless, and a null address is accepted too.
    tsReleaseImage(&img);
    EXPECT_EQ(img, nullptr);
    tsReleaseImage(&img);
    tsReleaseImage(nullptr);
}

TEST(TarselImage, HeaderOverCallerBufferSharesPixelsWithoutCopying) {
    // A bottom-up 24-bit bitmap: rows padded to 4 bytes, as a media sample lays them out.
    const int w = 5, h = 3, step = (w * 3 + 3) & ~3;
    // The step is (15 + 3) & ~3 = 16, so the rows take 48 bytes and 8 more follow as a guard. The
    // 0xAB fill shows any write to the padding or past the last row.
    std::vector<unsigned char> buffer(step * h + 8, 0xAB);
    PxlImage header;
    ASSERT_EQ(tsInitImageHeader(&header, tsSize(w, h), 8, 3, TS_ORIGIN_BL, 4), &header);
    EXPECT_EQ(header.imageData, nullptr);
    EXPECT_EQ(header.widthStep, 16);
    EXPECT_STREQ(header.colorModel, "RGB");
    tsSetData(&header, buffer.data(), step);
    EXPECT_EQ(header.imageData, buffer.data());
    EXPECT_EQ(header.imageSize, step * h);
    tsSet(&header, 7);
    // Bytes 0 to 14 of each row hold pixels and become 7; byte 15 is padding and must keep 0xAB,
    // so tsSet may not fill whole steps.
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < step; ++i) EXPECT_EQ(buffer[y * step + i], i < w * 3 ? 7 : 0xAB);
    EXPECT_EQ(buffer[step * h], 0xAB);  // nothing past the last row

    // A row needs 15 bytes and the step offered is 14. The refused call must also leave the
    // header's earlier step in place, as the next line checks.
    expectFailure([&] { tsSetData(&header, buffer.data(), w * 3 - 1); }, TS_ERR_ARG, "tsSetData");
    EXPECT_EQ(header.widthStep, step);

    // A heap header over the buffer: releasing it leaves the buffer alone.
    PxlImage* heap = tsCreateImageHeader(tsSize(w, h), 8, 3);
    tsSetData(heap, buffer.data(), step);
    unsigned char* data = nullptr;
    int rawStep = 0;
    TsSize size{};
    tsGetRawData(heap, &data, &rawStep, &size);
    EXPECT_EQ(data, buffer.data());
    EXPECT_EQ(rawStep, step);
    EXPECT_EQ(size.width, w);
    tsReleaseImage(&heap);
    // The 7 was written by tsSet through the first header, so this also shows that the second
    // header used the same memory.
    EXPECT_EQ(buffer[0], 7);
}

TEST(TarselImage, RegionOfInterestIsClippedAndDrivesSizeAndRawData) {
    ImagePtr img = make(10, 8, 3);
    // Clipping leaves what lies inside the 10 x 8 image: 10 - 6 = 4 columns and 8 - 5 = 3 rows.
    tsSetImageROI(img.get(), tsRect(6, 5, 10, 10));
    TsSize s = tsGetSize(img.get());
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.height, 3);
    unsigned char* data = nullptr;
    TsSize raw{};
    // The step output may be null when the caller doesn't want it. The data pointer is that of the
    // region's first pixel, not the image's.
    tsGetRawData(img.get(), &data, nullptr, &raw);
    EXPECT_EQ(data, img->imageData + 5 * img->widthStep + 6 * 3);
    EXPECT_EQ(raw.width, 4);

    // A rectangle outside the image is refused and the old region stays.
    expectFailure([&] { tsSetImageROI(img.get(), tsRect(20, 0, 4, 4)); }, TS_ERR_ARG, "tsSetImageROI");
    expectFailure([&] { tsSetImageROI(img.get(), tsRect(0, 0, 0, 4)); }, TS_ERR_ARG, "tsSetImageROI");
    // Both refused calls must leave the earlier region as it was, hence x is still 6.
    EXPECT_EQ(tsGetImageROI(img.get()).x, 6);

    tsResetImageROI(img.get());
    s = tsGetSize(img.get());
    EXPECT_EQ(s.width, 10);
    EXPECT_EQ(s.height, 8);
}

TEST(TarselImage, CopyHonoursRegionsAndMask) {
    ImagePtr src = make(9, 7, 3, 1), dst = make(12, 10, 3, 2), mask = make(4, 3, 1, 3);
    // Kept as the expected value for pixels outside the region or switched off by the mask, and as
    // the source for resetting dst on each round.
    ImagePtr before(tsCloneImage(dst.get()));
    tsSetImageROI(src.get(), tsRect(2, 1, 4, 3));
    tsSetImageROI(dst.get(), tsRect(5, 6, 4, 3));
    // The low bit of each random byte decides between 0 and 255, so the mask mixes pixels that are
    // on and off.
    for (int i = 0; i < mask->imageSize; ++i) mask->imageData[i] = (mask->imageData[i] & 1) ? 255 : 0;

    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        // The restoring copy needs the full 12 x 10 image on both sides. With the 4 x 3 region
        // still set the sizes would differ and the copy would be refused, so the region is dropped
        // first and set again afterwards.
        tsResetImageROI(dst.get());
        tsCopy(before.get(), dst.get());
        tsSetImageROI(dst.get(), tsRect(5, 6, 4, 3));
        tsCopy(src.get(), dst.get(), masked ? mask.get() : nullptr);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                for (int c = 0; c < 3; ++c) {
                    const bool inside = x >= 5 && x < 9 && y >= 6 && y < 9;
                    const bool on = inside && (!masked || at(mask.get(), x - 5, y - 6, 0));
                    // Region corners (2, 1) in src and (5, 6) in dst line up, so dst (x, y) comes
                    // from src (x - 5 + 2, y - 6 + 1). Mask coordinates start at the region's
                    // corner, not the image's.
                    const int want = on ? at(src.get(), x - 3, y - 5, c) : at(before.get(), x, y, c);
                    ASSERT_EQ(at(dst.get(), x, y, c), want) << x << "," << y << "," << c;
                }
    }
    ImagePtr gray = make(4, 3, 1);
    ImagePtr snapshot(tsCloneImage(gray.get()));
    // The gray image matches the region's 4 x 3 pixels, so the channel count alone causes the
    // refusal, and it is reported as a size error. Nothing may be written before the check, which
    // the comparison below confirms.
    expectFailure([&] { tsCopy(src.get(), gray.get()); }, TS_ERR_SIZE, "tsCopy");
    EXPECT_EQ(std::memcmp(gray->imageData, snapshot->imageData, gray->imageSize), 0);
    ImagePtr wrongMask = make(3, 3, 1);
    expectFailure([&] { tsCopy(src.get(), dst.get(), wrongMask.get()); }, TS_ERR_SIZE, "tsCopy");
}

TEST(TarselImage, FlipMatchesMirrorFormulaForEveryModeAndLayout) {
    forEachKernelSet([] {
        struct Case {
            int w, h, c;
            bool inPlace;
            bool roi;
        } cases[] = {// Narrow rows take the per-pixel path, wide ones the block kernels and their tails.
                     {7, 5, 3, false, false},  {7, 5, 3, true, false},   {8, 6, 1, true, false},
                     {5, 4, 4, false, false},  {6, 5, 3, true, true},    {9, 7, 3, false, true},
                     {53, 4, 3, false, false}, {53, 5, 3, true, false},  {37, 3, 1, false, false},
                     {37, 3, 1, true, true},   {23, 3, 4, false, false}, {23, 4, 4, true, false},
                     {70, 3, 3, false, true},  {96, 3, 3, false, false}, {101, 4, 3, true, false},
                     {131, 3, 3, false, true}, {64, 3, 1, false, false}, {40, 3, 4, false, false}};
        for (const Case& k : cases) {
            // Mode 0 mirrors top to bottom, 1 left to right and -1 both ways.
            for (const int mode : {0, 1, -1}) {
                SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << "x" << k.c << " mode " << mode
                                                << (k.inPlace ? " in place" : "") << (k.roi ? " roi" : ""));
                ImagePtr src = make(k.w, k.h, k.c, 5);
                ImagePtr orig(tsCloneImage(src.get()));
                ImagePtr dst = k.inPlace ? nullptr : make(k.w, k.h, k.c, 6);
                PxlImage* out = k.inPlace ? src.get() : dst.get();
                // Taken before the flip, since pixels outside the region must keep the output's
                // old value. In place that is the source's own content, otherwise the fill from
                // seed 6.
                ImagePtr outBefore(tsCloneImage(out));
                // The region leaves one column free on the left, two on the right and one row
                // above and below, so a flip that mirrors about the image's centre instead of the
                // region's is caught.
                const TsRect r = k.roi ? tsRect(1, 1, k.w - 3, k.h - 2) : tsRect(0, 0, k.w, k.h);
                if (k.roi) {
                    tsSetImageROI(src.get(), r);
                    if (!k.inPlace) tsSetImageROI(dst.get(), r);
                }
                tsFlip(src.get(), k.inPlace ? nullptr : dst.get(), mode);
                for (int y = 0; y < k.h; ++y)
                    for (int x = 0; x < k.w; ++x)
                        for (int c = 0; c < k.c; ++c) {
                            const bool inside =
                                x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                            int want = at(outBefore.get(), x, y, c);
                            if (inside) {
                                // Mirrors within the region: for r.x = 1 and width 3, column 1
                                // reads 1 + 1 + 3 - 1 - 1 = 3 and column 2 reads itself. Without a
                                // region this is width - 1 - x.
                                const int sx = mode == 0 ? x : r.x + r.x + r.width - 1 - x;
                                const int sy = mode == 1 ? y : r.y + r.y + r.height - 1 - y;
                                want = at(orig.get(), sx, sy, c);
                            }
                            ASSERT_EQ(at(out, x, y, c), want) << x << "," << y << "," << c;
                        }
            }
        }
        ImagePtr a = make(4, 4, 3), b = make(4, 5, 3);
        expectFailure([&] { tsFlip(a.get(), b.get(), 0); }, TS_ERR_SIZE, "tsFlip");
        expectFailure([&] { tsFlip(a.get(), a.get(), 2); }, TS_ERR_ARG, "tsFlip");
    });
}

TEST(TarselImage, ColourConversionsMatchTheirFormulas) {
    forEachKernelSet([] {
        // 37 pixels a row: whole blocks for the block kernels and a remainder for the per-pixel path.
        const int w = 37;
        ImagePtr bgr = make(w, 6, 3, 9), bgra = make(w, 6, 4, 10);
        ImagePtr orig(tsCloneImage(bgr.get()));
        ImagePtr rgb = make(w, 6, 3, 11);
        tsCvtColor(bgr.get(), rgb.get(), TS_BGR2RGB);
        // From here on bgr holds swapped pixels, so the later conversions and the expected values
        // read orig instead.
        tsCvtColor(bgr.get(), bgr.get(), TS_BGR2RGB);  // in place
        ImagePtr origA(tsCloneImage(bgra.get()));
        // Swapping the first and third channel is its own inverse, so the reverse code must give
        // the same kind of result; the fourth channel must come through unchanged.
        tsCvtColor(bgra.get(), bgra.get(), TS_RGB2BGR);
        ImagePtr gray = make(w, 6, 1), grayRgb = make(w, 6, 1), back = make(w, 6, 4);
        tsCvtColor(orig.get(), gray.get(), TS_BGR2GRAY);
        // The same bytes are read as R, G, B here, so the weights of the first and third channel
        // trade places in the expected value.
        tsCvtColor(orig.get(), grayRgb.get(), TS_RGB2GRAY);
        tsCvtColor(gray.get(), back.get(), TS_GRAY2BGR);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < w; ++x) {
                const int b = at(orig.get(), x, y, 0), g = at(orig.get(), x, y, 1),
                          r = at(orig.get(), x, y, 2);
                for (PxlImage* swapped : {rgb.get(), bgr.get()}) {
                    EXPECT_EQ(at(swapped, x, y, 0), r);
                    EXPECT_EQ(at(swapped, x, y, 1), g);
                    EXPECT_EQ(at(swapped, x, y, 2), b);
                }
                EXPECT_EQ(at(bgra.get(), x, y, 0), at(origA.get(), x, y, 2));
                EXPECT_EQ(at(bgra.get(), x, y, 2), at(origA.get(), x, y, 0));
                EXPECT_EQ(at(bgra.get(), x, y, 3), at(origA.get(), x, y, 3));
                // Half a unit of tolerance accepts rounding to nearest, with an exact half going
                // either way, and 1e-9 absorbs floating-point error. For r = 10, g = 20, b = 30
                // the sum is 18.15, so only 18 passes.
                const double grey = 0.299 * r + 0.587 * g + 0.114 * b;
                EXPECT_NEAR(at(gray.get(), x, y, 0), grey, 0.5 + 1e-9);
                EXPECT_NEAR(at(grayRgb.get(), x, y, 0), 0.299 * b + 0.587 * g + 0.114 * r, 0.5 + 1e-9);
                for (int c = 0; c < 3; ++c) EXPECT_EQ(at(back.get(), x, y, c), at(gray.get(), x, y, 0));
                EXPECT_EQ(at(back.get(), x, y, 3), 255);
            }
        // Three statuses are told apart: channel counts that differ between source and destination
        // are a size error, a gray result into three channels is a format error, and an unknown
        // code is an argument error.
        expectFailure([&] { tsCvtColor(bgr.get(), bgra.get(), TS_BGR2RGB); }, TS_ERR_SIZE, "tsCvtColor");
        expectFailure([&] { tsCvtColor(bgr.get(), bgr.get(), TS_BGR2GRAY); }, TS_ERR_FORMAT, "tsCvtColor");
        expectFailure([&] { tsCvtColor(bgr.get(), rgb.get(), 99); }, TS_ERR_ARG, "tsCvtColor");
    });
}

// Reference pyramid step written straight from its definition.
int reflect101(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    // Mirrors about the edge pixel without repeating it: for n = 5, -1 becomes 1 and 5 becomes 3.
    // The loop is needed for tiny images, where one reflection may land outside again: for n = 2,
    // -2 becomes 2 and then 0. n must be at least 2, since with 1 a nonzero index would swing
    // between 1 and -1 for ever.
    return i;
}

TEST(TarselImage, PyrDownMatchesGaussianFormula) {
    forEachKernelSet([] {
        // The weights add up to 16, so the products over the 5 x 5 window add up to 256, the
        // divisor used below.
        const int k[5] = {1, 4, 6, 4, 1};
        struct Case {
            int w, h, c;
            bool roi;
        } cases[] = {{640, 480, 3, false}, {33, 17, 3, false}, {7, 5, 1, false}, {2, 2, 4, false},
                     {3, 9, 3, false},     {41, 30, 1, false}, {40, 30, 3, true}};
        for (const Case& cs : cases) {
            SCOPED_TRACE(testing::Message() << cs.w << "x" << cs.h << "x" << cs.c << (cs.roi ? " roi" : ""));
            ImagePtr src = make(cs.w, cs.h, cs.c, 21);
            TsRect r = tsRect(0, 0, cs.w, cs.h);
            if (cs.roi) {
                // An odd-sized region away from the corner: 25 x 19 halves to 12 x 9, rounding
                // down.
                r = tsRect(3, 2, 25, 19);
                tsSetImageROI(src.get(), r);
            }
            ImagePtr dst = make(r.width / 2, r.height / 2, cs.c, 22);
            tsSetErrStatus(TS_OK);
            tsPyrDown(src.get(), dst.get(), TS_GAUSSIAN_5x5);
            ASSERT_EQ(tsGetErrStatus(), TS_OK);
            for (int y = 0; y < r.height / 2; ++y)
                for (int x = 0; x < r.width / 2; ++x)
                    for (int c = 0; c < cs.c; ++c) {
                        // Reflection happens at the region's borders, not the image's, so pixels
                        // just outside the region must not affect the result.
                        int sum = 0;
                        for (int j = 0; j < 5; ++j)
                            for (int i = 0; i < 5; ++i)
                                sum += k[i] * k[j] *
                                       at(src.get(), r.x + reflect101(2 * x + i - 2, r.width),
                                          r.y + reflect101(2 * y + j - 2, r.height), c);
                        // Adding 128 rounds to nearest with halves going up. The largest sum, 255
                        // x 256, still gives 255, so no clamp is needed.
                        ASSERT_EQ(at(dst.get(), x, y, c), (sum + 128) / 256) << x << "," << y << "," << c;
                    }
        }
        // Half of 9 x 9 is 4 x 4. One destination is a column too wide, the other has the right
        // size but a single channel.
        ImagePtr src = make(9, 9, 3), wrong = make(5, 4, 3), gray = make(4, 4, 1);
        expectFailure([&] { tsPyrDown(src.get(), wrong.get(), TS_GAUSSIAN_5x5); }, TS_ERR_SIZE, "tsPyrDown");
        expectFailure([&] { tsPyrDown(src.get(), gray.get(), TS_GAUSSIAN_5x5); }, TS_ERR_SIZE, "tsPyrDown");
        ImagePtr right = make(4, 4, 3);
        expectFailure([&] { tsPyrDown(src.get(), right.get(), 3); }, TS_ERR_ARG, "tsPyrDown");
    });
}

TEST(TarselTiming, TickCountIsMonotonicNanoseconds) {
    // Ticks are nanoseconds and the frequency is ticks per microsecond, so a tick difference
    // divided by it gives microseconds.
    EXPECT_DOUBLE_EQ(tsGetTickFrequency(), 1000.0);
    std::int64_t last = tsGetTickCount();
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = tsGetTickCount();
        // Equal readings are allowed, because two calls may fall on the same tick.
        ASSERT_GE(now, last);
        last = now;
    }
}

// Worker counts follow the cores the process may run on, not the machine's.
TEST(TarselCores, UsableCoresHonourTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(tarsel::usableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
    // Picks a core from the current mask, since core 0 may not be allowed to this process. The
    // loop ends because a running thread has at least one core in its mask.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // EXPECT lets the test go on after a mismatch, so the saved mask is put back below and later
    // tests keep their cores. A count remembered from the first call would fail here on a mask of
    // several cores.
    EXPECT_EQ(tarsel::usableCores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
