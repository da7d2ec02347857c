// quensa-record: records every camera of a saved graph, and exports a recording's 3D results.
//   quensa-record [--seconds N] [--codec ffv1|mjpeg] GRAPH.grf FOLDER
//   quensa-record --export [--csv F] [--trc F] [--c3d F] [--units U] RECORDING
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "com/runtime.h"
#include "com/utf.h"
#include "intrinsics/filenames.h"
#include "media/errortext.h"
#include "media/media.h"
#include "quensa/cli.h"
#include "quensa/trinocle.h"
#include "quensa/trinoclequality.h"
#include "recording/export.h"
#include "recording/recorder.h"
#include "recording/replay.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "quensa-record";
// Set by the signal handler and polled by the loop in record(), so that Ctrl-C ends a recording
// through the same stop and finish steps as a time limit does.
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: quensa-record [--seconds N] [--codec ffv1|mjpeg] GRAPH.grf FOLDER\n"
        "       quensa-record --export [--csv FILE] [--trc FILE] [--c3d FILE] [--units U] RECORDING\n"
        "       quensa-record --export [--trc FILE] [--c3d FILE] [--units U] RESULTS.csv\n"
        "Records every camera of the saved graph into FOLDER (video files and a manifest) while\n"
        "the graph runs, until N seconds have passed, Ctrl-C, or the disk is full. --export replays\n"
        "the recording through its graph's 3D tracker as fast as it goes and writes the results;\n"
        "given a results CSV (Trinoview's --csv), it converts it to TRC or C3D.\n");
}

// Collects every frame set's results, with the reference frame's time.
class Collector final : public ITrinocleCallback {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITrinocleCallback) {
            *ppv = static_cast<ITrinocleCallback*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The collector lives on the stack of exportResults(), so the counts are fixed and Release()
    // never deletes it. Whoever holds the pointer must therefore let go of it before that function
    // returns, which RemoveCallback() sees to.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Callback(const std::vector<TrackedObject3d>* objects, BYTE*, IMediaSample* sample) override {
        REFERENCE_TIME start = 0, stop = 0;
        if (sample) sample->GetTime(&start, &stop);
        recording::ResultFrame frame;
        // Reference times count units of 100 ns, so 25,000,000 becomes 2.5 s. Without a sample,
        // start keeps its initial 0.
        frame.time = double(start) / 1e7;
        TrinocleSetQuality set;
        // Quality is optional: when the tracker has no such interface, or the call fails, the rows
        // are built with a null pointer rather than from a set that was never filled in.
        const bool known = quality && SUCCEEDED(quality->GetSetQuality(&set));
        frame.objects = recording::resultRows(frame.time, *objects, known ? &set : nullptr);
        frames.push_back(std::move(frame));  // callbacks of one filter come one at a time
        return S_OK;
    }
    // Grows by one entry per callback while the graph runs; exportResults() reads it only after
    // the graph is stopped and the callback removed.
    std::vector<recording::ResultFrame> frames;
    ComPtr<ITrinocleQuality> quality;  // the tracker's, when it offers one
};

// Loads the graph, attaches the recorder, runs until a stop condition holds, then stops and
// finishes. Returns 0 only if the recorder finishes without an error, so a recording cut short by
// a failure can still leave a folder behind and yet return 1.
int record(const std::string& graphFile, const std::string& folder, double seconds,
           tarsel::RecordingCodec codec) {
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid());
    std::string error;
    HRESULT hr = media::loadGraphFile(graph.get(), com::utf8ToUtf16(graphFile).c_str(), &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    recording::RecordOptions options;
    options.codec = codec;
    options.graphFile = graphFile;
    LoadIntrinsicsFilenames(options.intrinsicsFiles);
    recording::Recorder recorder;
    // Attaching comes before Run(), so the recorder is in place when the cameras begin to deliver.
    hr = recorder.attach(graph.get(), folder, options, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.putVoid());
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // The default action of this signal ends the process, which would skip the finish() call
    // below.
    signal(SIGXFSZ, SIG_IGN);  // a file size limit shows as a failed write, handled like a full disk
    hr = control->Run();
    if (FAILED(hr)) {
        // A failed Run() may leave some filters already started, so the graph is stopped before
        // the recorder is finished. The message printed is that of Run(), which is why finish()
        // gets no error string.
        control->Stop();
        std::fprintf(stderr, "%s: the graph does not run (%s)\n", kProgram, media::errorText(hr).c_str());
        recorder.finish(nullptr);
        return 1;
    }
    // The calibration the 3D tracker uses now goes with the recording.
    for (const auto& f : media::filtersOf(graph.get())) {
        ComPtr<ITrinocleFilter> tracker;
        if (FAILED(f->QueryInterface(IID_ITrinocleFilter, tracker.putVoid()))) continue;
        std::vector<CameraInfo> infos;
        ComPtr<ITrinocleCameraInfo> info;
        bool calibrated = SUCCEEDED(f->QueryInterface(IID_ITrinocleCameraInfo, info.putVoid())) &&
                          SUCCEEDED(info->GetCameraInfo(&infos)) && !infos.empty();
        // One invalid camera is enough to rule the calibration out: with valid flags true, false,
        // true the result is false and no file is saved. An empty list was already ruled out
        // above.
        for (const auto& c : infos) calibrated = calibrated && c.valid;
        const std::string file = (fs::path(folder) / "calibration.txt").string();
        if (calibrated && SUCCEEDED(tracker->SaveCalibration(file.c_str())))
            recorder.noteCalibration("calibration.txt");
        // Only the first filter that offers ITrinocleFilter is considered, whether or not its
        // calibration was saved, so a second tracker cannot overwrite calibration.txt.
        break;
    }
    std::fprintf(stderr, "%s: recording %d cameras into %s; Ctrl-C stops\n", kProgram, recorder.cameraCount(),
                 folder.c_str());
    const auto started = std::chrono::steady_clock::now();
    // The steady clock keeps the time limit and the reports right when the system time is changed
    // during a recording.
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    double lastReport = 0;
    // A limit of 0, the default from main(), means no limit. The conditions are looked at about
    // every 50 ms, so a recording can run slightly longer than N seconds.
    while (!g_stop && !recorder.failed() && (seconds <= 0 || elapsed() < seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (elapsed() - lastReport >= 1.0) {
            lastReport = elapsed();
            // The progress line shows the count of the camera that is furthest behind, but the
            // gaps of all cameras together: 120, 118 and 120 frames written print as 118.
            std::int64_t least = INT64_MAX, gaps = 0;
            for (int c = 0; c < recorder.cameraCount(); ++c) {
                least = std::min(least, recorder.progress(c).written);
                gaps += recorder.progress(c).gaps;
            }
            // The carriage return makes each report overwrite the last one on the same terminal
            // line; the closing message starts with a newline to leave that line standing.
            std::fprintf(stderr, "\r%s: %.0f s, %lld frames per camera, %lld skipped by the cameras",
                         kProgram, lastReport, static_cast<long long>(least), static_cast<long long>(gaps));
        }
    }
    // The graph stops first, so that it is no longer streaming while the recording is completed.
    control->Stop();
    const bool ok = recorder.finish(&error);
    // Unlike the progress line, this is the sum over the cameras: three cameras with 100 frames
    // each are reported as 300.
    std::int64_t total = 0, gaps = 0;
    for (int c = 0; c < recorder.cameraCount(); ++c) {
        total += recorder.progress(c).written;
        gaps += recorder.progress(c).gaps;
    }
    std::fprintf(stderr,
                 "\n%s: %s after %.1f s: %lld frames of %d cameras in %s (%lld skipped by the cameras)\n",
                 kProgram, ok ? "done" : "ended early", elapsed(), static_cast<long long>(total),
                 recorder.cameraCount(), folder.c_str(), static_cast<long long>(gaps));
    if (!ok) std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return ok ? 0 : 1;
}

// A results CSV (Trinoview's --csv, or an earlier export) to TRC and C3D.
int convertCsv(const std::string& path, const std::string& trc, const std::string& c3d,
               const std::string& units) {
    std::vector<recording::ResultFrame> frames;
    std::string error;
    if (!recording::readCsv(path, frames, nullptr, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    double rate = 30;
    // N sets have N - 1 intervals between them: 301 sets from 0 s to 10 s give 300 / 10 = 30
    // sets/s. A single set or none has no interval, and the default of 30 stands.
    if (frames.size() > 1) rate = double(frames.size() - 1) / (frames.back().time - frames.front().time);
    bool ok = true;
    // The write stands to the left of && so that it is carried out even when ok is already false;
    // one format failing does not keep the other from being written.
    if (!trc.empty()) ok = recording::writeTrc(trc, frames, rate, units, &error) && ok;
    if (!c3d.empty()) ok = recording::writeC3d(c3d, frames, rate, units, &error) && ok;
    if (!ok) std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    std::fprintf(stderr, "%s: %zu frame sets at %.3f sets/s\n", kProgram, frames.size(), rate);
    return ok ? 0 : 1;
}

int exportResults(const std::string& path, const std::string& csv, const std::string& trc,
                  const std::string& c3d, const std::string& units) {
    std::error_code ec;
    // A directory is replayed as a recording even if its name ends in .csv. The error_code
    // overload reports a missing path as not a directory instead of throwing, which leaves the
    // message to readCsv().
    if (fs::path(path).extension() == ".csv" && !fs::is_directory(path, ec)) {
        if (!csv.empty()) {
            std::fprintf(stderr, "%s: a results CSV converts to --trc or --c3d only\n", kProgram);
            return 1;
        }
        return convertCsv(path, trc, c3d, units);
    }
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid());
    std::string error;
    recording::Manifest manifest;
    HRESULT hr =
        recording::openRecordingGraph(graph.get(), path, recording::ReplayOptions{false}, &error, &manifest);
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s: %s (%s)\n", kProgram, error.c_str(), media::errorText(hr).c_str());
        return 1;
    }
    ComPtr<ITrinocleFilter> tracker;
    // The first tracker found supplies all results; the loop ends there.
    for (const auto& f : media::filtersOf(graph.get()))
        if (SUCCEEDED(f->QueryInterface(IID_ITrinocleFilter, tracker.putVoid()))) break;
    if (!tracker) {
        std::fprintf(stderr, "%s: the recording's graph has no 3D tracker\n", kProgram);
        return 1;
    }
    // Times from the recording's start: stream time 0, at the manifest's wall time.
    Collector collector;
    // The quality interface is fetched before the callback is added, because Callback() reads it
    // on every set.
    tracker->QueryInterface(IID_ITrinocleQuality, collector.quality.putVoid());
    tracker->AddCallback(&collector);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.putVoid());
    graph->QueryInterface(IID_IMediaEvent, events.putVoid());
    const auto started = std::chrono::steady_clock::now();
    hr = control->Run();
    LONG code = 0;
    // Waits without a time limit until the graph reports that it is done, which is what lets the
    // replay run as fast as the filters can go.
    if (SUCCEEDED(hr)) hr = events->WaitForCompletion(INFINITE, &code);
    // Stopping and then removing the callback both come before collector.frames is read, so
    // nothing appends to it from then on. It also ends the tracker's use of an object on this
    // stack.
    control->Stop();
    tracker->RemoveCallback(&collector);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::size_t frames = 0;
    // These are the frames the manifest lists for all cameras, while the sets printed beside them
    // are counted from the callbacks.
    for (const auto& c : manifest.cameras) frames += c.frameTimes100ns.size();
    std::fprintf(stderr, "%s: replayed %zu frames in %.2f s (%.0f frames/s), %zu frame sets\n", kProgram,
                 frames, seconds, frames / std::max(seconds, 1e-9), collector.frames.size());
    double rate = 30;
    if (!manifest.cameras.empty() && manifest.cameras[0].frameTimes100ns.size() > 1) {
        const auto& t = manifest.cameras[0].frameTimes100ns;
        // The rate comes from the recorded times of the first camera, not from the speed of the
        // replay: 101 frames whose first and last times lie 100,000,000 units apart give 1e7 * 100
        // / 1e8 = 10 per second.
        rate = 1e7 * double(t.size() - 1) / double(t.back() - t.front());
    }
    const double wallStart = manifest.startedUnixSeconds;
    bool ok = true;
    // Only the CSV gets the wall time of the start; the other two formats get the rate and the
    // units instead. As in convertCsv(), each requested file is attempted even after an earlier
    // one failed.
    if (!csv.empty()) ok = recording::writeCsv(csv, collector.frames, wallStart, &error) && ok;
    if (!trc.empty()) ok = recording::writeTrc(trc, collector.frames, rate, units, &error) && ok;
    if (!c3d.empty()) ok = recording::writeC3d(c3d, collector.frames, rate, units, &error) && ok;
    if (!ok) std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A status of 0 or more means the arguments were fully dealt with; a negative one lets parsing
    // go on.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, kProgram, usage); status >= 0)
        return status;
    bool exportMode = false;
    double seconds = 0;
    std::string csv, trc, c3d, units = "m";
    tarsel::RecordingCodec codec = tarsel::RecordingCodec::Ffv1;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as the option's value and moves i past it, so that the loop
        // does not read it again as a name. It does so even if that argument starts with a dash,
        // and returns false only when nothing follows.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--export") {
            exportMode = true;
        } else if (a == "--seconds") {
            if (!value(v)) return quensa::cli::badUsage(kProgram, "--seconds needs a number");
            char* end = nullptr;
            seconds = std::strtod(v.c_str(), &end);
            // A leftover character rejects input such as "10s". The comparison is written negated
            // so that NaN, which compares false with everything, is refused along with zero and
            // negative numbers.
            if (*end || !(seconds > 0))
                return quensa::cli::badUsage(kProgram, "--seconds needs a positive number");
        } else if (a == "--codec") {
            if (!value(v) || (v != "ffv1" && v != "mjpeg"))
                return quensa::cli::badUsage(kProgram, "--codec takes ffv1 or mjpeg");
            codec = v == "ffv1" ? tarsel::RecordingCodec::Ffv1 : tarsel::RecordingCodec::MotionJpeg;
        } else if (a == "--csv" || a == "--trc" || a == "--c3d" || a == "--units") {
            // Picks the variable the value goes into; units can be the last case because the
            // condition above admits only these four options. Giving an option twice keeps the
            // later value.
            std::string& out = a == "--csv" ? csv : a == "--trc" ? trc : a == "--c3d" ? c3d : units;
            if (!value(out)) return quensa::cli::badUsage(kProgram, (a + " needs a value").c_str());
        } else if (a.size() > 1 && a[0] == '-') {
            return quensa::cli::unknownOption(kProgram, a.c_str());
        } else {
            // A lone "-" also ends up here, since the option test asks for more than one
            // character.
            names.push_back(a);
        }
    }
    if (exportMode ? names.size() != 1 : names.size() != 2)
        return quensa::cli::badUsage(
            kProgram, exportMode ? "--export needs one recording" : "needs GRAPH.grf and FOLDER");
    if (exportMode && csv.empty() && trc.empty() && c3d.empty())
        return quensa::cli::badUsage(kProgram, "--export needs --csv, --trc or --c3d");
    // Both modes create their graph through CoCreateInstance, so this comes first. Their interface
    // pointers are locals of the called function and are gone before CoUninitialize() runs.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    media::registerBuiltinClasses();
    const int status = exportMode ? exportResults(names[0], csv, trc, c3d, units)
                                  : record(names[0], names[1], seconds, codec);
    CoUninitialize();
    return status;
}
