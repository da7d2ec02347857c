// Small filters built on the kit inside the tests, where a test must control a pin directly:
// a source pin that proposes a list of types, and a sink pin that records what it receives. Every pin
// has failure switches for its state calls, for the tests of the rollback paths.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media/streams.h"

// Failure switches and the state a pin was left in.
struct PinSwitches {
    HRESULT activeResult = S_OK;  // a failure here makes Active fail with it
    HRESULT runResult = S_OK;     // a failure here makes Run fail with it
    bool active = false;          // a successful Active and no Inactive since
    bool running = false;         // a successful Run and no Inactive since
};

// A kit pin Base with the switches on its state calls.
template <class Base>
class SwitchedPin : public Base {
  public:
    using Base::Base;
    HRESULT Active() override {
        if (FAILED(switches.activeResult)) return switches.activeResult;
        const HRESULT hr = Base::Active();
        if (SUCCEEDED(hr)) switches.active = true;
        return hr;
    }
    HRESULT Inactive() override {
        switches.active = switches.running = false;
        return Base::Inactive();
    }
    HRESULT Run(REFERENCE_TIME tStart) override {
        if (FAILED(switches.runResult)) return switches.runResult;
        const HRESULT hr = Base::Run(tStart);
        if (SUCCEEDED(hr)) switches.running = true;
        return hr;
    }
    PinSwitches switches;
};

class ProposingSource final : public CBaseFilter {
  public:
    class Pin final : public SwitchedPin<CBaseOutputPin> {
      public:
        Pin(ProposingSource* f, HRESULT* phr)
            : SwitchedPin("ProposingSource pin", f, &f->m_lock, phr, u"Out"), m_f(f) {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            for (const auto& t : m_f->accepts)
                if (t == *mt) return S_OK;
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int i, CMediaType* mt) override {
            if (i < 0) return E_INVALIDARG;
            if (i >= int(m_f->proposals.size())) return VFW_S_NO_MORE_ITEMS;
            *mt = m_f->proposals[std::size_t(i)];
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
            ALLOCATOR_PROPERTIES p = *req, actual{};
            if (p.cBuffers < 2) p.cBuffers = 2;
            if (p.cbBuffer < 100) p.cbBuffer = 100;
            return a->SetProperties(&p, &actual);
        }
        void preferMine() { m_bTryMyTypesFirst = true; }

      private:
        ProposingSource* m_f;
    };

    ProposingSource() : CBaseFilter("ProposingSource", nullptr, &m_lock, GUID_NULL), pin(this, &hr) {
        AddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

    CCritSec m_lock;
    HRESULT hr = S_OK;
    std::vector<CMediaType> proposals, accepts;
    Pin pin;
};

// Records each call on its input pin; Receive can be held at a gate to play a blocking renderer.
class RecordingSink final : public CBaseFilter {
  public:
    struct Entry {
        enum Kind { Sample, EndOfStream, NewSegment, BeginFlush, EndFlush } kind;
        LONGLONG mediaStart;
        std::thread::id thread;
    };

    class Pin final : public SwitchedPin<CBaseInputPin> {
      public:
        Pin(RecordingSink* f, HRESULT* phr)
            : SwitchedPin("RecordingSink pin", f, &f->m_lock, phr, u"In"), m_f(f) {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            return m_f->accepts.empty() || m_f->accepts[0] == *mt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int i, CMediaType* mt) override {
            if (i < 0) return E_INVALIDARG;
            if (i >= int(m_f->proposals.size())) return VFW_S_NO_MORE_ITEMS;
            *mt = m_f->proposals[std::size_t(i)];
            return S_OK;
        }
        STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* p) override {
            if (!m_f->requirements.cbAlign) return E_NOTIMPL;
            *p = m_f->requirements;
            return S_OK;
        }
        STDMETHODIMP ReceiveCanBlock() override { return m_f->canBlock ? S_OK : S_FALSE; }
        STDMETHODIMP Receive(IMediaSample* s) override {
            const HRESULT received = CBaseInputPin::Receive(s);
            if (received != S_OK) return received;
            LONGLONG a = -1, b = -1;
            s->GetMediaTime(&a, &b);
            m_f->waitAtGate();
            m_f->record({Entry::Sample, a, std::this_thread::get_id()});
            return S_OK;
        }
        STDMETHODIMP EndOfStream() override {
            m_f->record({Entry::EndOfStream, -1, std::this_thread::get_id()});
            return S_OK;
        }
        STDMETHODIMP NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) override {
            m_f->record({Entry::NewSegment, -1, std::this_thread::get_id()});
            return CBasePin::NewSegment(a, b, r);
        }
        STDMETHODIMP BeginFlush() override {
            CBaseInputPin::BeginFlush();
            m_f->record({Entry::BeginFlush, -1, std::this_thread::get_id()});
            m_f->openGate();  // a flush releases a blocked Receive
            return S_OK;
        }
        STDMETHODIMP EndFlush() override {
            m_f->record({Entry::EndFlush, -1, std::this_thread::get_id()});
            return CBaseInputPin::EndFlush();
        }

      private:
        RecordingSink* m_f;
    };

    RecordingSink() : CBaseFilter("RecordingSink", nullptr, &m_lock, GUID_NULL), pin(this, &hr) { AddRef(); }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

    void record(const Entry& e) {
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(e);
            if (e.kind == Entry::Sample) m_inReceive = false;
        }
        m_cv.notify_all();
    }
    std::vector<Entry> entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    bool waitForEntries(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_entries.size() >= n; });
    }
    void closeGate() {
        std::lock_guard lock(m_mutex);
        m_gateOpen = false;
    }
    void openGate() {
        {
            std::lock_guard lock(m_mutex);
            m_gateOpen = true;
        }
        m_cv.notify_all();
    }
    // Waits until a Receive is held at the closed gate.
    bool waitUntilBlocked() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_inReceive; });
    }
    void waitAtGate() {
        std::unique_lock lock(m_mutex);
        m_inReceive = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_gateOpen; });
    }

    CCritSec m_lock;
    HRESULT hr = S_OK;
    std::vector<CMediaType> proposals, accepts;
    ALLOCATOR_PROPERTIES requirements{};
    bool canBlock = true;
    Pin pin;

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Entry> m_entries;  // guarded by m_mutex
    bool m_gateOpen = true;
    bool m_inReceive = false;
};

// A sink with two input pins that accept any type: the state changes of a filter whose second pin fails.
class PairSink final : public CBaseFilter {
  public:
    class Pin final : public SwitchedPin<CBaseInputPin> {
      public:
        Pin(PairSink* f, const char16_t* name, HRESULT* phr)
            : SwitchedPin("PairSink pin", f, &f->m_lock, phr, name) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    };

    PairSink() : CBaseFilter("PairSink", nullptr, &m_lock, GUID_NULL) { AddRef(); }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? &first : n == 1 ? &second : nullptr; }

    CCritSec m_lock;
    HRESULT hr = S_OK;
    Pin first{this, u"In0", &hr};
    Pin second{this, u"In1", &hr};
};
