// tarsel-face-eval: measures the built-in face detector on photographs with marked faces (the XML
// lists of the dlib examples).
//
//   tarsel-face-eval network LIST.xml [MIN:MAX:STEP] [--from PX]
//       the network alone, one pass: for each marked face and each size, the photograph is resampled
//       so that the face is that many pixels wide at the network input, at 16 offsets on the
//       network's 32-pixel grid; prints the share of faces found at each size. With --from, each
//       photograph is first reduced so that the face is PX wide (the image the detector is given),
//       then enlarged to each size, as the detector's first pass does.
//   tarsel-face-eval detect LIST.xml [--half] [--verbose] [--neighbours N] SIZE...
//       tsHaarDetectObjects as the face program calls it (scale step 1.2, two neighbours unless given), on
//       each photograph resampled so that its median face is SIZE pixels wide (with --half: 2 x SIZE, then
//       tsPyrDown, as the face program sees a frame); faces of 24 pixels and more are asked for.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "face_photos.h"
#include "haar_internal.h"
#include "tarsel/detect.h"

namespace {

using tarsel::test::MarkedImage;

constexpr float kProgramScore = 0.5f;  // minimum neighbours 2

// Sole owner of an image, not copyable because two copies would release it twice. It may hold null
// after a failed read, so callers test i before use.
struct Image {
    PxlImage* i;
    explicit Image(PxlImage* p) : i(p) {}
    ~Image() { tsReleaseImage(&i); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

// The view points into the image's own pixels, so the image must outlive it. A negative w or h
// means the full image size, not what remains after x0 and y0, so a caller that gives an offset
// has to give the size too.
tarsel::haar::View viewOf(const PxlImage* img, int x0 = 0, int y0 = 0, int w = -1, int h = -1) {
    return {reinterpret_cast<const unsigned char*>(img->imageData) + static_cast<long>(y0) * img->widthStep +
                x0 * img->nChannels,
            img->widthStep, w < 0 ? img->width : w, h < 0 ? img->height : h, img->nChannels};
}

// Intersection over union. Boxes 0..10 and 5..15 across, both 0..10 down, share 50 of 150, giving
// 0.33.
double boxIou(const tarsel::facenet::Box& b, double x0, double y0, double x1, double y1) {
    const double iw = std::min<double>(b.x1, x1) - std::max<double>(b.x0, x0);
    const double ih = std::min<double>(b.y1, y1) - std::max<double>(b.y0, y0);
    // Needed before the product: two negative overlaps would multiply to a positive area for boxes
    // that are apart in both directions.
    if (iw <= 0 || ih <= 0) return 0;
    const double inter = iw * ih;
    return inter / ((b.x1 - b.x0) * (b.y1 - b.y0) + (x1 - x0) * (y1 - y0) - inter);
}

// For each marked face and size, cuts a crop around the face, runs the network on it at 16 offsets
// and counts how often a box matches the mark. A from of 0 leaves the photograph as it is. An
// unreadable photograph ends the run with status 1, where detectorRecall skips it.
int networkRecall(const std::vector<MarkedImage>& images, int minSize, int maxSize, int step, int from) {
    tarsel::facenet::Network net;
    std::map<int, std::pair<int, int>> bySize;  // size -> (found, tried)
    std::map<int, std::vector<double>> aspect;  // size -> width / height of the matching boxes
    for (const MarkedImage& m : images) {
        Image original(tarsel::test::readJpeg(m.file));
        if (!original.i) {
            std::fprintf(stderr, "tarsel-face-eval: cannot read %s\n", m.file.c_str());
            return 1;
        }
        for (const TsRect& marked : m.faces) {
            // Reduction to the starting size: a face marked 120 wide with from = 40 gives g = 1/3.
            // The mark is scaled along with the photograph.
            const double g = from > 0 ? static_cast<double>(from) / marked.width : 1.0;
            Image photo(g == 1.0 ? tsCloneImage(original.i) : tarsel::test::resampled(original.i, g));
            const TsRect face = tarsel::test::scaledRect(marked, g);
            for (int s = minSize; s <= maxSize; s += step) {
                // Factor from photograph to network input, so a face 40 wide measured at s = 24
                // has f = 0.6.
                const double f = static_cast<double>(s) / face.width;
                // The phases form a 4x4 grid of 0, 8, 16 and 24 input pixels. Phase 7 is 24 across
                // and 8 down. Dividing by f turns that into photograph pixels, so 8 becomes 16 at
                // f = 0.5.
                for (int phase = 0; phase < 16; ++phase) {
                    // A crop of the face with two face widths of context, its corner moved by 8-pixel
                    // steps at the input.
                    const int ox = static_cast<int>(std::lround((phase % 4) * 8 / f)),
                              oy = static_cast<int>(std::lround((phase / 4) * 8 / f));
                    // Clamped at the photograph's edge, so for a face close to the left or top
                    // several phases can share the same corner.
                    const int x0 = std::max(0, face.x - 2 * face.width + ox),
                              y0 = std::max(0, face.y - 2 * face.height + oy);
                    const int x1 = std::min(photo.i->width, face.x + 3 * face.width),
                              y1 = std::min(photo.i->height, face.y + 3 * face.height);
                    const int nw = static_cast<int>(std::lround((x1 - x0) * f)),
                              nh = static_cast<int>(std::lround((y1 - y0) * f));
                    // Crops this small are not counted as tried and do not lower the recall. A
                    // size for which all are skipped gets no entry in bySize, so the division in
                    // the table never has a zero count.
                    if (nw < 48 || nh < 48) continue;
                    // The network is sized first, then prepareInput fills it and run reads it.
                    net.prepare(nw, nh);
                    tarsel::face::prepareInput(viewOf(photo.i, x0, y0, x1 - x0, y1 - y0), f, nw, nh, &net,
                                               nullptr);
                    // The mark in the crop's input pixels, the frame the boxes are compared in.
                    // With face.x = 100, width 40, x0 = 20 and f = 0.6 it spans 48 to 72.
                    const double fx0 = (face.x - x0) * f, fy0 = (face.y - y0) * f;
                    const double fx1 = fx0 + face.width * f, fy1 = fy0 + face.height * f;
                    const tarsel::facenet::Box* best = nullptr;
                    // Starting at the match limit means best stays null unless some box reaches
                    // it.
                    double bestIou = tarsel::test::kMatchIou;
                    std::vector<tarsel::facenet::Box> boxes = net.run(kProgramScore, nullptr);
                    for (const tarsel::facenet::Box& b : boxes)
                        if (boxIou(b, fx0, fy0, fx1, fy1) >= bestIou)
                            bestIou = boxIou(b, fx0, fy0, fx1, fy1), best = &b;
                    bySize[s].second += 1;
                    if (best) {
                        bySize[s].first += 1;
                        aspect[s].push_back((best->x1 - best->x0) / (best->y1 - best->y0));
                    }
                }
            }
        }
    }
    std::printf("face px at input   found   tried   recall   box w/h (1st-99th percentile)\n");
    for (const auto& [s, n] : bySize) {
        std::vector<double>& a = aspect[s];
        std::sort(a.begin(), a.end());
        // Indexes into the sorted ratios: 200 values give 2 and 198. Under 100 values these are
        // the smallest and the largest.
        const double lo = a.empty() ? 0 : a[a.size() / 100], hi = a.empty() ? 0 : a[a.size() * 99 / 100];
        std::printf("%17d %7d %7d %7.1f %%   %.2f-%.2f\n", s, n.first, n.second, 100.0 * n.first / n.second,
                    lo, hi);
    }
    return 0;
}

// Runs the whole detector on every photograph at every size, scores the boxes against the marks
// and prints a row per size and a total. Verbose also reruns the detector's inner steps to show
// scores and the reason for misses.
int detectorRecall(const std::vector<MarkedImage>& images, const std::vector<int>& sizes, bool half,
                   bool verbose, int neighbours) {
    TsHaarClassifierCascade* c = tsLoadHaarClassifierCascade(TS_DEFAULT_FACE_CASCADE, {24, 24});
    TsHidHaarClassifierCascade* hid = tsCreateHidHaarClassifierCascade(c, nullptr, 1.0);
    // Can go before the first detection, because the form does not depend on the loaded cascade.
    tsReleaseHaarClassifierCascade(&c);
    TsMemStorage* storage = tsCreateMemStorage(0);
    tarsel::test::Score all;
    std::printf("median face px   faces   found   recall   false boxes per image\n");
    for (int size : sizes) {
        tarsel::test::Score s;
        for (const MarkedImage& m : images) {
            Image photo(tarsel::test::readJpeg(m.file));
            if (!photo.i || m.faces.empty()) continue;
            std::vector<TsRect> faces;
            Image seen(tarsel::test::photoWithFaceSize(photo.i, m, size, half, &faces));
            if (!seen.i) continue;
            const PxlImage* img = seen.i;
            // Reuses the storage for each image. The previous sequence is finished with by now,
            // since its rectangles were copied to found.
            tsClearMemStorage(storage);
            TsSeq* seq = tsHaarDetectObjects(img, hid, storage, 1.2, neighbours, TS_HAAR_DO_CANNY_PRUNING);
            std::vector<TsRect> found;
            for (int k = 0; seq && k < seq->total; ++k)
                found.push_back(*static_cast<TsRect*>(tsGetSeqElem(seq, k)));
            // If the path has no slash, rfind gives npos and npos + 1 is 0, so the whole name is
            // kept.
            tarsel::test::score(m.file.substr(m.file.rfind('/') + 1), faces, found, 24, &s);
            if (verbose) {
                for (const tarsel::face::FaceBox& b :
                     tarsel::face::detectFaces(hid, viewOf(img), 1.2, neighbours))
                    std::printf("    box %.0f,%.0f %.0fx%.0f w/h %.2f score %.2f pass %d (%.0f px there)\n",
                                b.box.x0, b.box.y0, b.box.x1 - b.box.x0, b.box.y1 - b.box.y0,
                                (b.box.x1 - b.box.x0) / (b.box.y1 - b.box.y0), b.box.score, b.pass,
                                b.inputWidth);
                // For each face no reported box matches: the best raw box on it, whatever its score.
                const std::vector<tarsel::face::FaceBox> raw =
                    tarsel::face::detectBoxes(hid, viewOf(img), 1.2, 0.01f);
                // Separates a face the network scored too low from one it gave no matching box at
                // all: the latter prints a score of 0.00 and no pass. Among matching raw boxes the
                // highest score wins, not the best overlap.
                for (const TsRect& face : faces) {
                    bool hit = false;
                    for (const TsRect& r : found)
                        hit = hit || tarsel::test::iou(face, r) >= tarsel::test::kMatchIou;
                    if (hit || face.width < 24) continue;
                    const tarsel::face::FaceBox* best = nullptr;
                    for (const tarsel::face::FaceBox& b : raw)
                        if (boxIou(b.box, face.x, face.y, face.x + face.width, face.y + face.height) >=
                                tarsel::test::kMatchIou &&
                            (!best || b.box.score > best->box.score))
                            best = &b;
                    std::printf("    missed %d,%d %dx%d: best raw score %.2f%s\n", face.x, face.y, face.width,
                                face.height, best ? best->box.score : 0.0f,
                                best ? (" pass " + std::to_string(best->pass)).c_str() : "");
                }
            }
        }
        std::printf("%14d %7d %7d %7.1f %%   %.2f\n", size, s.faces, s.found,
                    100.0 * s.found / std::max(1, s.faces),
                    static_cast<double>(s.falseBoxes) / std::max(1, s.images));
        if (verbose) std::printf("%s", s.log.c_str());
        // Adds counts, not percentages, so sizes with more scored faces weigh more: 1 of 2 and 8
        // of 8 give 90 %, not 75 %.
        all.faces += s.faces, all.found += s.found, all.falseBoxes += s.falseBoxes, all.images += s.images;
    }
    std::printf("%14s %7d %7d %7.1f %%   %.2f\n", "all", all.faces, all.found,
                100.0 * all.found / std::max(1, all.faces),
                static_cast<double>(all.falseBoxes) / std::max(1, all.images));
    tsReleaseMemStorage(&storage);
    tsReleaseHidHaarClassifierCascade(&hid);
    return 0;
}

// Status 2 marks a wrong command line; 1 is used for input that cannot be read.
int usage() {
    std::fprintf(stderr,
                 "usage: tarsel-face-eval network LIST.xml [MIN:MAX:STEP] [--from PX]\n"
                 "       tarsel-face-eval detect LIST.xml [--half] [--verbose] [--neighbours N] SIZE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string error;
    // The list is loaded before the mode is looked at, so a bad list is reported even when the
    // mode is wrong too.
    const std::vector<MarkedImage> images = tarsel::test::loadMarkedFaces(argv[2], &error);
    if (images.empty()) {
        std::fprintf(stderr, "tarsel-face-eval: %s\n", error.c_str());
        return 1;
    }
    if (std::strcmp(argv[1], "network") == 0) {
        // The defaults measure 13 sizes, 16 to 64 in steps of 4.
        int lo = 16, hi = 64, step = 4, from = 0;
        for (int i = 3; i < argc; ++i) {
            // A --from without a value falls through to the range pattern, fails there and prints
            // the usage.
            if (std::strcmp(argv[i], "--from") == 0 && i + 1 < argc)
                from = std::atoi(argv[++i]);
            else if (std::sscanf(argv[i], "%d:%d:%d", &lo, &hi, &step) != 3)
                return usage();
        }
        // A step below 1 would keep the size loop from ending.
        if (lo < 4 || hi < lo || step < 1 || from < 0) return usage();
        return networkRecall(images, lo, hi, step, from);
    }
    if (std::strcmp(argv[1], "detect") == 0) {
        bool half = false, verbose = false;
        int neighbours = 2;
        std::vector<int> sizes;
        // Options and sizes may come in any order. As atoi gives 0 for a word that is not a
        // number, a size of 0 is accepted only when written exactly so; other sizes start at 8.
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--half") == 0)
                half = true;
            else if (std::strcmp(argv[i], "--verbose") == 0)
                verbose = true;
            else if (std::strcmp(argv[i], "--neighbours") == 0 && i + 1 < argc)
                neighbours = std::atoi(argv[++i]);
            else if (std::atoi(argv[i]) >= 8 || std::strcmp(argv[i], "0") == 0)
                sizes.push_back(std::atoi(argv[i]));
            else
                return usage();
        }
        if (sizes.empty()) return usage();
        return detectorRecall(images, sizes, half, verbose, neighbours);
    }
    return usage();
}
