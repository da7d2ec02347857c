// The CamShift filter: learning from the selection, tracking, and the three views.
#include "camshift_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace camshift {

namespace {

// Both pins register the same single type, as the filter changes the picture in place and its
// output keeps the input's format.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};
// Never picked by intelligent connection on its own: programs add it to their graphs.
AMOVIESETUP_FILTER kSetup = {&CLSID_CamShift, u"CamShift", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

// Non-finite selection values are refused before anything is changed; the integer settings are
// pulled into range instead. For example, bins 0 becomes 2 and threshold 300 becomes 255, but view
// 7 falls back to 0, not to the nearest value.
bool sanitizeParams(CamShiftParams& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.width) || !std::isfinite(p.height))
        return false;
    p.sValue = std::clamp(p.sValue, 0, 255);
    p.v1Value = std::clamp(p.v1Value, 0, 255);
    p.v2Value = std::clamp(p.v2Value, 0, 255);
    p.threshold = std::clamp(p.threshold, 0, 255);
    p.bins = std::clamp(p.bins, 2, 255);
    if (p.view < 0 || p.view > 2) p.view = 0;
    return true;
}

const AMOVIESETUP_FILTER* CamShiftFilter::setupData() { return &kSetup; }

CUnknown* CamShiftFilter::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* filter = new (std::nothrow) CamShiftFilter(pUnkOuter, phr);
    // The nothrow new yields null when memory runs out, so the failure has to be reported through
    // phr; the constructor reports its own errors there too.
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CamShiftFilter::CamShiftFilter(IUnknown* pUnkOuter, HRESULT* phr)
    : CTransInPlaceFilter("CamShift", pUnkOuter, CLSID_CamShift, phr) {}

STDMETHODIMP CamShiftFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ICamShift) return GetInterface(static_cast<ICamShift*>(this), ppv);
    if (riid == IID_ICamShiftStatus) return GetInterface(static_cast<ICamShiftStatus*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CamShiftFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    const VIDEOINFOHEADER* vih = mtIn->VideoInfo();
    if (*mtIn->Type() != MEDIATYPE_Video || *mtIn->Subtype() != MEDIASUBTYPE_RGB24 || !vih)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bi = vih->bmiHeader;
    // A negative height means a top-down picture and is accepted. The lower bound also makes it
    // certain that Transform() can negate the height without overflow.
    if (bi.biBitCount != 24 || bi.biCompression != BI_RGB || bi.biWidth <= 0 || bi.biWidth > 16384 ||
        bi.biHeight == 0 || bi.biHeight > 16384 || bi.biHeight < -16384)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// ---- ICamShift ------------------------------------------------------------------------------------

STDMETHODIMP CamShiftFilter::GetParams(CamShiftParams* params) {
    if (!params) return E_POINTER;
    std::lock_guard lock(m_paramLock);
    *params = m_params;
    return S_OK;
}

STDMETHODIMP CamShiftFilter::SetParams(const CamShiftParams* params) {
    if (!params) return E_POINTER;
    // Works on a copy, so the caller's struct stays as it was and refused values never reach
    // m_params.
    CamShiftParams p = *params;
    if (!sanitizeParams(p)) return E_INVALIDARG;
    std::lock_guard lock(m_paramLock);
    m_params = p;
    return S_OK;
}

// Leaves a request that Transform() picks up with the next frame. Start and stop cancel each
// other, so the later call wins if both come between two frames.
STDMETHODIMP CamShiftFilter::StartTracking() {
    std::lock_guard lock(m_paramLock);
    m_startPending = true;
    m_stopPending = false;
    return S_OK;
}

STDMETHODIMP CamShiftFilter::StopTracking() {
    std::lock_guard lock(m_paramLock);
    m_stopPending = true;
    m_startPending = false;
    // Cleared at once, so GetStatus() reports the stop even if no further frame arrives.
    m_status.tracking = 0;
    m_status.found = 0;
    return S_OK;
}

STDMETHODIMP CamShiftFilter::GetStatus(CamShiftStatus* status) {
    if (!status) return E_POINTER;
    std::lock_guard lock(m_paramLock);
    *status = m_status;
    return S_OK;
}

STDMETHODIMP CamShiftFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    pPages->cElems = 0;
    // The caller owns this array and frees it with CoTaskMemFree(). The count is 0 until the
    // allocation succeeds.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_CamShiftPropertyPage;
    pPages->cElems = 1;
    return S_OK;
}

// ---- Streaming ------------------------------------------------------------------------------------

HRESULT CamShiftFilter::Transform(IMediaSample* pSample) {
    BYTE* data = nullptr;
    // S_OK without processing passes the sample on unchanged; the base class would take S_FALSE as
    // a request to drop it.
    if (!pSample || FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    const VIDEOINFOHEADER* vih = m_pInput->CurrentMediaType().VideoInfo();
    if (!vih) return S_OK;
    const BITMAPINFOHEADER& bi = vih->bmiHeader;
    const int width = bi.biWidth, height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    const bool topDown = bi.biHeight < 0;
    // Lines are padded to 4 bytes: a width of 642 takes 1926 bytes of pixels and a step of 1928.
    const long step = static_cast<long>(DIBWIDTHBYTES(bi));
    if (pSample->GetActualDataLength() < step * height) return S_OK;  // a short sample passes untouched

    PxlImage image;
    // The header is laid over the sample's own buffer, so the processor draws straight into the
    // outgoing picture. The origin tells it which line comes first in memory.
    tsInitImageHeader(&image, tsSize(width, height), 8, 3, topDown ? TS_ORIGIN_TL : TS_ORIGIN_BL, 4);
    tsSetData(&image, data, static_cast<int>(step));

    CamShiftParams p;
    bool start, stop;
    {
        // Takes the settings and both requests together, and exchange() makes each request count
        // for one frame. The lock ends before process(), so callers need not wait for the image
        // work.
        std::lock_guard lock(m_paramLock);
        p = m_params;
        start = std::exchange(m_startPending, false);
        stop = std::exchange(m_stopPending, false);
    }
    m_processor.process(&image, p, start, stop);

    std::lock_guard lock(m_paramLock);
    // The frame count is kept aside and written back, so whatever fillStatus() puts in the struct
    // cannot disturb it.
    const std::int64_t frames = m_status.frames + 1;
    m_processor.fillStatus(m_status);
    m_status.frames = frames;
    // A StopTracking() that came during process() has cleared the status already; fillStatus()
    // could set it again. The request itself stays pending for the next frame.
    if (m_stopPending) m_status.tracking = m_status.found = 0;  // stopped meanwhile
    return S_OK;
}

}  // namespace camshift
