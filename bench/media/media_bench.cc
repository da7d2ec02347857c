// Per-sample cost of streaming through real graphs built from the kit:
//   BM_SourcePassRenderer: source -> in-place pass-through -> null renderer, all on the source's
//     thread (two filter hops per sample);
//   BM_SourceQueueRenderer: source -> relay delivering through a COutputQueue worker thread ->
//     null renderer (one hop across threads).
// Frames are 64x48 RGB24 and are not filled, so the figures are the framework's own cost. Each
// iteration runs the graph from Run to EC_COMPLETE. Counters: per_sample is the whole graph's time per
// sample (source, deliveries, renderer); direct_per_sample the same for source -> null renderer with
// nothing between, run just before; added_per_sample the difference, what the filter in the middle
// and its extra hop (across threads for the queue) add to each sample.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/scratch.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "media/streams.h"
#include "testfilters/testfilters.h"

namespace {

bool registerTestFilters() {
    // The static runs its initialiser once and keeps the outcome, so both benchmarks share one
    // registration and a failed first try is not repeated. The module is never closed, because the
    // filters created later run code inside it.
    static bool ok = [] {
        void* h = dlopen(MEDIA_TESTFILTERS_PATH, RTLD_NOW);
        auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
        return reg && SUCCEEDED(reg());
    }();
    return ok;
}

// Passes every sample on through a COutputQueue, with the upstream allocator handed downstream.
class QueueRelay final : public CBaseFilter {
  public:
    // Both pins use the filter's m_lock. This one accepts whatever type the source offers, and the
    // output pin then offers exactly that type on.
    class In final : public CBaseInputPin {
      public:
        In(QueueRelay* f, HRESULT* phr) : CBaseInputPin("relay in", f, &f->m_lock, phr, u"In"), m_f(f) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        STDMETHODIMP Receive(IMediaSample* s) override {
            HRESULT hr = CBaseInputPin::Receive(s);
            // Compares with S_OK rather than testing FAILED, so a success code such as S_FALSE
            // from the base class also keeps the sample out of the queue and goes back upstream.
            if (hr != S_OK) return hr;
            return m_f->m_out.deliver(s);
        }
        STDMETHODIMP EndOfStream() override {
            // The end of stream goes through the same queue as the samples, so it cannot overtake
            // those still waiting there.
            m_f->m_out.eos();
            return S_OK;
        }
        // Gives out the pointer without a reference of its own; a caller that keeps it must call
        // AddRef, as DecideAllocator does.
        IMemAllocator* allocator() const { return m_pAllocator; }

      private:
        QueueRelay* m_f;
    };
    class Out final : public CBaseOutputPin {
      public:
        Out(QueueRelay* f, HRESULT* phr) : CBaseOutputPin("relay out", f, &f->m_lock, phr, u"Out"), m_f(f) {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            // The output has no type until the input is connected, so the upstream side must be
            // connected first.
            return m_f->m_in.IsConnected() && m_f->m_in.CurrentMediaType() == *mt ? S_OK
                                                                                  : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int i, CMediaType* mt) override {
            if (i < 0) return E_INVALIDARG;
            // Index 0 is the single type on offer; with the input unconnected the list is empty.
            if (i > 0 || !m_f->m_in.IsConnected()) return VFW_S_NO_MORE_ITEMS;
            *mt = m_f->m_in.CurrentMediaType();
            return S_OK;
        }
        // Nothing to size: DecideAllocator does not call this and passes on an allocator whose
        // buffers were settled upstream.
        HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
        HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** pp) override {
            IMemAllocator* a = m_f->m_in.allocator();
            if (!a) return VFW_E_NO_ALLOCATOR;
            // The renderer gets the very allocator the source fills, so samples cross the relay
            // without a copy. A sample waiting in the queue therefore occupies one of the source's
            // own buffers.
            HRESULT hr = pin->NotifyAllocator(a, FALSE);
            if (FAILED(hr)) return hr;
            // The caller receives a counted pointer. Taking the reference only after
            // NotifyAllocator has succeeded leaves nothing to release on failure.
            a->AddRef();
            *pp = a;
            return S_OK;
        }
        HRESULT Active() override {
            HRESULT hr = S_OK;
            // Each run gets a fresh queue, bound to the pin connected at that moment. The batch
            // size of 1 passes every sample on singly instead of collecting several.
            m_queue = std::make_unique<COutputQueue>(GetConnected(), &hr, TRUE, FALSE, 1, FALSE);
            return hr;
        }
        HRESULT Inactive() override {
            // The queue goes first, ending its delivery and dropping the samples it holds before
            // the base class decommits the allocator they came from.
            m_queue.reset();
            return CBaseOutputPin::Inactive();
        }
        HRESULT deliver(IMediaSample* s) {
            if (!m_queue) return VFW_E_WRONG_STATE;
            // COutputQueue releases each sample it is given, while the upstream caller still holds
            // and releases its own reference; without this AddRef the sample would be released
            // once too often.
            s->AddRef();
            return m_queue->Receive(s);
        }
        void eos() {
            if (m_queue) m_queue->EOS();
        }

      private:
        QueueRelay* m_f;
        std::unique_ptr<COutputQueue> m_queue;
    };

    QueueRelay()
        : CBaseFilter("QueueRelay", nullptr, &m_lock, GUID_NULL), m_in(this, &m_hr), m_out(this, &m_hr) {}
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        // The cast gives the conditional a common type, since In* and Out* convert to CBasePin*
        // but not to each other. Any index other than 0 or 1 yields null.
        return n == 0 ? static_cast<CBasePin*>(&m_in) : n == 1 ? &m_out : nullptr;
    }

    // m_lock and m_hr must stay above the pins: members are built in this order, and both pin
    // constructors take their addresses. Placed below, m_hr's initialiser would overwrite an error
    // reported by a pin.
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    In m_in;
    Out m_out;
};

// One graph, built once and then run repeatedly; runOnce leaves it stopped with an empty event
// queue, ready for the next run.
struct Graph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IBaseFilter> source, renderer;

    bool build(LONG frames, LONG buffers, IBaseFilter* middle, const char16_t* midIn,
               const char16_t* midOut) {
        if (FAILED(com::createInstance(CLSID_FilterGraph, graph))) return false;
        // Without a clock nothing waits for presentation times, so a run lasts as long as the work
        // takes.
        graph.as<IMediaFilter>()->SetSyncSource(nullptr);
        control = graph.as<IMediaControl>();
        events = graph.as<IMediaEventEx>();
        if (FAILED(com::createInstance(CLSID_QTestSource, source)) ||
            FAILED(com::createInstance(CLSID_QTestNullRenderer, renderer)))
            return false;
        TestSourceSettings s;
        s.frameCount = frames;
        s.fill = FALSE;
        s.buffers = buffers;
        source.as<ITestSource>()->SetSettings(&s);
        graph->AddFilter(source.get(), u"source");
        if (middle) graph->AddFilter(middle, u"middle");
        graph->AddFilter(renderer.get(), u"renderer");
        // With no filter in the middle the two pin names are unused and may be null, as in
        // directPerSample.
        if (!middle)
            return SUCCEEDED(graph->ConnectDirect(media::pinById(source.get(), u"Out").get(),
                                                  media::pinById(renderer.get(), u"In").get(), nullptr));
        // ConnectDirect puts no other filter in between, which would distort the figures. The
        // order matters for the relay, whose output takes its type and allocator from the
        // connected input; && skips the second connection if the first fails.
        return SUCCEEDED(graph->ConnectDirect(media::pinById(source.get(), u"Out").get(),
                                              media::pinById(middle, midIn).get(), nullptr)) &&
               SUCCEEDED(graph->ConnectDirect(media::pinById(middle, midOut).get(),
                                              media::pinById(renderer.get(), u"In").get(), nullptr));
    }
    bool runOnce() {
        if (FAILED(control->Run())) return false;
        LONG code = 0;
        HRESULT hr = events->WaitForCompletion(INFINITE, &code);
        control->Stop();
        // Events left over from this run are drained without waiting, so that the next
        // WaitForCompletion cannot pick up an old one.
        LONG c;
        LONG_PTR p1, p2;
        while (events->GetEvent(&c, &p1, &p2, 0) == S_OK) events->FreeEventParams(c, p1, p2);
        // A wait that succeeds can still end with another code, such as an abort, and that counts
        // as a failed run.
        return SUCCEEDED(hr) && code == EC_COMPLETE;
    }
};

// Seconds per sample of source -> null renderer with nothing between (best of three runs).
double directPerSample(LONG frames, LONG buffers) {
    Graph g;
    // A return of 0 means the baseline could not be measured; the added cost then equals the whole
    // per-sample time.
    if (!g.build(frames, buffers, nullptr, nullptr, nullptr)) return 0;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!g.runOnce()) return 0;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The first run seeds the minimum, as the initial 0 would otherwise win. Runs of 30, 28
        // and 29 ms over 100000 frames give 0.28 µs.
        best = run == 0 ? s : std::min(best, s);
    }
    return best / frames;
}

void report(benchmark::State& state, LONG frames, double direct, double seconds) {
    // For example, 2 iterations of 100000 frames in 0.1 s make 0.5 µs per sample; with a direct
    // cost of 0.3 µs, 0.2 µs is reported as added. This is a mean while the direct figure is a
    // minimum, so noise can shift the difference.
    const double perSample = state.iterations() > 0 ? seconds / (double(state.iterations()) * frames) : 0;
    // Seconds, printed with their SI prefix.
    auto time = [](double s) {
        return benchmark::Counter(s, benchmark::Counter::kDefaults, benchmark::Counter::kIs1000);
    };
    state.counters["per_sample"] = time(perSample);
    state.counters["direct_per_sample"] = time(direct);
    state.counters["added_per_sample"] = time(perSample - direct);
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_SourcePassRenderer(benchmark::State& state) {
    const LONG frames = LONG(state.range(0));
    if (!registerTestFilters()) return state.SkipWithError("test filters not registered");
    ComPtr<IBaseFilter> pass;
    if (FAILED(com::createInstance(CLSID_QTestPassThrough, pass)))
        return state.SkipWithError("no pass-through");
    const double direct = directPerSample(frames, 3);
    Graph g;
    if (!g.build(frames, 3, pass.get(), u"Input", u"Output")) return state.SkipWithError("graph");
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!g.runOnce()) return state.SkipWithError("run");
    report(state, frames, direct,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void BM_SourceQueueRenderer(benchmark::State& state) {
    const LONG frames = LONG(state.range(0));
    const LONG buffers = LONG(state.range(1));
    if (!registerTestFilters()) return state.SkipWithError("test filters not registered");
    auto* relay = new QueueRelay;
    // This reference is the one that keep adopts. keep is declared before the graph, so the graph
    // is destroyed first and the relay outlives it.
    relay->AddRef();
    ComPtr<IBaseFilter> keep = ComPtr<IBaseFilter>::adopt(relay);
    // The baseline uses the same buffer count, so the difference does not include the effect of a
    // larger pool.
    const double direct = directPerSample(frames, buffers);
    Graph g;
    if (!g.build(frames, buffers, relay, u"In", u"Out")) return state.SkipWithError("graph");
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!g.runOnce()) return state.SkipWithError("run");
    report(state, frames, direct,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}
}  // namespace

// The frame count per run comes from $MEDIA_BENCH_FRAMES (default 100000), so that the GStreamer
// comparison can run both sides with the same count.
int main(int argc, char** argv) {
    long frames = 100000;
    if (const char* env = std::getenv("MEDIA_BENCH_FRAMES")) frames = std::strtol(env, nullptr, 10);
    // Text that is not a number parses as 0 and is raised to 2 here, which also keeps the
    // divisions by the frame count valid.
    if (frames < 2) frames = 2;
    // Registered at run time because the frame count is known only now. Real time is used since
    // the streaming runs on the graph's threads while the benchmark's own thread waits.
    benchmark::RegisterBenchmark("BM_SourcePassRenderer", BM_SourcePassRenderer)
        ->Arg(frames)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SourceQueueRenderer", BM_SourceQueueRenderer)
        ->Args({frames, 3})
        ->Args({frames, 16})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
