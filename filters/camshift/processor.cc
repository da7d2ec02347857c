// The CamShift filter's work on one frame.
#include "processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace camshift {

namespace {

constexpr double kEllipseColour = 0x00FF00;  // the tracked object's outline
constexpr int kEllipseThickness = 2;
constexpr double kBoxColour = 0xFFFF00;  // the upright rectangle around it
// A picture with less than this share of pixels whose saturation and value the parameters accept has
// no colour for hue; it is looked at once in kColourCheckFrames frames.
constexpr double kMinColourShare = 0.002;
constexpr long kColourCheckFrames = 15;

// B, G, R of a fully saturated, full-value hue given in half degrees (0..179).
void hueColour(int hue, unsigned char bgr[3]) {
    const double h = hue * 2.0 / 60.0;
    const int sector = static_cast<int>(h) % 6;
    const auto f = static_cast<unsigned char>(std::lround((h - std::floor(h)) * 255));
    const unsigned char up = f, down = static_cast<unsigned char>(255 - f);
    unsigned char r = 0, g = 0, b = 0;
    switch (sector) {
        case 0:
            r = 255, g = up;
            break;
        case 1:
            r = down, g = 255;
            break;
        case 2:
            g = 255, b = up;
            break;
        case 3:
            g = down, b = 255;
            break;
        case 4:
            r = up, b = 255;
            break;
        default:
            r = 255, b = down;
            break;
    }
    bgr[0] = b, bgr[1] = g, bgr[2] = r;
}

}  // namespace

FrameProcessor::~FrameProcessor() { tsReleaseImage(&m_backProject); }

void FrameProcessor::process(PxlImage* image, const CamShiftParams& p, bool start, bool stop) {
    const bool topDown = image->origin == TS_ORIGIN_TL;
    m_width = image->width;
    m_height = image->height;
    m_topDown = topDown;
    if (stop) m_tracking = false;

    m_tracker.m_lowerLimit[0] = 0;
    m_tracker.m_upperLimit[0] = 255;
    m_tracker.m_lowerLimit[1] = p.sValue;
    m_tracker.m_upperLimit[1] = 255;
    m_tracker.m_lowerLimit[2] = std::min(p.v1Value, p.v2Value);
    m_tracker.m_upperLimit[2] = std::max(p.v1Value, p.v2Value);
    m_tracker.m_threshold = p.threshold;
    if (p.bins != m_bins) {
        // A new layout forgets the colours: tracking goes on only once StartTracking learns again.
        m_tracker.set_hist_dims(1, {p.bins});
        m_tracker.set_hist_bin_range(0, 0, 180);
        m_bins = p.bins;
        m_tracking = false;
    }
    if (start) learn(image, p, topDown);
    m_found = m_tracking && m_tracker.track_object(image);
    if (start || m_frames++ % kColourCheckFrames == 0)
        m_colourless = m_tracker.usable_share(image) < kMinColourShare;

    switch (p.view) {
        case 1:
            drawBackProjection(image);
            break;
        case 2:
            drawHistogram(image, topDown);
            break;
        default:
            drawPicture(image);
            break;
    }
}

void FrameProcessor::fillStatus(CamShiftStatus& s) const {
    // Frame pixels with y upward, whatever the buffer's row order.
    const TsBox2D box = m_tracker.get_box();
    const TsRect win = m_tracker.m_window;
    s.frameWidth = m_width;
    s.frameHeight = m_height;
    s.tracking = m_tracking;
    s.found = m_tracking && m_found;
    s.colourless = m_colourless;
    if (s.found) {
        s.cx = box.cx;
        s.cy = m_topDown ? static_cast<float>(m_height - 1) - box.cy : box.cy;
        s.length = box.length;
        s.width = box.width;
        s.angle = m_topDown ? -box.angle : box.angle;
    }
    s.windowX = win.x;
    s.windowY = m_topDown ? m_height - (win.y + win.height) : win.y;
    s.windowWidth = win.width;
    s.windowHeight = win.height;
}

void FrameProcessor::learn(PxlImage* image, const CamShiftParams& p, bool topDown) {
    const int w = image->width, h = image->height;
    // Fractions to pixels, rounded outward; y from the bottom row.
    const double x0 = std::floor(double(p.x) * w), x1 = std::ceil(double(p.x + p.width) * w);
    const double yb0 = std::floor(double(p.y) * h), yb1 = std::ceil(double(p.y + p.height) * h);
    const double lo = -1e6, hi = 1e6;  // keeps the casts defined for absurd fractions
    const int left = static_cast<int>(std::clamp(x0, lo, hi)),
              right = static_cast<int>(std::clamp(x1, lo, hi));
    int bottom = static_cast<int>(std::clamp(yb0, lo, hi)), top = static_cast<int>(std::clamp(yb1, lo, hi));
    if (topDown) {
        const int b = h - top, t = h - bottom;
        bottom = b, top = t;
    }
    m_tracker.reset_histogram();
    m_tracker.m_window = tsRect(left, bottom, right - left, top - bottom);
    // A rectangle that does not meet the frame (or holds no colour within the limits) learns nothing.
    m_tracking = right > left && top > bottom && m_tracker.update_histogram(image) &&
                 !m_tracker.histogram_values().empty();
}

void FrameProcessor::drawPicture(PxlImage* image) {
    if (!m_found) return;
    // The object's ellipse (its orientation means nothing for a round object, the ellipse then is a
    // circle) and the upright rectangle around it.
    const TsBox2D b = m_tracker.get_box();
    const double a = b.angle * std::numbers::pi / 180, ca = std::cos(a), sa = std::sin(a);
    const double hl = b.length / 2, hw = b.width / 2;
    constexpr int kSegments = 48;
    TsPoint previous{};
    for (int i = 0; i <= kSegments; ++i) {
        const double t = 2 * std::numbers::pi * i / kSegments;
        const double u = hl * std::cos(t), v = hw * std::sin(t);
        const TsPoint p =
            tsPoint(int(std::lround(b.cx + u * ca - v * sa)), int(std::lround(b.cy + u * sa + v * ca)));
        if (i > 0) tsLine(image, previous, p, kEllipseColour, kEllipseThickness);
        previous = p;
    }
    const double ex = std::sqrt(hl * hl * ca * ca + hw * hw * sa * sa);
    const double ey = std::sqrt(hl * hl * sa * sa + hw * hw * ca * ca);
    tsRectangle(image, tsPoint(int(std::lround(b.cx - ex)), int(std::lround(b.cy - ey))),
                tsPoint(int(std::lround(b.cx + ex)), int(std::lround(b.cy + ey))), kBoxColour, 1);
}

void FrameProcessor::drawBackProjection(PxlImage* image) {
    const int w = image->width, h = image->height;
    if (!m_backProject || m_backProject->width != w || m_backProject->height != h) {
        tsReleaseImage(&m_backProject);
        m_backProject = tsCreateImage(tsSize(w, h), 8, 1);
        if (!m_backProject) return;
    }
    if (!m_tracker.back_project(image, m_backProject)) tsSet(m_backProject, 0);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src =
            m_backProject->imageData + static_cast<std::ptrdiff_t>(y) * m_backProject->widthStep;
        unsigned char* dst = image->imageData + static_cast<std::ptrdiff_t>(y) * image->widthStep;
        for (int x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
    }
}

void FrameProcessor::drawHistogram(PxlImage* image, bool topDown) {
    const int w = image->width, h = image->height;
    for (int y = 0; y < h; ++y)
        std::memset(image->imageData + static_cast<std::ptrdiff_t>(y) * image->widthStep, 0,
                    static_cast<std::size_t>(w) * 3);
    const std::vector<unsigned char> bins = m_tracker.histogram_values();
    const int n = static_cast<int>(bins.size());
    // One bar per bin, in the colour of the hues it holds, rising from the bottom of the picture.
    for (int i = 0; i < n; ++i) {
        const int x0 = i * w / n, x1 = (i + 1) * w / n - 1;
        const int barHeight = bins[std::size_t(i)] * h / 255;
        if (x1 < x0 || barHeight <= 0) continue;
        unsigned char bgr[3];
        hueColour((2 * i + 1) * 90 / n, bgr);
        const double colour = (bgr[2] << 16) | (bgr[1] << 8) | bgr[0];
        const int yFrom = topDown ? h - barHeight : 0, yTo = topDown ? h - 1 : barHeight - 1;
        tsRectangle(image, tsPoint(x0, yFrom), tsPoint(std::max(x0, x1 - 1), yTo), colour, -1);
    }
}

}  // namespace camshift
