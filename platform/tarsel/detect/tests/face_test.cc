// The built-in face detector on the marked face photographs, and its contract through
// tsHaarDetectObjects: image pixels, regions, grey images, determinism, kernel sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "face_photos.h"
#include "facenet.h"
#include "facenet_kernels.h"
#include "haar_internal.h"
#include "tarsel/detect.h"

#if defined(TARSEL_TEST_WIDE_KERNELS)
namespace tarsel::facenet {
extern const Kernels kWideConv0Kernels;
}
#endif

namespace {

using tarsel::test::iou;
using tarsel::test::MarkedImage;
using tarsel::test::Score;
using tarsel::test::score;

struct Detector {
    TsHidHaarClassifierCascade* hid = nullptr;
    TsMemStorage* storage = tsCreateMemStorage(0);
    Detector() {
        TsHaarClassifierCascade* c = tsLoadHaarClassifierCascade(TS_DEFAULT_FACE_CASCADE, {24, 24});
        EXPECT_NE(c, nullptr);
        EXPECT_TRUE(c && c->builtInFace);
        hid = tsCreateHidHaarClassifierCascade(c, nullptr, 1.0);
        tsReleaseHaarClassifierCascade(&c);
    }
    ~Detector() {
        tsReleaseHidHaarClassifierCascade(&hid);
        tsReleaseMemStorage(&storage);
    }
    // As the face program asks: scale step 1.2, two neighbours, edge pruning.
    std::vector<TsRect> run(const PxlImage* img, int minNeighbors = 2) {
        tsClearMemStorage(storage);
        TsSeq* seq = tsHaarDetectObjects(img, hid, storage, 1.2, minNeighbors, TS_HAAR_DO_CANNY_PRUNING);
        std::vector<TsRect> out;
        if (!seq) {
            ADD_FAILURE() << "tsHaarDetectObjects failed";
            return out;
        }
        for (int i = 0; i < seq->total; ++i) out.push_back(*static_cast<TsRect*>(tsGetSeqElem(seq, i)));
        return out;
    }
};

struct Image {
    PxlImage* i;
    explicit Image(PxlImage* p) : i(p) {}
    ~Image() { tsReleaseImage(&i); }
};

class DetectFacePhotos : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_images = tarsel::test::loadMarkedFaces(&error);
        ASSERT_FALSE(m_images.empty()) << error;
    }
    std::vector<MarkedImage> m_images;
};

TEST_F(DetectFacePhotos, ShiftedGridAroundCandidatesGivesExactlyTheFullGridsBoxesThere) {
    // Each photograph at 0.8 of its size (faces of 30 to 73 pixels): the gated run computes part of the
    // shifted grid on column spans of the layers; every box it gives must be one the full run gives,
    // bit for bit (a cell next to an uncomputed one that read stale values would differ), and
    // the skipped cells must be some but not all.
    std::size_t first = 0, gated = 0, full = 0;
    for (const MarkedImage& m : m_images) {
        Image photo(tarsel::test::readJpeg(m.file));
        ASSERT_NE(photo.i, nullptr) << m.file;
        const tarsel::haar::View v{reinterpret_cast<const unsigned char*>(photo.i->imageData),
                                   photo.i->widthStep, photo.i->width, photo.i->height, 3};
        tarsel::facenet::Network net;
        const double f = 0.8;
        const int nw = static_cast<int>(std::lround(v.width * f)),
                  nh = static_cast<int>(std::lround(v.height * f));
        net.prepare(nw, nh);
        tarsel::face::prepareInput(v, f, nw, nh, &net, nullptr);
        const std::vector<tarsel::facenet::Box> all = net.run(0.05f, nullptr, true, 0.0f);
        const std::vector<tarsel::facenet::Box> some = net.run(0.05f, nullptr, true, 0.2f);
        const std::vector<tarsel::facenet::Box> firstOnly = net.run(0.05f, nullptr, false);
        for (std::size_t i = 0; i < some.size(); ++i) {
            bool same = false;
            for (std::size_t j = 0; j < all.size() && !same; ++j)
                same = std::memcmp(&some[i], &all[j], sizeof some[i]) == 0;
            EXPECT_TRUE(same) << m.file << " box " << i << " score " << some[i].score;
        }
        first += firstOnly.size(), gated += some.size(), full += all.size();
    }
    // Shifted-grid boxes were found, and fewer than everywhere.
    EXPECT_GT(gated, first);
    EXPECT_LT(gated, full);
}

TEST_F(DetectFacePhotos, FindsNinetyPercentOfFacesInFullImages) {
    Detector d;
    Score s;
    for (const MarkedImage& m : m_images) {
        Image img(tarsel::test::readJpeg(m.file));
        ASSERT_NE(img.i, nullptr) << m.file;
        const std::vector<TsRect> found = d.run(img.i);
        for (const TsRect& r : found) {
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.width, img.i->width);
            EXPECT_LE(r.y + r.height, img.i->height);
        }
        score(m.file, m.faces, found, 0, &s);
    }
    std::printf("full images: %d of %d faces (%.1f %%), at most %d false per image\n%s", s.found, s.faces,
                100.0 * s.found / s.faces, s.worstFalse, s.log.c_str());
    EXPECT_GE(s.found * 10, s.faces * 9) << s.log;
    EXPECT_LE(s.worstFalse, 1) << s.log;
}

// Recall by face size: each photograph resampled so that its median face is 24 to 40 pixels wide in
// the image given to the detector, or (half) in the half-size image the face program detects on, made
// from a frame twice that size with tsPyrDown; the half-size photographs as they are join that table.
// Faces of 24 pixels and more are asked for.
TEST_F(DetectFacePhotos, FindsNinetyPercentOfFacesOf24To40Pixels) {
    Detector d;
    for (const bool half : {false, true}) {
        Score all;
        std::string table;
        std::vector<int> sizes = {24, 28, 32, 36, 40};
        if (half) sizes.push_back(0);
        for (const int size : sizes) {
            Score s;
            for (const MarkedImage& m : m_images) {
                Image photo(tarsel::test::readJpeg(m.file));
                ASSERT_NE(photo.i, nullptr) << m.file;
                std::vector<TsRect> faces;
                Image seen(tarsel::test::photoWithFaceSize(photo.i, m, size, half, &faces));
                if (seen.i) score(m.file, faces, d.run(seen.i), 24, &s);
            }
            char line[120];
            std::snprintf(line, sizeof line, "  median face %2d px: %d of %d found, %d false in %d images\n",
                          size, s.found, s.faces, s.falseBoxes, s.images);
            table += line;
            all.faces += s.faces, all.found += s.found, all.falseBoxes += s.falseBoxes,
                all.images += s.images;
            all.log += s.log;
        }
        std::printf("%s: %d of %d faces of 24 px or more (%.1f %%), %.2f false per image\n%s",
                    half ? "half-size images" : "images", all.found, all.faces, 100.0 * all.found / all.faces,
                    static_cast<double>(all.falseBoxes) / all.images, table.c_str());
        ASSERT_GT(all.faces, 0);
        EXPECT_GE(all.found * 10, all.faces * 9) << all.log;
        EXPECT_LE(all.falseBoxes * 2, all.images) << all.log;
    }
}

// A face that fills the frame (crops of the marked photographs, the face 85 % of the frame's height,
// 640 x 480): boxed around the face, not from the eyes down to the bottom edge (7 of the 11 were found
// when the pyramid stopped at 240 pixels without a border).
TEST_F(DetectFacePhotos, FaceFillingTheFrameIsBoxedAroundTheFace) {
    Detector d;
    int found = 0, faces = 0;
    for (const MarkedImage& m : m_images) {
        Image photo(tarsel::test::readJpeg(m.file));
        ASSERT_NE(photo.i, nullptr) << m.file;
        for (std::size_t k = 0; k < m.faces.size() && k < 3; ++k) {
            const TsRect f = m.faces[k];
            const int ch = static_cast<int>(f.height / 0.85), cw = ch * 4 / 3;
            const int cx = f.x + f.width / 2 - cw / 2, cy = f.y + f.height / 2 - ch / 2;
            Image crop(tsCreateImage(tsSize(cw, ch), TS_DEPTH_8U, 3));
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const int sx = std::clamp(cx + x, 0, photo.i->width - 1),
                              sy = std::clamp(cy + y, 0, photo.i->height - 1);
                    std::memcpy(crop.i->imageData + y * crop.i->widthStep + 3 * x,
                                photo.i->imageData + sy * photo.i->widthStep + 3 * sx, 3);
                }
            Image frame(tarsel::test::resampled(crop.i, 480.0 / ch));
            const TsRect want = tarsel::test::scaledRect({f.x - cx, f.y - cy, f.width, f.height}, 480.0 / ch);
            double best = 0;
            for (const TsRect& r : d.run(frame.i)) best = std::max(best, iou(r, want));
            found += best >= 0.5;
            ++faces;
        }
    }
    EXPECT_EQ(faces, 11);
    EXPECT_GE(found, 9) << found << " of " << faces;
}

// Brick walls of several brick sizes, mortar widths and shades (drawn here, with noise): no box.
TEST(DetectFaceDetector, BrickWallsGiveNoBoxes) {
    Detector d;
    for (int seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Image wall(tsCreateImage(tsSize(640, 480), TS_DEPTH_8U, 3));
        const int bw = 40 + seed * 12, bh = bw * 2 / 5, mortar = 3 + seed % 3;
        std::uint32_t noise = 12345u * static_cast<std::uint32_t>(seed);
        for (int y = 0; y < 480; ++y) {
            const int row = y / bh, offset = (row % 2) * bw / 2;
            for (int x = 0; x < 640; ++x) {
                const int col = (x + offset) / bw;
                const bool isMortar = y % bh < mortar || (x + offset) % bw < mortar;
                const double shade = 0.75 + 0.5 * ((row * 7919 + col * 104729 + seed * 31) % 1000) / 1000.0;
                noise = noise * 1664525u + 1013904223u;
                const double n = static_cast<double>(noise >> 24) / 255.0 * 20 - 10;
                const double rgb[3] = {isMortar ? 190 : 150 * shade, isMortar ? 180 : 70 * shade,
                                       isMortar ? 170 : 50 * shade};
                std::uint8_t* p =
                    reinterpret_cast<std::uint8_t*>(wall.i->imageData) + y * wall.i->widthStep + 3 * x;
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(std::clamp(rgb[2 - c] + n, 0.0, 255.0));
            }
        }
        EXPECT_TRUE(d.run(wall.i).empty());
    }
}

TEST_F(DetectFacePhotos, SameResultsWhateverTheThreadsAndRepeats) {
    Detector d;
    Image img(tarsel::test::readJpeg(m_images[0].file));
    ASSERT_NE(img.i, nullptr);
    tsSetHaarThreadCount(d.hid, 1);
    const std::vector<TsRect> one = d.run(img.i);
    tsSetHaarThreadCount(d.hid, 0);
    const std::vector<TsRect> all = d.run(img.i);
    const std::vector<TsRect> again = d.run(img.i);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), all.size());
    ASSERT_EQ(one.size(), again.size());
    for (std::size_t k = 0; k < one.size(); ++k) {
        EXPECT_EQ(std::memcmp(&one[k], &all[k], sizeof(TsRect)), 0);
        EXPECT_EQ(std::memcmp(&one[k], &again[k], sizeof(TsRect)), 0);
    }
}

TEST_F(DetectFacePhotos, RegionGreyAndBottomUpImagesGiveTheSameFaces) {
    Detector d;
    Image img(tarsel::test::readJpeg(m_images[2].file));  // two large faces
    ASSERT_NE(img.i, nullptr);
    const std::vector<TsRect> base = d.run(img.i);
    ASSERT_FALSE(base.empty());
    auto near = [](const std::vector<TsRect>& a, const TsRect& b, int dx, int dy) {
        for (const TsRect& r : a)
            if (iou({r.x + dx, r.y + dy, r.width, r.height}, b) > 0.7) return true;
        return false;
    };

    // Region of interest: the same faces, relative to the region.
    tsSetImageROI(img.i, {40, 30, img.i->width - 60, img.i->height - 50});
    const std::vector<TsRect> inRoi = d.run(img.i);
    tsResetImageROI(img.i);
    for (const TsRect& f : base) EXPECT_TRUE(near(inRoi, f, 40, 30)) << f.x << "," << f.y;

    // Grey image: the network sees the grey value in every channel.
    Image grey(tsCreateImage(tsGetSize(img.i), 8, 1));
    tsCvtColor(img.i, grey.i, TS_BGR2GRAY);
    const std::vector<TsRect> inGrey = d.run(grey.i);
    for (const TsRect& f : base) EXPECT_TRUE(near(inGrey, f, 0, 0)) << f.x << "," << f.y;

    // Bottom-up rows: the same picture coordinates.
    Image flipped(tsCloneImage(img.i));
    tsFlip(img.i, flipped.i, 0);
    flipped.i->origin = TS_ORIGIN_BL;
    const std::vector<TsRect> inFlipped = d.run(flipped.i);
    ASSERT_EQ(inFlipped.size(), base.size());
    for (const TsRect& f : base) EXPECT_TRUE(near(inFlipped, f, 0, 0)) << f.x << "," << f.y;
}

TEST_F(DetectFacePhotos, MinNeighboursSetsTheScoreAndZeroKeepsRawBoxes) {
    Detector d;
    Image img(tarsel::test::readJpeg(m_images[0].file));
    ASSERT_NE(img.i, nullptr);
    const std::size_t raw = d.run(img.i, 0).size(), two = d.run(img.i, 2).size(),
                      six = d.run(img.i, 6).size();
    EXPECT_GT(raw, two);  // overlapping boxes are kept
    EXPECT_GE(two, six);
    EXPECT_LT(tarsel::face::scoreThreshold(1), tarsel::face::scoreThreshold(2));
    EXPECT_LT(tarsel::face::scoreThreshold(2), tarsel::face::scoreThreshold(3));
}

TEST(DetectFaceDetector, EveryKernelSetTheCpuRunsAgreesWithTheBaseline) {
    // On an AVX2 machine this runs the baseline (SSE2) kernels too, and the 16-lane first convolution
    // of the AVX-512 set compiled for AVX2; the AVX-512 set itself where the CPU has it.
    using namespace tarsel::facenet;
    std::vector<std::unique_ptr<Network>> nets;
    nets.push_back(std::make_unique<Network>(KernelSet::Generic));
    nets.push_back(std::make_unique<Network>(bestKernelSet()));
#if defined(TARSEL_TEST_WIDE_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        nets.push_back(std::make_unique<Network>(kWideConv0Kernels));
#endif
    for (auto& n : nets) {
        n->prepare(131, 97);
        for (int y = 0; y < 97; ++y)
            for (int x = 0; x < 131 * 3; ++x)
                n->input()[y * n->inputRowStride() + x] = ((x * 7 + y * 13) % 255) / 255.0f - 0.45f;
    }
    for (const bool shifted : {false, true}) {
        const std::vector<Box> b = nets[0]->run(0.0f, nullptr, shifted);
        // Every anchor of every cell of the 5 x 3 grid, and of the 4 x 3 grid half a cell on.
        ASSERT_EQ(b.size(), 5u * (5u * 3u + (shifted ? 4u * 3u : 0u)));
        for (std::size_t n = 1; n < nets.size(); ++n) {
            const std::vector<Box> a = nets[n]->run(0.0f, nullptr, shifted);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t k = 0; k < a.size(); ++k) {
                EXPECT_NEAR(a[k].score, b[k].score, 1e-4) << "set " << n << " box " << k;
                EXPECT_NEAR(a[k].x0, b[k].x0, 1e-2) << "set " << n << " box " << k;
                EXPECT_NEAR(a[k].y1, b[k].y1, 1e-2) << "set " << n << " box " << k;
            }
        }
        if (shifted) {
            // The shifted grid's first cell is centred half a cell right and down of the first one's.
            const float cx0 = (b[0].x0 + b[0].x1) / 2, cx1 = (b[75].x0 + b[75].x1) / 2;
            EXPECT_GT(cx1, 16.0f);
            EXPECT_LT(cx0, 32.0f);
        }
    }
}

TEST(DetectFaceDetector, FirstPassBringsTheSmallestFaceToFortyPixelsAndLaterPassesKeepTheirLevels) {
    using tarsel::face::passSchedule;
    const double coarse = 32.0 / 24.0 / tarsel::face::levelRatio(1.2);
    struct Case {
        int width, height;
        double smallest;
        std::vector<double> factors;
    } cases[] = {
        {320, 240, 24, {40.0 / 24.0, coarse}},
        // The pyramid goes on until the frame's shorter side is at most 160 at the input (a face
        // filling the frame): 480 * coarse is 214, so a third pass at 71.
        {640, 480, 24, {40.0 / 24.0, coarse, coarse / tarsel::face::levelRatio(1.2)}},
        {320, 240, 48, {40.0 / 48.0, 32.0 / 48.0 / tarsel::face::levelRatio(1.2)}},
        {60, 40, 24, {40.0 / 24.0}},  // one pass covers every face of a small image
        {20, 16, 24, {}},             // no face fits
    };
    for (const Case& c : cases) {
        const std::vector<tarsel::face::Pass> passes = passSchedule(c.width, c.height, c.smallest, 1.2);
        ASSERT_EQ(passes.size(), c.factors.size()) << c.width << "x" << c.height;
        for (std::size_t k = 0; k < passes.size(); ++k) {
            EXPECT_NEAR(passes[k].factor, c.factors[k], 1e-9) << c.width << "x" << c.height << " pass " << k;
            EXPECT_EQ(passes[k].width, std::lround(c.width * c.factors[k]));
        }
    }
    // A large image: the first pass is held to 2^22 pixels and the pyramid goes on down.
    const std::vector<tarsel::face::Pass> big = passSchedule(4000, 3000, 24, 1.2);
    ASSERT_EQ(big.size(), 4u);
    EXPECT_LE(static_cast<double>(big[0].width) * big[0].height, 4194304.0 * 1.001);
    EXPECT_LE(std::min(big[3].width, big[3].height), 160);
    EXPECT_NEAR(big[1].factor, big[0].factor / tarsel::face::levelRatio(1.2), 1e-9);
}

TEST(DetectFaceDetector, OneSuppressionOverAllPassesAndNoBoxOfAShapeNoFaceHas) {
    using tarsel::face::FaceBox;
    auto box = [](float x0, float y0, float x1, float y1, float score, int pass) {
        return FaceBox{{x0, y0, x1, y1, score}, pass, x1 - x0};
    };
    struct Case {
        const char* what;
        std::vector<FaceBox> boxes;
        std::vector<float> keptScores;
    } cases[] = {
        {"a face found by two passes is one box",
         {box(100, 100, 140, 136, 0.7f, 1), box(101, 99, 142, 137, 0.9f, 0)},
         {0.9f}},
        {"a coarse pass's loose box around a face already found goes",
         {box(100, 100, 140, 136, 0.9f, 0), box(82, 84, 170, 160, 0.8f, 1)},
         {0.9f}},
        {"a fragment inside a stronger face goes",
         {box(100, 100, 200, 190, 0.9f, 1), box(120, 120, 150, 146, 0.6f, 0)},
         {0.9f}},
        {"faces side by side stay",
         {box(100, 100, 140, 136, 0.9f, 0), box(132, 102, 172, 138, 0.8f, 0)},
         {0.9f, 0.8f}},
        {"boxes twice as wide or as high as a face go",
         {box(0, 0, 200, 100, 0.95f, 0), box(300, 0, 340, 80, 0.9f, 0), box(400, 0, 444, 40, 0.7f, 0)},
         {0.7f}},
    };
    for (const Case& c : cases) {
        const std::vector<FaceBox> kept = tarsel::face::mergeBoxes(c.boxes);
        ASSERT_EQ(kept.size(), c.keptScores.size()) << c.what;
        for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k].box.score, c.keptScores[k]) << c.what;
    }
}

TEST(DetectFaceDetector, EnlargedInputIsTheBilinearFormulaInRgbOrderAtEveryEdge) {
    // Sizes down to one pixel (the clamped edges), grey and B,G,R, with a thread pool and without.
    struct Case {
        int w, h, channels;
        double f;
        int threads;
    };
    const Case cases[] = {
        {7, 5, 3, 1.67, 1}, {1, 1, 3, 3.0, 1}, {2, 9, 1, 1.5, 1}, {160, 120, 3, 1.67, 4}, {5, 1, 4, 2.0, 1}};
    for (const Case& c : cases) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(c.w) * c.h * c.channels);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>((i * 37 + 11) % 256);
        const tarsel::haar::View v{pixels.data(), static_cast<long>(c.w) * c.channels, c.w, c.h, c.channels};
        const int nw = static_cast<int>(std::lround(c.w * c.f)),
                  nh = static_cast<int>(std::lround(c.h * c.f));
        tarsel::facenet::Network net;
        net.prepare(nw, nh);
        tarsel::ThreadPool pool(c.threads);
        tarsel::face::prepareInput(v, c.f, nw, nh, &net, &pool);
        const float mean[3] = {117.001f, 114.697f, 97.404f};
        auto src = [&](int x, int y, int k) {  // k: 0 R, 1 G, 2 B
            const int ch = c.channels >= 3 ? 2 - k : 0;
            return static_cast<double>(pixels[(static_cast<std::size_t>(y) * c.w + x) * c.channels + ch]);
        };
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x) {
                const double sx = std::clamp((x + 0.5) / c.f - 0.5, 0.0, c.w - 1.0);
                const double sy = std::clamp((y + 0.5) / c.f - 0.5, 0.0, c.h - 1.0);
                const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
                const int x1 = std::min(x0 + 1, c.w - 1), y1 = std::min(y0 + 1, c.h - 1);
                const double ax = sx - x0, ay = sy - y0;
                for (int k = 0; k < 3; ++k) {
                    const double top = src(x0, y0, k) + (src(x1, y0, k) - src(x0, y0, k)) * ax;
                    const double bottom = src(x0, y1, k) + (src(x1, y1, k) - src(x0, y1, k)) * ax;
                    const double want = (top + (bottom - top) * ay - mean[k]) / 255.0;
                    ASSERT_NEAR(net.input()[y * net.inputRowStride() + 3 * x + k], want, 1e-5)
                        << c.w << "x" << c.h << "x" << c.channels << " at " << x << "," << y << " channel "
                        << k;
                }
            }
    }
}

TEST(DetectFaceDetector, ImagesTooSmallForAFaceGiveAnEmptySequence) {
    Detector d;
    Image tiny(tsCreateImage(tsSize(20, 16), 8, 3));
    EXPECT_TRUE(d.run(tiny.i).empty());
    Image flat(tsCreateImage(tsSize(320, 240), 8, 3));
    tsSet(flat.i, 128);
    EXPECT_TRUE(d.run(flat.i).empty());
}

}  // namespace
