// Engine overhead per frame set: three cameras, 640x480 RGB24 samples, no trackers.
#include <benchmark/benchmark.h>

#include "engine.h"
#include "tests/test_support.h"

namespace {

using namespace trinocle;
using namespace trinocle::test;

class NullOutputs final : public FrameOutputs {
public:
    void deliverFrame(int, IMediaSample* sample) override { benchmark::DoNotOptimize(sample); }
    void deliverEndOfStream(int) override {}
};

void runSets(benchmark::State& state, bool withCallback) {
    constexpr int kCameras = 3;
    const PxlImage format = rgbHeader(640, 480, TS_ORIGIN_BL);
    NullOutputs outputs;
    Engine engine(&outputs);
    engine.setCameraCount(kCameras, {});
    for (int c = 0; c < kCameras; ++c) engine.setFormat(c, format);
    int calls = 0;
    auto callback = makeObject<FunctionCallback>([&](const auto&, BYTE*, IMediaSample*) { ++calls; });
    if (withCallback) engine.addCallback(callback.get());
    engine.activate();

    std::vector<ComPtr<IMediaSample>> samples;
    for (int c = 0; c < kCameras; ++c) samples.push_back(TestSample::make(0, format.imageSize));
    REFERENCE_TIME t = 0;
    for (auto _ : state) {
        for (int c = 0; c < kCameras; ++c) {
            samples[c]->SetTime(&t, nullptr);
            engine.receive(c, samples[c].get());
        }
        t += 333333;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sets"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

void BM_EngineFrameSet3Cameras(benchmark::State& state) { runSets(state, false); }
void BM_EngineFrameSet3CamerasOneCallback(benchmark::State& state) { runSets(state, true); }

BENCHMARK(BM_EngineFrameSet3Cameras);
BENCHMARK(BM_EngineFrameSet3CamerasOneCallback);

}  // namespace

BENCHMARK_MAIN();
