/*
 * Finds the strongest saturated hue peaks in a frame, gives each its own TsHueward, and from then
 * on follows each one separately. Process drives this: while nothing is learnt it tries
 * learnLocked, which calls findBlobs; once that succeeds, the same frame and those after it go
 * through tracking, outline measurement and drawing. The results stay in m_objects, whose index is
 * the identifier, and the getters read them from there. SetFormat, Relearn and a changed object
 * count empty that list, so learning starts over with the next frame. Calls may come from several
 * threads because m_lock covers the shared state.
 */
#include "multihue_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarsel/hueward.h"
#include "tarsel/outline.h"

namespace multihue {

namespace {

constexpr int kHues = 180;
constexpr int kMaxBlobHues = 30;      // widest hue range one blob takes
constexpr int kHistogramBins = 30;    // each object's TsHueward: hue only, 6 hue steps a bin
constexpr int kThreshold = 40;        // back-projection values below count as 0 (rare colours)
constexpr int kClassifiedLevel = 64;  // back projection at which a pixel is drawn as classified
// Smallest side of a learning window in pixels, unless the frame's edge leaves less room.
constexpr int kMinWindow = 8;

// The colour at full saturation and value, for drawing: the largest channel to 255, the smallest to 0.
DWORD vivid(DWORD rgb) {
    // Example: 0xC86432 is (200, 100, 50), which stretches to (255, 85, 0), or 0xFF5500. Equal
    // channels have no hue to stretch and would divide by zero, so they give white.
    int c[3] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
    const int hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    if (hi == lo) return 0xFFFFFF;
    for (int& v : c) v = (v - lo) * 255 / (hi - lo);
    return DWORD(c[0]) << 16 | DWORD(c[1]) << 8 | DWORD(c[2]);
}

// Both ends are included. With low 170 and high 8 the range wraps: 175 and 3 are inside, 90 is
// not.
bool inRange(int hue, int low, int high) {
    return low <= high ? hue >= low && hue <= high : hue >= low || hue <= high;
}

// Seven-segment strokes of a digit in a 6 × 10 cell (x right, y down the picture): a b c d e f g.
const unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
struct Stroke {
    int x0, y0, x1, y1;
};
// The order matters: bit s of a digit's entry in kSegments switches on stroke s.
const Stroke kStrokes[7] = {{0, 0, 6, 0},  {6, 0, 6, 5}, {6, 5, 6, 10}, {0, 10, 6, 10},
                            {0, 5, 0, 10}, {0, 0, 0, 5}, {0, 5, 6, 5}};

// Draws number at (x, top) in picture orientation: on a bottom-left image rows grow upwards.
void drawNumber(PxlImage* image, int number, int x, int top, double colour) {
    // number must not be negative, since each character is used as a digit index. The strokes are
    // defined downwards, so dir flips them where rows grow upwards.
    const int dir = image->origin == TS_ORIGIN_BL ? -1 : 1;
    const std::string text = std::to_string(number);
    for (char ch : text) {
        const unsigned char segments = kSegments[ch - '0'];
        for (int s = 0; s < 7; ++s) {
            if (!(segments >> s & 1)) continue;
            const Stroke& k = kStrokes[s];
            tsLine(image, {x + k.x0, top + dir * k.y0}, {x + k.x1, top + dir * k.y1}, colour, 2, 8);
        }
        // The cell is 6 wide, which leaves a gap of 4 before the next digit.
        x += 10;
    }
}

}  // namespace

// Works in two passes: the hue histogram first yields ranges and pixel counts, then the frame is
// scanned once per accepted range for its position and colour. The result can hold fewer than
// maxBlobs entries, or none.
std::vector<Blob> findBlobs(const unsigned char* hue, const unsigned char* saturation,
                            const unsigned char* value, const unsigned char* bgr, int bgrStep, int channels,
                            int width, int height, int maxBlobs) {
    const std::size_t n = std::size_t(width) * height;
    long counts[kHues] = {};
    // The hue test also keeps the index inside counts, because a byte can exceed 179.
    for (std::size_t i = 0; i < n; ++i)
        if (saturation[i] >= kMinSaturation && value[i] >= kMinValue && hue[i] < kHues) ++counts[hue[i]];
    // Circular 1-2-1 smoothing, so that a single uneven bin does not split a peak and hues 179 and
    // 0 are neighbours. Only the search uses these values; blob sizes come from the raw counts.
    // Example: 100 pixels all at hue 40 smooth to 100, 200, 100 at 39 to 41, giving the range
    // 39..41 with 100 pixels.
    long smooth[kHues];
    for (int h = 0; h < kHues; ++h)
        smooth[h] = counts[(h + kHues - 1) % kHues] + 2 * counts[h] + counts[(h + 1) % kHues];

    // Peaks, strongest first: each takes the hues on both sides down to the valleys.
    std::vector<Blob> blobs;
    long strongest = 0;
    // Each turn clears at least the peak's own bin, so the loop ends even when blobs are rejected.
    while (static_cast<int>(blobs.size()) < maxBlobs) {
        const int peak = int(std::max_element(smooth, smooth + kHues) - smooth);
        if (smooth[peak] <= 0) break;
        int low = peak, high = peak, width_ = 1;
        // Walks down while the histogram does not rise. A zero bin stops it too, and bins taken by
        // earlier blobs are zero, so ranges never overlap. The low side goes first, and both sides
        // share the limit of kMaxBlobHues.
        while (width_ < kMaxBlobHues) {
            const int next = (low + kHues - 1) % kHues;
            if (smooth[next] <= 0 || smooth[next] > smooth[low]) break;
            low = next, ++width_;
        }
        while (width_ < kMaxBlobHues) {
            const int next = (high + 1) % kHues;
            if (smooth[next] <= 0 || smooth[next] > smooth[high]) break;
            high = next, ++width_;
        }
        long pixels = 0;
        // The end test sits inside the body because the range may wrap, and because a range of one
        // hue must still be counted.
        for (int h = low;; h = (h + 1) % kHues) {
            pixels += counts[h];
            smooth[h] = 0;
            if (h == high) break;
        }
        strongest = std::max(strongest, pixels);
        // Drops specks and anything under a tenth of the largest range so far: with a strongest of
        // 5000, 499 pixels are rejected and 500 kept. The range's bins are already cleared, so it
        // is not picked again.
        if (pixels < kMinBlobPixels || pixels * 10 < strongest) continue;
        blobs.push_back({low, high, peak, pixels, {}, 0});
    }

    // Where each blob lies: its pixels' mean and spread, and their mean colour.
    for (Blob& b : blobs) {
        double sx = 0, sy = 0, sxx = 0, syy = 0, cnt = 0, sb = 0, sg = 0, sr = 0;
        for (int y = 0; y < height; ++y) {
            const std::size_t row = std::size_t(y) * width;
            const unsigned char* px = bgr + std::size_t(y) * bgrStep;
            for (int x = 0; x < width; ++x) {
                const std::size_t i = row + x;
                // These must be the same tests as in the histogram pass. They guarantee that cnt
                // equals the blob's pixel count, at least kMinBlobPixels, so the divisions below
                // never meet zero.
                if (saturation[i] < kMinSaturation || value[i] < kMinValue ||
                    !inRange(hue[i], b.hueLow, b.hueHigh))
                    continue;
                sx += x, sy += y, sxx += double(x) * x, syy += double(y) * y, cnt += 1;
                sb += px[x * channels], sg += px[x * channels + 1], sr += px[x * channels + 2];
            }
        }
        const double mx = sx / cnt, my = sy / cnt;
        // Two standard deviations plus a margin of 2 pixels. For a filled disc the deviation along
        // an axis is half the radius, so a radius of 20 gives 22. The max guards the root against
        // a slightly negative variance from rounding.
        const double rx = 2 * std::sqrt(std::max(0.0, sxx / cnt - mx * mx)) + 2;
        const double ry = 2 * std::sqrt(std::max(0.0, syy / cnt - my * my)) + 2;
        const int x0 = std::clamp(int(mx - rx), 0, width - 1), y0 = std::clamp(int(my - ry), 0, height - 1);
        // x0 is at most width - 1, so the lower bound x0 + 1 never exceeds width, as std::clamp
        // requires.
        const int x1 = std::clamp(int(std::ceil(mx + rx)), x0 + 1, width),
                  y1 = std::clamp(int(std::ceil(my + ry)), y0 + 1, height);
        // Widens small windows to kMinWindow without leaving the frame: at x0 = 316 in a width of
        // 320 the minimum drops to 4.
        b.window = {x0, y0, std::max(x1 - x0, std::min(kMinWindow, width - x0)),
                    std::max(y1 - y0, std::min(kMinWindow, height - y0))};
        b.rgb = DWORD(std::lround(sr / cnt)) << 16 | DWORD(std::lround(sg / cnt)) << 8 |
                DWORD(std::lround(sb / cnt));
    }
    return blobs;
}

CUnknown* MultihueTracker::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* tracker = new (std::nothrow) MultihueTracker(pUnkOuter);
    if (!tracker && phr) *phr = E_OUTOFMEMORY;
    return tracker;
}

MultihueTracker::MultihueTracker(IUnknown* pUnkOuter)
    : CUnknown("Multihue", pUnkOuter), m_colour(std::make_unique<TsHueward>()) {}

// Defined here because the header only declares TsHueward, and unique_ptr needs the complete type
// to delete it.
MultihueTracker::~MultihueTracker() = default;

// Each cast selects the base whose method table belongs to the requested interface; other
// identifiers go to CUnknown.
STDMETHODIMP MultihueTracker::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITracker) return GetInterface(static_cast<ITracker*>(this), ppv);
    if (riid == IID_IMultiObjectTracker) return GetInterface(static_cast<IMultiObjectTracker*>(this), ppv);
    if (riid == IID_ISubpixelTracker) return GetInterface(static_cast<ISubpixelTracker*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP MultihueTracker::CheckFormat(const PxlImage* format) {
    if (!format) return E_POINTER;
    const bool ok = format->depth == TS_DEPTH_8U && (format->nChannels == 3 || format->nChannels == 4) &&
                    std::strncmp(format->colorModel, "RGB", 3) == 0 && format->width > 0 &&
                    format->height > 0;
    return ok ? S_OK : E_FAIL;
}

STDMETHODIMP MultihueTracker::SetFormat(const PxlImage* format) {
    // Checked before anything changes, so a refused format leaves the current size and the learnt
    // objects alone.
    if (HRESULT hr = CheckFormat(format); FAILED(hr)) return hr;
    std::lock_guard lock(m_lock);
    m_width = format->width;
    m_height = format->height;
    m_planes.assign(std::size_t(m_width) * m_height * 3, 0);
    forgetLocked();
    return S_OK;
}

// The caller holds m_lock, which is not recursive, so this must not lock it again. Both members
// change together: an empty list means nothing is reported until learning succeeds.
void MultihueTracker::forgetLocked() {
    m_learnt = false;
    m_objects.clear();
}

// Needs m_lock held. Returns false without touching m_objects when the frame shows fewer than
// m_count blobs, so Process can try again with the next frame.
bool MultihueTracker::learnLocked(const PxlImage* image) {
    // The frame may differ from the last SetFormat, or none may have been set; the planes must
    // match the frame before the transform writes to them.
    if (image->width != m_width || image->height != m_height || m_planes.empty()) {
        m_width = image->width;
        m_height = image->height;
        m_planes.assign(std::size_t(m_width) * m_height * 3, 0);
    }
    const std::size_t n = std::size_t(m_width) * m_height;
    PxlImage headers[TsHueward::kChannels];
    PxlImage* planes[TsHueward::kChannels];
    for (int c = 0; c < TsHueward::kChannels; ++c) {
        tsInitImageHeader(&headers[c], {m_width, m_height}, TS_DEPTH_8U, 1, image->origin, 1);
        // The three planes lie one after another in m_planes, n bytes each and without row
        // padding, which is the layout findBlobs indexes.
        tsSetData(&headers[c], m_planes.data() + c * n, m_width);
        planes[c] = &headers[c];
    }
    m_colour->color_transform(image, {0, 0, m_width, m_height}, planes);
    std::vector<Blob> blobs =
        findBlobs(m_planes.data(), m_planes.data() + n, m_planes.data() + 2 * n, image->imageData,
                  image->widthStep, image->nChannels, m_width, m_height, m_count);
    if (static_cast<int>(blobs.size()) < m_count) return false;
    // Replaces the order by strength with hue order, and the position becomes the identifier.
    // hueOrder maps hue 160 to 0, 170 to 10, 0 to 20 and 159 to 179.
    std::sort(blobs.begin(), blobs.end(),
              [](const Blob& a, const Blob& b) { return hueOrder(a.hue) < hueOrder(b.hue); });
    m_objects.clear();
    for (const Blob& b : blobs) {
        Object o;
        o.tracker = std::make_unique<TsHueward>();
        o.tracker->set_hist_dims(1, {kHistogramBins});
        o.tracker->set_hist_bin_range(0, 0, 180);
        // The same limits that findBlobs applied. They and the window are set before
        // update_histogram, which learns from them.
        o.tracker->m_lowerLimit[1] = kMinSaturation;
        o.tracker->m_lowerLimit[2] = kMinValue;
        o.tracker->m_threshold = kThreshold;
        o.tracker->m_window = b.window;
        o.tracker->update_histogram(image);
        o.rgb = b.rgb;
        m_objects.push_back(std::move(o));
    }
    m_learnt = true;
    return true;
}

STDMETHODIMP MultihueTracker::Process(PxlImage* image) {
    if (!image || !image->imageData) return E_POINTER;
    if (HRESULT hr = CheckFormat(image); FAILED(hr)) return hr;
    std::lock_guard lock(m_lock);
    // A frame that cannot be learnt from is no error: it passes through undrawn.
    if (!m_learnt && !learnLocked(image)) return S_OK;
    for (Object& o : m_objects) {
        o.found = o.tracker->track_object(image) && !o.tracker->is_lost();
        // The outline's centre where it can be measured, else CamShift's centroid; before anything is
        // drawn into the frame.
        const TsBox2D box = o.tracker->get_box();
        // The radius is the mean of the two half axes: length 40 and width 36 give 19.
        o.centre = {box.cx, box.cy, (box.length + box.width) / 4};
        o.measured = o.found && tsOutlineCentre(image, box, &o.centre);
    }
    // Boxes come second so that they stay visible over the classified pixels.
    if (m_flags & MOT_OUTPUT_CLASSIFIED) drawClassifiedLocked(image);
    if (m_flags & MOT_OUTPUT_BOXES) drawBoxesLocked(image);
    return S_OK;
}

void MultihueTracker::drawClassifiedLocked(PxlImage* image) const {
    const int channels = image->nChannels;
    for (const Object& o : m_objects) {
        if (!o.found) continue;
        const unsigned char* bp = nullptr;
        TsRect r{};
        o.tracker->get_back_projection(&bp, &r);
        const DWORD c = vivid(o.rgb);
        const unsigned char b = c & 0xFF, g = c >> 8 & 0xFF, red = c >> 16 & 0xFF;
        for (int y = 0; y < r.height; ++y) {
            // The back projection covers only the rectangle r, with rows r.width bytes apart,
            // while the image pointer starts at r's corner in the full frame. Where rectangles
            // overlap, the higher identifier paints last.
            const unsigned char* in = bp + std::size_t(y) * r.width;
            unsigned char* px =
                image->imageData + std::size_t(r.y + y) * image->widthStep + std::size_t(r.x) * channels;
            for (int x = 0; x < r.width; ++x, px += channels) {
                if (in[x] < kClassifiedLevel) continue;
                px[0] = b, px[1] = g, px[2] = red;
            }
        }
    }
}

void MultihueTracker::drawBoxesLocked(PxlImage* image) const {
    const bool bottomLeft = image->origin == TS_ORIGIN_BL;
    for (std::size_t id = 0; id < m_objects.size(); ++id) {
        const Object& o = m_objects[id];
        if (!o.found) continue;
        const TsBox2D box = o.tracker->get_box();
        const double a = box.angle * M_PI / 180.0;
        // Half extents of the upright rectangle around the turned box. With length 40, width 20
        // and an angle of 90 degrees, ex is 10 and ey is 20.
        const double ex = std::fabs(box.length / 2 * std::cos(a)) + std::fabs(box.width / 2 * std::sin(a));
        const double ey = std::fabs(box.length / 2 * std::sin(a)) + std::fabs(box.width / 2 * std::cos(a));
        const TsPoint p0{int(std::lround(box.cx - ex)), int(std::lround(box.cy - ey))};
        const TsPoint p1{int(std::lround(box.cx + ex)), int(std::lround(box.cy + ey))};
        const double colour = double(vivid(o.rgb));
        tsRectangle(image, p0, p1, colour, 2);
        // The identifier above the box's top edge in the picture.
        const int top = bottomLeft ? p1.y + 14 : p0.y - 14;
        // Digits are 10 high, so starting 14 away leaves a gap of 4 to the box. The clamp keeps
        // the starting row inside the image.
        drawNumber(image, int(id), p0.x, std::clamp(top, 0, image->height - 1), colour);
    }
}

STDMETHODIMP MultihueTracker::GetTrackedObjects(std::vector<TrackedObject2d>* objects) {
    if (!objects) return E_POINTER;
    std::lock_guard lock(m_lock);
    objects->clear();
    for (std::size_t id = 0; id < m_objects.size(); ++id) {
        // Lost objects are left out but identifiers are not renumbered: with object 1 lost, the
        // list holds 0 and 2.
        if (!m_objects[id].found) continue;
        const TsBox2D box = m_objects[id].tracker->get_box();
        objects->push_back({int(id), int(std::lround(box.cx)), int(std::lround(box.cy))});
    }
    return S_OK;
}

STDMETHODIMP MultihueTracker::GetTrackedPositions(std::vector<TrackedPosition2d>* positions) {
    if (!positions) return E_POINTER;
    std::lock_guard lock(m_lock);
    positions->clear();
    for (std::size_t id = 0; id < m_objects.size(); ++id) {
        if (!m_objects[id].found) continue;
        const TsOutline& centre = m_objects[id].centre;
        positions->push_back({int(id), centre.cx, centre.cy});
    }
    return S_OK;
}

STDMETHODIMP MultihueTracker::GetTrackedRadii(std::vector<float>* radii) {
    if (!radii) return E_POINTER;
    std::lock_guard lock(m_lock);
    radii->clear();
    // Same filter and order as GetTrackedPositions, so entries correspond by index as long as no
    // frame is processed between the two calls.
    for (const Object& o : m_objects)
        if (o.found) radii->push_back(o.measured ? o.centre.radius : 0.0f);
    return S_OK;
}

STDMETHODIMP MultihueTracker::GetPropertyPage(GUID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_MultihuePropertyPage;
    return S_OK;
}

STDMETHODIMP MultihueTracker::GetNumberOfObjects(int* count) {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_lock);
    *count = m_count;
    return S_OK;
}

STDMETHODIMP MultihueTracker::SetNumberOfObjects(int count) {
    if (count < 1 || count > MOT_MAX_OBJECTS) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    // Setting the current count again keeps the learnt colours.
    if (count != m_count) {
        m_count = count;
        forgetLocked();
    }
    return S_OK;
}

STDMETHODIMP MultihueTracker::GetFoundObjectCount(int* count) {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_lock);
    *count = int(std::count_if(m_objects.begin(), m_objects.end(), [](const Object& o) { return o.found; }));
    return S_OK;
}

STDMETHODIMP MultihueTracker::GetObjectColour(int id, DWORD* rgb) {
    if (!rgb) return E_POINTER;
    std::lock_guard lock(m_lock);
    // Checking against m_count is enough for the access below: once learnt, m_objects holds
    // exactly m_count entries, and changing the count forgets them. Before that, a valid id gives
    // S_FALSE and 0.
    if (id < 0 || id >= m_count) return E_INVALIDARG;
    *rgb = 0;
    if (!m_learnt) return S_FALSE;
    *rgb = m_objects[id].rgb;
    return S_OK;
}

STDMETHODIMP MultihueTracker::Relearn() {
    std::lock_guard lock(m_lock);
    // The object count and output flags survive; only what was learnt is dropped.
    forgetLocked();
    return S_OK;
}

STDMETHODIMP MultihueTracker::Reserved8() { return E_NOTIMPL; }

STDMETHODIMP MultihueTracker::GetOutputFlags(int* flags) {
    if (!flags) return E_POINTER;
    std::lock_guard lock(m_lock);
    *flags = m_flags;
    return S_OK;
}

STDMETHODIMP MultihueTracker::SetOutputFlags(int flags) {
    if (flags & ~(MOT_OUTPUT_POSITIONS | MOT_OUTPUT_CLASSIFIED | MOT_OUTPUT_BOXES)) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    // Positions cannot be switched off: passing 0 only stops the drawing, and GetOutputFlags then
    // returns MOT_OUTPUT_POSITIONS.
    m_flags = flags | MOT_OUTPUT_POSITIONS;
    return S_OK;
}

}  // namespace multihue
