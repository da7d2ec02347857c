// Devices and stock filters at work:
//  - three simulated 640x480 cameras at 30 frames/s into null renderers, paced by the graph clock, so
//    the Time column is the pacing (90 frames take 3 s whatever the cost): the counter "cores" is the
//    process's CPU time over the wall time and "cpu_ms_per_frame" the process's CPU time per rendered
//    frame (every thread counted); the CPU column counts only the benchmark's own, idle, thread;
//  - playback of a 640x480 Motion-JPEG AVI (the vision library's writer) through RenderFile into a
//    null renderer without a clock: the counter "fps" is decoded frames per second (Time is the work),
//    "cpu_ms_per_frame" the process's CPU time per frame, decoder threads included.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/scratch.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/stock.h"
#include "media/streams.h"
#include "sim/scene.h"
#include "tarsel/video_reader.h"

namespace {

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

const std::string kScene = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";

void BM_ThreeSimCamerasIntoNullRenderers(benchmark::State& state) {
    setenv("QUENSA_SIM_SCENE", kScene.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const LONG frames = LONG(state.range(0));
    double cpu = 0, wall = 0;
    LONG rendered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ComPtr<IGraphBuilder> graph;
        com::createInstance(CLSID_FilterGraph, graph);
        std::vector<ComPtr<IRenderedSamples>> renderers;
        for (int i = 0; i < 3; i++) {
            ComPtr<IBaseFilter> cam, null;
            if (FAILED(media::createVideoInputDevice(i, cam.put())) ||
                FAILED(com::createInstance(CLSID_NullRenderer, null))) {
                state.SkipWithError("no simulated cameras (data/scenes/three-cameras.scene)");
                return;
            }
            graph->AddFilter(cam.get(), nullptr);
            graph->AddFilter(null.get(), nullptr);
            graph->Connect(media::firstPin(cam.get(), PINDIR_OUTPUT).get(),
                           media::firstPin(null.get(), PINDIR_INPUT).get());
            renderers.push_back(query<IRenderedSamples>(null.get()));
        }
        state.ResumeTiming();
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        query<IMediaControl>(graph.get())->Run();
        for (auto& r : renderers) r->WaitForRendered(frames, 60000);
        query<IMediaControl>(graph.get())->Stop();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += processCpuSeconds() - cpu0;
        for (auto& r : renderers) {
            LONG n = 0;
            r->GetRenderedCount(&n);
            rendered += n;
        }
    }
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["frames/s"] = wall > 0 ? rendered / wall : 0;
    state.counters["cpu_ms_per_frame"] = rendered > 0 ? 1000 * cpu / rendered : 0;
    state.SetLabel("Time paced by the graph clock");
    CoUninitialize();
}
BENCHMARK(BM_ThreeSimCamerasIntoNullRenderers)
    ->Arg(90)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 640x480 Motion-JPEG clip of the simulated centre camera, written once.
std::string clip(int frames) {
    std::string path = (bench::scratchFolder() / ("mjpeg-" + std::to_string(frames) + ".avi")).string();
    if (std::filesystem::exists(path)) return path;
    auto sim = sim::Simulator::load(kScene, nullptr);
    if (!sim) return {};
    tarsel::VideoWriter writer;
    if (!writer.open(path + ".part", -1, 30, 640, 480)) return {};
    std::vector<std::uint8_t> bgr(640 * 480 * 3);
    for (int k = 0; k < frames; k++) {
        sim->render(1, sim->frameTime(1, k), bgr.data(), 640 * 3, false, 3);
        writer.write(bgr.data(), 640 * 3, 640, 480);
    }
    if (!writer.close()) return {};
    std::filesystem::rename(path + ".part", path);
    return path;
}

void BM_MjpegFilePlaybackUnpaced(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int frames = int(state.range(0));
    std::string path = clip(frames);
    if (path.empty()) {
        state.SkipWithError("cannot write the Motion-JPEG clip");
        return;
    }
    double wall = 0, cpu = 0;
    LONG rendered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ComPtr<IGraphBuilder> graph;
        com::createInstance(CLSID_FilterGraph, graph);
        ComPtr<IBaseFilter> null;
        com::createInstance(CLSID_NullRenderer, null);
        graph->AddFilter(null.get(), u"Null");
        if (FAILED(graph->RenderFile(com::utf8ToUtf16(path).c_str(), nullptr))) {
            state.SkipWithError("RenderFile failed");
            return;
        }
        query<IMediaFilter>(graph.get())->SetSyncSource(nullptr);
        state.ResumeTiming();
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        query<IMediaControl>(graph.get())->Run();
        LONG code = 0;
        query<IMediaEventEx>(graph.get())->WaitForCompletion(60000, &code);
        query<IMediaControl>(graph.get())->Stop();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += processCpuSeconds() - cpu0;
        LONG n = 0;
        query<IRenderedSamples>(null.get())->GetRenderedCount(&n);
        rendered += n;
    }
    state.counters["fps"] = wall > 0 ? rendered / wall : 0;
    state.counters["cpu_ms_per_frame"] = rendered > 0 ? 1000 * cpu / rendered : 0;
    CoUninitialize();
}
BENCHMARK(BM_MjpegFilePlaybackUnpaced)->Arg(300)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
