// Camera calibration of the 3D tracker: the intrinsics file reader, the calibration file, the stored
// results in the registry, and the calibration state that the receive path consults
// (docs/calibration.md).
//
// Every text form here is built and parsed in the "C" locale's number syntax whatever the process
// locale, so a value written under a comma locale reads back anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calibration_check.h"
#include "com/mutex.h"
#include "engine.h"
#include "intrinsics_file/intrinsics_file.h"
#include "quensa/registrykey.h"
#include "tarsel/calib.h"
#include "tarsel/core.h"
#include "tarsel/tracker3d.h"

namespace trinocle {

// Only this much of an intrinsics file is read.
constexpr std::size_t kIntrinsicsReadLimit = intrinsics_file::kReadLimit;
// The buffer a stored value is read into, terminating NUL included.
constexpr unsigned kRegistryValueLimit = 270;

// ---- Text forms (pure functions) -----------------------------------------------------------------

// value as printf's "%g" writes it in the "C" locale.
std::string formatG(double value);

// intrinsics_file::parse into the tracker's record: E_FAIL where that refuses the text (error, when
// given, names the entry at fault); out changes only on success.
HRESULT parseIntrinsics(std::string_view text, CameraIntrinsics& out, std::string* error = nullptr);
// intrinsics_file::read into the tracker's record: E_FAIL for a null or empty path, a file that cannot
// be read, or text that parseIntrinsics refuses; error names the file.
HRESULT readIntrinsicsFile(const char* path, CameraIntrinsics& out, std::string* error = nullptr);

// The registry value name of a camera: its name with every backslash replaced by "#".
std::string registryValueName(std::string_view cameraName);
// "px py; m00 m01 m02 m03, m10 ... m33," (each number as "%g"), without the terminating NUL.
std::string registryValueText(const CameraInfo& info);
// Reads the 18 numbers back into info (principal point, then the matrix row by row) and sets valid;
// false, with info unchanged, when any is missing. Text after the 18th number is ignored.
bool parseRegistryValue(std::string_view text, CameraInfo& info);

// The calibration file: the count on the first line, then "Camera i:  px, py; m00 ... m33" per camera.
std::string calibrationFileText(const std::vector<CameraInfo>& infos);
// Parses a whole calibration file; every camera read is valid. False, with infos unchanged, for a
// count that is missing or below 1, or a camera that is missing or incomplete; error names the line.
bool parseCalibrationFile(std::string_view text, std::vector<CameraInfo>& infos,
                          std::string* error = nullptr);
// Writes the file through a temporary file renamed over the target, so a failed write leaves an
// existing file as it was. E_FAIL when infos is empty or the file cannot be written.
HRESULT writeCalibrationFile(const char* path, const std::vector<CameraInfo>& infos);
// Reads and parses the file. E_FAIL when it cannot be read or does not parse; infos unchanged then.
// True when the file at path is a rig file (a calibration file with the rig's own section, written by
// quensa-calibrate-rig); *rms then holds each camera's reprojection RMS from that section.
bool readRigFigures(const char* path, std::vector<float>* rms);
HRESULT readCalibrationFile(const char* path, std::vector<CameraInfo>& infos, std::string* error = nullptr);

// When and with which board stored results were made: a value of its own beside each camera's (the
// camera's value name + " (stored on)"), "2027-01-03 20:10 UTC; board 6 x 4; square 1" (the board in
// squares, as CalibrateCameras takes it).
struct StoredProvenance {
    std::string storedOn;       // "2027-01-03 20:10 UTC"; empty when not known
    TsSize boardCorners{0, 0};  // inner corners; 0 x 0 when not known
    float squareSize = 0;
};
std::string provenanceValueName(std::string_view cameraName);
std::string provenanceText(const StoredProvenance& provenance);
// False, with provenance unchanged, for a text that does not hold a date, a board and a square size.
bool parseProvenance(std::string_view text, StoredProvenance& provenance);
// The current time as provenance dates are written.
std::string provenanceDateNow();

// ---- Registry ------------------------------------------------------------------------------------

// Writes one value per camera (name from registryValueName of names[i], or the camera digit when names
// is shorter), valid or not, and with provenance its provenance value. Errors are not reported: the
// results simply are not stored.
void saveCalibrationToRegistry(const std::vector<std::string>& names, const std::vector<CameraInfo>& infos,
                               const StoredProvenance* provenance = nullptr);
// Reads each camera's value; a camera whose value is present and complete gets it (valid set), the others
// keep their info. Returns how many cameras were loaded (0 when the key does not exist). provenance, when
// given, gets the first loaded camera's provenance value where there is one.
int loadCalibrationFromRegistry(const std::vector<std::string>& names, std::vector<CameraInfo>& infos,
                                StoredProvenance* provenance = nullptr);

// The RMS distance (pixels) between a board's corners as found in a camera's picture and the board's
// points projected through info (the world frame being the board's, unit the square size given); the
// smaller of the two corner orders a half-turn symmetric board allows. Infinite when nothing projects.
double boardCornerError(const CameraInfo& info, TsSize innerCorners, float squareSize,
                        const std::vector<TsBoardPoint>& corners);

// ---- Calibration state ---------------------------------------------------------------------------

// The library's multi-camera calibration with its figures (ts3dTrackerCalibrateCamerasFit). fits holds n
// records preset to "board found, no error"; the function overwrites what it measures.
using CalibrateCamerasFn = bool (*)(int n, const CameraIntrinsics* intrinsics, TsSize innerCorners,
                                    float squareSize, PxlImage** images, CameraInfo* infos,
                                    TrinocleCameraFit* fits);
CalibrateCamerasFn defaultCalibrateCameras();

// A filter's calibration: mode changes, the intrinsics, the board, the calibrated flag and the camera
// names under which results are stored. Installs itself as the engine's calibration step for its life.
// Its state is guarded by m_lock, a leaf below the engine's receive lock: the engine calls the step with
// the receive lock held, and nothing here calls into the engine while holding m_lock except from the
// step (where the receive lock is already held). Public calls may come with or without the filter lock.
class Calibration final : public CalibrationStep {
  public:
    // engine is borrowed for the object's life; calibrate is the library function (tests pass their own).
    explicit Calibration(Engine& engine, CalibrateCamerasFn calibrate = defaultCalibrateCameras());
    ~Calibration();
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    // CalibrateCameras. E_INVALIDARG for a board of fewer than 3 squares along a side or a square size
    // that is not a positive number; E_FAIL when a name is missing or empty or a file cannot be read
    // (nothing changes then). Otherwise the intrinsics are replaced, the results list emptied, every
    // camera info made invalid and the mode set to 1 (2 when continuous); S_OK. Application thread.
    HRESULT start(int boardWidth, int boardHeight, const char* const* intrinsicsFilenames, float squareSize,
                  bool continuous);
    // The names the results are stored under (GetCameraName of every camera), taken before the receive
    // path could need them: the step runs on a streaming thread and must not walk the graph.
    void setCameraNames(std::vector<std::string> names);
    std::vector<std::string> cameraNames() const;
    // At run: when not calibrated and tracking, loads the stored results; calibrated becomes true when
    // every camera was found.
    void loadStoredResults();
    bool calibrated() const;
    // source: what the infos now in use came from (TrinocleCalibrationSource), for the report, with the
    // cameras' reprojection RMS when the source gives it (a rig file).
    void setCalibrated(bool calibrated, TrinocleCalibrationSource source = TrinocleCalibrationSource::None,
                       const std::vector<float>& rms = {});
    bool hasIntrinsics() const;
    TsSize boardCorners() const;
    float squareSize() const;

    // CalibrationStep: one attempt on a complete set (receive lock held, mode 1 or 2). An attempt whose
    // figures are inconsistent (calibration_check.h, limits from the engine's accuracy settings) is
    // refused like one without a board. Each attempt's verdict goes to standard error in one line;
    // repeats of the same verdict only every kRepeatEvery attempts.
    void calibrateSet(PxlImage* const* images, int count) override;
    // Since the last start().
    TrinocleCalibrationReport report() const;
    static constexpr long kRepeatEvery = 30;
    // CalibrationStep: a camera-count change discards the intrinsics (they must be read again).
    void camerasChanged() override;

    // A calibration file's results are in use (LoadCalibration).
    void setLoadedFromFile(const std::string& path,
                           TrinocleCalibrationSource source = TrinocleCalibrationSource::File);
    // CalibrationStep: while a stored or loaded calibration is in use and its board is known, the board's
    // corners in the cameras' frames are compared with it: every camera in every set until each has shown
    // the board (kCheckAllSets at most), then one camera every kCheckEvery sets. A camera off by more than
    // kMovedPixels has moved: it is named on standard error once, its rays are left out of location
    // (Engine::setCameraExcluded) and the report says so.
    bool wantsCheck() override;
    void checkSet(PxlImage* const* images, int count) override;
    static constexpr int kCheckEvery = 10;
    static constexpr int kCheckAllSets = 60;  // sets in which every camera is looked at, at most
    static constexpr double kMovedPixels = 3.0;

  private:
    Engine& m_engine;
    const CalibrateCamerasFn m_calibrate;
    mutable com::Mutex m_lock;
    std::vector<CameraIntrinsics> m_intrinsics QUENSA_GUARDED_BY(m_lock);  // empty: not read (or discarded)
    TsSize m_boardCorners QUENSA_GUARDED_BY(m_lock){0, 0};
    float m_squareSize QUENSA_GUARDED_BY(m_lock) = 0;
    bool m_calibrated QUENSA_GUARDED_BY(m_lock) = false;
    std::vector<std::string> m_cameraNames QUENSA_GUARDED_BY(m_lock);
    std::vector<PxlImage*> m_images QUENSA_GUARDED_BY(m_lock);  // attempt scratch
    TrinocleCalibrationReport m_report QUENSA_GUARDED_BY(m_lock);
    std::string m_lastVerdict
        QUENSA_GUARDED_BY(m_lock);  // what the last line printed said, without its figures
    long m_sinceLastLine QUENSA_GUARDED_BY(m_lock) = 0;
    // The calibration in use and its checks against the board.
    TrinocleCalibrationSource m_source QUENSA_GUARDED_BY(m_lock) = TrinocleCalibrationSource::None;
    std::string m_sourceDetail QUENSA_GUARDED_BY(m_lock);
    std::vector<TrinocleCameraCheck> m_checks QUENSA_GUARDED_BY(m_lock);
    bool m_checkAll QUENSA_GUARDED_BY(m_lock) = false;  // the next check looks at every camera
    int m_checkAllSets QUENSA_GUARDED_BY(m_lock) = 0;   // sets so looked at
    int m_setsSinceCheck QUENSA_GUARDED_BY(m_lock) = 0;
    int m_nextCheck QUENSA_GUARDED_BY(m_lock) = 0;       // the camera the next single check looks at
    std::string m_startError QUENSA_GUARDED_BY(m_lock);  // why the last start() failed
};

}  // namespace trinocle
