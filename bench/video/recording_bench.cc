// Recording one camera: a 640 x 480 frame of the sample scene's simulated camera (noise and all, as a
// recording sees it) encoded, muxed as its own Matroska cluster and handed to the system, per codec.
// The counter "cores_at_30fps" is the process CPU per frame times 30: the share of a core one camera
// at 30 fps costs. The frames are rendered before timing; the file goes to $TMPDIR.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "sim/scene.h"
#include "tarsel/video_reader.h"

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr int kWidth = 640, kHeight = 480, kFrames = 30;

const std::vector<std::vector<std::uint8_t>>& sceneFrames() {
    static const auto frames = [] {
        std::vector<std::vector<std::uint8_t>> out;
        std::string error;
        auto scene =
            sim::Simulator::load(std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene", &error);
        if (!scene) return out;
        for (int f = 0; f < kFrames; ++f) {
            out.emplace_back(std::size_t(kWidth) * kHeight * 3);
            scene->render(0, 2.0 + f / 30.0, out.back().data(), kWidth * 3, false);
        }
        return out;
    }();
    return frames;
}

void BM_RecordCameraFrame(benchmark::State& state) {
    const auto codec =
        state.range(0) == 0 ? tarsel::RecordingCodec::Ffv1 : tarsel::RecordingCodec::MotionJpeg;
    const auto& frames = sceneFrames();
    if (frames.empty()) {
        state.SkipWithError("the sample scene does not load");
        return;
    }
    const std::filesystem::path path = bench::scratchFolder() / "recording.mkv";
    tarsel::VideoWriter writer;
    std::string error;
    if (!writer.openRecording(path.string(), codec, kWidth, kHeight, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::int64_t n = 0;
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        const auto& f = frames[std::size_t(n % kFrames)];
        if (!writer.writeAt(n * 333333, f.data(), kWidth * 3, kWidth, kHeight))
            state.SkipWithError("write failed");
        ++n;
    }
    const double cpu = processCpuSeconds() - cpu0;
    writer.close();
    const auto bytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    state.counters["cores_at_30fps"] = n > 0 ? 30 * cpu / double(n) : 0;
    state.counters["MB_per_s_at_30fps"] = n > 0 ? 30.0 * double(bytes) / double(n) / 1e6 : 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordCameraFrame)
    ->ArgName("mjpeg")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
