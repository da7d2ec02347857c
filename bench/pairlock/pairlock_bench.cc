// Cost per delivered pair through Pairlock: two push sources -> Pairlock -> two sinks, against the
// same sources connected straight to the sinks, run side by side in every iteration so that the
// ratio comes from one run. Frames are 64x48 RGB24, not filled, and the graphs have no clock, so the
// figures are the streaming path's own cost.
//   BM_PairThroughNullRenderers: the stock null renderers; their pins may block, so Pairlock's
//     outputs deliver from their queues' worker threads (one thread hop per sample).
//   BM_PairThroughSinksOnTheCallersThread: sinks whose pins never block, so everything runs on the
//     pushing thread; the difference is Pairlock's own work per pair.
#include <benchmark/benchmark.h>

#include <chrono>

#include "media/stock.h"
#include "media/testing/pushfilters.h"
#include "pairlock_filter.h"

using namespace media::test;

namespace {

constexpr int kPairsPerRound = 20000;

const CMediaType kType = media::makeVideoType(MEDIASUBTYPE_RGB24, 64, 48, 24);

struct Rig {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    PushSource* sources[2]{};
    ComPtr<IBaseFilter> keep[5];
    ComPtr<IRenderedSamples> rendered[2];  // null renderers
    RecordingSink* sinks[2]{};             // or sinks on the caller's thread

    // Waits until every pushed frame reached its sink.
    void drain(LONG perSink) {
        for (int i = 0; i < 2; ++i) {
            if (rendered[i]) rendered[i]->WaitForRendered(perSink, INFINITE);
            if (sinks[i]) sinks[i]->waitFor(perSink, std::chrono::hours(1));
        }
    }
};

bool build(Rig& rig, bool withPairlock, bool nullRenderers) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                rig.graph.putVoid())) ||
        FAILED(rig.graph.as(rig.control)))
        return false;
    rig.graph.as<IMediaFilter>()->SetSyncSource(nullptr);
    ComPtr<IBaseFilter> pairlock;
    if (withPairlock) {
        HRESULT hr = S_OK;
        CUnknown* object = pairlock::CPairlockFilter::CreateInstance(nullptr, &hr);
        if (!object || FAILED(hr)) return false;
        object->NonDelegatingQueryInterface(IID_IBaseFilter, pairlock.putVoid());
        rig.graph->AddFilter(pairlock.get(), u"Pairlock");
        rig.keep[4] = pairlock;
    }
    for (int i = 0; i < 2; ++i) {
        rig.sources[i] = new PushSource({kType});
        rig.sources[i]->pin().buffers = 8;
        rig.keep[i] = hold<IBaseFilter>(rig.sources[i]);
        ComPtr<IPin> sinkPin;
        if (nullRenderers) {
            if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        rig.keep[2 + i].putVoid())) ||
                FAILED(rig.keep[2 + i].as(rig.rendered[i])))
                return false;
            ComPtr<IEnumPins> pins;
            rig.keep[2 + i]->EnumPins(pins.put());
            pins->Next(1, sinkPin.put(), nullptr);
        } else {
            rig.sinks[i] = new RecordingSink();
            rig.sinks[i]->record = false;
            rig.keep[2 + i] = hold<IBaseFilter>(rig.sinks[i]);
            sinkPin = &rig.sinks[i]->pin();
        }
        rig.graph->AddFilter(rig.keep[i].get(), i ? u"Source2" : u"Source1");
        rig.graph->AddFilter(rig.keep[2 + i].get(), i ? u"Sink2" : u"Sink1");
        IPin* sourcePin = &rig.sources[i]->pin();
        if (withPairlock) {
            if (FAILED(rig.graph->ConnectDirect(
                    sourcePin, media::pinById(pairlock.get(), i ? u"Input2" : u"Input1").get(), &kType)) ||
                FAILED(rig.graph->ConnectDirect(
                    media::pinById(pairlock.get(), i ? u"Output2" : u"Output1").get(), sinkPin.get(),
                    nullptr)))
                return false;
        } else if (FAILED(rig.graph->ConnectDirect(sourcePin, sinkPin.get(), &kType))) {
            return false;
        }
    }
    return SUCCEEDED(rig.control->Run());
}

// Pushes one round of pairs (Input1's frame, then Input2's) and waits until all have arrived.
double secondsPerPair(Rig& rig, LONG& delivered) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kPairsPerRound; ++k) {
        const REFERENCE_TIME t = REFERENCE_TIME(k) * 333333;
        rig.sources[0]->push(t, {.fill = false});
        rig.sources[1]->push(t, {.fill = false});
    }
    delivered += kPairsPerRound;
    rig.drain(delivered);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPairsPerRound;
}

void comparePairs(benchmark::State& state, bool nullRenderers) {
    Rig direct, paired;
    if (!build(direct, false, nullRenderers) || !build(paired, true, nullRenderers))
        return state.SkipWithError("cannot build the graphs");
    LONG deliveredDirect = 0, deliveredPaired = 0;
    double direct_s = 0, paired_s = 0;
    for (auto _ : state) {
        direct_s += secondsPerPair(direct, deliveredDirect);
        paired_s += secondsPerPair(paired, deliveredPaired);
    }
    const double n = double(state.iterations());
    state.counters["direct_ns_per_pair"] = direct_s / n * 1e9;
    state.counters["pairlock_ns_per_pair"] = paired_s / n * 1e9;
    state.counters["added_ns_per_pair"] = (paired_s - direct_s) / n * 1e9;
    state.counters["ratio"] = paired_s / direct_s;
    direct.control->Stop();
    paired.control->Stop();
}

void BM_PairThroughNullRenderers(benchmark::State& state) { comparePairs(state, true); }
void BM_PairThroughSinksOnTheCallersThread(benchmark::State& state) { comparePairs(state, false); }

BENCHMARK(BM_PairThroughNullRenderers)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PairThroughSinksOnTheCallersThread)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
