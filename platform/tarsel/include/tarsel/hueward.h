// TsHueward: CamShift colour tracking. A histogram of the object's colours (by default its hue) is
// learnt from the search window; each frame is back-projected through it (every pixel gets the
// histogram's value for its colour) and the window climbs to the densest part by mean shift, then
// takes its size and orientation from the moments of what it covers.
//
// The window is in the image's own row order, like the core's drawing (see tarsel/core.h), so a
// rectangle drawn at the window lands on the object: on an image with origin bottom-left, y counts
// from the bottom of the picture. Frames are B,G,R or
// B,G,R,X, 8 bits per channel; their regions of interest are not looked at.
//
// Threads: reset_histogram, set_hist_dims and set_hist_bin_range may be called from any thread while
// another thread tracks (the histogram has its own lock). Everything else, the public members
// included, belongs to the one thread that calls update_histogram and track_object.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "tarsel/core.h"

// An oriented box: centre, length along the angle, width across it; angle in degrees from the x axis
// towards the y axis, in (-90, 90].
struct TsBox2D {
    float cx;
    float cy;
    float length;
    float width;
    float angle;
};

namespace tarsel::detail {
// A back-projection table as byte shuffles for the AVX2 kernel (hueward.cc), usable when there are at
// most 32 bins and each run of 16 values of a channel changes its offset at most kMaxSteps times.
struct BackProjectBytes {
    static constexpr int kMaxSteps = 4;
    bool usable = false;
    int steps[3] = {};
    alignas(32) unsigned char base[3][16] = {};
    alignas(32) unsigned char at[3][kMaxSteps][16] = {};
    alignas(32) unsigned char delta[3][kMaxSteps][16] = {};
    alignas(32) unsigned char value[32] = {};
};
}  // namespace tarsel::detail

class TsHueward {
  public:
    // Channels of the colour transform: 0 hue (0..179, half degrees), 1 saturation, 2 value.
    static constexpr int kChannels = 3;
    static constexpr int kMaxIterations = 10;  // mean-shift steps per resize round (4 rounds at most)

    // One dimension of 20 bins over hue 0..180, limits 0..255, threshold 0, empty window.
    TsHueward();
    virtual ~TsHueward();
    TsHueward(const TsHueward&) = delete;
    TsHueward& operator=(const TsHueward&) = delete;

    // Histogram layout: dims dimensions (1 to 3) over channels 0 .. dims-1 of the colour transform,
    // sizes[i] bins (1 to 256) in dimension i, at most 2^20 bins in all. Clears the histogram; a
    // dimension that did not exist before gets the range 0..180 (hue) or 0..256. False (and nothing
    // changed) on a bad argument.
    bool set_hist_dims(int dims, const int* sizes);
    bool set_hist_dims(int dims, std::initializer_list<int> sizes);
    // Range [lower, upper) of dimension dim, split evenly into its bins (0 <= lower < upper <= 256).
    // Values outside are not learnt and back-project to 0. Clears the histogram. False on a bad argument.
    bool set_hist_bin_range(int dim, int lower, int upper);

    // Adds the colours of the pixels inside the window (those within the channel limits) to the
    // histogram; successive calls accumulate. False when the image is unusable or the window does
    // not meet it.
    bool update_histogram(const PxlImage* image);
    // One CamShift step: mean shift moves m_window onto the densest part of the back projection, the
    // window is resized from the moments (1.5 times the object's extent of 4 standard deviations, at
    // least 8 pixels, always inside the image) and, while that changes its size much, mean shift runs
    // again; the box is filled. True when the object was found. Work grows with the window, not the
    // frame: only the window and a margin of half its size are back-projected. When it is lost (too little of
    // the learnt colour under the window), the window keeps its centre and grows a little every frame until
    // it covers the image, and the object is taken up again when it reappears; while it is lost, only every
    // fourth row of the search is back-projected (another set of rows each frame), so a lost object
    // costs at most a quarter of a full-frame search. False also when nothing has
    // been learnt yet (the window then stays as it is) or the image is unusable.
    bool track_object(const PxlImage* image);
    // Forgets everything learnt. Any thread.
    void reset_histogram();
    // The share (0..1) of the image's pixels whose colour features lie within the channel limits and the
    // histogram's ranges, i.e. that could be learnt or tracked at all; every fourth row and column is
    // looked at. Near 0 for a greyscale picture or one whose saturation is too low for hue. -1 when the
    // image is unusable.
    double usable_share(const PxlImage* image);
    // The share (0..1) of the image's pixels (every fourth row and column) that back-project to at
    // least a quarter of the most frequent learnt colour: small when what was learnt stands out from
    // the rest of the picture, large when it was learnt from background. -1 when nothing has been learnt
    // or the image is unusable.
    double learnt_share(const PxlImage* image);
    // Back projection of the whole frame (its own row order) through what has been learnt, the
    // channel limits and the threshold, into dst: one channel, the frame's size. For showing it; the
    // tracking itself only back-projects around the window. False (dst untouched) when nothing has
    // been learnt yet or an image is unusable.
    bool back_project(const PxlImage* image, PxlImage* dst);
    // The histogram scaled so that its most frequent bin reads 255, bins in layout order (dimension 0
    // varies fastest); empty when nothing has been learnt. Any thread.
    std::vector<unsigned char> histogram_values() const;

    // Fills planes[c] (one channel each, the region's size) with colour feature c of the region of
    // image (region inside image). By default, with M and m the largest and smallest of B, G, R and
    // d = M - m: value M; saturation round(255 d / M) (0 for black); hue in half degrees 0..179,
    // round(30 (G - B) / d) when M is R (plus 180 if negative), round(60 + 30 (B - R) / d) when M is G,
    // round(120 + 30 (R - G) / d) otherwise, 0 for greys (computed in single precision). A subclass may track
    // other features; the channel limits and histogram dimensions then refer to its planes. Called on the
    // tracking thread.
    virtual void color_transform(const PxlImage* image, TsRect region, PxlImage* const planes[kChannels]);

    // The oriented box of the object at the last successful track_object.
    TsBox2D get_box() const { return m_box; }
    // True when the last track_object did not find the object: too little of the learnt colour under the
    // window (its mass fell), or a window that grew far beyond the size the object had while it was
    // tracked (it spread over background of a similar colour). A lost object is searched for with
    // windows of the size it had, so it is not taken up again by a spreading window.
    bool is_lost() const { return m_lost; }
    // The back projection the last track_object computed: *data covers *rect of the frame (in the
    // frame's row order), rows rect->width bytes apart. An empty rect when there is none. Valid until
    // the next call on this object.
    void get_back_projection(const unsigned char** data, TsRect* rect) const {
        *data = m_backProject.data();
        *rect = m_bpRect;
    }

    // Per-channel limits: only pixels with m_lowerLimit[c] <= channel c <= m_upperLimit[c] for every c
    // are learnt or tracked (e.g. a lower saturation limit keeps greys out, value limits keep out
    // shadows and highlights).
    int m_lowerLimit[kChannels];
    int m_upperLimit[kChannels];
    // Back-projection values run from 0 to 255, 255 being the colour seen most often in the object.
    // Values below m_threshold count as 0 in the moments, so a higher threshold ignores colours that
    // were rare in the object; 0 uses every value.
    int m_threshold;
    // The search window (x, y, width, height). Read and write it freely between calls; a window that
    // does not meet the image makes track_object search the whole image.
    TsRect m_window;

  private:
    // Moments of the back projection over a window, relative to its corner.
    struct Moments {
        double m00 = 0, m10 = 0, m01 = 0, m20 = 0, m02 = 0, m11 = 0;
    };
    struct Layout {
        int dims;
        int sizes[kChannels];
        int lower[kChannels];
        int upper[kChannels];
    };
    // Per-channel tables from value to histogram offset (negative: the pixel is ignored) and the
    // back-projection table, built from the layout, limits, histogram and threshold.
    struct Tables {
        int offset[kChannels][256];
        std::vector<unsigned char> value;
        tarsel::detail::BackProjectBytes bytes;
    };

    bool checkFrame(const PxlImage* image, const char* fn) const;
    void buildOffsets(const Layout& layout, int offset[kChannels][256]) const;
    bool buildTables();
    // Colour features of region into m_planes, one plane after the other.
    void transformRegion(const PxlImage* image, TsRect region, const unsigned char* planes[kChannels]);
    // Back projection of region (inside the frame) into m_backProject.
    void backProject(const PxlImage* image, TsRect region);
    void ensureBackProjected(const PxlImage* image, TsRect window);
    // Moments over win of a back projection covering bpRect; second adds the second moments, summed
    // through cols.
    static Moments windowMoments(const unsigned char* bp, int bpStep, TsRect bpRect, TsRect win, bool second,
                                 std::vector<std::uint32_t>& cols);
    // Mean shift at a fixed size; the window where it came to rest.
    TsRect meanShift(const PxlImage* image, TsRect window);
    // The next window from the moments over window: centred on the centroid, sized from the spread.
    TsRect sizedWindow(const Moments& m, TsRect window) const;
    // The search of a lost object over region: back projection of every kCoarseRowStep-th row only,
    // from a first row that moves on each frame. True, with a window sized from what it saw, when
    // there is enough of the colour for the object to count as found again.
    bool coarseSearch(const PxlImage* image, TsRect region, TsRect* window);
    // The window of the object's usual size over region whose coarse rows (rows, one after another,
    // region.width each, the first at row `phase` of region) hold the most mass; its mass estimated for
    // every row.
    TsRect bestUsualWindow(const std::vector<unsigned char>& rows, TsRect region, int phase,
                           double* mass) const;
    // Whether win is far larger than the object's usual window.
    bool grewTooLarge(TsRect win) const;
    // Shares of the pixels (every fourth row and column) with offsets inside the histogram, and with a
    // back projection of at least minValue; tables built already.
    double sampledShare(const PxlImage* image, int minValue);
    // The search window of a lost object one frame on: r about its centre, grown until it covers the frame.
    TsRect grownSearch(TsRect r) const;

    mutable std::mutex m_lock;  // guards m_layout, m_hist, m_histTotal
    Layout m_layout;
    std::vector<double> m_hist;
    double m_histTotal = 0;

    TsBox2D m_box{};
    bool m_lost = true;
    double m_refMass = 0;   // the object's usual zeroth moment while it is tracked
    double m_refWidth = 0;  // ... and its usual window size (0: not known yet)
    double m_refHeight = 0;
    TsRect m_lastWindow{};  // the window track_object left, to notice a window set from outside
    Tables m_tables{};
    std::vector<unsigned char> m_planes;       // colour features, plane after plane
    std::vector<unsigned char> m_rowScratch;   // one row of B, G, R planes for color_transform
    std::vector<std::uint32_t> m_cols;         // column sums for the second moments
    std::vector<unsigned char> m_backProject;  // back projection of m_bpRect
    std::vector<unsigned char> m_coarseRows;   // the rows a coarse search back-projected
    TsRect m_bpRect{};
    int m_frameWidth = 0, m_frameHeight = 0;
    int m_coarsePhase = 0;  // first row of the next coarse search
};
