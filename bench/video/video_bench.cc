// Decoding a 640 x 480 Motion-JPEG AVI, and Glimmet's frame step with and without detection. Decoding
// and detection run on worker threads, so the CPU column (the calling thread only) undercounts: the
// counter "cpu_ms_per_frame" is the process's CPU time per frame, every thread counted. Nothing here
// is paced: Time is the work.
// The clip is synthetic (smooth shapes under strong pixel noise, harder to decode than photographs);
// VIDEO_BENCH_CLIP=file.avi runs the same benchmarks on another clip (e.g. the demo's).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/scratch.h"
#include "glimmet.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"

namespace fs = std::filesystem;

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Sets cpu_ms_per_frame from the process CPU time since cpu0, over the iterations (one frame each).
void reportProcessCpu(benchmark::State& state, double cpu0) {
    const double cpu = processCpuSeconds() - cpu0;
    state.counters["cpu_ms_per_frame"] =
        state.iterations() > 0 ? 1000 * cpu / static_cast<double>(state.iterations()) : 0;
}

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 100;

// A clip with photograph-like detail (smooth shapes, fine noise) so the coded size is realistic.
class Clip {
  public:
    Clip() {
        m_path = (bench::scratchFolder() / "clip.avi").string();
        TsVideoWriter* writer =
            tsCreateAVIWriter(m_path.c_str(), TS_FOURCC_DEFAULT, 25, tsSize(kWidth, kHeight));
        PxlImage* image = tsCreateImage(tsSize(kWidth, kHeight), TS_DEPTH_8U, 3);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int f = 0; f < kFrames; ++f) {
            for (int y = 0; y < kHeight; ++y) {
                std::uint8_t* p = image->imageData + y * image->widthStep;
                for (int x = 0; x < kWidth; ++x) {
                    const double a = std::sin((x + 3 * f) * 0.031) * std::cos(y * 0.047);
                    for (int c = 0; c < 3; ++c) {
                        const int v = 128 + static_cast<int>(90 * a * (c + 1) / 3) + noise(random);
                        p[3 * x + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                    }
                }
            }
            tsWriteToAVI(writer, image);
        }
        tsReleaseImage(&image);
        tsReleaseAVIWriter(&writer);
    }
    ~Clip() {
        std::error_code ec;
        fs::remove(m_path, ec);
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

struct ClipPath {
    std::string path;
    int frames = kFrames;
};

const ClipPath& clip() {
    static const ClipPath chosen = [] {
        ClipPath c;
        if (const char* given = std::getenv("VIDEO_BENCH_CLIP")) {
            c.path = given;
            TsCapture* capture = tsCaptureFromAVI(given);
            c.frames = static_cast<int>(tsGetCaptureProperty(capture, TS_CAP_PROP_FRAME_COUNT));
            tsReleaseCapture(&capture);
        } else {
            static Clip synthetic;
            c.path = synthetic.path();
        }
        return c;
    }();
    return chosen;
}

void BM_DecodeMotionJpeg640x480(benchmark::State& state) {
    TsCapture* capture = tsCaptureFromAVI(clip().path.c_str());
    if (!capture) {
        state.SkipWithError("clip does not open");
        return;
    }
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        PxlImage* frame = tsQueryFrame(capture);
        if (!frame) {
            tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, 0);
            frame = tsQueryFrame(capture);
        }
        benchmark::DoNotOptimize(frame->imageData[0]);
    }
    reportProcessCpu(state, cpu0);
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    tsReleaseCapture(&capture);
}
BENCHMARK(BM_DecodeMotionJpeg640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeekToFrameMotionJpeg(benchmark::State& state) {
    TsCapture* capture = tsCaptureFromAVI(clip().path.c_str());
    int target = 0;
    for (auto _ : state) {
        target = (target + 37) % clip().frames;
        tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, target);
        benchmark::DoNotOptimize(tsQueryFrame(capture));
    }
    tsReleaseCapture(&capture);
}
BENCHMARK(BM_SeekToFrameMotionJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// A window that does nothing: the frame step's own cost, without painting.
class NullView final : public glimmet::GlimmetView {
  public:
    void setActive(glimmet::Control, bool) override {}
    void setPlayLabel(const char*) override {}
    void setRecordPressed(bool) override {}
    void redraw(glimmet::Control) override {}
    double sliderValue() override { return m_slider; }
    void setSliderValue(double v) override { m_slider = v; }
    void setFrameRateLabel(const char*) override {}
    void showMessage(const char*) override {}
    void displaySize(int* w, int* h) override {
        *w = kWidth;
        *h = kHeight;
    }
    void resizeWindow(int, int) override {}
    void showFrame(const std::uint8_t* rgb, int, int, int) override { benchmark::DoNotOptimize(rgb[0]); }
    void scheduleTick(double) override {}
    const char* chooseFile() override { return nullptr; }
    void sleepMs(int) override {}
    void exitProgram(int) override {}

  private:
    double m_slider = 0;
};

// Runs the calling thread (and the threads it starts) on the first `count` processors it may use, as a
// machine of that many cores would; restores the old set when it goes.
class ProcessorLimit {
  public:
    explicit ProcessorLimit(int count) {
        if (count <= 0 || sched_getaffinity(0, sizeof m_old, &m_old) != 0) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &m_old)) CPU_SET(cpu, &set), ++taken;
        m_active = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~ProcessorLimit() {
        if (m_active) sched_setaffinity(0, sizeof m_old, &m_old);
    }
    ProcessorLimit(const ProcessorLimit&) = delete;
    ProcessorLimit& operator=(const ProcessorLimit&) = delete;

  private:
    cpu_set_t m_old;
    bool m_active = false;
};

// processors 0 = all the process may use.
void frameStep(benchmark::State& state, bool detect, int processors = 0) {
    ProcessorLimit limit(processors);
    NullView view;
    glimmet::Glimmet app(view);
    if (detect && !app.loadCascade(nullptr)) {
        state.SkipWithError("no built-in face cascade");
        return;
    }
    // Loops over the whole clip, as clip.avi:0:100: does.
    std::string name = clip().path + ":0:" + std::to_string(clip().frames) + ":";
    app.openFromCommandLine(name.data());
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) app.frameTick();
    reportProcessCpu(state, cpu0);
    state.SetItemsProcessed(state.iterations());
}

void BM_GlimmetFrameStepNoDetection640x480(benchmark::State& state) { frameStep(state, false); }
BENCHMARK(BM_GlimmetFrameStepNoDetection640x480)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_GlimmetFrameStepWithFaceDetection640x480(benchmark::State& state) { frameStep(state, true); }
BENCHMARK(BM_GlimmetFrameStepWithFaceDetection640x480)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// As on a 2-core machine: decoding and detection share two processors (budget 33 ms for 30 frames/s).
void BM_GlimmetFrameStepWithFaceDetection640x480TwoCores(benchmark::State& state) {
    frameStep(state, true, 2);
}
BENCHMARK(BM_GlimmetFrameStepWithFaceDetection640x480TwoCores)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
