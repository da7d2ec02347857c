/*
 * Finds each ball by hue and takes the mean position of its largest group of pixels. findWandBalls
 * turns both target colours into hues, fills one mask per colour in a single pass over the
 * picture, then hands each mask to blobsOf, which empties it while grouping. Nothing is kept
 * between calls, so each frame is judged alone. The first ball is stored before the second is
 * looked at, so the positions count only after a true return.
 */
#include "ball_finder.h"

#include <algorithm>
#include <cmath>

namespace calibrig {
namespace {

// Takes channels from 0 to 1 and gives the hue in degrees. A grey has no hue and returns 0, the
// same as pure red, so callers must screen greys out by saturation.
double hueOf(double r, double g, double b, double* saturation, double* value) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *value = mx;
    *saturation = mx > 0 ? (mx - mn) / mx : 0;
    if (mx == mn) return 0;
    double h;
    if (mx == r)
        h = 60 * (g - b) / (mx - mn);
    else if (mx == g)
        h = 120 + 60 * (b - r) / (mx - mn);
    else
        h = 240 + 60 * (r - g) / (mx - mn);
    // Reds leaning to blue come out negative: 0xe0103c gives 60 * (16 - 60) / 208 = -12.7, which
    // becomes 347.3.
    return h < 0 ? h + 360 : h;
}

// Hue is a circle, so the shorter way round counts: 347.3 and 5 are 17.7 apart, not 342.3.
double hueDistance(double a, double b) {
    const double d = std::abs(a - b);
    return std::min(d, 360 - d);
}

struct Blob {
    int area = 0;
    double sx = 0, sy = 0;
};

// The blobs of a mask (4-connected), largest first.
std::vector<Blob> blobsOf(std::vector<std::uint8_t>& mask, int w, int h) {
    std::vector<Blob> blobs;
    std::vector<int> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!mask[static_cast<size_t>(y) * w + x]) continue;
            Blob b;
            stack.push_back(y * w + x);
            // Cleared when pushed, not when popped, so a pixel reachable from several neighbours
            // is counted once.
            mask[static_cast<size_t>(y) * w + x] = 0;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int px = p % w, py = p / w;
                ++b.area;
                b.sx += px;
                b.sy += py;
                const int nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto& q : nb)
                    if (q[0] >= 0 && q[0] < w && q[1] >= 0 && q[1] < h &&
                        mask[static_cast<size_t>(q[1]) * w + q[0]]) {
                        mask[static_cast<size_t>(q[1]) * w + q[0]] = 0;
                        stack.push_back(q[1] * w + q[0]);
                    }
            }
            blobs.push_back(b);
        }
    std::sort(blobs.begin(), blobs.end(), [](const Blob& l, const Blob& r) { return l.area > r.area; });
    return blobs;
}

}  // namespace

bool findWandBalls(const PxlImage* frame, const BallColours& colours, const BallFinderOptions& options,
                   TsBoardPoint* a, TsBoardPoint* b) {
    if (!frame || !frame->imageData || frame->depth != TS_DEPTH_8U ||
        (frame->nChannels != 3 && frame->nChannels != 4))
        return false;
    const int w = frame->width, h = frame->height, ch = frame->nChannels;
    double targets[2];
    for (int k = 0; k < 2; ++k) {
        const std::uint32_t c = k == 0 ? colours.a : colours.b;
        double s, v;
        targets[k] = hueOf((c >> 16 & 255) / 255.0, (c >> 8 & 255) / 255.0, (c & 255) / 255.0, &s, &v);
    }
    std::vector<std::uint8_t> masks[2] = {std::vector<std::uint8_t>(static_cast<size_t>(w) * h, 0),
                                          std::vector<std::uint8_t>(static_cast<size_t>(w) * h, 0)};
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(frame->imageData) +
                          static_cast<size_t>(y) * frame->widthStep;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * ch;
            // Cheap rejection of grey pixels before the hue.
            const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
            // The saturation test multiplied out, so black needs no division.
            if (mx - mn < options.minSaturation * mx || mx < options.minValue * 255) continue;
            double s, v;
            const double hue = hueOf(p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, &s, &v);
            for (int k = 0; k < 2; ++k)
                if (hueDistance(hue, targets[k]) <= options.hueToleranceDeg)
                    masks[k][static_cast<size_t>(y) * w + x] = 1;
        }
    }
    TsBoardPoint* out[2] = {a, b};
    for (int k = 0; k < 2; ++k) {
        const std::vector<Blob> blobs = blobsOf(masks[k], w, h);
        if (blobs.empty() || blobs[0].area < options.minArea) return false;
        // Areas 40 and 20 are refused, 40 and 19 pass.
        if (blobs.size() > 1 && 2 * blobs[1].area >= blobs[0].area) return false;
        out[k]->x = static_cast<float>(blobs[0].sx / blobs[0].area);
        out[k]->y = static_cast<float>(blobs[0].sy / blobs[0].area);
    }
    return true;
}

}  // namespace calibrig
