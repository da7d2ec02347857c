// One calibration attempt per frame set: the sample scene's three 640x480 cameras, frames rendered once
// (bottom-up RGB24, as the camera sources deliver them), pushed through the engine's receive path with
// the calibration in continuous mode, so every set is one full attempt of the library's calibration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/scratch.h"
#include "calibration.h"
#include "engine.h"
#include "sim/scene.h"
#include "trinocle/testing/doubles.h"

namespace {

using namespace trinocle;
using namespace trinocle::test;

// Counts the attempts and their successes around the library's calibration.
int g_attempts = 0;
int g_successes = 0;
bool countingCalibrate(int n, const CameraIntrinsics* intrinsics, TsSize corners, float squareSize,
                       PxlImage** images, CameraInfo* infos, TrinocleCameraFit* fits) {
    ++g_attempts;
    const bool ok = defaultCalibrateCameras()(n, intrinsics, corners, squareSize, images, infos, fits);
    g_successes += ok;
    return ok;
}

// boardShown false: the board is taken out of the scene, so every attempt searches and fails.
void runAttempts(benchmark::State& state, bool boardShown) {
    std::string error;
    sim::SceneDesc scene;
    if (!sim::loadScene(std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene", &scene,
                        &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const sim::BoardDesc board = scene.board;
    scene.hasBoard = boardShown;
    auto simulator = std::make_unique<sim::Simulator>(scene);
    const int cameras = simulator->cameraCount();
    const std::filesystem::path& folder = bench::scratchFolder();
    std::vector<std::string> files;
    std::vector<const char*> names;
    for (int c = 0; c < cameras; ++c) {
        files.push_back((folder / ("camera" + std::to_string(c) + ".txt")).string());
        if (!simulator->writeIntrinsics(c, files.back(), &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    for (const auto& f : files) names.push_back(f.c_str());

    const PxlImage format = rgbHeader(640, 480, TS_ORIGIN_BL);
    NullOutputs outputs;
    Engine engine(&outputs);
    Calibration calibration(engine, countingCalibrate);
    engine.setCameraCount(cameras, {});
    for (int c = 0; c < cameras; ++c) engine.setFormat(c, format);
    if (calibration.start(board.squaresX, board.squaresY, names.data(), static_cast<float>(board.squareSize),
                          true) != S_OK) {
        state.SkipWithError("CalibrateCameras failed");
        return;
    }
    engine.activate();

    std::vector<ComPtr<IMediaSample>> samples;
    for (int c = 0; c < cameras; ++c) {
        samples.push_back(TestSample::make(0, format.imageSize));
        BYTE* data = nullptr;
        samples[c]->GetPointer(&data);
        simulator->render(c, 0.5, data, format.widthStep, true);
    }
    g_attempts = g_successes = 0;
    REFERENCE_TIME t = 0;
    for (auto _ : state) {
        for (int c = 0; c < cameras; ++c) {
            samples[c]->SetTime(&t, nullptr);
            engine.receive(c, samples[c].get());
        }
        t += 333333;
    }
    engine.deactivate();
    state.counters["attempts"] = g_attempts;
    state.counters["successes"] = g_successes;
    if (g_successes != (boardShown ? g_attempts : 0)) state.SkipWithError("unexpected attempt result");
    for (const auto& f : files) std::filesystem::remove(f);
}

void BM_CalibrationAttempt3Cameras640x480(benchmark::State& state) { runAttempts(state, true); }
void BM_CalibrationAttemptNoBoard3Cameras640x480(benchmark::State& state) { runAttempts(state, false); }

BENCHMARK(BM_CalibrationAttempt3Cameras640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalibrationAttemptNoBoard3Cameras640x480)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
