/*
 * Turns views of a checkerboard into a camera intrinsics file. parseArgs fills Options, openSource
 * picks a FrameSource from them, and runHeadless pulls frames one at a time into a ViewCollector,
 * which keeps views that differ enough from those already kept. Collection ends at the end of the
 * source, at a limit, on a stop request or, for a live source, when enough views are kept;
 * calibrateAndWrite then fits, cross-checks, reports and writes. Errors travel as a null or false
 * result with text in *error, and become messages and an exit status only in the last two
 * functions. Kept views and their frame numbers run in parallel, so a misfit can be traced to its
 * frame or image file.
 */
#include "calibrate_tool.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "com/files.h"
#include "com/number.h"
#include "sim/scene.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"

namespace calibrate {
namespace {

struct ImageDeleter {
    // tsReleaseImage takes the address of a pointer; p is the deleter's own copy, so the
    // unique_ptr's state is not touched through it.
    void operator()(PxlImage* p) const { tsReleaseImage(&p); }
};
using ImagePtr = std::unique_ptr<PxlImage, ImageDeleter>;

// Judges by the name alone and does not open the file. Only the text from the last dot counts, in
// any case: "a.b.PNG" gives ".png" and matches. A name without a dot gives an empty extension,
// which matches nothing.
bool isImageFile(const std::string& path) {
    std::string ext =
        path.substr(path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.'));
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which plain char can hold for non-ASCII bytes.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : {".png", ".jpg", ".jpeg", ".ppm", ".pgm", ".pnm", ".bmp", ".tif", ".tiff"})
        if (ext == e) return true;
    return false;
}

// A camera or a video file through the vision library's capture.
class CaptureSource final : public FrameSource {
  public:
    // Takes ownership of capture, which the destructor releases. live decides how a missing frame
    // is read: as a failure for a camera, as the ordinary end for a video file.
    CaptureSource(TsCapture* capture, std::string name, bool live)
        : m_capture(capture), m_name(std::move(name)), m_live(live) {}
    ~CaptureSource() override { tsReleaseCapture(&m_capture); }
    const PxlImage* next(std::string* error) override {
        // A camera that misses a frame now and then has not ended; one silent for several tries has.
        for (int tries = 0; tries < (m_live ? 10 : 1); ++tries)
            if (const PxlImage* frame = tsQueryFrame(m_capture)) return frame;
        // Only a camera sets *error here. A video file returns null with *error untouched, which
        // runHeadless takes as a normal end.
        if (m_live) *error = "the camera " + m_name + " stopped delivering frames";
        return nullptr;
    }
    bool live() const override { return m_live; }
    // A video file reports 0, meaning it is read as fast as possible; only a live capture is asked
    // for its rate.
    double fps() const override { return m_live ? tsGetCaptureProperty(m_capture, TS_CAP_PROP_FPS) : 0; }
    std::string name() const override { return m_name; }

  private:
    TsCapture* m_capture;
    std::string m_name;
    bool m_live;
};

// A camera of the scene named by $QUENSA_SIM_SCENE, rendered frame by frame. A scene whose board
// moves through key poses ends after the last pose; otherwise it runs like a camera.
class SimSource final : public FrameSource {
  public:
    SimSource(std::unique_ptr<sim::Simulator> s, int camera, bool paced)
        : m_sim(std::move(s)), m_camera(camera), m_paced(paced), m_start(std::chrono::steady_clock::now()) {
        const sim::CameraDesc& c = m_sim->camera(camera);
        // One image is allocated here and rendered into again on each call, so a returned frame is
        // overwritten by the next one.
        m_frame.reset(tsCreateImage(tsSize(c.width, c.height), TS_DEPTH_8U, 3));
        const auto& poses = m_sim->scene().board.poses;
        // Without key poses m_end stays infinite, which makes the source live and lets it run
        // without an end.
        if (!poses.empty()) m_end = poses.back().t;
    }
    const PxlImage* next(std::string* error) override {
        const double t = m_sim->frameTime(m_camera, m_next);
        // The comparison is strict, so a frame falling exactly on the last pose's time is still
        // delivered. With m_end infinite it does not trigger.
        if (t > m_end) return nullptr;
        // Pacing sleeps until an absolute time counted from m_start, so the time spent on
        // rendering or detection does not add up as drift. The time of frame 0 is subtracted so
        // that the first frame is due at once.
        if (m_paced)
            std::this_thread::sleep_until(
                m_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(t - m_sim->frameTime(m_camera, 0))));
        if (!m_sim->render(m_camera, t, reinterpret_cast<std::uint8_t*>(m_frame->imageData),
                           m_frame->widthStep, false, 3)) {
            *error = "the simulated camera does not render";
            return nullptr;
        }
        // Advances only after a successful render, so a call after a failure tries the same frame
        // again.
        ++m_next;
        return m_frame.get();
    }
    bool live() const override { return !std::isfinite(m_end); }
    double fps() const override { return m_sim->camera(m_camera).fps; }
    std::string name() const override { return "sim:" + m_sim->camera(m_camera).name; }

  private:
    std::unique_ptr<sim::Simulator> m_sim;
    int m_camera;
    bool m_paced;
    // Taken at construction, not at the first next(); a paced source that is first read late
    // delivers the overdue frames without sleeping until it catches up.
    std::chrono::steady_clock::time_point m_start;
    ImagePtr m_frame;
    std::int64_t m_next = 0;
    double m_end = INFINITY;
};

// Image files, one frame each, through the FFmpeg reader.
class ImageListSource final : public FrameSource {
  public:
    explicit ImageListSource(std::vector<std::string> files) : m_files(std::move(files)) {}
    // Opens a fresh reader for each file and takes its first frame only. Null without *error means
    // the list is used up; null with *error means a file failed.
    const PxlImage* next(std::string* error) override {
        if (m_index >= m_files.size()) return nullptr;
        // The index moves on before the file is opened, so a call after a failure continues with
        // the following file instead of repeating the bad one.
        const std::string& path = m_files[m_index++];
        tarsel::FileReader reader;
        std::string why;
        if (!reader.open(path, &why)) {
            *error = "cannot read the image '" + path + "'" + (why.empty() ? "" : ": " + why);
            return nullptr;
        }
        // The buffer is reused while the picture size stays the same and replaced when it changes.
        // Files of different sizes are accepted here; runHeadless is what rejects them.
        if (!m_frame || m_frame->width != reader.width() || m_frame->height != reader.height())
            m_frame.reset(tsCreateImage(tsSize(reader.width(), reader.height()), TS_DEPTH_8U, 3));
        if (!m_frame ||
            !reader.readFrame(reinterpret_cast<std::uint8_t*>(m_frame->imageData), m_frame->widthStep)) {
            *error = "cannot read the image '" + path + "'";
            return nullptr;
        }
        return m_frame.get();
    }
    bool live() const override { return false; }
    std::string name() const override { return m_files.size() == 1 ? m_files[0] : "images"; }

  private:
    std::vector<std::string> m_files;
    size_t m_index = 0;
    ImagePtr m_frame;
};

// std::to_chars ignores the locale, so the decimal separator is a point everywhere. fixed(0.12345,
// 3) gives "0.123".
std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

// digits counts significant digits, not decimals, which suits deviations of very different size:
// with 3 digits 0.012345 gives "0.0123" and 1234.5 gives "1.23e+03".
std::string general(double v, int digits) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, r.ptr);
}

}  // namespace

// The defaults and limits quoted here are plain text, not taken from Options or parseArgs, so a
// change there has to be repeated here.
std::string usage() {
    return "usage: quensa-calibrate [options] SOURCE\n"
           "       quensa-calibrate [options] IMAGE...\n"
           "Estimates a camera's intrinsics (focal lengths, principal point, distortion) from views of a\n"
           "checkerboard and writes the intrinsics file the 3D tracker reads.\n"
           "SOURCE: device:N (the N-th camera, V4L2 cameras first, then simulated ones), device:sim:NAME\n"
           "        (camera NAME of the scene named by $QUENSA_SIM_SCENE), or a video file.\n"
           "IMAGE:  image files (.png, .jpg, .ppm, .pgm, .bmp, .tif).\n"
           "options:\n"
           "  -o, --output FILE   intrinsics file to write (default intrinsics.txt)\n"
           "  --board WxH         squares of the board along its two sides (default 6x4)\n"
           "  --square SIZE       side of one square (default 1; sets only the unit of the poses)\n"
           "  --views N           views a camera collects before it calibrates, once they cover 40 % of the\n"
           "                      picture (default 20)\n"
           "  --frames N          read at most N frames\n"
           "  --min-coverage P    refuse boards covering less than P % of the picture\n"
           "                      (default: 40 for a camera; for files below 40 % warns)\n"
           "  --headless          no window (the default without a display)\n"
           "  -h, --help          this text;  --version  the version\n";
}

// Works on a local Options and copies it out only on success, so *options is unchanged when
// parsing fails. Arguments that are not options are gathered first and sorted into images or a
// source at the end, so options may stand before, between or after them.
bool parseArgs(int argc, const char* const* argv, Options* options, std::string* error) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as the value and moves i past it, so the loop does not see
        // it again. The argument is taken as it is, even when it starts with a dash.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) {
                *error = "'" + a + "' needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "-o" || a == "--output") {
            if (!value(&o.output)) return false;
            if (o.output.empty()) {
                *error = "the output file name is empty";
                return false;
            }
        } else if (a == "--board") {
            if (!value(&v)) return false;
            size_t x = v.find_first_of("xX");
            long w = 0, h = 0;
            // The range is checked while the counts are still long, so the casts to int below
            // cannot overflow. At least 3 squares a side leaves at least 2 inner corners a side.
            if (x == std::string::npos || !com::parseNumber(v.substr(0, x), &w) ||
                !com::parseNumber(v.substr(x + 1), &h) || w < 3 || h < 3 || w > 64 || h > 64) {
                *error =
                    "'--board " + v + "': expected the square counts as WxH, each 3 to 64 (for example 9x6)";
                return false;
            }
            o.squares = tsSize(static_cast<int>(w), static_cast<int>(h));
        } else if (a == "--square") {
            if (!value(&v)) return false;
            // Written as !(x > 0) rather than x <= 0 so that a NaN is refused too; the percentage
            // check below does the same.
            if (!com::parseNumber(v, &o.squareSize) || !(o.squareSize > 0)) {
                *error = "'--square " + v + "': expected a positive number";
                return false;
            }
        } else if (a == "--views" || a == "--frames") {
            if (!value(&v)) return false;
            long n = 0;
            // The upper limit keeps the number within int, which o.views needs. The lower one
            // depends on the option: 3 views, but 1 frame.
            if (!com::parseNumber(v, &n) || n < (a == "--views" ? 3 : 1) || n > 100000000) {
                *error = "'" + a + " " + v + "': expected a whole number of at least " +
                         (a == "--views" ? "3" : "1");
                return false;
            }
            if (a == "--views")
                o.views = static_cast<int>(n);
            else
                o.maxFrames = n;
        } else if (a == "--min-coverage") {
            if (!value(&v)) return false;
            double percent = 0;
            if (!com::parseNumber(v, &percent) || !(percent >= 0 && percent <= 100)) {
                *error =
                    "'--min-coverage " + v + "': expected a share of the picture from 0 to 100 (per cent)";
                return false;
            }
            // Percent on the command line, a share inside: 25 becomes 0.25. An explicit 0 differs
            // from the default of -1, since it also lifts the limit for a camera.
            o.minCoverage = percent / 100;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option '" + a + "'";
            return false;
        } else if (a.empty()) {
            *error = "an empty argument names no camera, video or image file";
            return false;
        } else {
            positional.push_back(a);
        }
    }
    // Checked after the loop, so help needs no source, but a bad option elsewhere on the line
    // still fails.
    if (o.help) {
        *options = o;
        return true;
    }
    if (positional.empty()) {
        *error = "no source: name a camera (device:N, device:sim:NAME), a video file or image files";
        return false;
    }
    // A single image file counts as an image list too. At this point positional is not empty, so
    // all_of cannot be true for want of elements.
    bool allImages = std::all_of(positional.begin(), positional.end(), isImageFile);
    if (positional.size() > 1 && !allImages) {
        *error = "more than one source: give one camera or video file, or only image files";
        return false;
    }
    if (allImages)
        o.images = positional;
    else
        o.source = positional[0];
    *options = o;
    return true;
}

// Images come first, then the two device forms, then a video file as the fallback for other names.
// *error is written only on the paths that return null, which lets runHeadless reuse the same
// string for next().
std::unique_ptr<FrameSource> openSource(const Options& o, bool paced, std::string* error) {
    if (!o.images.empty()) return std::make_unique<ImageListSource>(o.images);
    const std::string& s = o.source;
    // rfind with position 0 is a "starts with" test. This prefix must be tested before the shorter
    // "device:", which would match as well and then try to read "sim:NAME" as a number.
    if (s.rfind("device:sim:", 0) == 0) {
        const std::string name = s.substr(11);
        std::string why;
        auto simulator = sim::Simulator::fromEnvironment(&why);
        if (!simulator) {
            *error = "'" + s + "': no simulated cameras (" + why + ")";
            return nullptr;
        }
        // The first camera with the name wins. The simulator moves into the source, which owns it
        // from then on.
        for (int c = 0; c < simulator->cameraCount(); ++c)
            if (simulator->camera(c).name == name)
                return std::make_unique<SimSource>(std::move(simulator), c, paced);
        *error = "'" + s + "': the scene has no camera '" + name + "'";
        return nullptr;
    }
    if (s.rfind("device:", 0) == 0) {
        long n = -1;
        if (!com::parseNumber(s.substr(7), &n) || n < 0 || n > 1000) {
            *error = "'" + s + "': expected device:N with N a camera number from 0, or device:sim:NAME";
            return nullptr;
        }
        TsCapture* cap = tsCaptureFromCAM(static_cast<int>(n));
        if (!cap) {
            *error = "'" + s + "': there is no camera " + std::to_string(n) +
                     ", or it does not start (cameras count V4L2 devices first, then the simulated cameras "
                     "of $QUENSA_SIM_SCENE; 'quensa-graph list devices' lists them)";
            return nullptr;
        }
        return std::make_unique<CaptureSource>(cap, s, true);
    }
    // The reader is opened only to learn why a file cannot be read, because tsCaptureFromAVI gives
    // just a null. It is closed again before the capture opens the same file.
    tarsel::FileReader probe;
    std::string why;
    if (!probe.open(s, &why)) {
        *error = "cannot read the video '" + s + "'" + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
    probe.close();
    TsCapture* cap = tsCaptureFromAVI(s.c_str());
    if (!cap) {
        *error = "cannot read the video '" + s + "'";
        return nullptr;
    }
    return std::make_unique<CaptureSource>(cap, s, false);
}

ViewCollector::ViewCollector(TsSize innerCorners, int enoughViews)
    : m_inner(innerCorners), m_enough(enoughViews) {}

// Counts the frame, looks for the board, and keeps the view when it is new enough. A null frame is
// not counted. Whatever the outcome, the corners are filled exactly when found is true.
ViewCollector::Offer ViewCollector::offer(const PxlImage* frame) {
    Offer o;
    if (!frame) return o;
    ++m_frames;
    // The detector writes into this array, so it must have its full size beforehand; it is emptied
    // again when no board is found.
    o.corners.resize(static_cast<size_t>(m_inner.width) * m_inner.height);
    if (!tsFindCheckerboardCorners(frame, m_inner, o.corners.data())) {
        o.corners.clear();
        return o;
    }
    o.found = true;
    ++m_found;
    // The size follows the current frame until a view is kept and is fixed from then on, because
    // views of different picture sizes cannot share one fit.
    if (m_views.empty()) m_imageSize = tsSize(frame->width, frame->height);
    if (frame->width != m_imageSize.width || frame->height != m_imageSize.height)
        return o;  // a different camera
    // With nothing kept yet novelty is infinite, so the first board found is kept. Later ones must
    // have moved: in a 640x480 picture the diagonal is 800, so the outer corners must be at least
    // 40 px away on average.
    if (novelty(o.corners) >= kMinNovelty) {
        m_views.push_back(o.corners);
        // m_frames already includes this frame, hence the -1 for a number from 0. This must stay
        // in step with m_views, as calibrateAndWrite looks frames up by view index.
        m_viewFrames.push_back(m_frames - 1);
        o.kept = true;
        const auto map = tarsel::coverageMap(m_views, m_inner, m_imageSize);
        // The share of map cells marked 1: 40 marked cells out of 100 give 0.4. It is recomputed
        // from the kept views only when one is added, so coverageShare() and progress() are cheap
        // to call for each frame.
        m_coverage =
            static_cast<double>(std::count(map.begin(), map.end(), 1)) / static_cast<double>(map.size());
    }
    return o;
}

// Compares only the four outer corners, in both corner orders, and returns the distance to the
// nearest kept view. A view with the wrong number of corners gets 0 and so counts as nothing new.
double ViewCollector::novelty(const tarsel::BoardView& v) const {
    const size_t n = v.size(), w = static_cast<size_t>(m_inner.width);
    if (n != static_cast<size_t>(m_inner.width) * m_inner.height || n == 0) return 0;
    // The corners of the grid in row order, going round the outline. For a 6x4 board (5x3 inner
    // corners, n = 15) they are 0, 4, 14 and 10; in the turned order 0 pairs with 14 and 4 with
    // 10.
    const size_t outer[4] = {0, w - 1, n - 1, n - w};
    const double diagonal = std::hypot(m_imageSize.width, m_imageSize.height);
    double best = INFINITY;
    for (const tarsel::BoardView& k : m_views) {
        double same = 0, turned = 0;  // turned: corner i against corner n - 1 - i
        for (size_t i : outer) {
            same += std::hypot(v[i].x - k[i].x, v[i].y - k[i].y);
            turned += std::hypot(v[i].x - k[n - 1 - i].x, v[i].y - k[n - 1 - i].y);
        }
        // The order is chosen for the view as a whole, by the smaller sum, not corner by corner.
        // Dividing by 4 gives the mean, and by the diagonal makes the threshold independent of
        // resolution.
        best = std::min(best, std::min(same, turned) / 4 / diagonal);
    }
    return best;
}

// The slower of the two goals decides: 10 of 20 views with the coverage reached gives 0.5. If
// m_enough is not positive, coverage alone counts.
double ViewCollector::progress() const {
    const double views = m_enough > 0 ? static_cast<double>(m_views.size()) / m_enough : 1.0;
    return std::min({1.0, views, m_coverage / tarsel::IntrinsicsOptions().minCoverage});
}

std::vector<unsigned char> ViewCollector::coverage(int gridWidth, int gridHeight) const {
    return tarsel::coverageMap(m_views, m_inner, m_imageSize, gridWidth, gridHeight);
}

// Indices 0 to 7 of params and sigma are fx, fy, cx, cy, k1, k2, p1, p2, the order reportText uses
// too. The view count leaves out the views the fit rejected.
IntrinsicsFileContents intrinsicsFileContents(const tarsel::IntrinsicsResult& r,
                                              const std::string& sourceName, TsSize imageSize,
                                              TsSize squares) {
    IntrinsicsFileContents f;
    f.lens = {r.params[0], r.params[1], r.params[2], r.params[3],
              r.params[4], r.params[5], r.params[6], r.params[7]};
    f.before.push_back("Intrinsics of " + sourceName + ", " + std::to_string(imageSize.width) + "x" +
                       std::to_string(imageSize.height) + " (quensa-calibrate)");
    f.after.push_back(std::to_string(r.views.size() - static_cast<size_t>(r.rejectedViews)) + " views of a " +
                      std::to_string(squares.width) + " x " + std::to_string(squares.height) +
                      "-square board; reprojection error RMS " + fixed(r.rmsError, 3) + " px, worst " +
                      fixed(r.maxError, 3) + " px; coverage " + fixed(100 * r.coverage, 0) + " %");
    f.after.push_back("standard deviations: fx " + general(r.sigma[0], 3) + ", fy " + general(r.sigma[1], 3) +
                      ", cx " + general(r.sigma[2], 3) + ", cy " + general(r.sigma[3], 3) + ", k1 " +
                      general(r.sigma[4], 3) + ", k2 " + general(r.sigma[5], 3) + ", p1 " +
                      general(r.sigma[6], 3) + ", p2 " + general(r.sigma[7], 3));
    return f;
}

std::string reportText(const tarsel::IntrinsicsResult& r, const ViewCollector& c) {
    // Formats one parameter with its deviation; i indexes params and sigma alike, so name and
    // index must be changed together.
    auto pm = [&](const char* name, int i, int decimals) {
        return std::string(name) + " = " + fixed(r.params[i], decimals) + " +/- " + general(r.sigma[i], 2);
    };
    std::string t;
    t += std::to_string(c.views().size()) + " views kept of " + std::to_string(c.frames()) +
         " frames (board found in " + std::to_string(c.framesWithBoard()) + "), picture " +
         std::to_string(c.imageSize().width) + "x" + std::to_string(c.imageSize().height) + "\n";
    t += "focal length     " + pm("fx", 0, 3) + " px, " + pm("fy", 1, 3) + " px\n";
    t += "principal point  " + pm("cx", 2, 3) + " px, " + pm("cy", 3, 3) + " px\n";
    t += "distortion       " + pm("k1", 4, 5) + ", " + pm("k2", 5, 5) + ", " + pm("p1", 6, 6) + ", " +
         pm("p2", 7, 6) + "\n";
    t += "(+/- one standard deviation: the larger of corner noise alone, fx +/- " +
         general(r.formalSigma[0], 2) + ", and the spread when one view is left out, fx +/- " +
         general(r.leaveOneOutSigma[0], 2) + ")\n";
    t += "reprojection     RMS " + fixed(r.rmsError, 3) + " px, worst " + fixed(r.maxError, 3) + " px\n";
    if (r.rejectedViews > 0)
        t += "left out         " + std::to_string(r.rejectedViews) +
             " view(s) whose corners disagree with the others (a smeared or misdetected board)\n";
    t += "coverage         " + fixed(100 * r.coverage, 0) + " % of the picture; board tilts spread over " +
         fixed(r.tiltSpreadDeg, 0) + " degrees\n";
    return t;
}

// Goes from the cheapest refusal to the most expensive step: no board, fit, agreement of the
// views, coverage warning, report, file. The file is written only for status Ok, and each earlier
// return leaves the output untouched.
int calibrateAndWrite(const Options& o, const ViewCollector& c, const std::string& sourceName, std::FILE* out,
                      std::FILE* err) {
    if (c.framesWithBoard() == 0) {
        std::fprintf(err,
                     "quensa-calibrate: no %dx%d-square board found in %ld frame(s) of %s: check --board, "
                     "and hold the whole board in view, well lit\n",
                     o.squares.width, o.squares.height, c.frames(), sourceName.c_str());
        return 1;
    }
    tarsel::IntrinsicsOptions options;
    const bool camera = o.images.empty() && o.source.rfind("device:", 0) == 0;
    // For files without the option this gives max(0, -1) = 0, so no coverage is too small. A
    // camera without the option keeps the library's default, and an explicit value applies to
    // both.
    if (o.minCoverage >= 0 || !camera) options.minCoverage = std::max(0.0, o.minCoverage);
    options.leaveOneOut = true;
    tarsel::IntrinsicsResult r =
        tarsel::calibrateIntrinsics(c.views(), c.innerCorners(), o.squareSize, c.imageSize(), options);
    // Undetermined counts as fitted: there are figures worth checking and printing, though not
    // worth writing to a file.
    const bool fitted =
        r.status == tarsel::IntrinsicsStatus::Ok || r.status == tarsel::IntrinsicsStatus::Undetermined;
    if (fitted) {
        const tarsel::ViewAgreement a =
            tarsel::checkViewsAgree(c.views(), c.innerCorners(), o.squareSize, c.imageSize(), r, options);
        std::string names;
        for (int i : a.misfits) {
            // A misfit is an index into the kept views; viewFrames turns it into a frame number.
            // For images that number is also the index into o.images, since each file supplies one
            // frame.
            const long frame = c.viewFrames()[static_cast<size_t>(i)];
            names += (names.empty() ? "" : ", ") + (o.images.empty() ? "frame " + std::to_string(frame)
                                                                     : o.images[static_cast<size_t>(frame)]);
        }
        if (a.otherCamera) {
            std::fprintf(
                err,
                "quensa-calibrate: %s not written: %zu view(s) (%s) fit another camera (fx %.1f px) than "
                "the other %zu (fx %.1f px): the views mix cameras or zoom settings; calibrate each "
                "camera and zoom from its own views\n",
                o.output.c_str(), a.misfits.size(), names.c_str(), a.others.params[0],
                c.views().size() - a.misfits.size(), a.agreed.params[0]);
            return 1;
        }
        if (!a.misfits.empty() && (a.agreed.status == tarsel::IntrinsicsStatus::Ok ||
                                   a.agreed.status == tarsel::IntrinsicsStatus::Undetermined)) {
            std::fprintf(
                err,
                "quensa-calibrate: warning: left out %zu view(s) that do not fit the camera of the other "
                "views (another camera, a changed zoom or focus, or a board seen wrongly): %s\n",
                a.misfits.size(), names.c_str());
            // From here on the coverage, report and file describe the fit without the misfits. The
            // replacement requires a usable status, so fitted still holds for the new r.
            r = a.agreed;
        }
    }
    const double advised = tarsel::IntrinsicsOptions().minCoverage;
    // Warns only in the band between the limit in force and the advised share. With a camera's
    // default limit the two are equal and the band is empty; for files the limit is 0, so 30 %
    // coverage warns and goes on.
    if (fitted && r.coverage < advised && r.coverage >= options.minCoverage)
        std::fprintf(
            err,
            "quensa-calibrate: warning: the boards covered only %.0f %% of the picture (%.0f %% "
            "advised): the distortion towards the edges rests on few corners; in a new set, show the "
            "board near the corners and edges of the picture\n",
            100 * r.coverage, 100 * advised);
    // The status is tested again because r may have been replaced. An Undetermined fit prints its
    // report here and is then refused below, so the user sees the figures behind the refusal.
    if (r.status == tarsel::IntrinsicsStatus::Ok || r.status == tarsel::IntrinsicsStatus::Undetermined)
        std::fputs(reportText(r, c).c_str(), out);
    if (r.status != tarsel::IntrinsicsStatus::Ok) {
        std::fprintf(err, "quensa-calibrate: %s not written: %s\n", o.output.c_str(), r.message.c_str());
        return 1;
    }
    std::string error;
    const IntrinsicsFileContents file = intrinsicsFileContents(r, sourceName, c.imageSize(), o.squares);
    if (!intrinsics_file::write(o.output, file.lens, file.before, file.after, &error)) {
        std::fprintf(err, "quensa-calibrate: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(out, "wrote %s\n", o.output.c_str());
    return 0;
}

// Opens the source unpaced, since no one is watching, and goes on to calibrateAndWrite after each
// ordinary end of collection, including a stop request; only a failed source or a change of
// picture size returns early.
int runHeadless(const Options& o, std::FILE* out, std::FILE* err, const volatile std::sig_atomic_t* stop) {
    std::string error;
    std::unique_ptr<FrameSource> source = openSource(o, false, &error);
    if (!source) {
        std::fprintf(err, "quensa-calibrate: %s\n", error.c_str());
        return 1;
    }
    // The detector works on inner corners, one fewer than the squares on each side: a 6x4 board
    // has 5x3.
    ViewCollector c(tsSize(o.squares.width - 1, o.squares.height - 1), o.views);
    TsSize first{0, 0};
    // stop may be null. It is read once per round, so a request takes effect after the current
    // frame, and the views kept so far are still calibrated.
    while (!(stop && *stop)) {
        // Both limits are tested before next(), so no frame is fetched only to be dropped. The
        // test for enough views is for live sources; a file or image list is read to its end.
        if (o.maxFrames >= 0 && c.frames() >= o.maxFrames) break;
        if (source->live() && c.enough()) break;
        const PxlImage* frame = source->next(&error);
        if (!frame) {
            // An unreadable image spoils a set the user chose, so the run is given up. A camera
            // that falls silent may already have delivered enough, so its views are still used.
            if (!error.empty() && !source->live()) {
                std::fprintf(err, "quensa-calibrate: %s; nothing written\n", error.c_str());
                return 1;
            }
            if (!error.empty())
                std::fprintf(err, "quensa-calibrate: %s; calibrating with the views kept\n", error.c_str());
            break;
        }
        // The size is checked here against the first frame, with or without a board, because
        // offer() would pass over a frame of another size without a message.
        if (c.frames() == 0) {
            first = tsSize(frame->width, frame->height);
        } else if (frame->width != first.width || frame->height != first.height) {
            std::fprintf(
                err,
                "quensa-calibrate: frame %ld is %dx%d, the first was %dx%d: every view must come from one "
                "camera at one picture size; nothing written\n",
                c.frames(), frame->width, frame->height, first.width, first.height);
            return 1;
        }
        ViewCollector::Offer offer = c.offer(frame);
        // A sign of life every 150 frames while nothing new is kept. offer() has already counted
        // the frame, so the kept message below subtracts 1 to number frames from 0.
        if (!offer.kept && c.frames() % 150 == 0)
            std::fprintf(err, "frame %ld: %zu views kept\n", c.frames(), c.views().size());
        if (offer.kept)
            std::fprintf(err, "view %zu kept (frame %ld), %.0f %% of the picture covered\n", c.views().size(),
                         c.frames() - 1, 100 * c.coverageShare());
    }
    return calibrateAndWrite(o, c, source->name(), out, err);
}

// Existing line breaks stay; each line between them is wrapped by itself. Width is counted in
// bytes.
std::string wrapped(const std::string& text, size_t columns) {
    std::string out, line;
    auto flush = [&] {
        while (line.size() > columns) {
            // The search starts at index columns, one past a full line, so a space right there
            // still allows a full line: "aaa bbb ccc" at 7 gives "aaa bbb" and "ccc".
            size_t cut = line.rfind(' ', columns);
            // A word longer than the width is cut hard: "abcdefgh" at 3 gives "abc", "def", "gh".
            // A space at index 0 is treated the same way, as cutting there would produce an empty
            // line.
            if (cut == std::string::npos || cut == 0) cut = columns;
            out += line.substr(0, cut) + "\n";
            // Drops the one space the line was broken at, so the next line does not start with it;
            // after a hard cut within a word nothing is lost.
            line.erase(0, cut + (cut < line.size() && line[cut] == ' ' ? 1 : 0));
        }
        out += line;
    };
    for (char c : text) {
        if (c == '\n') {
            flush();
            out += '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    // Writes the last line when the text does not end in a newline; otherwise line is empty and
    // this adds nothing.
    flush();
    return out;
}

}  // namespace calibrate
