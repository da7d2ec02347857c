// Filters around a filter under test, built on the media kit like any filter: a source without a
// thread that the caller pushes frames through, and a sink that records every sample and notice that
// reaches it. Plus the small graph helpers that go with them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com/comptr.h"
#include "com/runtime.h"
#include "com/stream.h"
#include "media/kit/allocator.h"
#include "media/kit/filter.h"
#include "media/kit/pin.h"
#include "media/media.h"

namespace media::test {

inline const GUID CLSID_PushSource = {
    0x6A2B0001, 0x3C4D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x01}};
inline const GUID CLSID_RecordingSink = {
    0x6A2B0002, 0x3C4D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x02}};

// Offers the given types; its pin offers IAMStreamConfig unless told not to.
class PushSourcePin final : public CBaseOutputPin, public IAMStreamConfig {
  public:
    PushSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin("push source pin", filter, lock, phr, u"Out") {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAMStreamConfig && streamConfig)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        for (const CMediaType& t : types)
            if (t == *pmt) return S_OK;
        return E_FAIL;
    }
    HRESULT GetMediaType(int position, CMediaType* pmt) override {
        if (position < 0) return E_INVALIDARG;
        if (position >= static_cast<int>(types.size())) return VFW_S_NO_MORE_ITEMS;
        *pmt = types[position];
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES props = *request, actual{};
        props.cBuffers = std::max<LONG>(props.cBuffers, buffers);
        props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(m_mt.GetSampleSize()));
        props.cbAlign = std::max<LONG>(props.cbAlign, 1);
        return alloc->SetProperties(&props, &actual);
    }
    // Failure switches for the rollback tests: a failure code here makes Active or Run fail with it.
    HRESULT Active() override { return FAILED(activeResult) ? activeResult : CBaseOutputPin::Active(); }
    HRESULT Run(REFERENCE_TIME tStart) override {
        return FAILED(runResult) ? runResult : CBaseOutputPin::Run(tStart);
    }

    // IAMStreamConfig: present only to be found.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
    STDMETHODIMP GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

    std::vector<CMediaType> types;
    bool streamConfig = true;
    LONG buffers = 4;  // at least this many buffers
    HRESULT activeResult = S_OK;
    HRESULT runResult = S_OK;
};

// A source without a thread: the caller pushes each frame on a thread of its choice. It persists
// (IPersistStream) the state given at construction, as 16-bit characters, like a camera its device name.
class PushSource final : public CBaseFilter, public IPersistStream {
  public:
    explicit PushSource(std::vector<CMediaType> types, bool streamConfig = true,
                        std::u16string savedState = u"")
        : CBaseFilter("push source", nullptr, &m_lock, CLSID_PushSource),
          m_pin(this, &m_lock, &m_hr),
          m_savedState(std::move(savedState)) {
        m_pin.types = std::move(types);
        m_pin.streamConfig = streamConfig;
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return S_OK; }
    STDMETHODIMP Save(IStream* stream, BOOL) override {
        ULONG written = 0;
        return stream->Write(m_savedState.data(), static_cast<ULONG>(m_savedState.size() * 2), &written);
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = m_savedState.size() * 2;
        return S_OK;
    }

    struct Pushed {
        IMediaSample* sample = nullptr;  // identity only: released after delivery
        BYTE* buffer = nullptr;
        HRESULT delivered = E_FAIL;
    };
    struct How {
        bool timed = true;  // start, start + 1/30 s; no time when false
        BYTE value = 0x40;
        bool fill = true;                        // every byte value (benchmarks turn it off)
        const CMediaType* typeChange = nullptr;  // the sample carries a change to this type
    };
    // Takes a buffer, fills it with value, stamps it (start, start + 1/30 s) and delivers it.
    Pushed push(REFERENCE_TIME start, BYTE value = 0x40) { return push(start, How{true, value}); }
    Pushed push(REFERENCE_TIME start, const How& how) {
        IMediaSample* sample = nullptr;
        if (FAILED(m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return {};
        if (how.typeChange) sample->SetMediaType(const_cast<CMediaType*>(how.typeChange));
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (how.fill) std::fill(data, data + sample->GetSize(), how.value);
        REFERENCE_TIME stop = start + 333333;
        sample->SetTime(how.timed ? &start : nullptr, how.timed ? &stop : nullptr);
        sample->SetActualDataLength(sample->GetSize());
        const HRESULT hr = m_pin.Deliver(sample);
        sample->Release();
        return {sample, data, hr};
    }
    PushSourcePin& pin() { return m_pin; }

  private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    PushSourcePin m_pin;
    std::u16string m_savedState;
};

class RecordingSink;

// Accepts any video type.
class RecordingSinkPin final : public CBaseInputPin {
  public:
    RecordingSinkPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : E_FAIL;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        if (!requirements) return E_NOTIMPL;
        *props = *requirements;
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
        notified = allocator;
        return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }
    // S_FALSE by default, so deliveries arrive on the caller's thread; true makes an upstream
    // queue deliver from a worker thread.
    STDMETHODIMP ReceiveCanBlock() override { return canBlock ? S_OK : S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    const ALLOCATOR_PROPERTIES* requirements = nullptr;  // borrowed; null: none
    IMemAllocator* notified = nullptr;                   // identity only
    bool canBlock = false;

  private:
    RecordingSink* m_sink;
};

// Records every sample and notice that reaches it. When record is false it only counts (benchmarks).
class RecordingSink final : public CBaseFilter {
  public:
    RecordingSink()
        : CBaseFilter("recording sink", nullptr, &m_lock, CLSID_RecordingSink), m_pin(this, &m_lock, &m_hr) {}
    DECLARE_IUNKNOWN
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    RecordingSinkPin& pin() { return m_pin; }

    struct Received {
        IMediaSample* sample;  // identity only
        BYTE* buffer;
        BYTE first;                      // the buffer's first byte, as it arrived
        REFERENCE_TIME start;            // -1 without a time
        LONGLONG mediaStart, mediaStop;  // -1 without a media time
    };
    std::mutex lock;  // guards everything below
    std::vector<Received> received;
    long count = 0;
    int endOfStream = 0;
    int beginFlush = 0;
    int endFlush = 0;
    bool record = true;

    std::condition_variable arrived;  // notified after each sample
    // Milliseconds each Receive takes, like a renderer that draws (0: none).
    int workMs = 0;

    std::vector<Received> snapshot() {
        std::lock_guard l(lock);
        return received;
    }
    // Waits until n samples arrived; false after timeout.
    bool waitFor(long n, std::chrono::milliseconds timeout) {
        std::unique_lock l(lock);
        return arrived.wait_for(l, timeout, [&] { return count >= n; });
    }

  private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    RecordingSinkPin m_pin;
};

inline RecordingSinkPin::RecordingSinkPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("recording sink pin", filter, lock, phr, u"In"), m_sink(filter) {}

inline STDMETHODIMP RecordingSinkPin::Receive(IMediaSample* sample) {
    if (HRESULT hr = CBaseInputPin::Receive(sample); hr != S_OK) return hr;
    if (m_sink->workMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_sink->workMs));
    std::lock_guard l(m_sink->lock);
    ++m_sink->count;
    m_sink->arrived.notify_all();
    if (!m_sink->record) return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = -1, stop = -1;
    sample->GetTime(&start, &stop);
    LONGLONG mediaStart = -1, mediaStop = -1;
    sample->GetMediaTime(&mediaStart, &mediaStop);
    m_sink->received.push_back({sample, data, data ? data[0] : BYTE(0), start, mediaStart, mediaStop});
    return S_OK;
}
inline STDMETHODIMP RecordingSinkPin::EndOfStream() {
    std::lock_guard l(m_sink->lock);
    ++m_sink->endOfStream;
    return S_OK;
}
inline STDMETHODIMP RecordingSinkPin::BeginFlush() {
    {
        std::lock_guard l(m_sink->lock);
        ++m_sink->beginFlush;
    }
    return CBaseInputPin::BeginFlush();
}
inline STDMETHODIMP RecordingSinkPin::EndFlush() {
    {
        std::lock_guard l(m_sink->lock);
        ++m_sink->endFlush;
    }
    return CBaseInputPin::EndFlush();
}

// A new kit object held by a ComPtr of one of its interfaces.
template <class I, class T>
ComPtr<I> hold(T* object) {
    ComPtr<I> p;
    object->NonDelegatingQueryInterface(InterfaceId<I>::value, p.putVoid());
    return p;
}

inline ComPtr<IPin> connectedTo(IPin* pin) {
    ComPtr<IPin> other;
    pin->ConnectedTo(other.put());
    return other;
}

}  // namespace media::test
