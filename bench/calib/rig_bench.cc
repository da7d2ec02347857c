// Rig calibration of a ring of 8 cameras from 2,000 wand samples (noise σ = 0.2 px, barrel distortion on
// every second camera): the whole calibration on one core (first poses, the bundle adjustment, the
// figures), and the same for a chain of board views between neighbours.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tarsel/rig_calibration.h"
#include "tarsel/testing/rig_fixture.h"

namespace {

void run(benchmark::State& state, const rigtest::RigLayout& layout) {
    const rigtest::Rig rig = rigtest::makeRig(layout);
    tarsel::RigCalibrationOptions o;
    o.wandLength = layout.wandLength;
    o.boardInnerCorners = rig.boardInnerCorners;
    o.squareSize = rig.squareSize;
    int iterations = 0;
    for (auto _ : state) {
        tarsel::RigCalibrationResult r = tarsel::calibrateRig(rig.cameras, rig.observations, o);
        if (r.status != tarsel::RigStatus::Ok) std::abort();
        iterations = r.iterations;
        benchmark::DoNotOptimize(r);
    }
    state.counters["adjustment_iterations"] = iterations;
}

void BM_RigFromWand_8Cameras2000Samples(benchmark::State& state) {
    rigtest::RigLayout layout;
    layout.cameras = 8;
    layout.noisePx = 0.2;
    layout.k1 = -0.12;
    layout.wandSamples = 2000;
    run(state, layout);
}
BENCHMARK(BM_RigFromWand_8Cameras2000Samples)->Unit(benchmark::kMillisecond);

void BM_RigFromBoardChain_8Cameras(benchmark::State& state) {
    rigtest::RigLayout layout;
    layout.cameras = 8;
    layout.noisePx = 0.2;
    layout.k1 = -0.12;
    layout.boardsPerPair = 16;
    run(state, layout);
}
BENCHMARK(BM_RigFromBoardChain_8Cameras)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
