/*
 * Groups the frames of several cameras into sets by start time, locates the tracked objects of
 * each set in 3D or hands its pictures to the calibration step, then passes the frames on and runs
 * the results callbacks. receive() does all of this on the streaming thread whose frame completes
 * a set: the camera's tracker runs with no engine lock held, set work runs under m_receiveLock,
 * and callbacks run on copies after that lock is released. Where both are needed, m_receiveLock is
 * taken before m_cameraLock. Camera infos, formats and trackers belong to m_cameraLock; results,
 * quality, settings and statistics to m_receiveLock.
 */
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "com/errortext.h"
#include "tarsel/calib.h"

namespace trinocle {

namespace {

// |a - b| on the low 32 bits of the times, as a signed 32-bit difference (the set rule's own arithmetic).
std::int64_t distance32(REFERENCE_TIME a, REFERENCE_TIME b) {
    // Subtracting as unsigned keeps the result right when the low 32 bits wrap between the two
    // times: 0x100000005 and 0xFFFFFFFB become 5 and 0xFFFFFFFB, which differ by 10. The widening
    // before the negation matters for the most negative 32-bit value, whose magnitude does not fit
    // in 32 bits.
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    return d < 0 ? -static_cast<std::int64_t>(d) : d;
}

// What the exception being handled says, for a one-line report. Call only inside a catch block.
std::string currentExceptionText() {
    // Rethrowing gives the exception its type back, so one helper serves every catch (...) here.
    // With no exception being handled, a bare throw ends the process.
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string("threw \"") + e.what() + "\"";
    } catch (...) {
        return "threw an exception";
    }
}

std::string failedWith(const char* call, HRESULT hr) {
    return std::string(call) + " returned " + com::errorText(hr);
}

// The tracker's report of the frame just processed: its sub-pixel positions when it offers them for the
// same objects, else the whole pixels it reported; with the sub-pixel ones, the apparent radii it
// tells into *radii (left empty otherwise).
std::vector<TrackedPosition2d> trackedPositions(ITracker* tracker,
                                                const std::vector<TrackedObject2d>& objects,
                                                std::vector<float>* radii) {
    std::vector<TrackedPosition2d> positions;
    ComPtr<ISubpixelTracker> subpixel;
    if (!objects.empty() && SUCCEEDED(tracker->QueryInterface(IID_ISubpixelTracker, subpixel.putVoid()))) {
        // The two lists are matched by index from here on, so the ids must agree in order as well
        // as in number. The size test comes first because std::equal walks positions for as long
        // as objects lasts. On a mismatch the fallback below overwrites whatever the call left in
        // positions.
        const bool same =
            SUCCEEDED(subpixel->GetTrackedPositions(&positions)) && positions.size() == objects.size() &&
            std::equal(objects.begin(), objects.end(), positions.begin(),
                       [](const TrackedObject2d& a, const TrackedPosition2d& b) { return a.id == b.id; });
        if (same) {
            // Radii are all or nothing: a list of another length could not be matched to the
            // objects, so it is emptied, which later code reads as "no radii known". The positions
            // are kept either way.
            if (FAILED(subpixel->GetTrackedRadii(radii)) || radii->size() != positions.size()) radii->clear();
            return positions;
        }
    }
    positions.resize(objects.size());
    std::transform(objects.begin(), objects.end(), positions.begin(), [](const TrackedObject2d& o) {
        return TrackedPosition2d{o.id, static_cast<float>(o.x), static_cast<float>(o.y)};
    });
    return positions;
}

// What the tracker said of each object it reported: its ITrackerValidity report when it offers one for
// the same objects, else every object seen.
std::vector<TrackedValidity2d> trackedValidity(ITracker* tracker,
                                               const std::vector<TrackedObject2d>& objects) {
    std::vector<TrackedValidity2d> views;
    ComPtr<ITrackerValidity> validity;
    if (!objects.empty() && SUCCEEDED(tracker->QueryInterface(IID_ITrackerValidity, validity.putVoid()))) {
        // Same matching rule as for the positions: receive() looks up views[i] for objects[i], so
        // a report with other ids or another order is replaced as a whole by one that calls every
        // object seen.
        const bool same =
            SUCCEEDED(validity->GetTrackedValidity(&views)) && views.size() == objects.size() &&
            std::equal(objects.begin(), objects.end(), views.begin(),
                       [](const TrackedObject2d& a, const TrackedValidity2d& b) { return a.id == b.id; });
        if (same) return views;
    }
    views.resize(objects.size());
    std::transform(objects.begin(), objects.end(), views.begin(), [](const TrackedObject2d& o) {
        return TrackedValidity2d{o.id, TrackingState::Seen};
    });
    return views;
}

// Engines this thread is inside (receive or end of stream), so deactivate() called from a callback does
// not wait for its own caller.
thread_local std::vector<const void*> t_activeEngines;

}  // namespace

// A registered callback. The slot outlives its removal while a snapshot of the list still holds it.
struct Engine::CallbackSlot {
    ComPtr<ITrinocleCallback> callback;  // m_callbackLock to change
    bool removed = false;                // m_callbackLock
    int calls = 0;                       // m_callbackLock; threads inside callback now
    bool faultReported = false;          // m_callbackLock; a failure of this registration was reported
};

namespace {
thread_local std::vector<const void*> t_callbackSlots;  // slots this thread is calling now
// The set whose callbacks this thread is running, per engine (innermost last).
struct CallbackSet {
    const void* engine;
    const TrinocleSetQuality* quality;
};
thread_local std::vector<CallbackSet> t_callbackSets;
}  // namespace

// Counts a streaming call in flight, or refuses it when the engine is inactive.
class Engine::ActivityScope {
  public:
    explicit ActivityScope(Engine& engine) : m_engine(engine) {
        // The active flag is read and the call counted under one hold of m_activityLock. As
        // deactivate() clears the flag under the same lock, a streaming call is either already
        // counted by then or refused.
        std::lock_guard lock(engine.m_activityLock);
        m_entered = engine.m_active;
        if (m_entered) {
            ++engine.m_inFlight;
            t_activeEngines.push_back(&engine);
        }
    }
    ~ActivityScope() {
        // A refused scope was neither counted nor pushed, so it has nothing to undo. For an
        // entered one pop_back removes the right entry, because scopes on one thread end in the
        // reverse order of their start.
        if (!m_entered) return;
        t_activeEngines.pop_back();
        std::lock_guard lock(m_engine.m_activityLock);
        if (--m_engine.m_inFlight == 0) m_engine.m_activityIdle.notify_all();
    }
    bool entered() const { return m_entered; }

  private:
    Engine& m_engine;
    bool m_entered = false;
};

Engine::Engine(FrameOutputs* outputs)
    : m_outputs(outputs),
      m_locate(defaultLocateObjects()),
      m_robustLocate(defaultRobustLocateObjects()),
      m_sphereLocate(defaultSphereLocateObjects()),
      m_chooseAlternatives(defaultChooseAlternatives()) {}

// robust, sphere and choose may be null, and locateObjects() then goes without that stage. locate
// is the last resort and is called without a test, so it must not be null.
Engine::Engine(FrameOutputs* outputs, LocateObjectsFn locate, RobustLocateFn robust, SphereLocateFn sphere,
               ChooseAlternativesFn choose)
    : m_outputs(outputs),
      m_locate(locate),
      m_robustLocate(robust),
      m_sphereLocate(sphere),
      m_chooseAlternatives(choose) {}

Engine::~Engine() = default;

// ---- Streaming ---------------------------------------------------------------------------------------

void Engine::receive(int camera, IMediaSample* sample) {
    ActivityScope scope(*this);
    if (!scope.entered() || !sample || camera < 0) return;

    // Step 1, outside the receive lock: the camera's tracker on a header of our own over the frame, so the
    // shared header never carries a frame pointer. The reference taken here keeps a tracker that is being
    // replaced alive until this frame is done with it.
    ComPtr<ITracker> tracker;
    PxlImage header{};
    {
        std::lock_guard lock(m_cameraLock);
        if (camera >= static_cast<int>(m_cameras.size())) return;
        const CameraState& state = *m_cameras[camera];
        // During calibration, or before a format is known, tracker stays null: the frame is queued
        // without objects but still counts towards a set and is delivered. The header is copied
        // under the same lock so that it belongs to this tracker's format.
        if (state.hasFormat && m_calibrationMode.load() == 0) {
            tracker = state.tracker;
            header = state.trackerHeader;
        }
    }
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer))) buffer = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);

    std::vector<TrackedPosition2d> objects;
    std::vector<TrackedValidity2d> views;
    std::vector<float> radii;
    // A buffer smaller than the agreed format would let the tracker run off its end: skip the tracker.
    if (tracker && buffer && sample->GetSize() >= header.imageSize) {
        header.imageData = buffer;
        // A failing tracker gives this frame no objects; the stream goes on.
        std::string fault;
        try {
            std::vector<TrackedObject2d> reported;
            HRESULT hr = tracker->Process(&header);
            if (FAILED(hr)) {
                fault = failedWith("Process", hr);
            } else if (hr = tracker->GetTrackedObjects(&reported); FAILED(hr)) {
                fault = failedWith("GetTrackedObjects", hr);
            } else {
                objects = trackedPositions(tracker.get(), reported, &radii);
                views = trackedValidity(tracker.get(), reported);
                // Only what the tracker sees goes on to motion and location (radii alike, when given).
                std::size_t kept = 0;
                // Closes the gaps in place: with states Seen, not Seen, Seen, entry 2 moves to
                // index 1 and two entries remain. Positions and radii move together because they
                // share an index. views keeps its full length, as assessSet() also reports the
                // objects that were not seen.
                for (std::size_t i = 0; i < objects.size(); ++i) {
                    if (views[i].state != TrackingState::Seen) continue;
                    objects[kept] = objects[i];
                    if (i < radii.size()) radii[kept] = radii[i];
                    ++kept;
                }
                objects.resize(kept);
                if (!radii.empty()) radii.resize(kept);
            }
        } catch (...) {
            fault = currentExceptionText();
        }
        if (!fault.empty()) {
            // A failure can come after some of the lists were filled, for example when the
            // validity query throws once the positions are in. Clearing all three keeps half a
            // report out of motion and location.
            objects.clear();
            views.clear();
            radii.clear();
            reportTrackerFault(camera, tracker.get(), fault);
        }
    }
    // If the tracker was replaced meanwhile, this may be its last reference; dropping it here lets
    // its destructor run before m_receiveLock is taken.
    tracker.reset();

    std::vector<TrackedObject3d> snapshot;
    TrinocleSetQuality quality;
    ComPtr<IMediaSample> referenceSample;
    BYTE* referenceBuffer = nullptr;
    {
        std::lock_guard lock(m_receiveLock);
        // The index is tested again because no lock was held while the tracker ran, and
        // setCameraCount() may have removed the camera in that time.
        if (camera >= static_cast<int>(m_cameras.size())) return;
        // Recorded before objects is moved into the queue entry, and for every queued frame, even
        // one that checkFrameSet() later drops. The positions are still in the tracker's own row
        // direction and not yet extrapolated; locateObjects() relies on both.
        m_cameras[camera]->motion.record(start, objects);
        m_statistics.frameReceived(camera);
        m_cameras[camera]->queue.push_back(FrameEntry{ComPtr<IMediaSample>(sample), start, stop, buffer,
                                                      std::move(objects), std::move(radii),
                                                      std::move(views)});
        // One received frame completes at most one set. Until a set is complete the frame just
        // waits in its camera's queue. The front times are collected only after this call because
        // it may drop frames from the queues.
        if (!checkFrameSet()) return;
        m_frontTimes.clear();
        for (const auto& state : m_cameras) m_frontTimes.push_back(state->queue.front().start);
        m_statistics.setCompleted(m_frontTimes, m_frontTimes[m_referenceCamera]);

        if (m_calibrationMode.load() == 0) {
            // The check comes before location, so a camera that the step excludes through
            // setCameraExcluded() is already left out when this set is located.
            if (m_calibrationStep && m_calibrationStep->wantsCheck()) {
                frontImages();
                m_calibrationStep->checkSet(m_calibrationImages.data(), static_cast<int>(m_cameras.size()));
            }
            locateObjects();
        } else {
            calibrationStep();
        }

        // The sample reference is copied because the loop below pops the queue entry that holds
        // it, while the callbacks still need the sample and the buffer inside it after the lock is
        // gone.
        const FrameEntry& reference = m_cameras[m_referenceCamera]->queue.front();
        referenceSample = reference.sample;
        referenceBuffer = reference.buffer;
        for (std::size_t i = 0; i < m_cameras.size(); ++i) {
            auto& queue = m_cameras[i]->queue;
            m_outputs->deliverFrame(static_cast<int>(i), queue.front().sample.get());
            queue.pop_front();
        }
        // Callbacks see the results of this set, whatever later sets do to the list meanwhile.
        snapshot = m_results;
        quality = m_quality;
    }
    // Called with m_receiveLock released, so a callback may use functions that take it, such as
    // results(), and a slow callback does not keep other cameras from queueing frames.
    runCallbacks(snapshot, quality, referenceBuffer, referenceSample.get());
}

void Engine::reportTrackerFault(int camera, const ITracker* tracker, const std::string& fault) {
    {
        std::lock_guard lock(m_cameraLock);
        if (camera >= static_cast<int>(m_cameras.size())) return;
        CameraState& state = *m_cameras[camera];
        // Only the tracker still installed is reported, and once per installation: reportedTracker
        // is compared by address and setTracker() resets it. The line is printed after the lock is
        // released, so a slow standard error does not hold up other users of m_cameraLock.
        if (state.tracker.get() != tracker || state.reportedTracker == tracker) return;
        state.reportedTracker = tracker;
    }
    std::fprintf(stderr, "trinocle: camera %d's tracker %s; its further failures are not reported\n", camera,
                 fault.c_str());
}

bool Engine::checkFrameSet() {
    // A set needs a frame from every camera, so one empty queue ends the check before any frame is
    // dropped.
    for (const auto& camera : m_cameras)
        if (camera->queue.empty()) return false;

    REFERENCE_TIME newest = 0;
    REFERENCE_TIME oldest = 0;
    for (const auto& camera : m_cameras) {
        const REFERENCE_TIME t = camera->queue.front().start;
        if (t > newest) newest = t;
        // Running minimum from 0, replaced whenever it is 0: a front time of 0 never stays the minimum
        // once a later camera is seen.
        if (oldest == 0 || t < oldest) oldest = t;
    }
    // Fronts that lie within the tolerance are taken as they are, even if a later queued frame
    // would fit better; the search below runs only when the spread is too large.
    if (newest - oldest <= kFrameSetTolerance) return true;

    for (std::size_t i = 0; i < m_cameras.size(); ++i) {
        auto& queue = m_cameras[i]->queue;
        // Drops fronts while the following frame is strictly closer to newest; on a tie the
        // earlier frame stays. With newest 1000 and a queue of 400, 700, 990 the distances are
        // 600, 300 and 10, so two frames go and 990 remains. Dropped frames are released without
        // being delivered. If a camera's last frame is still too far off, the set waits for more
        // frames, but drops already made stand.
        while (queue.size() > 1) {
            const std::int64_t dFront = distance32(queue[0].start, newest);
            const std::int64_t dNext = distance32(queue[1].start, newest);
            if (dFront <= dNext) break;
            queue.pop_front();
            m_statistics.frameDropped(static_cast<int>(i));
        }
        if (queue.size() == 1 && distance32(newest, queue.front().start) > kFrameSetTolerance) return false;
        // Two or more left: the front is accepted however far from newest.
    }
    return true;
}

void Engine::locateObjects() {
    const int cameraCount = static_cast<int>(m_cameras.size());
    std::size_t maxObjects = 0;
    for (const auto& camera : m_cameras)
        maxObjects = std::max(maxObjects, camera->queue.front().objects.size());
    // With nothing to locate the old results must still go, or they would be shown as this set's.
    // assessSet() runs all the same, because the trackers may have reported objects they did not
    // see.
    if (maxObjects == 0) {
        m_results.clear();
        m_table.clear();
        assessSet(cameraCount, 0);
        return;
    }

    // One row of maxObjects slots per camera, with id -1 marking an empty slot. With two cameras
    // that have 3 and 1 objects the table has 6 slots: camera 1 starts at index 3, and slots 4 and
    // 5 stay empty. The radius and alternative tables use the same indices, with radius 0 where
    // the tracker gave none.
    m_table.assign(cameraCount * maxObjects, TrackedPosition2d{-1, 0, 0});
    m_radiusTable.assign(cameraCount * maxObjects, 0.0f);
    m_alternatives.assign(cameraCount * maxObjects, TrackedPosition2d{-1, 0, 0});
    // Every camera's positions at the reference frame's time (docs/trinocle.md).
    const REFERENCE_TIME instant = m_cameras[m_referenceCamera]->queue.front().start;
    {
        // Infos and formats can change under m_cameraLock alone, so they are read under it.
        // Location then works on the copy in m_infoScratch after the lock is released, and one set
        // sees one state of the infos.
        std::lock_guard lock(m_cameraLock);
        m_infoScratch = m_cameraInfos;
        // An excluded camera is made invalid in the copy only, so cameraInfos() still returns its
        // calibration. m_excluded is empty until a camera is excluded, hence the test against both
        // sizes.
        for (std::size_t i = 0; i < m_excluded.size() && i < m_infoScratch.size(); ++i)
            if (m_excluded[i]) m_infoScratch[i].valid = 0;
        for (int i = 0; i < cameraCount; ++i) {
            const CameraState& camera = *m_cameras[i];
            auto& front = m_cameras[i]->queue.front();
            auto& objects = front.objects;
            if (m_accuracy.extrapolate) {
                long moved = 0;
                for (std::size_t k = 0; k < objects.size(); ++k) {
                    // beforeTurn is given the position before extrapolate works on it, and stores
                    // its reading in the slot that the object itself will have in m_table.
                    TrackedPosition2d& object = objects[k];
                    // Where the path turned since the camera's previous frame, the other reading too.
                    if (m_chooseAlternatives && m_accuracy.turningMotion)
                        camera.motion.beforeTurn(object, front.start, instant,
                                                 &m_alternatives[i * maxObjects + k]);
                    moved += camera.motion.extrapolate(object, front.start, instant);
                }
                m_statistics.extrapolated(i, moved);
            }
            // Bottom-up images: rows counted from the top of the picture for the location step.
            if (camera.calibrationHeader.origin == TS_ORIGIN_BL) {
                // Done after extrapolation because the motion record holds rows as the tracker
                // counts them. With a height of 480, last is 479, so row 0 becomes 479 and row 100
                // becomes 379. Alternatives must be turned with their objects, or the two readings
                // would lie in different row directions; empty slots are skipped.
                const float last = static_cast<float>(camera.calibrationHeader.height - 1);
                for (auto& object : objects) object.y = last - object.y;
                for (std::size_t k = 0; k < objects.size(); ++k) {
                    TrackedPosition2d& alternative = m_alternatives[i * maxObjects + k];
                    if (alternative.id != -1) alternative.y = last - alternative.y;
                }
            }
            std::copy(objects.begin(), objects.end(), m_table.begin() + i * maxObjects);
            if (front.radii.size() == objects.size())
                std::copy(front.radii.begin(), front.radii.end(), m_radiusTable.begin() + i * maxObjects);
        }
    }

    // Runs before location because it works on the same m_table, and after the flip so that
    // positions, alternatives and infos agree on the row direction.
    if (m_chooseAlternatives && m_accuracy.extrapolate && m_accuracy.turningMotion)
        m_chooseAlternatives(cameraCount, static_cast<int>(maxObjects), m_infoScratch.data(), m_table.data(),
                             m_alternatives.data(), m_accuracy.residualLimitPixels);

    // The location functions write straight into this storage, so it needs room for every possible
    // object before the call; it is cut to the number located afterwards.
    m_results.resize(maxObjects);
    int located = 0;
    // Sphere outlines come first when they are switched on, then robust location when a residual
    // limit is set, then the plain function. The sphere function gets a limit of 0 when there is
    // no robust function, and its counts enter the statistics only when a limit applied.
    if (m_sphereLocate && m_accuracy.sphereOutlines) {
        LocateCounts counts;
        located =
            m_sphereLocate(cameraCount, static_cast<int>(maxObjects), m_infoScratch.data(), m_table.data(),
                           m_radiusTable.data(), m_accuracy.ballRadius, m_results.data(),
                           m_robustLocate ? m_accuracy.residualLimitPixels : 0, &counts);
        if (m_robustLocate && m_accuracy.residualLimitPixels > 0)
            m_statistics.located(counts.raysLeftOut, counts.objectsRefused);
    } else if (m_robustLocate && m_accuracy.residualLimitPixels > 0) {
        LocateCounts counts;
        located = m_robustLocate(cameraCount, static_cast<int>(maxObjects), m_infoScratch.data(),
                                 m_table.data(), m_results.data(), m_accuracy.residualLimitPixels, &counts);
        m_statistics.located(counts.raysLeftOut, counts.objectsRefused);
    } else {
        located = m_locate(cameraCount, static_cast<int>(maxObjects), m_infoScratch.data(), m_table.data(),
                           m_results.data());
    }
    // Guards the size against the function's return value: a negative count, such as -1, gives an
    // empty list, and a count above maxObjects is cut to it.
    m_results.resize(std::clamp<std::size_t>(located < 0 ? 0 : located, 0, maxObjects));
    assessSet(cameraCount, maxObjects);
}

void Engine::assessSet(int cameraCount, std::size_t maxObjects) {
    TrinocleSetQuality& q = m_quality;
    // Works in place on m_quality, so the caller must hold m_receiveLock, and the queue fronts
    // must still be there because the views are read from them.
    q.objects.clear();
    q.views.clear();
    for (int i = 0; i < cameraCount; ++i)
        for (const TrackedValidity2d& v : m_cameras[i]->queue.front().views)
            q.views.push_back({i, v.id, v.state});
    // Located objects: the rays that placed each (within the residual limit where robust location
    // applied it) and how well they met.
    const float limit = m_robustLocate ? m_accuracy.residualLimitPixels : 0.0f;
    std::vector<TsRayResidual> rays(static_cast<std::size_t>(cameraCount));
    for (const TrackedObject3d& o : m_results) {
        TrinocleObjectQuality object{o.id, 1, 0, 0, 0};
        const int n = maxObjects == 0
                          ? 0
                          : ts3dTrackerRayResiduals(cameraCount, static_cast<int>(maxObjects),
                                                    m_infoScratch.data(), m_table.data(), o, rays.data());
        double pixels = 0, distance = 0;
        for (int k = 0; k < n; ++k) {
            // Written as "not within" so that a residual that is not a number is left out too.
            // With a limit of 0 every ray counts.
            if (limit > 0 && !(rays[k].pixels <= limit)) continue;  // left out by robust location
            ++object.cameras;
            pixels += double(rays[k].pixels) * rays[k].pixels;
            distance += double(rays[k].distance) * rays[k].distance;
            m_statistics.rayUsed(rays[k].camera, rays[k].pixels, rays[k].distance);
        }
        if (object.cameras > 0) {
            // Root mean square over the rays that counted: residuals of 3 and 4 pixels give
            // sqrt(25 / 2), about 3.54. An object with no counted ray keeps 0, and the test above
            // avoids dividing by zero.
            object.residualPixels = static_cast<float>(std::sqrt(pixels / object.cameras));
            object.residual = static_cast<float>(std::sqrt(distance / object.cameras));
        }
        q.objects.push_back(object);
    }
    // Objects some camera reported that were not located: how many cameras saw them.
    for (const TrinocleCameraView& view : q.views) {
        // An id seen by cameras 0 and 2 but not by camera 1 gets its entry with count 1 from
        // camera 0, stays at 1, and ends at 2. An id that no camera saw still gets an entry, with
        // count 0. Located objects are left alone, as their count is the number of rays used.
        const auto known = std::find_if(q.objects.begin(), q.objects.end(),
                                        [&](const TrinocleObjectQuality& o) { return o.id == view.id; });
        if (known == q.objects.end()) {
            q.objects.push_back({view.id, 0, view.state == TrackingState::Seen ? 1 : 0, 0, 0});
        } else if (!known->valid && view.state == TrackingState::Seen) {
            ++known->cameras;
        }
    }
}

TrinocleSetQuality Engine::setQuality() const {
    // Inside a callback the answer is the set that callback was called for, even if another thread
    // has finished a later one; the search starts at the innermost entry in case calls are nested.
    // The pointer refers to receive()'s own copy, which outlives the entry, so no lock is needed.
    for (auto it = t_callbackSets.rbegin(); it != t_callbackSets.rend(); ++it)
        if (it->engine == this) return *it->quality;
    std::lock_guard lock(m_receiveLock);
    return m_quality;
}

void Engine::calibrationStep() {
    // The results list is left as it is; the frames pass on undrawn.
    if (!m_calibrationStep) return;
    frontImages();
    m_calibrationStep->calibrateSet(m_calibrationImages.data(), static_cast<int>(m_cameras.size()));
}

void Engine::setCameraExcluded(int camera, bool excluded) {
    std::lock_guard lock(m_cameraLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    // Sized here because other functions empty the list to lift all exclusions. Only m_cameraLock
    // is taken, so the calibration step can call this while receive() holds m_receiveLock.
    m_excluded.resize(m_cameras.size(), false);
    m_excluded[camera] = excluded;
}

void Engine::frontImages() {
    const std::size_t count = m_cameras.size();
    // Both lists get their full size before any address is taken, since the image pointers point
    // into m_calibrationHeaders. They hold until the next call here, but the pixels belong to the
    // queued samples, so the step must be done with them before receive() pops the frames.
    m_calibrationHeaders.assign(count, PxlImage{});
    m_calibrationImages.assign(count, nullptr);
    {
        std::lock_guard lock(m_cameraLock);
        for (std::size_t i = 0; i < count; ++i) {
            const CameraState& camera = *m_cameras[i];
            const FrameEntry& front = camera.queue.front();
            // Such a camera keeps a null image, which the calibration step has to expect. The size
            // test keeps readers from running past the end of a buffer that is smaller than the
            // format says.
            if (!camera.hasFormat || !front.buffer ||
                front.sample->GetSize() < camera.calibrationHeader.imageSize)
                continue;
            m_calibrationHeaders[i] = camera.calibrationHeader;
            m_calibrationHeaders[i].imageData = front.buffer;
            m_calibrationImages[i] = &m_calibrationHeaders[i];
        }
    }
}

void Engine::setCalibrationStep(CalibrationStep* step) {
    // Every call to the step is made under this lock, so once this returns the previous step is no
    // longer running and will not be called again.
    std::lock_guard lock(m_receiveLock);
    m_calibrationStep = step;
}

bool Engine::startCalibration(int cameraCount, int mode) {
    std::lock_guard receiveLock(m_receiveLock);
    // Tested before anything is changed, so a caller whose count is out of date leaves results,
    // infos and mode as they were. The whole change happens under the receive lock, so no set is
    // processed with the infos already invalid and the mode still the old one.
    if (static_cast<int>(m_cameras.size()) != cameraCount) return false;
    m_results.clear();
    m_quality = {};
    {
        std::lock_guard cameraLock(m_cameraLock);
        for (CameraInfo& info : m_cameraInfos) info.valid = 0;
        m_excluded.clear();
    }
    m_calibrationMode.store(mode);
    return true;
}

bool Engine::restoreCameraInfos(const std::vector<CameraInfo>& infos,
                                const std::function<bool()>& stillWanted) {
    std::lock_guard receiveLock(m_receiveLock);
    // stillWanted is asked last and under the receive lock. startCalibration() needs that lock as
    // well, so no calibration can begin between this test and the assignment below. The callable
    // must not call anything that takes the receive lock.
    if (m_calibrationMode.load() != 0 || infos.size() != m_cameras.size() || !stillWanted()) return false;
    std::lock_guard cameraLock(m_cameraLock);
    m_excluded.clear();
    m_cameraInfos = infos;
    return true;
}

void Engine::clearResults() {
    std::lock_guard lock(m_receiveLock);
    m_results.clear();
    m_quality = {};
}

TrinocleAccuracySettings Engine::accuracySettings() const {
    std::lock_guard lock(m_receiveLock);
    return m_accuracy;
}

void Engine::setAccuracySettings(const TrinocleAccuracySettings& settings) {
    // The lock lets a set in progress finish with the settings it began with.
    std::lock_guard lock(m_receiveLock);
    m_accuracy = settings;
}

TrinocleStatistics Engine::statistics() const {
    std::lock_guard lock(m_receiveLock);
    return m_statistics.snapshot();
}

void Engine::runCallbacks(const std::vector<TrackedObject3d>& objects, const TrinocleSetQuality& quality,
                          BYTE* buffer, IMediaSample* sample) {
    std::vector<std::shared_ptr<CallbackSlot>> slots;
    {
        std::lock_guard lock(m_callbackLock);
        if (m_callbacks.empty()) return;
        // Works on a copy so that callbacks can be added or removed while the list is being run.
        // One added meanwhile is first called for a later set; one removed meanwhile is caught by
        // the removed flag.
        slots = m_callbacks;
    }
    t_callbackSets.push_back({this, &quality});
    struct PopSet {
        ~PopSet() { t_callbackSets.pop_back(); }
    } popSet;
    for (const auto& slot : slots) {
        ITrinocleCallback* callback;
        {
            std::lock_guard lock(m_callbackLock);
            // The flag is tested and the call counted under one hold of the lock. removeCallback()
            // moves the reference out of the slot only when no call is counted, so the plain
            // pointer taken here stays good for the call.
            if (slot->removed) continue;
            ++slot->calls;
            callback = slot->callback.get();
        }
        t_callbackSlots.push_back(slot.get());
        std::string fault;
        try {
            const HRESULT hr = callback->Callback(&objects, buffer, sample);
            if (FAILED(hr)) fault = failedWith("Callback", hr);
        } catch (...) {
            fault = currentExceptionText();
        }
        t_callbackSlots.pop_back();
        std::lock_guard lock(m_callbackLock);
        // The flag belongs to the slot, so each registration gets one line, and a callback that is
        // removed and added again can be reported again. A failing callback does not stop the ones
        // after it.
        if (!fault.empty() && !slot->faultReported) {
            slot->faultReported = true;
            std::fprintf(stderr, "trinocle: results callback %p %s; its further failures are not reported\n",
                         static_cast<void*>(callback), fault.c_str());
        }
        if (--slot->calls == 0) m_callbackIdle.notify_all();
    }
}

void Engine::endOfStream(int camera) {
    ActivityScope scope(*this);
    if (!scope.entered()) return;
    std::lock_guard lock(m_receiveLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    // Counted once per camera, so a repeated notice cannot complete the stream for a camera still running.
    if (m_cameras[camera]->endOfStream) return;
    m_cameras[camera]->endOfStream = true;
    for (const auto& state : m_cameras)
        if (!state->endOfStream) return;
    // Frames still queued never found a complete set and are dropped. The outputs get the end of
    // stream together, only when the last camera has reported it; the flags stay set until the
    // queues are cleared.
    for (const auto& state : m_cameras) state->queue.clear();
    for (std::size_t i = 0; i < m_cameras.size(); ++i) m_outputs->deliverEndOfStream(static_cast<int>(i));
}

void Engine::clearQueue(int camera) {
    std::lock_guard lock(m_receiveLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    m_cameras[camera]->queue.clear();
    m_cameras[camera]->endOfStream = false;
}

// ---- State -------------------------------------------------------------------------------------------

void Engine::activate() {
    {
        std::lock_guard lock(m_receiveLock);
        // Reset before the engine becomes active, so the first accepted frame counts into fresh
        // statistics with one entry per camera.
        m_statistics.reset(static_cast<int>(m_cameras.size()));
    }
    std::lock_guard lock(m_activityLock);
    m_active = true;
}

void Engine::deactivate() {
    std::unique_lock lock(m_activityLock);
    m_active = false;
    const auto own = std::count(t_activeEngines.begin(), t_activeEngines.end(), this);
    m_activityIdle.wait(lock, [&] { return m_inFlight <= own; });
}

void Engine::clearAllQueues() {
    std::lock_guard lock(m_receiveLock);
    for (const auto& camera : m_cameras) {
        camera->queue.clear();
        camera->endOfStream = false;
        camera->motion.clear();
    }
}

// ---- Cameras -----------------------------------------------------------------------------------------

int Engine::cameraCount() const {
    std::lock_guard lock(m_cameraLock);
    return static_cast<int>(m_cameras.size());
}

void Engine::setCameraCount(int count, std::vector<ComPtr<ITracker>> newTrackers) {
    if (count < 0) return;
    std::vector<std::unique_ptr<CameraState>> removed;  // released after the locks
    // m_cameras is resized only with both locks held, which is why other functions may read it
    // under either one.
    std::lock_guard receiveLock(m_receiveLock);
    {
        std::lock_guard cameraLock(m_cameraLock);
        const int old = static_cast<int>(m_cameras.size());
        if (count == old) return;
        for (int i = count; i < old; ++i) removed.push_back(std::move(m_cameras[i]));
        m_cameras.resize(count);
        // Frames queued while a removed camera was still part of the set would wait for a set check that
        // only a new frame triggers; with every buffer of a source queued, none comes, and the sources
        // block for good. They are dropped instead, as at stop.
        if (count < old) {
            for (auto& camera : m_cameras) camera->queue.clear();
        }
        for (int i = old; i < count; ++i) {
            m_cameras[i] = std::make_unique<CameraState>();
            // New trackers are counted from the first new camera: growing from 2 to 4 gives
            // newTrackers[0] to camera 2 and newTrackers[1] to camera 3. A camera beyond the end
            // of the list starts without a tracker.
            const std::size_t k = i - old;
            if (k < newTrackers.size()) m_cameras[i]->tracker = std::move(newTrackers[k]);
        }
        m_cameraInfos.resize(count, CameraInfo{});  // new cameras: valid = 0
        m_excluded.clear();
        m_statistics.reset(count);
        if (m_referenceCamera >= count) m_referenceCamera = 0;
    }
    // Called after m_cameraLock is released, so the step may use functions that take it; the
    // receive lock is still held, as for the step's other calls.
    if (m_calibrationStep) m_calibrationStep->camerasChanged();
}

void Engine::setTracker(int camera, ComPtr<ITracker> tracker) {
    bool hasFormat = false;
    PxlImage header{};
    {
        std::lock_guard lock(m_cameraLock);
        if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
        hasFormat = m_cameras[camera]->hasFormat;
        header = m_cameras[camera]->trackerHeader;
    }
    // The format first, so no frame reaches the new tracker before it knows it. Formats change only under
    // the filter lock, which the caller holds.
    if (tracker && hasFormat) tracker->SetFormat(&header);
    // Declared outside the locked block so that the replaced tracker's reference is dropped after
    // the lock is released.
    ComPtr<ITracker> old;
    {
        std::lock_guard lock(m_cameraLock);
        if (camera >= static_cast<int>(m_cameras.size())) return;
        old = std::exchange(m_cameras[camera]->tracker, std::move(tracker));
        // The report is tied to an address. Clearing it lets a newly installed tracker be reported
        // even if it sits at the address of one that failed before.
        m_cameras[camera]->reportedTracker = nullptr;
    }
}

ComPtr<ITracker> Engine::tracker(int camera) const {
    std::lock_guard lock(m_cameraLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return nullptr;
    return m_cameras[camera]->tracker;
}

void Engine::setFormat(int camera, const PxlImage& header) {
    ComPtr<ITracker> tracker;
    PxlImage copy = header;
    // The stored headers describe the format only; receive() and frontImages() put the frame
    // pointer into their own copies.
    copy.imageData = nullptr;
    copy.imageDataOrigin = nullptr;
    {
        std::lock_guard lock(m_cameraLock);
        if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
        CameraState& state = *m_cameras[camera];
        state.trackerHeader = copy;
        state.calibrationHeader = copy;
        state.hasFormat = true;
        tracker = state.tracker;
    }
    if (tracker) tracker->SetFormat(&copy);
}

bool Engine::hasFormat(int camera) const {
    std::lock_guard lock(m_cameraLock);
    return camera >= 0 && camera < static_cast<int>(m_cameras.size()) && m_cameras[camera]->hasFormat;
}

bool Engine::format(int camera, PxlImage& header) const {
    std::lock_guard lock(m_cameraLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size()) || !m_cameras[camera]->hasFormat)
        return false;
    header = m_cameras[camera]->trackerHeader;
    return true;
}

// ---- Results -----------------------------------------------------------------------------------------

std::vector<TrackedObject3d> Engine::results() const {
    std::lock_guard lock(m_receiveLock);
    return m_results;
}

std::vector<CameraInfo> Engine::cameraInfos() const {
    std::lock_guard lock(m_cameraLock);
    return m_cameraInfos;
}

void Engine::setCameraInfos(const std::vector<CameraInfo>& infos) {
    std::lock_guard lock(m_cameraLock);
    // Exclusions were decided against the old infos, so they all end here. A shorter list leaves
    // the remaining cameras' infos as they are, and surplus entries are ignored.
    m_excluded.clear();
    for (std::size_t i = 0; i < infos.size() && i < m_cameraInfos.size(); ++i) m_cameraInfos[i] = infos[i];
}

HRESULT Engine::setReferenceCamera(int camera) {
    // The receive lock keeps the reference from changing within a set, where it picks the time to
    // extrapolate to as well as the sample the callbacks get.
    std::lock_guard lock(m_receiveLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return E_INVALIDARG;
    m_referenceCamera = camera;
    return S_OK;
}

int Engine::referenceCamera() const {
    std::lock_guard lock(m_receiveLock);
    return m_referenceCamera;
}

// ---- Callbacks ---------------------------------------------------------------------------------------

HRESULT Engine::addCallback(ITrinocleCallback* callback) {
    if (!callback) return E_INVALIDARG;
    auto slot = std::make_shared<CallbackSlot>();
    slot->callback = callback;
    std::lock_guard lock(m_callbackLock);
    // The same callback may be added more than once: each registration has its own slot and is
    // called for every set, and removeCallback() takes out the oldest one only.
    m_callbacks.push_back(std::move(slot));
    return S_OK;
}

HRESULT Engine::removeCallback(ITrinocleCallback* callback) {
    if (!callback) return E_INVALIDARG;
    ComPtr<ITrinocleCallback> released;  // the list's reference, dropped after the lock
    {
        std::unique_lock lock(m_callbackLock);
        auto it = std::find_if(m_callbacks.begin(), m_callbacks.end(),
                               [&](const auto& slot) { return slot->callback.get() == callback; });
        if (it == m_callbacks.end()) return S_OK;
        std::shared_ptr<CallbackSlot> slot = *it;
        // Erasing keeps the slot out of later snapshots; the removed flag stops snapshots already
        // taken from starting another call.
        m_callbacks.erase(it);
        slot->removed = true;
        const int own =
            static_cast<int>(std::count(t_callbackSlots.begin(), t_callbackSlots.end(), slot.get()));
        m_callbackIdle.wait(lock, [&] { return slot->calls <= own; });
        // Inside its own call the callback must outlive that call: the slot drops it when the call's
        // snapshot goes.
        if (own == 0) released = std::move(slot->callback);
    }
    return S_OK;
}

}  // namespace trinocle
