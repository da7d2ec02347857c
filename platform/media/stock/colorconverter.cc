// Colour converter: one input, one output, each sample converted (swscale) into a buffer of the
// output's own allocator. Input and output may be RGB24, RGB32 (both bottom-up or top-down), YUY2,
// UYVY, I420/IYUV, YV12, NV12 or YVU9 (top-down, as YUV frames are) at the same size; the output is
// offered as RGB24 first, then RGB32, then the YUV subtypes, never as the input's own subtype.
//
// The kit has no copying transform base, so the pins are written here on CBaseInputPin and
// CBaseOutputPin. Locks: m_csFilter (filter and pins) before m_csReceive (streaming). Receive runs
// on the upstream thread under m_csReceive; Stop decommits the output allocator first (so a Receive
// waiting for a buffer returns), then takes m_csReceive, so once Stop returns no conversion runs.
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "com/runtime.h"
#include "media/kit/pin.h"
#include "stock_internal.h"

namespace media::stock {

namespace {

struct Format {
    const GUID* subtype;
    WORD bitCount;
    AVPixelFormat pixfmt;
    bool rgb;
    bool swapChroma;     // planes stored Y, V, U
    int alignX, alignY;  // the size must be a multiple of these
};

const Format kFormats[] = {
    {&MEDIASUBTYPE_RGB24, 24, AV_PIX_FMT_BGR24, true, false, 1, 1},
    {&MEDIASUBTYPE_RGB32, 32, AV_PIX_FMT_BGR0, true, false, 1, 1},
    {&MEDIASUBTYPE_YUY2, 16, AV_PIX_FMT_YUYV422, false, false, 2, 1},
    {&MEDIASUBTYPE_UYVY, 16, AV_PIX_FMT_UYVY422, false, false, 2, 1},
    {&MEDIASUBTYPE_I420, 12, AV_PIX_FMT_YUV420P, false, false, 2, 2},
    {&MEDIASUBTYPE_IYUV, 12, AV_PIX_FMT_YUV420P, false, false, 2, 2},
    {&MEDIASUBTYPE_YV12, 12, AV_PIX_FMT_YUV420P, false, true, 2, 2},
    {&MEDIASUBTYPE_NV12, 12, AV_PIX_FMT_NV12, false, false, 2, 2},
    {&MEDIASUBTYPE_YVU9, 9, AV_PIX_FMT_YUV410P, false, true, 4, 4},
};

const Format* formatOf(const GUID& subtype) {
    for (const Format& f : kFormats)
        if (*f.subtype == subtype) return &f;
    return nullptr;
}

// A checked video type: its format, size and orientation.
struct Frame {
    const Format* format = nullptr;
    int width = 0, height = 0;
    bool bottomUp = false;
    LONG imageSize = 0;
};

LONG imageSizeOf(const Format& f, int w, int h) {
    if (f.rgb) return LONG(WIDTHBYTES(DWORD(w) * f.bitCount)) * h;
    return LONG(std::int64_t(w) * h * f.bitCount / 8);
}

bool describe(const AM_MEDIA_TYPE& mt, Frame* out) {
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const Format* f = formatOf(mt.subtype);
    if (!f) return false;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    const BITMAPINFOHEADER& bi = vih.bmiHeader;
    if (bi.biBitCount != f->bitCount || bi.biWidth <= 0 || bi.biWidth > 16384 || bi.biHeight == 0 ||
        bi.biHeight > 16384 || bi.biHeight < -16384)
        return false;
    if (f->rgb ? bi.biCompression != BI_RGB : bi.biHeight < 0) return false;
    Frame fr;
    fr.format = f;
    fr.width = bi.biWidth;
    fr.height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    fr.bottomUp = f->rgb && bi.biHeight > 0;
    if (fr.width % f->alignX || fr.height % f->alignY) return false;
    fr.imageSize = imageSizeOf(*f, fr.width, fr.height);
    *out = fr;
    return true;
}

// Plane pointers and strides of a buffer in a frame's layout (for swscale; RGB bottom-up rows get a
// negative stride from the top row).
void planes(const Frame& fr, BYTE* p, std::uint8_t* data[4], int strides[4]) {
    for (int i = 0; i < 4; i++) {
        data[i] = nullptr;
        strides[i] = 0;
    }
    const int w = fr.width, h = fr.height;
    if (fr.format->rgb) {
        const int stride = int(WIDTHBYTES(DWORD(w) * fr.format->bitCount));
        data[0] = fr.bottomUp ? p + std::ptrdiff_t(stride) * (h - 1) : p;
        strides[0] = fr.bottomUp ? -stride : stride;
        return;
    }
    switch (fr.format->pixfmt) {
        case AV_PIX_FMT_YUYV422:
        case AV_PIX_FMT_UYVY422:
            data[0] = p;
            strides[0] = w * 2;
            return;
        case AV_PIX_FMT_NV12:
            data[0] = p;
            strides[0] = w;
            data[1] = p + std::ptrdiff_t(w) * h;
            strides[1] = w;
            return;
        default: {
            const int div = fr.format->pixfmt == AV_PIX_FMT_YUV410P ? 4 : 2;
            const int cw = w / div, ch = h / div;
            BYTE* first = p + std::ptrdiff_t(w) * h;
            BYTE* second = first + std::ptrdiff_t(cw) * ch;
            data[0] = p;
            strides[0] = w;
            data[1] = fr.format->swapChroma ? second : first;  // U
            data[2] = fr.format->swapChroma ? first : second;  // V
            strides[1] = strides[2] = cw;
            return;
        }
    }
}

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
        sws_freeContext(m_scaler);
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
        Frame in;
        if (!describe(*mt, &in)) return VFW_E_TYPE_NOT_ACCEPTED;
        // While the output is connected, only a type it can still be converted from.
        if (m_pOutput->IsConnected()) {
            Frame out;
            if (!describe(m_pOutput->CurrentMediaType(), &out) || out.width != in.width ||
                out.height != in.height)
                return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    // Output side: same size as the input, another subtype.
    HRESULT checkOutput(const CMediaType* mt) {
        if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
        Frame in, out;
        if (!describe(m_pInput->CurrentMediaType(), &in) || !describe(*mt, &out))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (out.width != in.width || out.height != in.height || out.format->subtype == in.format->subtype)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT outputType(int position, CMediaType* pmt) {
        if (position < 0) return E_INVALIDARG;
        if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
        Frame in;
        if (!describe(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
        const VIDEOINFOHEADER* vih = m_pInput->CurrentMediaType().VideoInfo();
        int n = 0;
        for (const Format& f : kFormats) {
            if (f.subtype == in.format->subtype || *f.subtype == MEDIASUBTYPE_IYUV)
                continue;  // IYUV: same as I420
            if (in.width % f.alignX || in.height % f.alignY) continue;
            if (n++ != position) continue;
            *pmt = makeVideoType(*f.subtype, in.width, in.height, f.bitCount, false, vih->AvgTimePerFrame);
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
        Frame in, out;
        if (!describe(m_pInput->CurrentMediaType(), &in) || !describe(m_pOutput->CurrentMediaType(), &out))
            return E_UNEXPECTED;
        if (pSample->GetActualDataLength() < in.imageSize) return S_OK;  // a short frame: dropped
        IMediaSample* pOut = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
        if (FAILED(hr)) return S_FALSE;  // decommitted: stopping
        ComPtr<IMediaSample> outSample = ComPtr<IMediaSample>::adopt(pOut);
        if (outSample->GetSize() < out.imageSize) return VFW_E_BUFFER_OVERFLOW;
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        pSample->GetPointer(&src);
        outSample->GetPointer(&dst);
        m_scaler = sws_getCachedContext(m_scaler, in.width, in.height, in.format->pixfmt, out.width,
                                        out.height, out.format->pixfmt, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_scaler) return E_OUTOFMEMORY;
        std::uint8_t* sData[4];
        std::uint8_t* dData[4];
        int sStride[4], dStride[4];
        planes(in, src, sData, sStride);
        planes(out, dst, dData, dStride);
        sws_scale(m_scaler, sData, sStride, 0, in.height, dData, dStride);
        outSample->SetActualDataLength(out.imageSize);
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
    CCritSec m_csReceive;  // the streaming lock, after m_csFilter; guards m_scaler
    ConverterInput* m_pInput = nullptr;
    ConverterOutput* m_pOutput = nullptr;
    SwsContext* m_scaler = nullptr;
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
    Frame out;
    if (!describe(m_mt, &out)) return VFW_E_INVALIDMEDIATYPE;
    ALLOCATOR_PROPERTIES req = *pProps, actual{};
    if (req.cBuffers < 3) req.cBuffers = 3;
    if (req.cbBuffer < out.imageSize) req.cbBuffer = out.imageSize;
    if (req.cbAlign < 1) req.cbAlign = 1;
    HRESULT hr = pAlloc->SetProperties(&req, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < out.imageSize ? E_FAIL : S_OK;
}

}  // namespace

HRESULT createColorConverter(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return createKitObject<ColorConverter>(pUnkOuter, riid, ppv);
}

}  // namespace media::stock
