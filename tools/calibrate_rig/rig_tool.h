// quensa-calibrate-rig without its window: command line, the cameras' frame sets, the samples collected
// from them (the wand's balls, the board, the floor step), the calibration and what it writes. The
// program (main.cc) and its tests share it.
#pragma once

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ball_finder.h"
#include "calibrate_tool.h"
#include "media/devices.h"
#include "rig_file.h"
#include "tarsel/rig_calibration.h"

namespace calibrig {

struct Options {
    std::vector<std::string> sources;     // device:N, device:sim:NAME or video files, one per camera
    std::string scene;                    // every camera of a scene file (sets $QUENSA_SIM_SCENE)
    std::vector<std::string> intrinsics;  // one intrinsics file per camera (simulated cameras: optional)
    std::vector<std::string> names;  // stored-calibration names, one per camera (default: from the source)
    double wandLength = 0;           // 0: no wand
    BallColours colours;
    TsSize squares{0, 0};  // of the board; 0: no board
    double squareSize = 0;
    std::string world = "auto";   // auto, board, floor, camera
    std::vector<double> floorAt;  // seconds at which the wand lies on the floor
    double ballRadius = 0;        // lowers the floor found from ball centres onto the floor
    double seconds = 0;           // collect at most this long (0: until the sources end)
    double fps = 30;              // frame sets per second, for the times above
    int step = 1;                 // use every step-th frame set
    bool refineIntrinsics = false;
    std::string output = "rig.txt";  // the rig file
    std::string toml;                // optional TOML export
    bool store = false;              // write the 3D tracker's stored calibrations (registry)
    bool headless = false;
    bool help = false;
};

bool parseArgs(int argc, const char* const* argv, Options* options, std::string* error);
std::string usage();

// One camera: its frames, name and intrinsics.
struct Camera {
    std::unique_ptr<calibrate::FrameSource> source;
    tarsel::RigCamera rig;
};

// The name the 3D tracker stores camera `camera` of the rig under (its GetCameraName): a camera's
// "@device:" name from the graph's device list, else (a video file) the camera's number.
std::string storedName(const std::string& source, int camera,
                       const std::vector<media::VideoInputDevice>& devices);

// Opens every camera the options name with its intrinsics. False with *error naming the one at fault.
bool openCameras(const Options& options, bool paced, std::vector<Camera>* cameras, std::string* error);

// Gathers samples from frame sets.
class Collector {
  public:
    Collector(const Options& options, int cameras);
    // Offers one frame set (one frame per camera, in camera order; null where a camera has none).
    void offer(const std::vector<const PxlImage*>& frames);

    const tarsel::RigObservations& observations() const { return m_obs; }
    long frameSets() const { return m_sets; }
    // Per camera: the picture's 16 × 12 cells that hold a sample (1) or not (0), and the wand samples seen.
    const std::vector<unsigned char>& coverage(int camera) const { return m_coverage[camera]; }
    int wandSamples(int camera) const { return m_wandSeen[camera]; }
    int boardViews(int camera) const { return m_boardSeen[camera]; }
    // The newest frame set's finds, for the window: both balls per camera (or none), the board per camera.
    struct Finds {
        bool wand = false;
        TsBoardPoint a{}, b{};
        std::vector<TsBoardPoint> board;
    };
    const std::vector<Finds>& last() const { return m_last; }

  private:
    void mark(int camera, const TsBoardPoint& p, TsSize size);

    Options m_opt;
    int m_n;
    long m_sets = 0;
    tarsel::RigObservations m_obs;
    std::vector<std::vector<unsigned char>> m_coverage;
    std::vector<int> m_wandSeen, m_boardSeen;
    std::vector<std::vector<TsBoardPoint>> m_lastBoard;  // per camera, the last board view kept
    std::vector<Finds> m_last;
    size_t m_nextFloor = 0;
};

tarsel::RigCalibrationOptions calibrationOptions(const Options& options);

// Calibrates from the samples, prints the report on out (or the refusal on err) and writes the rig file,
// the TOML export and the stored calibrations the options ask for. Returns the exit status: 0 written,
// 1 refused or not written.
int calibrateAndWrite(const Options& options, const std::vector<Camera>& cameras, const Collector& collector,
                      std::FILE* out, std::FILE* err);

// The report of a successful calibration.
std::string reportText(const tarsel::RigCalibrationResult& result,
                       const std::vector<tarsel::RigCamera>& cameras);

// The whole headless run. stop, when set by another thread or a signal handler, ends the collection.
int runHeadless(const Options& options, std::FILE* out, std::FILE* err,
                const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace calibrig
