// Rendering a 640x480 frame of the sample scene (board, ball, floor, backdrop, noise).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sim/scene.h"

namespace {

std::unique_ptr<sim::Simulator> sample() {
    std::string error;
    auto s = sim::Simulator::load(QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", &error);
    if (!s) std::abort();
    return s;
}

// state.range(0): camera; frames advance at the camera's rate so the ball moves.
void BM_RenderFrame(benchmark::State& state) {
    auto s = sample();
    const int cam = static_cast<int>(state.range(0));
    const sim::CameraDesc& c = s->camera(cam);
    std::vector<std::uint8_t> buf(static_cast<size_t>(c.width) * c.height * 3);
    s->render(cam, 0, buf.data(), c.width * 3, false);  // builds the camera's background once
    std::int64_t frame = 0;
    for (auto _ : state) {
        s->render(cam, s->frameTime(cam, 60 + frame++ % 240), buf.data(), c.width * 3, true);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same with a 1.5-pixel blur (optional per camera, not in the sample scene).
void BM_RenderFrameBlurred(benchmark::State& state) {
    sim::SceneDesc scene = sample()->scene();
    scene.cameras[0].blur = 1.5;
    sim::Simulator s(scene);
    std::vector<std::uint8_t> buf(640 * 480 * 3);
    s.render(0, 0, buf.data(), 640 * 3, false);
    for (auto _ : state) {
        s.render(0, 3.0, buf.data(), 640 * 3, false);
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_RenderFrameBlurred)->Unit(benchmark::kMillisecond);

// First frame of a camera: ray table and background.
void BM_BuildCamera(benchmark::State& state) {
    sim::SceneDesc scene = sample()->scene();
    std::vector<std::uint8_t> buf(640 * 480 * 3);
    for (auto _ : state) {
        sim::Simulator s(scene);
        s.render(0, 0, buf.data(), 640 * 3, false);
    }
}
BENCHMARK(BM_BuildCamera)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
