// libFuzzer target: the cascade text loader, and detection with whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tarsel/detect.h"

// Feeds arbitrary bytes to the cascade parser and, when it accepts them, runs pruned detection
// with the result on a small synthetic image. Rejected input ends the iteration early. The parsed
// cascade is released on both the detecting and the skipping path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    TsHaarClassifierCascade* c =
        tsParseHaarClassifierCascade(reinterpret_cast<const char*>(data), size, "fuzz", &error);
    if (!c) return 0;
    // Keep detection cheap: small windows only on a small image.
    if (c->origWindowSize.width <= 32 && c->origWindowSize.height <= 32 && c->stages.size() <= 64) {
        TsHidHaarClassifierCascade* hid = tsCreateHidHaarClassifierCascade(c, nullptr, 1.0);
        // A null here is an accepted outcome: detection is skipped and c is still released below.
        if (hid) {
            tsSetHaarThreadCount(hid, 1);
            PxlImage* img = tsCreateImage(tsSize(40, 36), 8, 1);
            // The product wraps modulo 256: x = 10, y = 10 gives 700, stored as 188.
            for (int y = 0; y < img->height; ++y)
                for (int x = 0; x < img->width; ++x)
                    img->imageData[y * img->widthStep + x] = static_cast<unsigned char>(x * y * 7);
            TsMemStorage* st = tsCreateMemStorage(0);
            tsHaarDetectObjects(img, hid, st, 1.3, 1, TS_HAAR_DO_CANNY_PRUNING);
            tsReleaseMemStorage(&st);
            tsReleaseImage(&img);
            tsReleaseHidHaarClassifierCascade(&hid);
        }
    }
    tsReleaseHaarClassifierCascade(&c);
    return 0;
}
