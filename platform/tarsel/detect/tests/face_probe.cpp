// Development probe (not a test): prints the built-in detector's boxes against the marked faces.
#include <cstdio>
#include <cstdlib>

#include "face_photos.h"
#include "tarsel/detect.h"

using namespace tarsel::test;

// Detects faces in every listed photograph, prints the best overlap for the marked faces and the
// boxes left unmatched, and ends with totals. The optional arguments are the neighbour count, a
// word starting with h for halving, and an integer zoom. Zoom comes before halving, and k gathers
// both factors so that the marked boxes can follow the image; zoom 3 with halving gives 1.5. One
// detector and one storage serve all images.
int main(int argc, char** argv) {
    const int minN = argc > 1 ? std::atoi(argv[1]) : 2;
    const bool half = argc > 2 && argv[2][0] == 'h';
    std::string error;
    auto images = loadMarkedFaces(&error);
    TsHaarClassifierCascade* c = tsLoadHaarClassifierCascade(TS_DEFAULT_FACE_CASCADE, {24, 24});
    TsHidHaarClassifierCascade* hid = tsCreateHidHaarClassifierCascade(c, nullptr, 1.0);
    TsMemStorage* st = tsCreateMemStorage(0);
    int found = 0, total = 0, fp = 0;
    for (auto& m : images) {
        PxlImage* img = readJpeg(m.file);
        double k = 1;
        if (argc > 3) {  // zoom by an integer factor (nearest) to make large faces
            const int z = std::atoi(argv[3]);
            PxlImage* b = tsCreateImage(tsSize(img->width * z, img->height * z), 8, 3);
            // Integer division repeats each source pixel in a z by z block: at z = 3, rows 0 to 2
            // all read source row 0.
            for (int y = 0; y < b->height; ++y)
                for (int x = 0; x < b->width; ++x)
                    for (int c = 0; c < 3; ++c)
                        b->imageData[y * b->widthStep + x * 3 + c] = img->imageData[(y / z) * img->widthStep + (x / z) * 3 + c];
            tsReleaseImage(&img);
            img = b;
            k = z;
        }
        if (half) {
            PxlImage* h = tsCreateImage(tsSize(img->width / 2, img->height / 2), 8, 3);
            tsPyrDown(img, h, 7);
            tsReleaseImage(&img);
            img = h;
            k *= 0.5;
        }
        // The previous image's boxes are already printed, so no sequence is in use across this
        // call.
        tsClearMemStorage(st);
        TsSeq* s = tsHaarDetectObjects(img, hid, st, 1.2, minN, 1);
        std::vector<bool> used(s->total, false);
        for (auto f : m.faces) {
            // Truncates where scaledRect rounds, so boxes can differ by a pixel from those the
            // tests use.
            TsRect t{int(f.x * k), int(f.y * k), int(f.width * k), int(f.height * k)};
            // Without zoom this drops faces under 48 pixels wide in the photograph; a detection on
            // one can still be listed as extra.
            if (half && t.width < 24) continue;
            ++total;
            double best = 0; int bi = -1;
            for (int i = 0; i < s->total; ++i) {
                TsRect r = *(TsRect*)tsGetSeqElem(s, i);
                if (iou(r, t) > best) best = iou(r, t), bi = i;
            }
            if (best >= 0.4) { ++found; used[bi] = true; }
            std::printf("  truth %d %d %d %d best iou %.2f", t.x, t.y, t.width, t.height, best);
            if (bi >= 0) { TsRect r = *(TsRect*)tsGetSeqElem(s, bi); std::printf(" -> %d %d %d %d", r.x, r.y, r.width, r.height); }
            std::printf("\n");
        }
        // Counts every unmatched box, including a loose one centred on a face, which score() would
        // not call false.
        for (int i = 0; i < s->total; ++i) if (!used[i]) { TsRect r = *(TsRect*)tsGetSeqElem(s, i); std::printf("  extra %d %d %d %d\n", r.x, r.y, r.width, r.height); ++fp; }
        std::printf("%s: %d detections\n", m.file.c_str(), s->total);
        tsReleaseImage(&img);
    }
    std::printf("recall %d/%d, unmatched %d\n", found, total, fp);
}
