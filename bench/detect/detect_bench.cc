// Detection benchmarks: the built-in face detector on 320x240 and 640x480 frames (one thread and all
// cores), the network alone per kernel set, and the Haar engine's cost per rejected window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "face_photos.h"
#include "facenet.h"
#include "tarsel/detect.h"

namespace {

// A B,G,R frame with smooth shading and noise (the network's cost does not depend on content).
PxlImage* makeFrame(int width = 320, int height = 240) {
    PxlImage* img = tsCreateImage(tsSize(width, height), 8, 3);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width * 3; ++x)
            img->imageData[y * img->widthStep + x] =
                static_cast<unsigned char>(std::clamp(x / 4 + y / 2 + noise(rng), 0, 255));
    return img;
}

// img null: the shaded frame of width x height; else a photograph (the detector's cost depends on its
// content where the shifted grid follows the first grid's candidates).
void runDetector(benchmark::State& state, PxlImage* img, int threads) {
    TsHaarClassifierCascade* c = tsLoadHaarClassifierCascade(TS_DEFAULT_FACE_CASCADE, {24, 24});
    TsHidHaarClassifierCascade* hid = tsCreateHidHaarClassifierCascade(c, nullptr, 1.0);
    tsReleaseHaarClassifierCascade(&c);
    tsSetHaarThreadCount(hid, threads);
    TsMemStorage* storage = tsCreateMemStorage(0);
    int faces = 0;
    for (auto _ : state) {
        tsClearMemStorage(storage);
        TsSeq* found = tsHaarDetectObjects(img, hid, storage, 1.2, 2, TS_HAAR_DO_CANNY_PRUNING);
        faces = found ? found->total : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["threads"] = threads ? threads : std::min(tarsel::ThreadPool::hardwareThreads(), 16);
    state.counters["faces"] = faces;
    tsReleaseImage(&img);
    tsReleaseMemStorage(&storage);
    tsReleaseHidHaarClassifierCascade(&hid);
}

void faceDetector(benchmark::State& state, int width, int height, int threads) {
    runDetector(state, makeFrame(width, height), threads);
}
// Every row reports the process's CPU time beside the wall time, so that what the workers burn shows.
BENCHMARK_CAPTURE(faceDetector, one_thread_320x240, 320, 240, 1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(faceDetector, all_cores_320x240, 320, 240, 0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(faceDetector, four_threads_320x240, 320, 240, 4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(faceDetector, one_thread_640x480, 640, 480, 1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(faceDetector, all_cores_640x480, 640, 480, 0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A group photograph of the training list (500 x 375) reduced to 320 x 240: its faces are about 24
// pixels wide, and the shifted grid runs around each.
void facePhotoDetector(benchmark::State& state, int threads) {
    const std::string path = tarsel::test::facePhotoPath("2008_002079.jpg");
    PxlImage* photo = path.empty() ? nullptr : tarsel::test::readJpeg(path);
    if (!photo) {
        state.SkipWithError("face photographs missing (run scripts/setup)");
        return;
    }
    PxlImage* img = tarsel::test::resampled(photo, 320.0 / photo->width);
    tsReleaseImage(&photo);
    runDetector(state, img, threads);
}
BENCHMARK_CAPTURE(facePhotoDetector, one_thread_320_wide, 1)->Unit(benchmark::kMillisecond);

// The network alone at the old 320x240 first-pass input size (427x320), per kernel set; the AVX-512
// case is skipped where the CPU has no AVX-512.
void faceNetwork(benchmark::State& state, tarsel::facenet::KernelSet set) {
    if (set == tarsel::facenet::KernelSet::Avx512 && tarsel::facenet::bestKernelSet() != set) {
        state.SkipWithError("no AVX-512 on this CPU");
        return;
    }
    tarsel::facenet::Network net(set);
    net.prepare(427, 320);
    for (auto _ : state) benchmark::DoNotOptimize(net.run(0.5f, nullptr));
}
BENCHMARK_CAPTURE(faceNetwork, avx512_one_thread, tarsel::facenet::KernelSet::Avx512)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(faceNetwork, avx2_fma_one_thread, tarsel::facenet::KernelSet::Avx2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(faceNetwork, baseline_sse2_one_thread, tarsel::facenet::KernelSet::Generic)
    ->Unit(benchmark::kMillisecond);

// A one-stage cascade that rejects every window: the cost of the variance and first stage per window.
void haarRejectedWindow(benchmark::State& state) {
    const char* text =
        "tarsel-cascade 1\nwindow 24 24\nstages 1\nstage 100 2\n"
        "weak 0 0 1 2\nrect 0 0 24 24 -1\nrect 6 6 12 12 4\n"
        "weak 0 0 1 2\nrect 0 0 12 24 1\nrect 12 0 12 24 -1\nend\n";
    TsHaarClassifierCascade* c = tsParseHaarClassifierCascade(text, std::strlen(text), "bench");
    TsHidHaarClassifierCascade* hid = tsCreateHidHaarClassifierCascade(c, nullptr, 1.0);
    tsReleaseHaarClassifierCascade(&c);
    tsSetHaarThreadCount(hid, 1);
    TsMemStorage* storage = tsCreateMemStorage(0);
    PxlImage* img = makeFrame();
    long windows = 0;
    for (double s = 1.0; 24 * s <= 240; s *= 1.2) {
        const int w = static_cast<int>(std::lround(24 * s)),
                  step = std::max(1, static_cast<int>(std::lround(s)));
        windows += static_cast<long>((320 - w) / step + 1) * ((240 - w) / step + 1);
    }
    for (auto _ : state) {
        tsClearMemStorage(storage);
        benchmark::DoNotOptimize(tsHaarDetectObjects(img, hid, storage, 1.2, 0, 0));
    }
    state.counters["windows"] = static_cast<double>(windows);
    // Seconds per window (printed with its SI prefix, e.g. 29n = 29 ns).
    state.counters["per_window"] =
        benchmark::Counter(static_cast<double>(windows) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    tsReleaseImage(&img);
    tsReleaseMemStorage(&storage);
    tsReleaseHidHaarClassifierCascade(&hid);
}
BENCHMARK(haarRejectedWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
