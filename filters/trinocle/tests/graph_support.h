// Filters for tests in a real graph: a source the test pushes frames through, and a sink that records
// what reaches it. Both are built on the media kit like any filter.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "com/runtime.h"
#include "media/kit/allocator.h"
#include "media/kit/filter.h"
#include "media/kit/pin.h"
#include "media/media.h"

namespace trinocle::test {

// A source and a sink filter that let a test drive a real graph from its own threads. Each push
// takes a buffer from the source pin, fills and stamps it, hands it to Deliver and then releases
// it. At the far end the sink pin lets the kit's base class judge the sample before it appends a
// record to the sink. Records and counters are guarded by the sink's public mutex, so a test takes
// that mutex to read them while frames may still arrive. Sample pointers are kept without a
// reference and serve only for comparison.
inline const GUID CLSID_TestSource = {
    0x5E1F0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
inline const GUID CLSID_TestSink = {
    0x5E1F0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};

class TestSourcePin final : public CBaseOutputPin {
  public:
    TestSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin("test source pin", filter, lock, phr, u"Out") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // The whole type must equal an offered one; with an empty list every type is refused.
        for (const CMediaType& t : types)
            if (t == *pmt) return S_OK;
        return E_FAIL;
    }
    HRESULT GetMediaType(int position, CMediaType* pmt) override {
        if (position < 0) return E_INVALIDARG;
        // VFW_S_NO_MORE_ITEMS is a success code, so a caller has to compare with S_OK to know that
        // pmt was filled.
        if (position >= static_cast<int>(types.size())) return VFW_S_NO_MORE_ITEMS;
        *pmt = types[position];
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES props = *request, actual{};
        // The incoming request is only ever raised, never lowered. With a sample size of 9216
        // bytes, a request of all zeros becomes 2 buffers of 9216 bytes with alignment 1.
        props.cBuffers = std::max<LONG>(props.cBuffers, 2);
        props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(m_mt.GetSampleSize()));
        props.cbAlign = std::max<LONG>(props.cbAlign, 1);
        return alloc->SetProperties(&props, &actual);
    }
    // Failure switches for the rollback tests: a failure code here makes Active or Run fail with it.
    HRESULT Active() override { return FAILED(activeResult) ? activeResult : CBaseOutputPin::Active(); }
    // A planted failure returns before the base class runs, so the pin does not start.
    HRESULT Run(REFERENCE_TIME tStart) override {
        return FAILED(runResult) ? runResult : CBaseOutputPin::Run(tStart);
    }
    // Offered in this order by GetMediaType; filled by the constructor of TestSource.
    std::vector<CMediaType> types;
    // Only failure codes divert the call; any success code set here still leads to the base
    // method's own result.
    HRESULT activeResult = S_OK;
    HRESULT runResult = S_OK;
};

// A source without a thread: the test pushes each frame on a thread of its choice.
class TestSource final : public CBaseFilter, public IPersistStream {
  public:
    explicit TestSource(std::vector<CMediaType> types, std::u16string savedState = u"")
        : CBaseFilter("test source", nullptr, &m_lock, CLSID_TestSource),
          m_pin(this, &m_lock, &m_hr),
          m_savedState(std::move(savedState)) {
        // The pin's constructor takes no types, so they are handed over here, before the filter
        // can be connected.
        m_pin.types = std::move(types);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // This class adds the interface beside the filter's own, so the id is answered here and
        // all others go to the base.
        if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // IPersistStream: writes the saved state given at construction, as 16-bit characters.
    STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    // The stream is left unread and the saved state stays as constructed.
    STDMETHODIMP Load(IStream*) override { return S_OK; }
    STDMETHODIMP Save(IStream* stream, BOOL) override {
        ULONG written = 0;
        // The length is in bytes, two for each character and no terminator: a state of three
        // characters writes 6 bytes.
        return stream->Write(m_savedState.data(), static_cast<ULONG>(m_savedState.size() * 2), &written);
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        // Must stay equal to the byte count that Save writes.
        size->QuadPart = m_savedState.size() * 2;
        return S_OK;
    }

    // The default values, null pointers and E_FAIL, are what push returns when it gets no buffer.
    struct Pushed {
        IMediaSample* sample = nullptr;  // identity only: released after delivery
        BYTE* buffer = nullptr;
        HRESULT delivered = E_FAIL;
    };
    // Fills one buffer with value, stamps it and delivers it.
    Pushed push(REFERENCE_TIME start, BYTE value = 0x40) {
        IMediaSample* sample = nullptr;
        // Nothing has been acquired at this point, so there is nothing to release on failure.
        if (FAILED(m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return {};
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::fill(data, data + sample->GetSize(), value);
        // Times count in units of 100 ns, so a frame lasts about 1/30 s. A push at 0 ends at
        // 333333, where a push at 333333 starts without a gap.
        REFERENCE_TIME stop = start + 333333;
        sample->SetTime(&start, &stop);
        sample->SetActualDataLength(sample->GetSize());
        const HRESULT hr = m_pin.Deliver(sample);
        // Gives back the reference that came with the buffer. The same sample may then be handed
        // out again, so two pushes can return equal pointers.
        sample->Release();
        return {sample, data, hr};
    }
    TestSourcePin& pin() { return m_pin; }

  private:
    // m_lock and m_hr stand before m_pin because members are constructed in this order and the
    // pin's constructor receives both addresses.
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    TestSourcePin m_pin;
    std::u16string m_savedState;
};

class TestSink;

class TestSinkPin final : public CBaseInputPin {
  public:
    TestSinkPin(TestSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // Only the major type counts; subtype and picture size are not looked at.
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : E_FAIL;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        // Borrowed from the test, which must keep the structure alive. Null means the sink has no
        // wishes.
        if (!requirements) return E_NOTIMPL;
        *props = *requirements;
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
        // Noted before the base class decides, so it shows the last allocator offered even if the
        // base refuses it.
        notified = allocator;
        return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    const ALLOCATOR_PROPERTIES* requirements = nullptr;
    IMemAllocator* notified = nullptr;  // identity only

  private:
    TestSink* m_sink;
};

// Records every sample (pointer and buffer) and notice that reaches it.
class TestSink final : public CBaseFilter {
  public:
    TestSink() : CBaseFilter("test sink", nullptr, &m_lock, CLSID_TestSink), m_pin(this, &m_lock, &m_hr) {}
    DECLARE_IUNKNOWN
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    TestSinkPin& pin() { return m_pin; }

    struct Received {
        IMediaSample* sample;  // identity only
        BYTE* buffer;
        REFERENCE_TIME start;
        BYTE first;  // the buffer's first byte, as it arrived
    };
    // Guards received and the three counters; it is separate from m_lock, which goes to the kit's
    // base classes.
    std::mutex lock;
    std::vector<Received> received;
    int endOfStream = 0;
    int beginFlush = 0;
    int endFlush = 0;

  private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    TestSinkPin m_pin;
};

inline TestSinkPin::TestSinkPin(TestSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("test sink pin", filter, lock, phr, u"In"), m_sink(filter) {}

inline STDMETHODIMP TestSinkPin::Receive(IMediaSample* sample) {
    // Any result but S_OK ends here, success codes such as S_FALSE included, so a sample the base
    // turns away is never recorded.
    if (HRESULT hr = CBaseInputPin::Receive(sample); hr != S_OK) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    std::lock_guard l(m_sink->lock);
    // The first byte is copied now because the buffer may be refilled after the sample is
    // released; it is 0 if there is no data pointer.
    m_sink->received.push_back({sample, data, start, data ? data[0] : BYTE(0)});
    return S_OK;
}
inline STDMETHODIMP TestSinkPin::EndOfStream() {
    std::lock_guard l(m_sink->lock);
    ++m_sink->endOfStream;
    return S_OK;
}
// The inner scope frees the sink's mutex before the base class is called, so the two never hold
// their locks nested here. The notice counts even if the base call fails.
inline STDMETHODIMP TestSinkPin::BeginFlush() {
    {
        std::lock_guard l(m_sink->lock);
        ++m_sink->beginFlush;
    }
    return CBaseInputPin::BeginFlush();
}
inline STDMETHODIMP TestSinkPin::EndFlush() {
    {
        std::lock_guard l(m_sink->lock);
        ++m_sink->endFlush;
    }
    return CBaseInputPin::EndFlush();
}

// A new kit object held by a ComPtr of one of its interfaces.
template <class I, class T>
ComPtr<I> hold(T* object) {
    // The query adds the reference that the ComPtr then owns, so the new object lives as long as
    // the returned pointer or a copy of it.
    ComPtr<I> p;
    object->NonDelegatingQueryInterface(InterfaceId<I>::value, p.putVoid());
    return p;
}

}  // namespace trinocle::test
