// The CamShift filter's work per 640 x 480 frame (learning once, then tracking, each view) and the
// Bouncing Ball source's drawing per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ball.h"
#include "processor.h"

namespace {

// Frames of a moving ball, bottom-up B,G,R rows, and a header over each.
struct BallClip {
    BallClip(int w, int h, int count, int radius) : settings(bouncingball::kDefaultSettings) {
        settings.imageWidth = w;
        settings.imageHeight = h;
        settings.radius = radius;
        settings.speed = 240;
        step = (w * 3 + 3) & ~3;
        for (int i = 0; i < count; ++i) {
            frames.emplace_back(std::size_t(step) * h);
            bouncingball::drawFrame(settings, i * bouncingball::kFramePeriod100ns, frames.back().data(), step,
                                    false);
        }
        work.resize(frames[0].size());
    }
    // A fresh copy of frame i in the work buffer (the filter draws into what it gets).
    PxlImage* header(int i) {
        std::memcpy(work.data(), frames[std::size_t(i)].data(), work.size());
        tsInitImageHeader(&image, tsSize(settings.imageWidth, settings.imageHeight), 8, 3, TS_ORIGIN_BL, 4);
        tsSetData(&image, work.data(), step);
        return &image;
    }
    CamShiftParams selection() const {
        float x = 0, y = 0;
        bouncingball::ballPosition(settings, 0, &x, &y);
        const float r = float(bouncingball::drawnRadius(settings)), w = float(settings.imageWidth),
                    h = float(settings.imageHeight);
        CamShiftParams p = kCamShiftDefaults;
        p.x = (x - r) / w;
        p.y = (h - 1 - y - r) / h;
        p.width = 2 * r / w;
        p.height = 2 * r / h;
        return p;
    }

    BouncingBallSettings settings;
    int step;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> work;
    PxlImage image;
};

void BM_CamShiftFilterFrame(benchmark::State& state) {
    const int view = int(state.range(0));
    BallClip clip(640, 480, 64, int(state.range(1)));
    camshift::FrameProcessor processor;
    CamShiftParams p = clip.selection();
    p.view = view;
    processor.process(clip.header(0), p, true, false);
    int i = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Forward through the clip and back again, so the ball never jumps.
        const int k = i++ % 126;
        PxlImage* frame = clip.header(k < 64 ? k : 126 - k);
        state.ResumeTiming();
        processor.process(frame, p, false, false);
        benchmark::DoNotOptimize(frame->imageData[0]);
    }
    CamShiftStatus s{};
    processor.fillStatus(s);
    if (!s.found) state.SkipWithError("lost the ball");
}
// Tracking (view 0) with balls of radius 10, 30 and 90 pixels: the work follows the search region.
BENCHMARK(BM_CamShiftFilterFrame)
    ->ArgNames({"view", "radius"})
    ->Args({0, 10})
    ->Args({0, 30})
    ->Args({0, 90})
    ->Args({1, 30})
    ->Args({2, 30})
    ->Unit(benchmark::kMicrosecond);

void BM_BouncingBallFrame(benchmark::State& state) {
    BouncingBallSettings s = bouncingball::kDefaultSettings;
    s.imageWidth = int(state.range(0));
    s.imageHeight = int(state.range(1));
    const int step = (s.imageWidth * 3 + 3) & ~3;
    std::vector<std::uint8_t> frame(std::size_t(step) * s.imageHeight);
    std::int64_t t = 0;
    for (auto _ : state) {
        bouncingball::drawFrame(s, t, frame.data(), step, false);
        t += bouncingball::kFramePeriod100ns;
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(frame.size()));
}
BENCHMARK(BM_BouncingBallFrame)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
