// The 3D tracker's engine: per-camera frame queues, frame-set matching, the location step, delivery and
// the results callbacks. The filter (trinocle_filter.h) owns one and forwards its pins' streaming calls;
// the engine knows no pins, only the FrameOutputs it delivers to, so it can be driven without a graph.
//
// Locks, in the order they may be taken (the filter lock, when held, comes before all of them):
//   m_receiveLock   queues, end-of-stream flags, results, reference camera, the camera count as seen
//                   by the streaming path, the accuracy settings, motion histories and statistics
//   m_cameraLock    (leaf) each camera's tracker pointer and headers, the camera infos, the cameras left
//                   out of location, the camera count
//   m_callbackLock  (leaf) the callback list and the in-call bookkeeping
//   m_activityLock  (leaf) the active flag and the count of streaming calls in flight
// A camera-count change takes m_receiveLock and m_cameraLock together. Tracker calls, callbacks and the
// final release of trackers and samples never run under m_cameraLock or m_callbackLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "media/interfaces.h"
#include "motion.h"
#include "quensa/subpixeltracker.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclequality.h"
#include "statistics.h"
#include "tarsel/core.h"

namespace trinocle {

// Front-entry start times of a set may differ by at most this (16.67 ms in 100 ns units).
constexpr REFERENCE_TIME kFrameSetTolerance = 166666;

// One queued frame: the entry owns one reference on its sample.
struct FrameEntry {
    ComPtr<IMediaSample> sample;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    BYTE* buffer = nullptr;
    // The tracker's report of the objects it sees: its sub-pixel positions where it offers them
    // (ISubpixelTracker), else its whole-pixel ones. Objects it says it does not see (ITrackerValidity)
    // are not here: their positions are guesses.
    std::vector<TrackedPosition2d> objects;
    std::vector<float>
        radii;  // the objects' apparent radii in pixels where the tracker tells them, else empty
    // Every object the tracker reported, with what it said of it (Seen where it offers no word).
    std::vector<TrackedValidity2d> views;
};

// Where the frames and notices of a camera go; the filter implements it with its output pins. Called
// under the receive lock, on the streaming thread that completed the set (or signalled the last end of
// stream). Failures are the implementation's to absorb.
class FrameOutputs {
  public:
    virtual void deliverFrame(int camera, IMediaSample* sample) = 0;
    virtual void deliverEndOfStream(int camera) = 0;

  protected:
    ~FrameOutputs() = default;
};

// The 3D location function of the vision library: returns the number of objects written to results.
using LocateObjectsFn = int (*)(int cameraCount, int maxObjects, const CameraInfo* infos,
                                const TrackedPosition2d* table, TrackedObject3d* results);
// The library's ts3dTrackerLocateObjects.
LocateObjectsFn defaultLocateObjects();
// What robust location left out: rays, and objects it did not report.
struct LocateCounts {
    int raysLeftOut = 0;
    int objectsRefused = 0;
};
// Location with the residual test (the library's ts3dTrackerLocateObjectsRobust).
using RobustLocateFn = int (*)(int cameraCount, int maxObjects, const CameraInfo* infos,
                               const TrackedPosition2d* table, TrackedObject3d* results,
                               float residualLimitPixels, LocateCounts* counts);
RobustLocateFn defaultRobustLocateObjects();
// Robust location of balls from the centres of their outlines (the library's ts3dTrackerLocateSpheres):
// apparentRadii laid out as table (pixels, 0 = not known), radius in world units (0: from those).
using SphereLocateFn = int (*)(int cameraCount, int maxObjects, const CameraInfo* infos,
                               const TrackedPosition2d* table, const float* apparentRadii, float radius,
                               TrackedObject3d* results, float residualLimitPixels, LocateCounts* counts);
SphereLocateFn defaultSphereLocateObjects();
// Takes the alternatives (laid out as table, id -1: none) into table where the rays then meet clearly
// better (the library's ts3dTrackerChooseAlternatives); returns how many.
using ChooseAlternativesFn = int (*)(int cameraCount, int maxObjects, const CameraInfo* infos,
                                     TrackedPosition2d* table, const TrackedPosition2d* alternatives,
                                     float residualLimitPixels);
ChooseAlternativesFn defaultChooseAlternatives();

// The calibration step (calibration.h): one attempt per complete set while the calibration mode is not
// 0, called with the receive lock held. images holds one header per camera over its front frame, null
// for a camera without a format or whose frame is smaller than the format.
class CalibrationStep {
  public:
    virtual void calibrateSet(PxlImage* const* images, int count) = 0;
    // The camera count changed (receive lock held, camera lock not held).
    virtual void camerasChanged() = 0;
    // While tracking (receive lock held): whether this set's frames should go to checkSet, before the
    // location step; images as for calibrateSet.
    virtual bool wantsCheck() { return false; }
    virtual void checkSet(PxlImage* const* /*images*/, int /*count*/) {}

  protected:
    ~CalibrationStep() = default;
};

class Engine {
  public:
    // outputs is borrowed for the engine's life. The library's location, robust while the settings ask.
    explicit Engine(FrameOutputs* outputs);
    // Tests' own location functions; without robust, every set goes to locate; without sphere, outline
    // centres are located as they are; without choose, no second readings of turning paths.
    Engine(FrameOutputs* outputs, LocateObjectsFn locate, RobustLocateFn robust = nullptr,
           SphereLocateFn sphere = nullptr, ChooseAlternativesFn choose = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- Streaming (each camera's streaming thread) --------------------------------------------------
    // Tracks, queues, and completes a set when one is ready (delivery, callbacks). Frames arriving while
    // the engine is inactive, or for a camera index that no longer exists, are dropped. A tracker or a
    // callback that fails (a failure code or an exception) is reported once, one line on standard error
    // naming the camera or the callback; a failed tracker's frame has no objects and the stream goes on.
    void receive(int camera, IMediaSample* sample);
    // Counts camera's end of stream once; when every camera has signalled it, drops all queued frames and
    // delivers end of stream on every output.
    void endOfStream(int camera);
    // Drops camera's queued frames and forgets its end of stream (begin-flush).
    void clearQueue(int camera);

    // ---- State (graph thread) ----------------------------------------------------------------------
    // Frames are accepted from activate() until deactivate().
    void activate();
    // Stops accepting frames and waits until every streaming call in flight on other threads has
    // returned, so no delivery or callback follows. Takes no engine lock; call it before the filter lock.
    void deactivate();
    // Empties every queue and forgets every end of stream (stop).
    void clearAllQueues();

    // ---- Cameras (application or graph thread) ------------------------------------------------------
    int cameraCount() const;
    // Keeps cameras below both counts (queue, tracker, format, info); new cameras take the trackers of
    // newTrackers in order (missing or null: none) and an invalid camera info; removed cameras are
    // released after the locks are left. The reference camera falls back to 0 when out of range, and
    // the calibration step hears of the change before any frame of the new count is taken.
    void setCameraCount(int count, std::vector<ComPtr<ITracker>> newTrackers);
    // Replaces camera's tracker; a camera with a format gives the new tracker SetFormat at once. The old
    // tracker stays alive until any streaming call using it returns.
    void setTracker(int camera, ComPtr<ITracker> tracker);
    ComPtr<ITracker> tracker(int camera) const;
    // The camera's agreed format: stores the tracker header and its calibration copy, then SetFormat on
    // the tracker (result ignored). The header's imageData must be null.
    void setFormat(int camera, const PxlImage& header);
    bool hasFormat(int camera) const;
    // The tracker header of camera (imageData null); false when it has no format.
    bool format(int camera, PxlImage& header) const;

    // ---- Results -------------------------------------------------------------------------------------
    std::vector<TrackedObject3d> results() const;
    std::vector<CameraInfo> cameraInfos() const;
    void setCameraInfos(const std::vector<CameraInfo>& infos);
    // E_INVALIDARG unless 0 <= camera < camera count.
    HRESULT setReferenceCamera(int camera);
    int referenceCamera() const;
    // 0 tracking; otherwise sets go to the calibration step and trackers are not run.
    void setCalibrationMode(int mode) { m_calibrationMode.store(mode); }
    // Starts a calibration in one step between two sets: empties the results, makes every camera info
    // invalid and sets mode (1 or 2). False, changing nothing, when the camera count is not cameraCount.
    bool startCalibration(int cameraCount, int mode);
    // Sets the camera infos between two sets unless a calibration runs, the count differs from the
    // infos' or stillWanted() (called under the receive lock) says no; true when they were set.
    bool restoreCameraInfos(const std::vector<CameraInfo>& infos, const std::function<bool()>& stillWanted);
    int calibrationMode() const { return m_calibrationMode.load(); }
    // Leaves camera's rays out of location (its calibration no longer holds) until a calibration
    // starts, camera infos are set or restored, or the count changes.
    void setCameraExcluded(int camera, bool excluded);
    // The step that complete sets go to while the mode is not 0; borrowed, null for none.
    void setCalibrationStep(CalibrationStep* step);
    void clearResults();

    // ---- Accuracy (any thread; docs/trinocle.md) ------------------------------------------------------
    // Extrapolation to the reference frame's time and robust location apply from the next set.
    TrinocleAccuracySettings accuracySettings() const;
    void setAccuracySettings(const TrinocleAccuracySettings& settings);
    // Since the last activate().
    TrinocleStatistics statistics() const;

    // Inside a callback of this engine, on its thread: the quality of the set being called back; else
    // of the last set processed (docs/trinocle.md).
    TrinocleSetQuality setQuality() const;

    // ---- Callbacks (any thread) ------------------------------------------------------------------------
    // E_INVALIDARG for null; else appended with a reference.
    HRESULT addCallback(ITrinocleCallback* callback);
    // E_INVALIDARG for null; removes the first registration of callback, waits until no other thread is
    // inside it, and releases it; S_OK also when it was not registered. From inside the callback itself
    // it returns at once and the callback is released when that call returns.
    HRESULT removeCallback(ITrinocleCallback* callback);

  private:
    struct CameraState {
        ComPtr<ITracker> tracker;                   // m_cameraLock
        bool hasFormat = false;                     // m_cameraLock
        PxlImage trackerHeader{};                   // m_cameraLock; imageData always null (frames use a copy)
        PxlImage calibrationHeader{};               // m_cameraLock
        const ITracker* reportedTracker = nullptr;  // m_cameraLock; the tracker whose failure was reported
        std::deque<FrameEntry> queue;               // m_receiveLock
        bool endOfStream = false;                   // m_receiveLock
        MotionHistory motion;                       // m_receiveLock; the tracker's reports, for extrapolation
    };
    struct CallbackSlot;
    class ActivityScope;

    // The frame-set rule on the queues: discards frames as it says; true when the fronts form a set.
    bool checkFrameSet();    // m_receiveLock held
    void locateObjects();    // m_receiveLock held
    void calibrationStep();  // m_receiveLock held
    // Headers over the front frames into m_calibrationImages (null where a camera has none).
    void frontImages();  // m_receiveLock held
    // The set's quality from the location table and results (m_receiveLock held).
    void assessSet(int cameraCount, std::size_t maxObjects);
    void runCallbacks(const std::vector<TrackedObject3d>& objects, const TrinocleSetQuality& quality,
                      BYTE* buffer, IMediaSample* sample);
    // One line on standard error for the first failure of camera's current tracker (no lock held).
    void reportTrackerFault(int camera, const ITracker* tracker, const std::string& fault);

    FrameOutputs* const m_outputs;
    const LocateObjectsFn m_locate;
    const RobustLocateFn m_robustLocate;              // null: m_locate only
    const SphereLocateFn m_sphereLocate;              // null: no sphere outlines
    const ChooseAlternativesFn m_chooseAlternatives;  // null: no second readings

    mutable std::recursive_mutex m_receiveLock;
    mutable std::mutex m_cameraLock;
    // Cameras are held by pointer so a count change moves them without touching their headers.
    std::vector<std::unique_ptr<CameraState>> m_cameras;  // m_receiveLock + m_cameraLock to change
    std::vector<CameraInfo> m_cameraInfos;                // m_cameraLock
    std::vector<TrackedObject3d> m_results;               // m_receiveLock
    TrinocleSetQuality m_quality;                         // m_receiveLock; of the set m_results came from
    std::vector<bool> m_excluded;                         // m_cameraLock; cameras left out of location
    int m_referenceCamera = 0;                            // m_receiveLock
    std::atomic<int> m_calibrationMode{0};
    std::vector<TrackedPosition2d> m_table;         // m_receiveLock; location scratch
    std::vector<float> m_radiusTable;               // m_receiveLock; location scratch, laid out as m_table
    std::vector<TrackedPosition2d> m_alternatives;  // m_receiveLock; location scratch, laid out as m_table
    std::vector<CameraInfo> m_infoScratch;          // m_receiveLock; location scratch
    CalibrationStep* m_calibrationStep = nullptr;   // m_receiveLock
    std::vector<PxlImage> m_calibrationHeaders;     // m_receiveLock; calibration scratch
    std::vector<PxlImage*> m_calibrationImages;     // m_receiveLock; calibration scratch
    TrinocleAccuracySettings m_accuracy;            // m_receiveLock
    SetStatistics m_statistics;                     // m_receiveLock
    std::vector<REFERENCE_TIME> m_frontTimes;       // m_receiveLock; statistics scratch

    mutable std::mutex m_callbackLock;
    std::condition_variable m_callbackIdle;
    std::vector<std::shared_ptr<CallbackSlot>> m_callbacks;  // m_callbackLock

    std::mutex m_activityLock;
    std::condition_variable m_activityIdle;
    bool m_active = false;  // m_activityLock
    int m_inFlight = 0;     // m_activityLock
};

}  // namespace trinocle
