// Image operations on a 640x480 B,G,R frame, with memcpy of the same bytes as the yardstick.
// bytes_per_second counts what is read plus what is written (a copy moves twice the image); the
// 4000x3000 cases (36 MB an image) do not fit the caches, so they can be held against DRAM bandwidth.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tarsel/core.h"
#include "tarsel/internal/core.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kBigW = 4000, kBigH = 3000;

// The frame size of a case: range(1) 1 = 4000x3000, else 640x480.
TsSize frameSize(const benchmark::State& state, int arg = 1) {
    return state.range(arg) == 1 ? tsSize(kBigW, kBigH) : tsSize(kW, kH);
}

PxlImage* noiseImage(TsSize size, int channels) {
    PxlImage* img = tsCreateImage(size, 8, channels);
    std::mt19937 rng(7);
    for (int i = 0; i < img->imageSize; ++i) img->imageData[i] = static_cast<unsigned char>(rng());
    return img;
}

// range(0): 1 = 4000x3000.
void BM_Memcpy(benchmark::State& state) {
    PxlImage* a = noiseImage(frameSize(state, 0), 3);
    PxlImage* b = tsCreateImage(frameSize(state, 0), 8, 3);
    for (auto _ : state) {
        std::memcpy(b->imageData, a->imageData, a->imageSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(a->imageSize));
    tsReleaseImage(&a);
    tsReleaseImage(&b);
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1);

void BM_Copy(benchmark::State& state) {
    PxlImage* a = noiseImage(frameSize(state, 0), 3);
    PxlImage* b = tsCreateImage(frameSize(state, 0), 8, 3);
    for (auto _ : state) {
        tsCopy(a, b);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(a->imageSize));
    tsReleaseImage(&a);
    tsReleaseImage(&b);
}
BENCHMARK(BM_Copy)->Arg(0)->Arg(1);

// range(0): mode; range(1): 1 = 4000x3000.
void BM_Flip(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    PxlImage* a = noiseImage(frameSize(state), 3);
    PxlImage* b = tsCreateImage(frameSize(state), 8, 3);
    for (auto _ : state) {
        tsFlip(a, b, mode);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(a->imageSize));
    tsReleaseImage(&a);
    tsReleaseImage(&b);
}
BENCHMARK(BM_Flip)->Args({0, 0})->Args({1, 0})->Args({-1, 0})->Args({0, 1})->Args({1, 1});

void BM_FlipInPlace(benchmark::State& state) {
    PxlImage* a = noiseImage(tsSize(kW, kH), 3);
    for (auto _ : state) {
        tsFlip(a, nullptr, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(a->imageSize));
    tsReleaseImage(&a);
}
BENCHMARK(BM_FlipInPlace);

void BM_SwapRedBlueInPlace(benchmark::State& state) {
    PxlImage* a = noiseImage(tsSize(kW, kH), 3);
    for (auto _ : state) {
        tsCvtColor(a, a, TS_BGR2RGB);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(a->imageSize));
    tsReleaseImage(&a);
}
BENCHMARK(BM_SwapRedBlueInPlace);

void BM_PyrDown(benchmark::State& state) {
    PxlImage* a = noiseImage(tsSize(kW, kH), 3);
    PxlImage* b = tsCreateImage(tsSize(kW / 2, kH / 2), 8, 3);
    for (auto _ : state) {
        tsPyrDown(a, b, TS_GAUSSIAN_5x5);
        benchmark::ClobberMemory();
    }
    tsReleaseImage(&a);
    tsReleaseImage(&b);
}
BENCHMARK(BM_PyrDown)->Unit(benchmark::kMicrosecond);

void BM_RectangleAndLines(benchmark::State& state) {
    PxlImage* a = noiseImage(tsSize(kW, kH), 3);
    for (auto _ : state) {
        tsRectangle(a, tsPoint(100, 80), tsPoint(400, 300), 16711680.0, 3);
        tsLine(a, tsPoint(-50, 10), tsPoint(700, 470), 16777215.0, 1, 8);
        tsLine(a, tsPoint(20, 400), tsPoint(600, 30), 65280.0, 5, 8);
        benchmark::ClobberMemory();
    }
    tsReleaseImage(&a);
}
BENCHMARK(BM_RectangleAndLines)->Unit(benchmark::kMicrosecond);

// The same operations with the x86-64 baseline kernels (SSE2 only), as on a machine without SSSE3
// or AVX2.
template <void (*Op)(benchmark::State&)>
void Baseline(benchmark::State& state) {
    tarsel::CpuFeatures& features = tarsel::cpuFeatures();
    const tarsel::CpuFeatures detected = features;
    features = tarsel::CpuFeatures{false, false};
    Op(state);
    features = detected;
}
// With SSSE3 but not AVX2, as on a machine without AVX2 (and the kernels before their AVX2 paths).
template <void (*Op)(benchmark::State&)>
void Ssse3Only(benchmark::State& state) {
    tarsel::CpuFeatures& features = tarsel::cpuFeatures();
    const tarsel::CpuFeatures detected = features;
    features = tarsel::CpuFeatures{detected.ssse3, false};
    Op(state);
    features = detected;
}
BENCHMARK(Baseline<BM_PyrDown>)->Name("BM_PyrDown_Baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ssse3Only<BM_Flip>)->Name("BM_Flip_Ssse3")->Args({1, 0})->Args({-1, 0})->Args({1, 1});
BENCHMARK(Baseline<BM_Flip>)->Name("BM_Flip_Baseline")->Args({1, 0})->Args({-1, 0});
BENCHMARK(Baseline<BM_SwapRedBlueInPlace>)->Name("BM_SwapRedBlueInPlace_Baseline");

}  // namespace

BENCHMARK_MAIN();
