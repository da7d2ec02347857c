/*
 * Turns a command line and a set of camera sources into a calibrated rig and its files. parseArgs
 * fills an Options; openCameras makes one source with intrinsics per camera; a Collector looks at
 * the frame sets in order and keeps wand, board and floor samples; calibrateAndWrite hands these
 * to tarsel::calibrateRig and writes the result. runHeadless drives that chain from start to end.
 * Camera order is the shared key: sources, names, intrinsics, sightings and results are matched by
 * index, so no step may reorder the cameras. Failures come back as false with an error text, or as
 * exit status 1.
 */
#include "rig_tool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "calibration.h"
#include "com/files.h"
#include "com/utf.h"
#include "media/devices.h"
#include "quensa/trinocle.h"
#include "sim/scene.h"

namespace calibrig {
namespace {

// The grid has the same 192 cells whatever the picture's size, so cameras of different resolutions
// can be compared. Cells are stored row by row: column 15 of row 11 is index 11 * 16 + 15 = 191,
// the last one.
constexpr int kGridW = 16, kGridH = 12;

// The whole string has to be the number: "1.5m" fails because parsing stops before the end, and
// "inf" or "nan" parse but fail the finite test. *v may already be changed when this returns
// false, so callers must drop it then, as parseArgs does with its local copy.
bool toDouble(const std::string& s, double* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(*v);
}

bool toInt(const std::string& s, int* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Wants a prefix and then exactly six hex digits: "#e0103c" and "0xe0103c" both give 0xe0103c,
// while "0xfff" fails the length test and a bare "e0103c" has no prefix.
bool toColour(std::string s, std::uint32_t* v) {
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)
        s = s.substr(2);
    else if (s.rfind('#', 0) == 0)
        s = s.substr(1);
    else
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v, 16);
    return s.size() == 6 && ec == std::errc() && p == s.data() + s.size();
}

// Keeps empty fields, so that positions still match the cameras: "a,,b" gives three entries and
// "a," gives two, the last one empty. The loop runs while start equals the size for that last
// field; an empty string therefore gives one empty entry, not none.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::string general(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

}  // namespace

// The simulated form is tested first because its tail is a name, not a number, and would otherwise
// fall through to the camera's number. For device:N, N indexes the device list given; a number
// outside the list ends up as the camera's position too, like a video file.
std::string storedName(const std::string& source, int camera,
                       const std::vector<media::VideoInputDevice>& devices) {
    if (source.rfind("device:sim:", 0) == 0) return "@" + source;
    int n = -1;
    if (source.rfind("device:", 0) == 0 && toInt(source.substr(7), &n) && n >= 0 &&
        n < static_cast<int>(devices.size()))
        return "@device:" + com::utf16ToUtf8(devices[n].name);
    return std::to_string(camera);
}

// The defaults quoted here (30 frame sets per second, step 1, rig.txt) repeat the initial values
// in Options, and the 3 to 64 check of squares lives in parseArgs; change them together.
std::string usage() {
    return "usage: quensa-calibrate-rig [OPTIONS] SOURCE...\n"
           "       quensa-calibrate-rig [OPTIONS] --scene FILE\n"
           "Calibrates a rig of cameras that need not share one view: from a wand (two balls of distinct\n"
           "colours at a known distance) waved through the volume, from a board seen by two or more cameras\n"
           "at a time, or both. Writes the rig file and, with --store, the 3D tracker's stored "
           "calibrations.\n"
           "\n"
           "SOURCE: device:N (the N-th camera, V4L2 cameras first, then simulated ones), device:sim:NAME or "
           "a\n"
           "video file, one per camera; frames with the same number form a set.\n"
           "  --scene FILE         every camera of a simulated scene (the simulated camera devices' scene)\n"
           "  --intrinsics F,...   one intrinsics file per camera (simulated cameras: their own by default)\n"
           "  --wand LENGTH        the distance between the wand's ball centres, in the rig's unit\n"
           "  --colors A B         the balls' colours, 0xRRGGBB (default 0xe0103c 0x1040e0)\n"
           "  --squares X Y        the board's square counts (inner corners one less)\n"
           "  --square SIZE        the board's square size, in the rig's unit\n"
           "  --world W            auto, board (the first board seen), floor or camera (camera 0's frame)\n"
           "  --floor-at T,...     seconds at which the wand lies on the floor (two or more places)\n"
           "  --ball-radius R      the balls' radius: the floor lies that far below their centres\n"
           "  --seconds S          collect at most S seconds of frame sets (default: until the sources end)\n"
           "  --fps F              frame sets per second, for the times above (default 30)\n"
           "  --step N             use every N-th frame set (default 1)\n"
           "  --refine-intrinsics  refine every camera's intrinsics too, the given ones as priors\n"
           "  --names N,...        the cameras' names for the stored calibrations (default: the device\n"
           "                       name of a camera, the camera's number for a video file)\n"
           "  -o, --output FILE    the rig file (default rig.txt)\n"
           "  --toml FILE          also export the cameras as TOML\n"
           "  --store              write the 3D tracker's stored calibrations (used at its next run)\n"
           "  --headless           no window: collect, calibrate, write, report\n"
           "  -h, --help           this text\n"
           "      --version        the program's version\n"
           "Exit status: 0 written, 1 refused or failed, 2 bad usage.\n";
}

// Works on a local copy that reaches *options just before a return of true, so a refused command
// line leaves the caller's options as they were. A repeated option overwrites its earlier value,
// except that --floor-at times and sources add up.
bool parseArgs(int argc, const char* const* argv, Options* options, std::string* error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Tests that count more arguments follow, without moving i. With argc 5 and the option at
        // i = 3, one value fits (4 < 5) but two do not (5 >= 5). It must run before argv is read
        // past i, hence its place at the front of the conditions below.
        auto value = [&](int count = 1) -> bool {
            if (i + count >= argc) {
                *error = "option '" + a + "' needs " +
                         (count == 1 ? "a value" : std::to_string(count) + " values");
                return false;
            }
            return true;
        };
        auto bad = [&](const std::string& what) {
            *error = "option '" + a + "': " + what;
            return false;
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--store") {
            o.store = true;
        } else if (a == "--refine-intrinsics") {
            o.refineIntrinsics = true;
        } else if (a == "--scene") {
            if (!value()) return false;
            o.scene = argv[++i];
        } else if (a == "--intrinsics") {
            if (!value()) return false;
            o.intrinsics = splitList(argv[++i]);
        } else if (a == "--names") {
            if (!value()) return false;
            o.names = splitList(argv[++i]);
        } else if (a == "--wand") {
            if (!value() || !toDouble(argv[++i], &o.wandLength) || !(o.wandLength > 0))
                return bad("expected a positive length");
        } else if (a == "--colors") {
            if (!value(2) || !toColour(argv[i + 1], &o.colours.a) || !toColour(argv[i + 2], &o.colours.b))
                return bad("expected two colours 0xRRGGBB");
            i += 2;
        } else if (a == "--squares") {
            // Three squares give two inner corners, the smallest count Collector::offer searches
            // for. The width also serves as the "board wanted" flag: it is 0 until this option
            // sets it, and a successful parse leaves it at 0 or at 3 and more.
            if (!value(2) || !toInt(argv[i + 1], &o.squares.width) ||
                !toInt(argv[i + 2], &o.squares.height) || o.squares.width < 3 || o.squares.height < 3 ||
                o.squares.width > 64 || o.squares.height > 64)
                return bad("expected two square counts from 3 to 64");
            i += 2;
        } else if (a == "--square") {
            if (!value() || !toDouble(argv[++i], &o.squareSize) || !(o.squareSize > 0))
                return bad("expected a positive size");
        } else if (a == "--world") {
            if (!value()) return false;
            o.world = argv[++i];
            if (o.world != "auto" && o.world != "board" && o.world != "floor" && o.world != "camera")
                return bad("expected auto, board, floor or camera");
        } else if (a == "--floor-at") {
            if (!value()) return false;
            for (const std::string& s : splitList(argv[++i])) {
                double t;
                if (!toDouble(s, &t) || t < 0) return bad("expected times in seconds, separated by commas");
                o.floorAt.push_back(t);
            }
            // Collector walks the times with a single index and waits for the next one, so they
            // must ascend. Given "9,4" unsorted, it would wait for 9 s first and then take the 4 s
            // step right after it.
            std::sort(o.floorAt.begin(), o.floorAt.end());
        } else if (a == "--ball-radius") {
            if (!value() || !toDouble(argv[++i], &o.ballRadius) || o.ballRadius < 0)
                return bad("expected a radius >= 0");
        } else if (a == "--seconds") {
            if (!value() || !toDouble(argv[++i], &o.seconds) || !(o.seconds > 0))
                return bad("expected seconds > 0");
        } else if (a == "--fps") {
            if (!value() || !toDouble(argv[++i], &o.fps) || !(o.fps > 0) || o.fps > 1000)
                return bad("expected frame sets per second, 0 to 1000");
        } else if (a == "--step") {
            if (!value() || !toInt(argv[++i], &o.step) || o.step < 1)
                return bad("expected a whole number >= 1");
        } else if (a == "-o" || a == "--output") {
            if (!value()) return false;
            o.output = argv[++i];
        } else if (a == "--toml") {
            if (!value()) return false;
            o.toml = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option '" + a + "'";
            return false;
        } else {
            o.sources.push_back(a);
        }
    }
    // Help skips the checks below, so that --help works without any camera or wand. An argument
    // that is malformed on its own has already been refused in the loop.
    if (o.help) {
        *options = o;
        return true;
    }
    // Equal emptiness means neither was given or both were; exactly one has to be.
    if (o.sources.empty() == o.scene.empty()) {
        *error = o.scene.empty() ? "no cameras: name one source per camera, or a scene with --scene"
                                 : "give either sources or --scene, not both";
        return false;
    }
    if (o.wandLength <= 0 && o.squares.width == 0) {
        *error =
            "nothing to calibrate from: give the wand's length (--wand) or the board (--squares, --square)";
        return false;
    }
    // Refuses half a board even when a wand is given: --wand 0.5 --square 0.03 leaves the width at
    // 0 with a positive square size, so the two sides differ.
    if ((o.squares.width == 0) != (o.squareSize <= 0)) {
        *error = "a board needs both --squares and --square";
        return false;
    }
    if (!o.floorAt.empty() && o.wandLength <= 0) {
        *error = "--floor-at needs the wand (--wand)";
        return false;
    }
    *options = o;
    return true;
}

// The counts are checked before any source is opened, and the cameras are gathered in a local
// vector that replaces *cameras at the very end. On failure the caller's vector is untouched and
// the sources opened so far are released with the local one.
bool openCameras(const Options& o, bool paced, std::vector<Camera>* cameras, std::string* error) {
    std::vector<std::string> sources = o.sources;
    std::unique_ptr<sim::Simulator> scene;
    if (!o.scene.empty()) {
        std::string why;
        scene = sim::Simulator::load(o.scene, &why);
        if (!scene) {
            *error = why;
            return false;
        }
        // The simulated camera devices show the scene $QUENSA_SIM_SCENE names.
        ::setenv(sim::Simulator::kSceneVariable, o.scene.c_str(), 1);
        // From here on a scene's cameras are ordinary device:sim: sources, and the camera limits
        // and per-camera counts below apply to them as to sources named on the command line.
        for (int c = 0; c < scene->cameraCount(); ++c)
            sources.push_back("device:sim:" + scene->camera(c).name);
    }
    if (sources.size() < 2) {
        *error = "a rig needs two or more cameras";
        return false;
    }
    if (sources.size() > static_cast<size_t>(TRINOCLE_MAX_CAMERAS)) {
        *error = "at most " + std::to_string(TRINOCLE_MAX_CAMERAS) + " cameras (what the 3D tracker keeps)";
        return false;
    }
    if (!o.intrinsics.empty() && o.intrinsics.size() != sources.size()) {
        *error = std::to_string(o.intrinsics.size()) + " intrinsics file(s) for " +
                 std::to_string(sources.size()) + " cameras: give one per camera";
        return false;
    }
    if (!o.names.empty() && o.names.size() != sources.size()) {
        *error =
            std::to_string(o.names.size()) + " name(s) for " + std::to_string(sources.size()) + " cameras";
        return false;
    }
    std::unique_ptr<sim::Simulator> simulator;
    // device:N counts the V4L2 cameras, then the simulated ones, as the graph's device list does.
    const std::vector<media::VideoInputDevice> devices = media::listVideoInputDevices();
    std::vector<Camera> out;
    for (size_t i = 0; i < sources.size(); ++i) {
        calibrate::Options co;
        co.source = sources[i];
        Camera cam;
        cam.source = calibrate::openSource(co, paced, error);
        if (!cam.source) return false;
        cam.rig.name = !o.names.empty() ? o.names[i] : storedName(sources[i], static_cast<int>(i), devices);
        // Intrinsics: the file given, else the simulated camera's own.
        std::string why;
        if (!o.intrinsics.empty()) {
            if (trinocle::readIntrinsicsFile(o.intrinsics[i].c_str(), cam.rig.intrinsics, &why) != S_OK) {
                *error = o.intrinsics[i] + ": " + why;
                return false;
            }
        } else if (sources[i].rfind("device:sim:", 0) == 0) {
            // Loaded once, for the first device:sim: source without an intrinsics file, and shared
            // by the later ones. It reads the environment, so it has to come after the setenv
            // above for --scene to take effect. A source given as device:N does not come this way
            // and needs a file.
            if (!simulator) simulator = sim::Simulator::fromEnvironment(&why);
            // 11 is the length of "device:sim:". The index stays -1 when the simulator did not
            // load or has no camera of that name, and the test of index below then stops before
            // the simulator is used.
            const std::string name = sources[i].substr(11);
            int index = -1;
            for (int c = 0; simulator && c < simulator->cameraCount(); ++c)
                if (simulator->camera(c).name == name) index = c;
            if (index < 0 || trinocle::parseIntrinsics(simulator->intrinsicsText(index), cam.rig.intrinsics,
                                                       &why) != S_OK) {
                *error = sources[i] + ": no intrinsics (" + why + ")";
                return false;
            }
        } else {
            *error = sources[i] +
                     ": no intrinsics file: give one per camera with --intrinsics (quensa-calibrate "
                     "makes them)";
            return false;
        }
        out.push_back(std::move(cam));
    }
    *cameras = std::move(out);
    return true;
}

// Keeps its own copy of the options. An empty entry in m_lastBoard means that no board view of
// that camera has been kept yet, which offer relies on to accept the first one.
Collector::Collector(const Options& options, int cameras)
    : m_opt(options),
      m_n(cameras),
      m_coverage(cameras, std::vector<unsigned char>(kGridW * kGridH, 0)),
      m_wandSeen(cameras, 0),
      m_boardSeen(cameras, 0),
      m_lastBoard(cameras),
      m_last(cameras) {}

// Whole coordinates are pixel centres, so the half pixel moves the picture's left edge to 0. At
// width 640, x = 39.5 gives 40 * 16 / 640 = 1, the second column, and x = 639 gives 15.98, the
// last. The bounds test keeps the index within the grid, since a found point may lie beyond the
// picture's edge.
void Collector::mark(int camera, const TsBoardPoint& p, TsSize size) {
    const int gx = static_cast<int>((p.x + 0.5) * kGridW / size.width);
    const int gy = static_cast<int>((p.y + 0.5) * kGridH / size.height);
    if (gx >= 0 && gx < kGridW && gy >= 0 && gy < kGridH) m_coverage[camera][gy * kGridW + gx] = 1;
}

void Collector::offer(const std::vector<const PxlImage*>& frames) {
    // Counts every set offered, also those skipped below, because time is derived from this number
    // and not from a clock: at 30 sets per second, set 90 is at 3 s. A caller that left out sets
    // would shift the floor times.
    const long set = m_sets++;
    const double t = static_cast<double>(set) / m_opt.fps;
    // The floor step: the first set at or after each time given.
    const bool floorSet = m_nextFloor < m_opt.floorAt.size() && t + 1e-9 >= m_opt.floorAt[m_nextFloor];
    // A floor set is looked at even if the step would skip it: with step 10 and a floor time of
    // 4.1 s at 30 sets per second, set 123 is still used. A skipped set leaves m_last alone, so
    // the finds of the last set examined stay visible.
    if (!floorSet && set % m_opt.step != 0) return;
    tarsel::WandSample wand;
    tarsel::BoardSample board;
    // Without a board the counts are 0 and this becomes -1 by -1, which the width test below uses
    // to leave out the corner search.
    const TsSize inner{m_opt.squares.width - 1, m_opt.squares.height - 1};
    bool novel = false;
    for (int c = 0; c < m_n && c < static_cast<int>(frames.size()); ++c) {
        Finds& f = m_last[c];
        // Cleared before the null test, so a camera without a frame shows no finds instead of
        // those of an earlier set.
        f = Finds{};
        const PxlImage* frame = frames[c];
        if (!frame) continue;
        if (m_opt.wandLength > 0 && findWandBalls(frame, m_opt.colours, {}, &f.a, &f.b)) {
            f.wand = true;
            wand.sightings.push_back({c, f.a, f.b});
        }
        if (inner.width >= 2) {
            std::vector<TsBoardPoint> corners(static_cast<size_t>(inner.width) * inner.height);
            if (tsFindCheckerboardCorners(frame, inner, corners.data())) {
                f.board = corners;
                // A board that has not moved since this camera's last view adds nothing.
                const std::vector<TsBoardPoint>& prev = m_lastBoard[c];
                // The huge start value makes a camera's first view count as moved. Otherwise this
                // is the largest shift of any corner, so a board turning about one of its corners
                // is noticed too. Both vectors have the same length because the inner corner count
                // is fixed for the collector's life.
                double moved = prev.empty() ? 1e9 : 0;
                for (size_t k = 0; k < prev.size(); ++k)
                    moved = std::max<double>(moved,
                                             std::hypot(prev[k].x - corners[k].x, prev[k].y - corners[k].y));
                // More than 3 pixels in one camera is enough to keep the set with the views of
                // every camera that found the board, even those in which it hardly moved. The
                // comparison is with the last view kept, not the previous frame, so slow motion
                // adds up: at 1 pixel per set, the fourth set is kept.
                if (moved > 3) novel = true;
                board.sightings.push_back({c, corners});
            }
        }
    }
    if (floorSet) {
        // The wand lying on the floor: each ball is one floor point.
        ++m_nextFloor;
        // A point needs two cameras to be located. The time has been used up above in either case:
        // if fewer saw the wand, no later set is tried for it, and calibrateAndWrite notices the
        // missing points.
        if (wand.sightings.size() >= 2) {
            tarsel::FloorPoint a, b;
            for (const tarsel::WandSighting& s : wand.sightings) {
                a.sightings.push_back({s.camera, s.a});
                b.sightings.push_back({s.camera, s.b});
            }
            m_obs.floor.push_back(a);
            m_obs.floor.push_back(b);
        }
        // A floor set yields floor points alone; its wand and board finds do not become ordinary
        // samples, nor do they count in the coverage or the per-camera totals.
        return;
    }
    if (wand.sightings.size() >= 2) {
        for (const tarsel::WandSighting& s : wand.sightings) {
            // Totals and coverage grow just for samples that are kept, so a wand seen by a single
            // camera leaves no mark. This loop has to finish before the sample is moved into
            // m_obs.
            ++m_wandSeen[s.camera];
            const TsSize size{frames[s.camera]->width, frames[s.camera]->height};
            mark(s.camera, s.a, size);
            mark(s.camera, s.b, size);
        }
        m_obs.wand.push_back(std::move(wand));
    }
    if (novel && !board.sightings.empty()) {
        for (const tarsel::BoardSighting& s : board.sightings) {
            ++m_boardSeen[s.camera];
            // Updated for kept views alone, which makes it the reference for the movement test
            // above. A camera that missed the board in this set keeps its older reference.
            m_lastBoard[s.camera] = s.corners;
            const TsSize size{frames[s.camera]->width, frames[s.camera]->height};
            for (const TsBoardPoint& p : s.corners) mark(s.camera, p, size);
        }
        m_obs.boards.push_back(std::move(board));
    }
}

tarsel::RigCalibrationOptions calibrationOptions(const Options& o) {
    tarsel::RigCalibrationOptions r;
    // Without a wand the length only needs to pass the options' check: boards set the scale.
    r.wandLength = o.wandLength > 0 ? o.wandLength : 1;
    // A board of 10 by 7 squares has 9 by 6 inner corners, the same count Collector::offer
    // searches for; the two must agree, since the corners are handed on as plain lists.
    r.boardInnerCorners = {o.squares.width - 1, o.squares.height - 1};
    r.squareSize = o.squareSize;
    r.refineIntrinsics = o.refineIntrinsics;
    // parseArgs lets four words through, so the last branch stands for "auto".
    r.world = o.world == "board"    ? tarsel::RigWorld::Board
              : o.world == "floor"  ? tarsel::RigWorld::Floor
              : o.world == "camera" ? tarsel::RigWorld::FirstCamera
                                    : tarsel::RigWorld::Auto;
    return r;
}

// Both lists must be in the same camera order, with at least as many cameras as results, since
// names are looked up by the result's index. Names are padded or cut to 24 bytes to keep the
// columns aligned, and coverage is a fraction shown as a percentage.
std::string reportText(const tarsel::RigCalibrationResult& r, const std::vector<tarsel::RigCamera>& cameras) {
    std::string s = "camera                      wand  boards  coverage  RMS px  max px  ray distance\n";
    for (size_t i = 0; i < r.cameras.size(); ++i) {
        const tarsel::RigCameraReport& c = r.cameras[i];
        char line[300];
        std::snprintf(line, sizeof line, "%-2zu %-24.24s %5d  %6d  %7.0f %%  %6.2f  %6.2f  %12.4g\n", i,
                      cameras[i].name.c_str(), c.wandSamples, c.boardViews, 100 * c.coverage, c.rmsPx,
                      c.maxPx, c.rayDistance);
        s += line;
    }
    // The positive length also guards the division for the percentage: a median error of 0.001 on
    // a length of 0.5 prints as 0.2 %. The line is left out when both median and spread are 0.
    if (r.wandLengthMeasured > 0 && (r.wandErrorMedian > 0 || r.wandErrorSpread > 0)) {
        s += "wand length: " + general(r.wandLengthMeasured) + "; each sample measured on its own: error " +
             general(r.wandErrorMean) + " mean, " + general(r.wandErrorSpread) + " spread, " +
             general(r.wandErrorMedian) + " median (" +
             general(100 * r.wandErrorMedian / r.wandLengthMeasured) + " %)\n";
    }
    const char* world =
        r.world == tarsel::RigWorld::Board   ? "the first board seen (origin at its first inner corner)"
        : r.world == tarsel::RigWorld::Floor ? "the floor (z up, origin at the first ball laid down)"
                                             : "camera 0";
    s += std::string("world frame: ") + world + "\n";
    return s;
}

// Writes in a fixed order: rig file, TOML export, stored calibrations. The first failed write ends
// the run with 1, and what was written before it stays. A refused calibration returns ahead of all
// of them.
int calibrateAndWrite(const Options& o, const std::vector<Camera>& cameras, const Collector& collector,
                      std::FILE* out, std::FILE* err) {
    std::vector<tarsel::RigCamera> rig;
    for (const Camera& c : cameras) rig.push_back(c.rig);
    // Each floor time that worked gave two points, one per ball, so three times should give six.
    // Fewer is a warning, not an error: the calibration goes on with what there is. Sources that
    // end before a floor time trigger it as well.
    if (!o.floorAt.empty() && collector.observations().floor.size() < 2 * o.floorAt.size())
        std::fprintf(err, "quensa-calibrate-rig: the wand was not seen by two cameras at every floor time\n");
    tarsel::RigCalibrationOptions options = calibrationOptions(o);
    tarsel::RigObservations obs = collector.observations();
    // With no wand, calibrationOptions passes a length of 1 that is not a measurement, so no wand
    // sample may reach the solver with it.
    if (o.wandLength <= 0) obs.wand.clear();
    const tarsel::RigCalibrationResult r = tarsel::calibrateRig(rig, obs, options);
    if (r.status != tarsel::RigStatus::Ok) {
        std::fprintf(err, "quensa-calibrate-rig: refused (%s): %s\nnothing was written\n",
                     tarsel::rigStatusName(r.status), r.message.c_str());
        return 1;
    }
    // A copy, because the poses may be shifted below; the files, the stored calibrations and the
    // report all use the shifted one.
    tarsel::RigCalibrationResult result = r;
    // The floor found from ball centres lies a ball's radius above the floor.
    if (result.world == tarsel::RigWorld::Floor && o.ballRadius > 0)
        for (auto& p : result.poses) {
            // Centre and translation describe the same pose and must change together. The inner
            // loop subtracts the radius times the rotation's third column (elements 2, 5 and 8).
            // With no rotation, a centre at height 1.5 and a radius of 0.02, the height becomes
            // 1.52 and the translation's z goes from -1.5 to -1.52.
            p.centre[2] += o.ballRadius;
            // t = -R c: moving the world down by the radius moves every centre up by it.
            for (int k = 0; k < 3; ++k) p.translation[k] -= p.rotation[3 * k + 2] * o.ballRadius;
        }
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    const RigFile file = rigFileFrom(result, rig, o.wandLength,
                                     std::string(when) + " by quensa-calibrate-rig from " +
                                         std::to_string(collector.frameSets()) + " frame sets");
    if (const int e = com::writeFileAtomically(o.output, rigFileText(file), 0644); e != 0) {
        std::fprintf(err, "quensa-calibrate-rig: %s: cannot write the rig file (%s)\n", o.output.c_str(),
                     std::strerror(e));
        return 1;
    }
    if (!o.toml.empty())
        if (const int e = com::writeFileAtomically(o.toml, tomlText(file), 0644); e != 0) {
            std::fprintf(err, "quensa-calibrate-rig: %s: cannot write the TOML export (%s)\n", o.toml.c_str(),
                         std::strerror(e));
            return 1;
        }
    // Comes last, so that a rig file or export that cannot be written leaves the stored
    // calibrations untouched. The names and the records are paired by position, and both follow
    // the rig's camera order.
    if (o.store) {
        std::vector<std::string> names;
        for (const tarsel::RigCamera& c : rig) names.push_back(c.name);
        trinocle::saveCalibrationToRegistry(names, cameraInfos(file));
    }
    std::fputs(reportText(result, rig).c_str(), out);
    std::fprintf(out, "wrote %s%s%s%s\n", o.output.c_str(), o.toml.empty() ? "" : " and ", o.toml.c_str(),
                 o.store ? "; stored for the 3D tracker under the cameras' names" : "");
    return 0;
}

// Opens the cameras unpaced, since there is no window to keep in time with. The stop flag is
// tested between frame sets, and a stopped run still calibrates from the samples gathered so far.
int runHeadless(const Options& o, std::FILE* out, std::FILE* err, const volatile std::sig_atomic_t* stop) {
    std::vector<Camera> cameras;
    std::string error;
    if (!openCameras(o, false, &cameras, &error)) {
        std::fprintf(err, "quensa-calibrate-rig: %s\n", error.c_str());
        return 1;
    }
    Collector collector(o, static_cast<int>(cameras.size()));
    // Rounded up, so that a short time still collects something: 2.5 s at 30 sets per second is 75
    // sets, and 0.01 s is 1 rather than 0. -1 means no limit.
    const long limit = o.seconds > 0 ? static_cast<long>(std::ceil(o.seconds * o.fps)) : -1;
    std::vector<const PxlImage*> frames(cameras.size());
    auto lastReport = std::chrono::steady_clock::now();
    while ((limit < 0 || collector.frameSets() < limit) && !(stop && *stop)) {
        bool ended = false;
        for (size_t c = 0; c < cameras.size(); ++c) {
            // A null frame means one of two things: with an error text the source failed and the
            // run ends with 1, without one it has simply come to its end.
            frames[c] = cameras[c].source->next(&error);
            if (!frames[c]) {
                if (!error.empty()) {
                    std::fprintf(err, "quensa-calibrate-rig: %s\n", error.c_str());
                    return 1;
                }
                ended = true;
            }
        }
        // The incomplete set is dropped whole, so the shortest source decides how many sets there
        // are.
        if (ended) break;
        // The picture size becomes known with the frames. It is stored in the camera's rig entry
        // because calibrateAndWrite passes that entry to the solver.
        for (size_t c = 0; c < cameras.size(); ++c)
            cameras[c].rig.imageSize = {frames[c]->width, frames[c]->height};
        collector.offer(frames);
        // Progress goes to err at most about every two seconds, which keeps out for the summary
        // and the report. The steady clock is not affected by changes of the system time.
        if (std::chrono::steady_clock::now() - lastReport > std::chrono::seconds(2)) {
            lastReport = std::chrono::steady_clock::now();
            std::fprintf(err, "quensa-calibrate-rig: %ld frame sets: %zu wand samples, %zu board samples\n",
                         collector.frameSets(), collector.observations().wand.size(),
                         collector.observations().boards.size());
        }
    }
    std::fprintf(out, "%ld frame sets: %zu wand samples, %zu board samples, %zu floor points\n",
                 collector.frameSets(), collector.observations().wand.size(),
                 collector.observations().boards.size(), collector.observations().floor.size());
    return calibrateAndWrite(o, cameras, collector, out, err);
}

}  // namespace calibrig
