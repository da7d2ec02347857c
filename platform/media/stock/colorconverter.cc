// Colour converter: one input, one output, each sample converted (tarsel::PictureConverter) into a buffer of
// the output's own allocator. Input and output may be RGB24, RGB32 (both bottom-up or top-down), YUY2, UYVY,
// I420/IYUV, YV12, NV12 or YVU9 (top-down, as YUV frames are) at the same size; the output is offered as
// RGB24 first, then RGB32, then the YUV subtypes, never as the input's own subtype.
//
// The kit has no copying transform base, so the pins are written here on CBaseInputPin and
// CBaseOutputPin. Locks: m_csFilter (filter and pins) before m_csReceive (streaming). Receive runs
// on the upstream thread under m_csReceive; Stop decommits the output allocator first (so a Receive
// waiting for a buffer returns), then takes m_csReceive, so once Stop returns no conversion runs.
#include <cstring>
#include <mutex>
#include <utility>

#include "com/runtime.h"
#include "media/kit/allocator.h"
#include "media/kit/pin.h"
#include "stock_internal.h"
#include "tarsel/picture.h"
#include "tarsel/picture_converter.h"

namespace media::stock {

namespace {

// The subtypes offered on the output, in order of preference (IYUV, I420 by another name, is not offered).
struct Output {
    const GUID* subtype;
    WORD bitCount;
};
const Output kOutputs[] = {{&MEDIASUBTYPE_RGB24, 24}, {&MEDIASUBTYPE_RGB32, 32}, {&MEDIASUBTYPE_YUY2, 16},
                           {&MEDIASUBTYPE_UYVY, 16},  {&MEDIASUBTYPE_I420, 12},  {&MEDIASUBTYPE_YV12, 12},
                           {&MEDIASUBTYPE_NV12, 12},  {&MEDIASUBTYPE_YVU9, 9}};

class ColorConverter;

class ConverterInput final : public CBaseInputPin {
  public:
    ConverterInput(ColorConverter* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  private:
    ColorConverter* m_pConv;
};

class ConverterOutput final : public CBaseOutputPin {
  public:
    ConverterOutput(ColorConverter* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

  private:
    ColorConverter* m_pConv;
};

class ColorConverter final : public CBaseFilter {
  public:
    ColorConverter(IUnknown* pUnk, HRESULT* phr)
        : CBaseFilter("ColorConverter", pUnk, &m_csFilter, CLSID_QuensaColorConverter, phr) {
        m_pInput = new (std::nothrow) ConverterInput(this, &m_csFilter, phr);
        m_pOutput = new (std::nothrow) ConverterOutput(this, &m_csFilter, phr);
        if ((!m_pInput || !m_pOutput) && phr) *phr = E_OUTOFMEMORY;
    }
    ~ColorConverter() override {
        delete m_pInput;
        delete m_pOutput;
    }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        return n == 0   ? static_cast<CBasePin*>(m_pInput)
               : n == 1 ? static_cast<CBasePin*>(m_pOutput)
                        : nullptr;
    }

    STDMETHODIMP Stop() override {
        CAutoLock lock(&m_csFilter);
        if (m_State == State_Stopped) return S_OK;
        // Inactive decommits the output allocator, so a Receive waiting for a buffer returns.
        HRESULT hr = CBaseFilter::Stop();
        CAutoLock receive(&m_csReceive);
        return hr;
    }

    // Input side: a type the converter reads.
    HRESULT checkInput(const CMediaType* mt) {
        tarsel::PictureFormat in;
        if (!pictureFormatOf(*mt, &in)) return VFW_E_TYPE_NOT_ACCEPTED;
        // While the output is connected, only a type it can still be converted from.
        if (m_pOutput->IsConnected()) {
            tarsel::PictureFormat out;
            if (!pictureFormatOf(m_pOutput->CurrentMediaType(), &out) || out.width != in.width ||
                out.height != in.height)
                return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    // Output side: same size as the input, another subtype.
    HRESULT checkOutput(const CMediaType* mt) {
        if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
        tarsel::PictureFormat in, out;
        if (!pictureFormatOf(m_pInput->CurrentMediaType(), &in) || !pictureFormatOf(*mt, &out))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (out.width != in.width || out.height != in.height ||
            mt->subtype == m_pInput->CurrentMediaType().subtype)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT outputType(int position, CMediaType* pmt) {
        if (position < 0) return E_INVALIDARG;
        if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
        tarsel::PictureFormat in;
        if (!pictureFormatOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
        const VIDEOINFOHEADER* vih = m_pInput->CurrentMediaType().VideoInfo();
        int n = 0;
        for (const Output& o : kOutputs) {
            if (*o.subtype == m_pInput->CurrentMediaType().subtype) continue;
            CMediaType candidate =
                makeVideoType(*o.subtype, in.width, in.height, o.bitCount, false, vih->AvgTimePerFrame);
            tarsel::PictureFormat out;
            if (!pictureFormatOf(candidate, &out)) continue;
            if (n++ != position) continue;
            *pmt = std::move(candidate);
            return S_OK;
        }
        return VFW_S_NO_MORE_ITEMS;
    }

    // Converts and delivers one sample. *delivered tells a refusal downstream (which is passed back
    // upstream as it is) from a failure of the conversion itself.
    HRESULT receive(IMediaSample* pSample, bool* delivered) {
        *delivered = false;
        CAutoLock lock(&m_csReceive);
        if (!m_pOutput->IsConnected()) return S_OK;  // nowhere to go: dropped
        tarsel::PictureFormat in, out;
        if (!pictureFormatOf(m_pInput->CurrentMediaType(), &in) ||
            !pictureFormatOf(m_pOutput->CurrentMediaType(), &out))
            return E_UNEXPECTED;
        const LONG inBytes = LONG(in.imageBytes()), outBytes = LONG(out.imageBytes());
        if (pSample->GetActualDataLength() < inBytes) return S_OK;  // a short frame: dropped
        IMediaSample* pOut = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
        if (FAILED(hr)) return S_FALSE;  // decommitted: stopping
        ComPtr<IMediaSample> outSample = ComPtr<IMediaSample>::adopt(pOut);
        if (outSample->GetSize() < outBytes) return VFW_E_BUFFER_OVERFLOW;
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        pSample->GetPointer(&src);
        outSample->GetPointer(&dst);
        if (!m_converter.convert(in, src, std::size_t(pSample->GetSize()), out, dst,
                                 std::size_t(outSample->GetSize())))
            return E_FAIL;
        outSample->SetActualDataLength(outBytes);
        REFERENCE_TIME start = 0, stop = 0;
        hr = pSample->GetTime(&start, &stop);
        if (hr == S_OK)
            outSample->SetTime(&start, &stop);
        else if (hr == VFW_S_NO_STOP_TIME)
            outSample->SetTime(&start, nullptr);
        LONGLONG ms = 0, me = 0;
        if (SUCCEEDED(pSample->GetMediaTime(&ms, &me))) outSample->SetMediaTime(&ms, &me);
        outSample->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
        outSample->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK);
        outSample->SetPreroll(pSample->IsPreroll() == S_OK);
        *delivered = true;
        return m_pOutput->Deliver(outSample.get());
    }

    ConverterInput* input() { return m_pInput; }
    ConverterOutput* output() { return m_pOutput; }
    CCritSec* receiveLock() { return &m_csReceive; }

  private:
    CCritSec m_csFilter;   // the filter lock
    CCritSec m_csReceive;  // the streaming lock, after m_csFilter; guards m_converter
    ConverterInput* m_pInput = nullptr;
    ConverterOutput* m_pOutput = nullptr;
    tarsel::PictureConverter m_converter;
};

ConverterInput::ConverterInput(ColorConverter* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("ConverterInput", f, lock, phr, u"Input"), m_pConv(f) {}

HRESULT ConverterInput::CheckMediaType(const CMediaType* pmt) { return m_pConv->checkInput(pmt); }

HRESULT ConverterInput::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    m_pConv->output()->IncrementTypeVersion();
    // A connected output whose type no longer follows from the new input is connected afresh.
    if (m_pConv->output()->IsConnected() &&
        m_pConv->checkOutput(&m_pConv->output()->CurrentMediaType()) != S_OK)
        return m_pConv->ReconnectPin(m_pConv->output(), nullptr);
    return S_OK;
}

STDMETHODIMP ConverterInput::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    bool delivered = false;
    hr = m_pConv->receive(pSample, &delivered);
    // A downstream pin that refuses (stopping, flushing, its own error) costs only this sample; a
    // conversion that fails stops the stream.
    if (FAILED(hr) && !delivered) {
        m_bRunTimeError = true;
        m_pConv->output()->DeliverEndOfStream();
        m_pConv->NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

STDMETHODIMP ConverterInput::EndOfStream() {
    CAutoLock lock(m_pConv->receiveLock());
    HRESULT hr = CheckStreaming();
    if (hr == S_OK) hr = m_pConv->output()->DeliverEndOfStream();
    return hr;
}

STDMETHODIMP ConverterInput::BeginFlush() {
    CAutoLock lock(m_pLock);
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pConv->output()->DeliverBeginFlush();
}

STDMETHODIMP ConverterInput::EndFlush() {
    CAutoLock lock(m_pLock);
    {
        CAutoLock receive(m_pConv->receiveLock());  // a conversion in progress finishes first
    }
    HRESULT hr = m_pConv->output()->DeliverEndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP ConverterInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pConv->output()->DeliverNewSegment(tStart, tStop, dRate);
}

ConverterOutput::ConverterOutput(ColorConverter* f, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("ConverterOutput", f, lock, phr, u"Output"), m_pConv(f) {}

HRESULT ConverterOutput::CheckMediaType(const CMediaType* pmt) { return m_pConv->checkOutput(pmt); }

HRESULT ConverterOutput::GetMediaType(int iPosition, CMediaType* pMediaType) {
    return m_pConv->outputType(iPosition, pMediaType);
}

STDMETHODIMP ConverterOutput::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!m_pConv->input()->IsConnected()) {
        if (ppEnum) *ppEnum = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return CBaseOutputPin::EnumMediaTypes(ppEnum);
}

HRESULT ConverterOutput::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    tarsel::PictureFormat out;
    if (!pictureFormatOf(m_mt, &out)) return VFW_E_INVALIDMEDIATYPE;
    return decidePictureBuffers(pAlloc, pProps, out, 3);
}

}  // namespace

HRESULT createColorConverter(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return createKitObject<ColorConverter>(pUnkOuter, riid, ppv);
}

}  // namespace media::stock
