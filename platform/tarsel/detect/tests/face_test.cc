// The built-in face detector on the marked face photographs, and its contract through
// tsHaarDetectObjects: image pixels, regions, grey images, determinism, kernel sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "face_photos.h"
#include "facenet.h"
#include "haar_internal.h"
#include "tarsel/detect.h"

namespace {

using tarsel::test::iou;
using tarsel::test::MarkedImage;

constexpr double kMatchIou = 0.4;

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

struct Score {
    int faces = 0, found = 0;
    int worstFalse = 0;  // most false detections in one image
    std::string log;
};

// Matches detections to marked faces (each used once, intersection over union >= 0.4). Faces smaller
// than minFace are not asked for. A detection is false when it matches no face and its centre lies in
// no marked face (a face found with a loose box is not a false detection).
void score(const std::string& name, const std::vector<TsRect>& faces, const std::vector<TsRect>& found,
           int minFace, Score* s) {
    std::vector<bool> used(found.size(), false);
    int hits = 0, asked = 0;
    for (const TsRect& f : faces) {
        int best = -1;
        double bestIou = kMatchIou;
        for (std::size_t k = 0; k < found.size(); ++k)
            if (!used[k] && iou(f, found[k]) >= bestIou)
                bestIou = iou(f, found[k]), best = static_cast<int>(k);
        if (best >= 0) used[best] = true;
        if (f.width < minFace) continue;
        ++asked;
        hits += best >= 0;
    }
    int falses = 0;
    std::string extra;
    for (std::size_t k = 0; k < found.size(); ++k) {
        if (used[k]) continue;
        const int cx = found[k].x + found[k].width / 2, cy = found[k].y + found[k].height / 2;
        bool onFace = false;
        for (const TsRect& f : faces)
            onFace = onFace || (cx >= f.x && cx < f.x + f.width && cy >= f.y && cy < f.y + f.height);
        if (onFace) continue;
        ++falses;
        extra += " (" + std::to_string(found[k].x) + "," + std::to_string(found[k].y) + " " +
                 std::to_string(found[k].width) + "x" + std::to_string(found[k].height) + ")";
    }
    s->faces += asked;
    s->found += hits;
    s->worstFalse = std::max(s->worstFalse, falses);
    char line[200];
    std::snprintf(line, sizeof line, "%s: %d of %d faces, %d false%s\n", name.c_str(), hits, asked, falses,
                  extra.c_str());
    s->log += line;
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

TEST_F(DetectFacePhotos, FindsNinetyPercentOfFacesOf24PixelsInHalfSizeImages) {
    // The face program's input: each frame reduced with tsPyrDown, faces of 24 pixels and more asked for.
    Detector d;
    Score s;
    for (const MarkedImage& m : m_images) {
        Image full(tarsel::test::readJpeg(m.file));
        ASSERT_NE(full.i, nullptr) << m.file;
        Image half(tsCreateImage(tsSize(full.i->width / 2, full.i->height / 2), 8, 3));
        tsPyrDown(full.i, half.i, TS_GAUSSIAN_5x5);
        std::vector<TsRect> faces;
        for (const TsRect& f : m.faces) faces.push_back({f.x / 2, f.y / 2, f.width / 2, f.height / 2});
        score(m.file, faces, d.run(half.i), 24, &s);
    }
    std::printf("half-size images: %d of %d faces of 24 px or more (%.1f %%), at most %d false per image\n%s",
                s.found, s.faces, 100.0 * s.found / s.faces, s.worstFalse, s.log.c_str());
    ASSERT_GT(s.faces, 0);
    EXPECT_GE(s.found * 10, s.faces * 9) << s.log;
    EXPECT_LE(s.worstFalse, 1) << s.log;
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

TEST(DetectFaceDetector, BaselineKernelsAgreeWithTheBestOnes) {
    // On an AVX2 machine this runs the baseline (SSE2) kernels too.
    using namespace tarsel::facenet;
    Network best(bestKernelSet()), generic(KernelSet::Generic);
    for (Network* n : {&best, &generic}) {
        n->prepare(131, 97);
        for (int y = 0; y < 97; ++y)
            for (int x = 0; x < 131 * 3; ++x)
                n->input()[y * n->inputRowStride() + x] = ((x * 7 + y * 13) % 255) / 255.0f - 0.45f;
    }
    const std::vector<Box> a = best.run(0.0f, nullptr), b = generic.run(0.0f, nullptr);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), 5u * 5u * 3u);  // every anchor of every cell of the 5 x 3 grid
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_NEAR(a[k].score, b[k].score, 1e-4);
        EXPECT_NEAR(a[k].x0, b[k].x0, 1e-2);
        EXPECT_NEAR(a[k].y1, b[k].y1, 1e-2);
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
