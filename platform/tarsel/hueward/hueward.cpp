// CamShift colour tracker: histogram back projection, mean shift, window from the moments.
#include "tarsel/hueward.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "../core/internal.h"

using tarsel::fail;

namespace {

// Large enough that one ignored channel keeps the sum of three offsets negative, since valid
// offsets add up to less than 2^20. Three of them together still fit an int.
constexpr int kIgnored = -(1 << 28);    // table offset of a pixel outside the limits or the bin range
constexpr int kMaxBins = 1 << 20;       // product of the bin counts
constexpr double kMinMass = 4 * 255.0;  // below four full-weight pixels nothing is there
constexpr double kLoseShare = 0.1;      // lost below this share of the usual mass ...
constexpr double kFindShare = 0.25;     // ... and found again above this share
constexpr double kMargin = 1.5;         // window size over the object's extent (4 standard deviations)
constexpr int kMinWindow = 8;
constexpr int kGrowStep = 8;            // pixels added to each side's length when lost, besides x1.5

// The right and bottom ends are summed in 64 bits so that a far-off rectangle can't overflow. No
// overlap gives the all-zero rectangle, which callers recognise by its width.
TsRect intersect(TsRect a, TsRect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const long long x1 = std::min<long long>(static_cast<long long>(a.x) + a.width, static_cast<long long>(b.x) + b.width);
    const long long y1 = std::min<long long>(static_cast<long long>(a.y) + a.height, static_cast<long long>(b.y) + b.height);
    if (a.width <= 0 || a.height <= 0 || x1 <= x0 || y1 <= y0) return tsRect(0, 0, 0, 0);
    return tsRect(x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
}

// The width test makes an all-zero outer rectangle contain nothing, which is how a cleared
// m_bpRect forces a new back projection.
bool contains(TsRect outer, TsRect inner) {
    return outer.width > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}

bool operator==(const TsRect& a, const TsRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A w x h window centred on pixel position (cx, cy) as nearly as the frame allows, wholly inside it.
TsRect placeWindow(double cx, double cy, int w, int h, int frameW, int frameH) {
    // The size is clamped first so that frameW - w and frameH - h can't go negative, as std::clamp
    // needs ordered bounds below. Half of w - 1 is used because positions are pixel centres: width
    // 9 centred on 10 covers 6..14.
    w = std::clamp(w, 1, frameW);
    h = std::clamp(h, 1, frameH);
    const long x = std::lround(cx - (w - 1) / 2.0), y = std::lround(cy - (h - 1) / 2.0);
    return tsRect(static_cast<int>(std::clamp<long>(x, 0, frameW - w)),
                  static_cast<int>(std::clamp<long>(y, 0, frameH - h)), w, h);
}

// Fixed-point reciprocals (12 fraction bits) for saturation and hue.
struct HsvTables {
    int sat[256];  // 255 / v
    int hue[256];  // 30 / d: 30 hue units per sixth of the circle
    HsvTables() {
        // Black and grey pixels look up entry 0, so a zero there gives them zero saturation or hue
        // offset without a division.
        sat[0] = hue[0] = 0;
        for (int i = 1; i < 256; ++i) {
            sat[i] = static_cast<int>(std::lround(255.0 * 4096 / i));
            hue[i] = static_cast<int>(std::lround(30.0 * 4096 / i));
        }
    }
};
const HsvTables kHsv;

// Moments of the back projection over a window, in coordinates relative to the window's corner.
struct Moments {
    double m00 = 0, m10 = 0, m01 = 0, m20 = 0, m02 = 0, m11 = 0;
};

// The window must lie inside bpRect, whose corner is the first byte of bp. Weights are summed per
// row in integers, and the row's y factor is applied once to those sums.
Moments windowMoments(const unsigned char* bp, int bpStep, TsRect bpRect, TsRect win, bool second) {
    Moments m;
    for (int y = 0; y < win.height; ++y) {
        const unsigned char* p = bp + static_cast<std::ptrdiff_t>(win.y - bpRect.y + y) * bpStep + (win.x - bpRect.x);
        std::uint32_t s0 = 0, s1 = 0;
        for (int x = 0; x < win.width; ++x) {
            s0 += p[x];
            s1 += static_cast<std::uint32_t>(x) * p[x];
        }
        m.m00 += s0;
        m.m10 += s1;
        m.m01 += static_cast<double>(y) * s0;
        // Second moments cost another pass over each row, so the mean shift loop leaves them out
        // and only the final window asks for them.
        if (second) {
            std::uint64_t s2 = 0;
            for (int x = 0; x < win.width; ++x) s2 += static_cast<std::uint64_t>(x) * x * p[x];
            m.m20 += static_cast<double>(s2);
            m.m11 += static_cast<double>(y) * s1;
            m.m02 += static_cast<double>(y) * y * s0;
        }
    }
    return m;
}

}  // namespace

// Starts with a hue-only histogram of 20 bins, each 9 hue units wide. Layout upper bounds are
// exclusive, hence 180 and 256, while the pixel limits are inclusive, hence 255.
TsHueward::TsHueward() {
    m_layout.dims = 1;
    for (int c = 0; c < kChannels; ++c) {
        m_layout.sizes[c] = 1;
        m_layout.lower[c] = 0;
        m_layout.upper[c] = c == 0 ? 180 : 256;
        m_lowerLimit[c] = 0;
        m_upperLimit[c] = 255;
    }
    m_layout.sizes[0] = 20;
    m_hist.assign(20, 0.0);
    m_threshold = 0;
    m_window = tsRect(0, 0, 0, 0);
}

TsHueward::~TsHueward() = default;

// Arguments are checked before the lock is taken, so a rejected call leaves the layout and the
// counts as they were.
bool TsHueward::set_hist_dims(int dims, const int* sizes) {
    const char* fn = "TsHueward::set_hist_dims";
    if (dims < 1 || dims > kChannels) return fail(TS_ERR_ARG, fn, "%d dimensions, expected 1 to %d", dims, kChannels);
    if (!sizes) return fail(TS_ERR_NULL, fn, "bin counts are null");
    long long total = 1;
    for (int i = 0; i < dims; ++i) {
        if (sizes[i] < 1 || sizes[i] > 256) return fail(TS_ERR_ARG, fn, "dimension %d has %d bins", i, sizes[i]);
        total *= sizes[i];
    }
    if (total > kMaxBins) return fail(TS_ERR_ARG, fn, "%lld bins in all, at most %d", total, kMaxBins);
    std::lock_guard<std::mutex> lock(m_lock);
    const int oldDims = m_layout.dims;
    m_layout.dims = dims;
    for (int c = 0; c < kChannels; ++c) {
        m_layout.sizes[c] = c < dims ? sizes[c] : 1;
        // Channels already in use keep their range; only newly added ones get the default. Going
        // from 1 to 3 dimensions keeps a custom hue range and sets the other two to 0..256.
        if (c >= oldDims) {
            m_layout.lower[c] = 0;
            m_layout.upper[c] = c == 0 ? 180 : 256;
        }
    }
    // Old counts mean nothing under a new bin numbering, so they are dropped. With a zero total,
    // buildTables refuses to run until update_histogram has counted some pixels.
    m_hist.assign(static_cast<std::size_t>(total), 0.0);
    m_histTotal = 0;
    return true;
}

bool TsHueward::set_hist_dims(int dims, std::initializer_list<int> sizes) {
    if (static_cast<int>(sizes.size()) != dims)
        return fail(TS_ERR_ARG, "TsHueward::set_hist_dims", "%d dimensions but %zu bin counts", dims, sizes.size());
    return set_hist_dims(dims, sizes.begin());
}

bool TsHueward::set_hist_bin_range(int dim, int lower, int upper) {
    const char* fn = "TsHueward::set_hist_bin_range";
    std::lock_guard<std::mutex> lock(m_lock);
    if (dim < 0 || dim >= m_layout.dims)
        return fail(TS_ERR_ARG, fn, "dimension %d, the histogram has %d", dim, m_layout.dims);
    // The upper bound is exclusive, so 256 is allowed. Requiring lower < upper also keeps the
    // divisor in buildOffsets above zero.
    if (lower < 0 || upper > 256 || lower >= upper) return fail(TS_ERR_ARG, fn, "range %d..%d", lower, upper);
    m_layout.lower[dim] = lower;
    m_layout.upper[dim] = upper;
    std::fill(m_hist.begin(), m_hist.end(), 0.0);
    m_histTotal = 0;
    return true;
}

void TsHueward::reset_histogram() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::fill(m_hist.begin(), m_hist.end(), 0.0);
    m_histTotal = 0;
}

bool TsHueward::checkFrame(const PxlImage* image, const char* fn) const {
    if (!tarsel::checkImage(image, fn)) return false;
    if (image->nChannels < 3) return fail(TS_ERR_FORMAT, fn, "image has %d channels, expected B,G,R", image->nChannels);
    return true;
}

// Writes hue (0..179), saturation and value as three interleaved bytes per pixel. The region must
// lie inside the image and match the planes' size exactly.
void TsHueward::color_transform(const PxlImage* image, TsRect region, PxlImage* planes) {
    const char* fn = "TsHueward::color_transform";
    if (!checkFrame(image, fn) || !tarsel::checkImage(planes, fn, "planes")) return;
    if (planes->nChannels != kChannels || planes->width != region.width || planes->height != region.height ||
        !contains(tsRect(0, 0, image->width, image->height), region)) {
        fail(TS_ERR_SIZE, fn, "planes %dx%dx%d for region (%d,%d %dx%d)", planes->width, planes->height,
             planes->nChannels, region.x, region.y, region.width, region.height);
        return;
    }
    const int cn = image->nChannels;
    for (int y = 0; y < region.height; ++y) {
        const unsigned char* src = image->imageData + static_cast<std::ptrdiff_t>(region.y + y) * image->widthStep +
                                   static_cast<std::ptrdiff_t>(region.x) * cn;
        unsigned char* dst = planes->imageData + static_cast<std::ptrdiff_t>(y) * planes->widthStep;
        for (int x = 0; x < region.width; ++x, src += cn, dst += 3) {
            const int b = src[0], g = src[1], r = src[2];
            const int v = std::max(r, std::max(g, b));
            const int d = v - std::min(r, std::min(g, b));
            // Branch-free: grey pixels (d == 0) have v == r, base 0 and a zero reciprocal.
            const int diff = v == r ? g - b : v == g ? b - r : r - g;
            const int base = v == r ? 0 : v == g ? 60 : 120;
            // Adding 2048, half of 4096, rounds the fixed-point product. For B,G,R = 50,100,200: d
            // is 150, hue[150] is 819, and (50 * 819 + 2048) >> 12 gives hue 10.
            int h = base + ((diff * kHsv.hue[d] + 2048) >> 12);
            // Reds with more blue than green come out negative and wrap to the top of the circle:
            // swapping blue and green in the example above gives -10, so 170.
            h += h < 0 ? 180 : 0;
            h -= h >= 180 ? 180 : 0;
            dst[0] = static_cast<unsigned char>(h);
            // d never exceeds v, so the rounded result stays within 255.
            dst[1] = static_cast<unsigned char>((d * kHsv.sat[v] + 2048) >> 12);
            dst[2] = static_cast<unsigned char>(v);
        }
    }
}

// Fills one table per channel so that a pixel's bin index is just the sum of three lookups. Both
// callers hold m_lock, because the layout is read here.
void TsHueward::buildOffsets(const Layout& layout, int offset[kChannels][256]) const {
    int stride = 1;
    for (int c = 0; c < kChannels; ++c) {
        const int lo = std::max(0, m_lowerLimit[c]), hi = std::min(255, m_upperLimit[c]);
        for (int v = 0; v < 256; ++v) {
            int o = v >= lo && v <= hi ? 0 : kIgnored;
            // Channels beyond the histogram's dimensions add nothing to the index, yet their
            // limits still exclude pixels. For the others, 20 bins over 0..180 put hue 47 in bin
            // 47 * 20 / 180 = 5.
            if (c < layout.dims && o == 0) {
                if (v < layout.lower[c] || v >= layout.upper[c]) o = kIgnored;
                else o = (v - layout.lower[c]) * layout.sizes[c] / (layout.upper[c] - layout.lower[c]) * stride;
            }
            offset[c][v] = o;
        }
        // Channel 0 varies fastest. With 20 hue and 4 saturation bins, hue bin 5 and saturation
        // bin 2 give index 5 + 2 * 20 = 45.
        if (c < layout.dims) stride *= layout.sizes[c];
    }
}

// Adds the current window's pixels to the existing counts, so several calls build up one model;
// reset_histogram starts afresh. Fails if the window doesn't overlap the image.
bool TsHueward::update_histogram(const PxlImage* image) {
    if (!checkFrame(image, "TsHueward::update_histogram")) return false;
    const TsRect region = intersect(m_window, tsRect(0, 0, image->width, image->height));
    if (region.width <= 0) return false;
    m_planes.resize(static_cast<std::size_t>(region.width) * region.height * kChannels);
    PxlImage planes;
    tsInitImageHeader(&planes, tsSize(region.width, region.height), 8, kChannels, image->origin, 1);
    // The header only points into m_planes, with rows packed without padding, so the counting loop
    // can walk the pixels as one flat array.
    tsSetData(&planes, m_planes.data(), region.width * kChannels);
    color_transform(image, region, &planes);
    m_bpRect = tsRect(0, 0, 0, 0);  // the planes no longer match a back projection

    std::lock_guard<std::mutex> lock(m_lock);
    buildOffsets(m_layout, m_tables.offset);
    const int n = region.width * region.height;
    const unsigned char* p = m_planes.data();
    for (int i = 0; i < n; ++i, p += kChannels) {
        const int idx = m_tables.offset[0][p[0]] + m_tables.offset[1][p[1]] + m_tables.offset[2][p[2]];
        // A negative sum means at least one channel was ignored, and the pixel isn't counted.
        if (idx >= 0) {
            m_hist[static_cast<std::size_t>(idx)] += 1.0;
            m_histTotal += 1.0;
        }
    }
    return true;
}

// Takes a snapshot of the histogram under the lock, as byte weights plus offsets; track_object
// then projects from m_tables without holding it.
bool TsHueward::buildTables() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_histTotal <= 0) return false;
    const double peak = *std::max_element(m_hist.begin(), m_hist.end());
    m_tables.value.resize(m_hist.size());
    for (std::size_t i = 0; i < m_hist.size(); ++i) {
        // The fullest bin gets weight 255. With a peak of 400, a bin of 100 becomes 64, and a
        // threshold of 70 would turn that into 0. A positive total guarantees a nonzero peak.
        const long v = std::lround(m_hist[i] * 255.0 / peak);
        m_tables.value[i] = static_cast<unsigned char>(v < m_threshold ? 0 : v);
    }
    buildOffsets(m_layout, m_tables.offset);
    return true;
}

// Needs the tables from buildTables. The output is packed at region.width bytes per row, which is
// why windowMoments is given m_bpRect.width as its step.
void TsHueward::backProject(const PxlImage* image, TsRect region) {
    m_bpRect = region;
    const std::size_t n = static_cast<std::size_t>(region.width) * region.height;
    m_planes.resize(n * kChannels);
    m_backProject.resize(n);
    PxlImage planes;
    tsInitImageHeader(&planes, tsSize(region.width, region.height), 8, kChannels, image->origin, 1);
    tsSetData(&planes, m_planes.data(), region.width * kChannels);
    color_transform(image, region, &planes);
    const unsigned char* p = m_planes.data();
    const unsigned char* value = m_tables.value.data();
    unsigned char* out = m_backProject.data();
    for (std::size_t i = 0; i < n; ++i, p += kChannels) {
        const int idx = m_tables.offset[0][p[0]] + m_tables.offset[1][p[1]] + m_tables.offset[2][p[2]];
        out[i] = idx >= 0 ? value[idx] : 0;
    }
}

void TsHueward::ensureBackProjected(const PxlImage* image, TsRect window) {
    if (contains(m_bpRect, window)) return;
    // Room for the window to move by half its size before the next back projection.
    const int mx = std::max(kMinWindow, window.width / 2), my = std::max(kMinWindow, window.height / 2);
    const TsRect wide = tsRect(window.x - mx, window.y - my, window.width + 2 * mx, window.height + 2 * my);
    // A 40x20 window is projected as 80x40 before clipping. The window itself lies inside the
    // frame, so the clipped area still contains it.
    backProject(image, intersect(wide, tsRect(0, 0, m_frameWidth, m_frameHeight)));
}

bool TsHueward::track_object(const PxlImage* image) {
    if (!checkFrame(image, "TsHueward::track_object")) return false;
    m_frameWidth = image->width;
    m_frameHeight = image->height;
    // A new frame makes the previous projection stale, even where the rectangles agree.
    m_bpRect = tsRect(0, 0, 0, 0);
    if (!buildTables()) {
        m_lost = true;
        return false;
    }
    const TsRect frame = tsRect(0, 0, m_frameWidth, m_frameHeight);
    // m_lastWindow is what the previous call left behind, so a difference means the window was set
    // elsewhere. With no reference mass, only kMinMass decides whether the object is found.
    if (!(m_window == m_lastWindow)) m_refMass = 0;  // a new selection: learn its mass afresh
    TsRect start = intersect(m_window, frame);
    if (start.width <= 0) start = frame;

    // Mean shift: move the window to the centroid of what it covers until it stays put.
    TsRect win = start;
    // The cap ends the search if rounding makes the window swing between positions instead of
    // settling.
    for (int it = 0; it < kMaxIterations; ++it) {
        ensureBackProjected(image, win);
        const Moments m = windowMoments(m_backProject.data(), m_bpRect.width, m_bpRect, win, false);
        if (m.m00 <= 0) break;
        // The moments are relative to the window's corner, so its position is added back to get
        // the centroid in the frame.
        const TsRect next = placeWindow(win.x + m.m10 / m.m00, win.y + m.m01 / m.m00, win.width,
                                        win.height, m_frameWidth, m_frameHeight);
        if (next == win) break;
        win = next;
    }
    // The loop may end right after a move, when the iterations run out, so the final window may
    // reach beyond the projected area.
    ensureBackProjected(image, win);
    const Moments m = windowMoments(m_backProject.data(), m_bpRect.width, m_bpRect, win, true);

    bool found = m.m00 >= kMinMass;
    // The two shares give hysteresis: with a usual mass of 10000, a tracked object is kept down to
    // 1000, but a lost one must reach 2500 to count as found.
    if (found && m_refMass > 0) found = m.m00 >= (m_lost ? kFindShare : kLoseShare) * m_refMass;
    if (!found) {
        // Lost: keep the centre, widen the search until it covers the frame.
        const int w = static_cast<int>(std::min<long long>(m_frameWidth, start.width * 3LL / 2 + kGrowStep));
        const int h = static_cast<int>(std::min<long long>(m_frameHeight, start.height * 3LL / 2 + kGrowStep));
        m_window = placeWindow(start.x + (start.width - 1) / 2.0, start.y + (start.height - 1) / 2.0, w, h, m_frameWidth,
                               m_frameHeight);
        m_lost = true;
        // Recording the widened window keeps the next call from taking it for a new selection and
        // forgetting the reference mass.
        m_lastWindow = m_window;
        return false;
    }

    // Centroid and covariance, in pixel positions.
    const double xr = m.m10 / m.m00, yr = m.m01 / m.m00;
    // Variance is the mean square minus the squared mean. Rounding can push it slightly below
    // zero, which the square roots further down couldn't take.
    const double mu20 = std::max(0.0, m.m20 / m.m00 - xr * xr);
    const double mu02 = std::max(0.0, m.m02 / m.m00 - yr * yr);
    const double mu11 = m.m11 / m.m00 - xr * yr;
    const double cx = win.x + xr, cy = win.y + yr;
    // half + spread and half - spread are the covariance matrix's eigenvalues, the variances along
    // the object's long and short axes. Variances of 100 and 25 with no covariance give 62.5 and
    // 37.5, so a length of 40 and a width of 20.
    const double half = (mu20 + mu02) / 2, spread = std::sqrt((mu20 - mu02) * (mu20 - mu02) / 4 + mu11 * mu11);
    m_box.cx = static_cast<float>(cx);
    m_box.cy = static_cast<float>(cy);
    m_box.length = static_cast<float>(4 * std::sqrt(half + spread));
    m_box.width = static_cast<float>(4 * std::sqrt(std::max(0.0, half - spread)));
    double angle = 0.5 * std::atan2(2 * mu11, mu20 - mu02) * 180 / std::numbers::pi;
    // An axis has no direction, so -90 and 90 are the same; folding keeps the angle above -90 and
    // up to 90.
    if (angle <= -90) angle += 180;
    m_box.angle = static_cast<float>(angle);

    // The search window follows the upright extent, not the rotated box: a standard deviation of
    // 10 pixels in x gives 1.5 * 4 * 10 = 60. The minimum keeps a tiny blob from shrinking the
    // window to nothing.
    const int w = std::max(kMinWindow, static_cast<int>(std::lround(kMargin * 4 * std::sqrt(mu20))));
    const int h = std::max(kMinWindow, static_cast<int>(std::lround(kMargin * 4 * std::sqrt(mu02))));
    m_window = placeWindow(cx, cy, w, h, m_frameWidth, m_frameHeight);
    // The usual mass follows slowly, so one odd frame barely shifts it: 10000 followed by 8000
    // gives 9800. The first success after a new selection sets it outright, and misses leave it
    // unchanged.
    m_refMass = m_refMass > 0 ? 0.9 * m_refMass + 0.1 * m.m00 : m.m00;
    m_lost = false;
    m_lastWindow = m_window;
    return true;
}
