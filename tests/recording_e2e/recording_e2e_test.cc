// Recordings end to end on the sample scene. A rig calibrated in a first graph is recorded while it
// tracks (the live frame sets and positions are kept); the recording replayed as fast as the filters go
// forms the same sets with the same positions, and a second replay gives the same digits again. The
// recorder program cut off by SIGKILL and by a file size limit leaves a recording whose every listed
// frame reads back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/stock.h"
#include "quensa/hueward.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "recording/manifest.h"
#include "recording/recorder.h"
#include "recording/replay.h"
#include "sim/scene.h"
#include "tarsel/video_reader.h"
#include "trinocle/testing/graph.h"
#include "trinocle/testing/truth.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

// Passed to useFastClock by fastGraph(). Sanitizer builds run too slowly for the doubled rate, so
// they stay at 1.0 and, through the next constant, also record a shorter stretch of the scene.
constexpr double kSpeed = kSanitizerBuild ? 1.0 : 2.0;
// Must stay above the 2.6 s at which errorsOf() starts counting. With 3.0 only the last 0.4 s is
// measured, about a dozen sets at 30 per second; with 5.0 it is 2.4 s.
constexpr double kRecordSceneSeconds = kSanitizerBuild ? 3.0 : 5.0;

// Every set a callback saw: its reference time and the objects, in order.
struct Sets {
    // Guards the vector below, which the filter's callback fills while the test thread waits on
    // it. Tests read the vector without the lock only after the graph has stopped and the callback
    // has been removed.
    std::mutex lock;
    // Signalled after each stored set, so a wait can test the number of sets, the last time, or
    // anything else that changes as sets arrive.
    std::condition_variable changed;
    struct Set {
        REFERENCE_TIME time;
        std::vector<TrackedObject3d> objects;
    };
    std::vector<Set> sets;
    REFERENCE_TIME lastTime() {
        std::lock_guard guard(lock);
        return sets.empty() ? 0 : sets.back().time;
    }
};

// Registers a callback that copies each delivered set into sets. The callback holds sets by
// reference, so sets must outlive the registration: callers declare it before the graph runs and
// pass the returned pointer to RemoveCallback once the graph has stopped.
ComPtr<FunctionCallback> collect(const ComPtr<ITrinocleFilter>& filter, Sets& sets) {
    auto callback = makeObject<FunctionCallback>(
        [&sets](const std::vector<TrackedObject3d>& objects, BYTE*, IMediaSample* sample) {
            REFERENCE_TIME start = 0, stop = 0;
            sample->GetTime(&start, &stop);
            std::lock_guard guard(sets.lock);
            // The objects are copied because the vector belongs to the caller of the callback. A
            // set without objects is stored too, so the number of entries is the number of sets
            // and not of successful locations.
            sets.sets.push_back({start, objects});
            sets.changed.notify_all();
        });
    EXPECT_EQ(filter->AddCallback(callback.get()), S_OK);
    return callback;
}

// Finds the tracker by asking each filter for ITrinocleFilter, so it works on graphs loaded from a
// file or opened from a recording, where the test never held the filter. The first match wins;
// without one the result is an empty pointer.
ComPtr<ITrinocleFilter> trackerOf(IGraphBuilder* graph) {
    for (auto& f : media::filtersOf(graph)) {
        ComPtr<ITrinocleFilter> t;
        if (SUCCEEDED(f.as(t))) return t;
    }
    return {};
}

// Shared steps of the recording tests. recordCalibratedRig() first has calibrateAndSave() produce
// a graph file, then loads that file into a new graph and records it; replay() opens the resulting
// folder in yet another graph. The stages share only what is on disk and in the test's registry,
// so no state in memory can make a replay agree with the live run.
class RecordingEndToEnd : public ModuleGraphTest {
  protected:
    RecordingEndToEnd() : ModuleGraphTest("recording_e2e") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ModuleGraphTest::SetUp());
        scenePath = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
        // Set in the process environment so that the simulated cameras and the scene loaded below
        // use the same file; a recorder program started by fork() inherits it as well.
        setenv("QUENSA_SIM_SCENE", scenePath.c_str(), 1);
        std::string error;
        scene = sim::Simulator::load(scenePath, &error);
        ASSERT_TRUE(scene) << error;
    }

    // For live runs only. replay() takes a plain newGraph() instead, because there the pace is set
    // by the option given to openRecordingGraph.
    ComPtr<IGraphBuilder> fastGraph() {
        ComPtr<IGraphBuilder> graph = newGraph();
        EXPECT_EQ(useFastClock(graph.get(), kSpeed), S_OK);
        return graph;
    }

    // Calibrates the rig (results in the test's registry) and saves the graph.
    void calibrateAndSave(const fs::path& grf) {
        ComPtr<IGraphBuilder> graph = fastGraph();
        ComPtr<ITrinocleFilter> filter = buildSimulatedRig(graph.get(), scene->cameraCount(), &CLSID_Hueward);
        std::vector<std::string> files;
        for (int c = 0; c < scene->cameraCount(); ++c) {
            files.push_back((folder / ("intrinsics" + std::to_string(c) + ".txt")).string());
            std::string error;
            ASSERT_TRUE(scene->writeIntrinsics(c, files.back(), &error)) << error;
        }
        // Filled in a second loop, once files has stopped growing: a push_back that reallocates
        // moves the strings, and pointers taken earlier from c_str() could dangle.
        std::vector<const char*> names;
        for (const auto& f : files) names.push_back(f.c_str());
        const sim::BoardDesc& board = scene->scene().board;
        // Only starts the calibration. The graph is not running yet, and the outcome is read from
        // the report while sets stream in below.
        ASSERT_EQ(filter->CalibrateCameras(board.squaresX, board.squaresY, names.data(),
                                           static_cast<float>(board.squareSize), false),
                  S_OK);
        ComPtr<ITrinocleAccuracy> accuracy;
        ASSERT_EQ(filter.as(accuracy), S_OK);
        Sets sets;
        auto callback = collect(filter, sets);
        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // Zeroed so that accepted reads false until the filter fills the report in. The wait below
        // writes it by reference, and the checks after the wait use that last reading.
        TrinocleCalibrationReport report{};
        {
            std::unique_lock lock(sets.lock);
            // The report has no signal of its own, so it is polled each time a set arrives and
            // once more when the 60 s run out. The block ends before Stop(), which frees the lock
            // for a callback that is still storing its set.
            sets.changed.wait_for(lock, std::chrono::seconds(60), [&] {
                accuracy->GetCalibrationReport(&report);
                return report.accepted;
            });
        }
        control->Stop();
        filter->RemoveCallback(callback.get());
        ASSERT_TRUE(report.accepted) << "the rig did not calibrate";
        // Saved only after the calibration was accepted, since recordCalibratedRig() loads this
        // file and expects a rig that tracks without calibrating again.
        ASSERT_EQ(media::saveGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str()), S_OK);
        // Lets go of the fixture's graphs before the caller builds the next one; the local
        // pointers follow when the method returns.
        graphs.clear();
    }

    // Replays the recording as fast as it goes and returns every set.
    void replay(const fs::path& recordingFolder, Sets& sets) {
        ComPtr<IGraphBuilder> graph = newGraph();
        std::string error;
        // The false turns pacing off; the paced test passes true in the same place.
        ASSERT_EQ(recording::openRecordingGraph(graph.get(), recordingFolder.string(), {false}, &error), S_OK)
            << error;
        ComPtr<ITrinocleFilter> filter = trackerOf(graph.get());
        ASSERT_TRUE(filter);
        auto callback = collect(filter, sets);
        ComPtr<IMediaControl> control;
        ComPtr<IMediaEvent> events;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_EQ(graph.as(events), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        // Waits for the end of the stream rather than for a number of sets, so frames still on
        // their way are processed before Stop(). The limit is 60000 ms.
        EXPECT_EQ(events->WaitForCompletion(60000, &code), S_OK);
        control->Stop();
        filter->RemoveCallback(callback.get());
    }

    // Calibrates the rig, then records it while it tracks (stored calibration); live gets its sets.
    void recordCalibratedRig(const fs::path& rec, tarsel::RecordingCodec codec, Sets& live) {
        const fs::path grf = folder / "rig.grf";
        ASSERT_NO_FATAL_FAILURE(calibrateAndSave(grf));
        ComPtr<IGraphBuilder> graph = fastGraph();
        ASSERT_EQ(media::loadGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str()), S_OK);
        recording::Recorder recorder;
        recording::RecordOptions options;
        options.graphFile = grf.string();
        options.codec = codec;
        std::string error;
        // Attached after the graph is loaded and before it runs, so that recording covers the
        // stream from its first frame.
        ASSERT_EQ(recorder.attach(graph.get(), rec.string(), options, &error), S_OK) << error;
        ASSERT_EQ(recorder.cameraCount(), scene->cameraCount());
        ComPtr<ITrinocleFilter> filter = trackerOf(graph.get());
        auto callback = collect(filter, live);
        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.as(control), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // Written into the recording's own folder, which is why noteCalibration() gets the bare
        // file name and not a path. Both calls come before finish().
        ASSERT_EQ(filter->SaveCalibration((rec / "calibration.txt").string().c_str()), S_OK);
        ASSERT_TRUE(recorder.noteCalibration("calibration.txt"));
        {
            std::unique_lock lock(live.lock);
            // Waits on scene time, not on wall time or a count: REFERENCE_TIME is in units of 100
            // ns, so 5.0 s means a last set at 50,000,000 or later. The check for an empty vector
            // must come first, because back() needs an element.
            live.changed.wait_for(lock, std::chrono::seconds(60), [&] {
                return !live.sets.empty() &&
                       live.sets.back().time >= REFERENCE_TIME(kRecordSceneSeconds * 1e7);
            });
        }
        control->Stop();
        filter->RemoveCallback(callback.get());
        // Finished only after the graph has stopped and no more frames arrive. A replay may open
        // the folder once this has succeeded.
        ASSERT_TRUE(recorder.finish(&error)) << error;
        graphs.clear();
    }

    // Errors of the ball's located positions against the truth, from 2.6 s (after colour learning).
    ErrorSpread errorsOf(Sets& sets) {
        // Gathers one relative error for every located ball with id 0. A set at 26,000,000 units
        // is 2.6 s and counts; one at 25,900,000 is skipped. Sets without that ball add nothing,
        // so the spread describes accuracy and not how often the ball was found.
        std::vector<double> errors;
        std::lock_guard guard(sets.lock);
        for (const auto& set : sets.sets) {
            const double t = double(set.time) / 1e7;
            if (t < 2.6) continue;
            for (const TrackedObject3d& o : set.objects)
                if (o.id == 0) errors.push_back(relativeError(*scene, 0, t, o.x, o.y, o.z));
        }
        return spreadOf(errors);
    }

    std::string scenePath;
    std::unique_ptr<sim::Simulator> scene;
};

TEST_F(RecordingEndToEnd, ReplayFormsTheLiveSetsWithTheLivePositionsEveryTime) {
    const fs::path rec = folder / "recording";
    Sets live;
    // FFV1 is lossless, so the filters see the same pixels in the replay as they did live. That is
    // what allows the exact comparisons below.
    ASSERT_NO_FATAL_FAILURE(recordCalibratedRig(rec, tarsel::RecordingCodec::Ffv1, live));
    std::size_t liveWithObjects = 0;
    for (auto& s : live.sets) liveWithObjects += s.objects.empty() ? 0 : 1;
    // Guards against a comparison of empty sets that would prove nothing. With 151 live sets the
    // half is 75, so at least 76 must hold objects; with no sets at all, 0 > 0 fails too.
    ASSERT_GT(liveWithObjects, live.sets.size() / 2) << "the live rig hardly tracked";

    Sets first, second;
    ASSERT_NO_FATAL_FAILURE(replay(rec, first));
    ASSERT_NO_FATAL_FAILURE(replay(rec, second));

    // Every live set again, in order and to the last digit; frames queued when the live run stopped
    // may complete one more set at the end of a replay.
    ASSERT_GE(first.sets.size(), live.sets.size());
    // For 150 live sets, 150 or 151 replayed ones pass. The lower bound is an ASSERT because the
    // loop below indexes first.sets by the live count.
    EXPECT_LE(first.sets.size(), live.sets.size() + 1);
    for (std::size_t i = 0; i < live.sets.size(); ++i) {
        ASSERT_EQ(first.sets[i].time, live.sets[i].time) << "set " << i;
        ASSERT_EQ(first.sets[i].objects.size(), live.sets[i].objects.size()) << "set " << i;
        for (std::size_t k = 0; k < live.sets[i].objects.size(); ++k) {
            const TrackedObject3d &a = live.sets[i].objects[k], &b = first.sets[i].objects[k];
            // Compared with == and no tolerance on purpose: the same frames in the same sets must
            // give identical floating-point results.
            EXPECT_TRUE(a.id == b.id && a.x == b.x && a.y == b.y && a.z == b.z)
                << "set " << i << ", object " << k;
        }
    }
    // The replays are compared with each other over their full length, which also covers the
    // possible extra set that the live run cannot vouch for.
    ASSERT_EQ(second.sets.size(), first.sets.size());
    for (std::size_t i = 0; i < first.sets.size(); ++i) {
        ASSERT_EQ(second.sets[i].time, first.sets[i].time);
        ASSERT_EQ(second.sets[i].objects.size(), first.sets[i].objects.size());
        for (std::size_t k = 0; k < first.sets[i].objects.size(); ++k) {
            const TrackedObject3d &a = first.sets[i].objects[k], &b = second.sets[i].objects[k];
            EXPECT_TRUE(a.id == b.id && a.x == b.x && a.y == b.y && a.z == b.z) << "set " << i;
        }
    }
}

TEST_F(RecordingEndToEnd, MotionJpegReplayStaysWithinTheLiveErrorsAgainstTheTruth) {
    const fs::path rec = folder / "recording";
    Sets live, replayed, again;
    ASSERT_NO_FATAL_FAILURE(recordCalibratedRig(rec, tarsel::RecordingCodec::MotionJpeg, live));
    ASSERT_NO_FATAL_FAILURE(replay(rec, replayed));
    ASSERT_NO_FATAL_FAILURE(replay(rec, again));
    const ErrorSpread a = errorsOf(live), b = errorsOf(replayed);
    std::printf(
        "ball error / distance: live median %.5f p95 %.5f max %.5f; Motion-JPEG replay median %.5f "
        "p95 %.5f max %.5f\n",
        a.median, a.p95, a.max, b.median, b.p95, b.max);
    ASSERT_GT(a.median, 0.0) << "nothing located live";
    // Lossy frames move the positions a little, not the accuracy.
    EXPECT_LE(b.median, a.median * 1.25 + 1e-4);
    // A live p95 of 0.008 allows 0.008 * 1.25 + 0.0001 = 0.0101 in the replay. The small constant
    // keeps the bound from becoming unreasonably tight when the live error is close to zero.
    EXPECT_LE(b.p95, a.p95 * 1.25 + 1e-4);
    ASSERT_EQ(again.sets.size(), replayed.sets.size());
    for (std::size_t i = 0; i < replayed.sets.size(); ++i)
        for (std::size_t k = 0; k < replayed.sets[i].objects.size() && k < again.sets[i].objects.size(); ++k)
            EXPECT_EQ(
                std::memcmp(&replayed.sets[i].objects[k], &again.sets[i].objects[k], sizeof(TrackedObject3d)),
                0)
                << "set " << i;
}

TEST_F(RecordingEndToEnd, PacedReplayKeepsTheRecordedPaceAndStopsMidway) {
    // A rig without calibration is enough: the sets, not the positions, are what is paced.
    ComPtr<IGraphBuilder> live = newGraph();
    buildSimulatedRig(live.get(), scene->cameraCount(), &CLSID_Hueward);
    const fs::path grf = folder / "rig.grf";
    ASSERT_EQ(media::saveGraphFile(live.get(), com::utf8ToUtf16(grf.string()).c_str()), S_OK);
    const fs::path rec = folder / "recording";
    {
        recording::Recorder recorder;
        recording::RecordOptions options;
        options.graphFile = grf.string();
        options.codec = tarsel::RecordingCodec::MotionJpeg;
        std::string error;
        ASSERT_EQ(recorder.attach(live.get(), rec.string(), options, &error), S_OK) << error;
        // Shortens the recording run only. The recorded times stay in scene time, and the paced
        // replay further down gets no fast clock.
        ASSERT_EQ(useFastClock(live.get(), 4.0), S_OK);
        ComPtr<IMediaControl> control;
        ASSERT_EQ(live.as(control), S_OK);
        Sets sets;
        auto callback = collect(trackerOf(live.get()), sets);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        {
            std::unique_lock lock(sets.lock);
            // 60 sets at 30 per second are about 2 s of recorded time. The last check of the test
            // relies on this number: a replay with fewer than 60 sets cannot have reached the end.
            sets.changed.wait_for(lock, std::chrono::seconds(30), [&] { return sets.sets.size() >= 60; });
        }
        control->Stop();
        trackerOf(live.get())->RemoveCallback(callback.get());
        ASSERT_TRUE(recorder.finish(&error)) << error;
    }
    ComPtr<IGraphBuilder> graph = newGraph();
    std::string error;
    // The true asks for the recorded pace, which the elapsed time below is measured against.
    ASSERT_EQ(recording::openRecordingGraph(graph.get(), rec.string(), {true}, &error), S_OK) << error;
    Sets sets;
    ComPtr<ITrinocleFilter> filter = trackerOf(graph.get());
    auto callback = collect(filter, sets);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.as(control), S_OK);
    // Taken before Run(), so start-up time is included. That can only lengthen elapsed, which is
    // harmless because only a lower bound is checked.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    {
        std::unique_lock lock(sets.lock);
        sets.changed.wait_for(lock, std::chrono::seconds(30), [&] { return sets.sets.size() >= 10; });
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    control->Stop();  // returns although the sources wait for their turn or their time
    filter->RemoveCallback(callback.get());
    std::lock_guard guard(sets.lock);
    ASSERT_GE(sets.sets.size(), 10u);
    // Ten sets at 30 per second of recorded time take about 0.3 s; unpaced they take milliseconds.
    const double recorded = double(sets.sets[9].time - sets.sets[0].time) / 1e7;
    // Ten sets span nine intervals, so at 30 per second recorded is 0.3 s and elapsed must be at
    // least 0.27 s. The tenth leaves room for jitter in when the first set arrives.
    EXPECT_GE(elapsed, recorded * 0.9) << "the replay ran ahead of the recorded pace";
    EXPECT_LT(sets.sets.size(), 60u) << "the stop did not end the replay midway";
}

// The recorder program cut off: killed, or writing past a file size limit (as a full disk fails it).
class RecorderCutOff : public RecordingEndToEnd {
  protected:
    // Cameras straight to null renderers, saved.
    fs::path saveCameraGraph() {
        // Gives each simulated camera its own null renderer and no tracker, so the recorder
        // program has only frames to store. Returns the path of the saved graph.
        ComPtr<IGraphBuilder> graph = newGraph();
        const auto devices = media::listVideoInputDevices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // Other capture devices of the machine may be in the list. The index i counts those as
            // well, and createVideoInputDevice() expects this position in the full list.
            if (devices[i].clsid != CLSID_SimCameraSource) continue;
            ComPtr<IBaseFilter> source, renderer;
            EXPECT_EQ(media::createVideoInputDevice(static_cast<int>(i), source.put()), S_OK);
            EXPECT_EQ(graph->AddFilter(source.get(), devices[i].friendlyName.c_str()), S_OK);
            EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       renderer.putVoid()),
                      S_OK);
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(renderer.get(), nullptr)));
            EXPECT_EQ(graph->ConnectDirect(findPin(source.get(), u"Capture"), findPin(renderer.get(), u"In"),
                                           nullptr),
                      S_OK);
        }
        const fs::path grf = folder / "cameras.grf";
        EXPECT_EQ(media::saveGraphFile(graph.get(), com::utf8ToUtf16(grf.string()).c_str()), S_OK);
        graphs.clear();
        return grf;
    }

    // Starts the recorder; fileSizeLimit > 0 sets RLIMIT_FSIZE in the child.
    pid_t startRecorder(const fs::path& grf, const fs::path& out, rlim_t fileSizeLimit, const char* seconds) {
        // Built before fork(), so the child only has to use the finished string.
        const std::string registry = (folder / "registry").string();
        // Returns the child's id, or -1 if fork() failed. Callers must check for a positive value
        // before using it: kill(-1, SIGKILL) would signal every process the user may signal.
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QUENSA_REGISTRY", registry.c_str(), 1);
            if (fileSizeLimit > 0) {
                // Sets the soft and the hard limit alike, so the program cannot raise it again.
                // The limit survives execl() and applies to each file by itself, not to their sum.
                rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execl(QUENSA_RECORD_PATH, QUENSA_RECORD_PATH, "--seconds", seconds, grf.c_str(), out.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl() fails. _exit() leaves without running the test program's
            // exit handlers in the child, and 127 differs from the status 1 and from the death by
            // signal that the tests expect.
            _exit(127);
        }
        return pid;
    }

    // Every frame the manifest lists reads back from its camera's file.
    void expectEveryListedFrameReads(const fs::path& out, bool complete) {
        recording::Manifest m;
        std::string error;
        ASSERT_TRUE(recording::readManifest(out.string(), m, &error)) << error;
        // The flag tells a recording that was finished from one that broke off: false after
        // SIGKILL, true when the recorder itself closed the files after a failed write.
        EXPECT_EQ(m.complete, complete);
        for (const auto& camera : m.cameras) {
            tarsel::FileReader reader;
            ASSERT_TRUE(reader.open((out / camera.file).string(), &error)) << error;
            const auto listed = std::int64_t(camera.frameTimes100ns.size());
            // At least, not exactly: a cut can leave a frame in the video file whose line never
            // reached the manifest. The opposite, a listed frame that is missing from the file, is
            // the failure looked for here.
            EXPECT_GE(reader.frameCount(), listed) << camera.file;
            // One buffer for all frames of a camera, three bytes per pixel in rows of width * 3.
            // The cast comes first so that the product is computed in size_t and not in int.
            std::vector<std::uint8_t> bgr(std::size_t(camera.width) * camera.height * 3);
            for (std::int64_t n = 0; n < listed; ++n)
                ASSERT_TRUE(reader.readFrame(bgr.data(), camera.width * 3)) << camera.file << " frame " << n;
        }
    }

    // Counts the lines that begin with "frame ", reading the text directly so that it can poll
    // while the recorder is still writing. A manifest that does not exist yet gives 0, as the
    // stream fails to open.
    static std::size_t frameLines(const fs::path& manifest) {
        std::ifstream in(manifest);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind("frame ", 0) == 0;
        return n;
    }
};

TEST_F(RecorderCutOff, KilledRecordingReadsUpToItsLastListedFrame) {
    const fs::path grf = saveCameraGraph();
    const fs::path out = folder / "killed";
    const pid_t pid = startRecorder(grf, out, 0, "60");
    ASSERT_GT(pid, 0);
    // Killed once a few dozen frames are on disk (a waited-for state with a deadline).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // If the deadline passes first, the loop still ends and the child is killed all the same; the
    // count checked after waitpid() then fails the test.
    while (frameLines(out / recording::kManifestName) < 40 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child before the files are read, so nothing can still be writing to them.
    waitpid(pid, &status, 0);
    // Shows that the recorder was still at work when the signal came. Had it ended earlier by
    // itself, the status would report an exit instead.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(frameLines(out / recording::kManifestName), 40u);
    expectEveryListedFrameReads(out, false);
}

TEST_F(RecorderCutOff, RecordingPastAFileSizeLimitEndsCleanlyAtItsLastWholeFrame) {
    const fs::path grf = saveCameraGraph();
    const fs::path out = folder / "full";
    // 4 << 20 is 4,194,304 bytes for each file. The limit is meant to end the run long before the
    // 60 seconds do.
    const pid_t pid = startRecorder(grf, out, 4 << 20, "60");  // about ten frames a camera
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which kills a process by default. A normal exit
    // therefore shows that the recorder met the limit as a failed write and could still close its
    // files.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "a recording cut short is not a success";
    EXPECT_GE(frameLines(out / recording::kManifestName), 3u);
    // Complete is expected although the run was cut short, because the recorder got to finish the
    // manifest itself.
    expectEveryListedFrameReads(out, true);
}

}  // namespace
}  // namespace trinocle::test
