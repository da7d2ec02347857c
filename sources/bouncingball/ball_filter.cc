/*
 * Streams the bouncing disc as a DirectShow source and lets an application change its look and
 * size. During connection the pin proposes the size held in the filter's settings, and the size
 * that is agreed is written back there. While streaming, the worker thread copies the settings for
 * each frame, takes the frame size from its own copy of the connection type and draws straight
 * into the sample. Size changes go through SetFormat, which needs a stopped filter and reconnects
 * a connected pin, and a failed change puts the old size back.
 */
#include "ball_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "com/mutex.h"

namespace bouncingball {

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN kPins[] = {{u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes}};
// MERIT_DO_NOT_USE keeps the graph builder from picking this source by itself; an application must
// add it by name or CLSID.
AMOVIESETUP_FILTER kSetup = {&CLSID_BouncingBall, u"Bouncing Ball", MERIT_DO_NOT_USE, 1, kPins};

CMediaType ballType(int width, int height, bool topDown = false) {
    return media::makeVideoType(MEDIASUBTYPE_RGB24, width, height, 24, topDown, kFramePeriod100ns);
}

// The size of an RGB24 VideoInfo type at an offered size.
bool offeredSizeOf(const AM_MEDIA_TYPE& mt, int* width, int* height, bool* topDown) {
    // The length check comes before the format block is read, so a short or absent block is
    // refused rather than overrun.
    if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_RGB24 ||
        mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    VIDEOINFOHEADER vih;
    // Copying the header out needs no particular alignment of the format block.
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    const BITMAPINFOHEADER& bi = vih.bmiHeader;
    // A negative height marks a top-down picture: -240 yields height 240 with topDown set. The
    // lower bound also keeps the negation below from overflowing on the smallest LONG.
    if (bi.biBitCount != 24 || bi.biCompression != BI_RGB || bi.biHeight == 0 || bi.biHeight < -16384)
        return false;
    *width = bi.biWidth;
    *height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    *topDown = bi.biHeight < 0;
    return isOfferedSize(*width, *height);
}

}  // namespace

// ---- BallPin ------------------------------------------------------------------------------------

BallPin::BallPin(HRESULT* phr, BouncingBallFilter* filter)
    : CSourceStream("Bouncing Ball pin", phr, filter, u"Out"), m_pBall(filter) {}

STDMETHODIMP BallPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// There is one proposal, at position 0, and it is bottom-up. VFW_S_NO_MORE_ITEMS is a success
// code, so callers have to compare with S_OK to know that they got a type.
HRESULT BallPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    const BouncingBallSettings s = m_pBall->settings();
    *pMediaType = ballType(s.imageWidth, s.imageHeight);
    return S_OK;
}

HRESULT BallPin::CheckMediaType(const CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    int w, h;
    bool topDown;
    return offeredSizeOf(*pMediaType, &w, &h, &topDown) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The base class stores the type first; then its size goes into the settings, so that GetSettings
// and GetBallPosition agree with what is connected. The row order stays in the connection type, as
// the settings have no field for it.
HRESULT BallPin::SetMediaType(const CMediaType* pMediaType) {
    HRESULT hr = CSourceStream::SetMediaType(pMediaType);
    if (FAILED(hr)) return hr;
    int w, h;
    bool topDown;
    if (offeredSizeOf(*pMediaType, &w, &h, &topDown)) m_pBall->setSize(w, h);
    return S_OK;
}

// Runs once the connection type is set, since the buffer size comes from it. The request only
// raises what downstream asked for: at least 3 buffers, each large enough for one image, e.g. 320
// x 240 x 3 = 230400 bytes.
HRESULT BallPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    if (!pAlloc || !pProps) return E_POINTER;
    const VIDEOINFOHEADER* vih = m_mt.VideoInfo();
    if (!vih) return VFW_E_INVALIDMEDIATYPE;
    ALLOCATOR_PROPERTIES req = *pProps, actual{};
    req.cBuffers = std::max<LONG>(req.cBuffers, 3);
    const LONG image = LONG(GetBitmapSize(&vih->bmiHeader));
    req.cbBuffer = std::max(req.cbBuffer, image);
    req.cbAlign = std::max<LONG>(req.cbAlign, 1);
    HRESULT hr = pAlloc->SetProperties(&req, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, so the granted size decides.
    return actual.cbBuffer < image ? E_FAIL : S_OK;
}

// Runs on the worker thread before its first FillBuffer, so m_frame and m_streamType need no lock
// afterwards. Going from paused to running keeps the thread and therefore the frame count.
HRESULT BallPin::OnThreadCreate() {
    m_frame = 0;  // every run from stopped starts at time 0
    // The connection's type changes only while stopped, and the thread that starts this one holds the
    // filter lock while it waits for us: copy the type here, without that lock.
    m_streamType = m_mt;
    return S_OK;
}

// The frame number alone sets the time, so frame 2 runs from 666666 to 999999 and neighbouring
// samples meet without a gap. S_FALSE, which would end the stream, is never returned.
HRESULT BallPin::FillBuffer(IMediaSample* pSample) {
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return E_POINTER;
    // Never the filter lock here: Stop holds it while it waits for this thread to leave the loop.
    const VIDEOINFOHEADER* vih = m_streamType.VideoInfo();
    if (!vih) return VFW_E_NOT_CONNECTED;
    const BITMAPINFOHEADER& bi = vih->bmiHeader;
    BouncingBallSettings s = m_pBall->settings();
    // The connected size replaces the one in the settings, because the buffer and the row step
    // were laid out for it.
    s.imageWidth = bi.biWidth;
    s.imageHeight = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    const LONG size = LONG(GetBitmapSize(&bi));
    if (pSample->GetSize() < size) return E_FAIL;
    REFERENCE_TIME start = m_frame * kFramePeriod100ns, stop = start + kFramePeriod100ns;
    // DIBWIDTHBYTES includes the padding of rows to 4 bytes. The step is positive in both row
    // orders; drawFrame does the flip.
    drawFrame(s, start, data, std::ptrdiff_t(DIBWIDTHBYTES(bi)), bi.biHeight < 0);
    pSample->SetActualDataLength(size);
    pSample->SetTime(&start, &stop);
    LONGLONG mStart = m_frame, mStop = m_frame + 1;
    pSample->SetMediaTime(&mStart, &mStop);
    // Each frame is drawn whole, without reference to an earlier one, so each is a sync point.
    pSample->SetSyncPoint(TRUE);
    ++m_frame;
    return S_OK;
}

// Stores the new size under the filter lock, then reconnects without it. An unconnected pin just
// keeps the size as its next proposal.
STDMETHODIMP BallPin::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType mt(*pmt);
    bool reconnect = false;
    int w, h;
    bool topDown;
    BouncingBallSettings old = m_pBall->settings();
    {
        CAutoLock lock(m_pFilter->pStateLock());
        if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
        if (!offeredSizeOf(mt, &w, &h, &topDown)) return VFW_E_INVALIDMEDIATYPE;
        // The size is stored before the reconnect so that GetMediaType already proposes it while
        // the pins negotiate.
        m_pBall->setSize(w, h);
        // Media type enumerators handed out earlier are now out of date; the new version number
        // tells them so.
        IncrementTypeVersion();
        reconnect = IsConnected() && !(m_mt == mt);
    }
    if (!reconnect) return S_OK;
    // Outside the filter lock: the graph takes its own lock first, then ours.
    HRESULT hr = m_pFilter->ReconnectPin(this, &mt);
    if (FAILED(hr)) {
        // The lock was released for the reconnect, so it is taken again to put the old size back.
        CAutoLock lock(m_pFilter->pStateLock());
        m_pBall->setSize(old.imageWidth, old.imageHeight);
        IncrementTypeVersion();
    }
    return hr;
}

// Returns the connected type, or the current proposal when unconnected. The caller owns the result
// and frees it with DeleteMediaType.
STDMETHODIMP BallPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
    if (!ppmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    if (IsConnected())
        mt = m_mt;
    else
        GetMediaType(0, &mt);
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP BallPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
    if (!piCount || !piSize) return E_POINTER;
    *piCount = int(std::size(kSizes));
    *piSize = int(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
}

// The index follows kSizes. Past the end the answer is S_FALSE, a success code with a null type,
// which is how callers detect the end of the list.
STDMETHODIMP BallPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
    if (!ppmt || !pSCC) return E_POINTER;
    *ppmt = nullptr;
    if (iIndex < 0) return E_INVALIDARG;
    if (iIndex >= int(std::size(kSizes))) return S_FALSE;
    const Size& s = kSizes[iIndex];
    CMediaType mt = ballType(s.width, s.height);
    VIDEO_STREAM_CONFIG_CAPS caps{};
    caps.guid = FORMAT_VideoInfo;
    caps.InputSize = {s.width, s.height};
    // Minimum and maximum are equal throughout because each entry stands for one fixed size and
    // rate.
    caps.MinCroppingSize = caps.MaxCroppingSize = caps.InputSize;
    caps.CropGranularityX = caps.CropGranularityY = 1;
    caps.CropAlignX = caps.CropAlignY = 1;
    caps.MinOutputSize = caps.MaxOutputSize = caps.InputSize;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    caps.MinFrameInterval = caps.MaxFrameInterval = kFramePeriod100ns;
    const LONG bits = LONG(GetBitmapSize(&mt.VideoInfo()->bmiHeader)) * 8;
    // The product is formed in 64 bits and capped at the largest LONG. For 640 x 480 it is 921600
    // x 8 x 30 = 221184000, well under the cap.
    caps.MinBitsPerSecond = caps.MaxBitsPerSecond = LONG(std::min<LONGLONG>(LONGLONG(bits) * 30, 0x7FFFFFFF));
    std::memcpy(pSCC, &caps, sizeof caps);
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

// ---- BouncingBallFilter -------------------------------------------------------------------------

const AMOVIESETUP_FILTER* BouncingBallFilter::setupData() { return &kSetup; }

CUnknown* BouncingBallFilter::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* filter = new (std::nothrow) BouncingBallFilter(pUnkOuter, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

BouncingBallFilter::BouncingBallFilter(IUnknown* pUnkOuter, HRESULT* phr)
    : CSource("Bouncing Ball", pUnkOuter, CLSID_BouncingBall, phr) {
    // The CSourceStream constructor adds the pin to the filter's list, and CSource deletes it from
    // there, so m_pPin must not be deleted here.
    m_pPin = new (std::nothrow) BallPin(phr, this);
    if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
}

STDMETHODIMP BouncingBallFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IBouncingBall) return GetInterface(static_cast<IBouncingBall*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// Returns a copy, so the caller works on a consistent set of values after the lock is gone. It
// takes no filter lock, which lets the streaming thread call it.
BouncingBallSettings BouncingBallFilter::settings() {
    com::MutexLock lock(m_settingsLock);
    return m_settings;
}

void BouncingBallFilter::setSize(int width, int height) {
    com::MutexLock lock(m_settingsLock);
    m_settings.imageWidth = width;
    m_settings.imageHeight = height;
}

STDMETHODIMP BouncingBallFilter::GetSettings(BouncingBallSettings* settings) {
    if (!settings) return E_POINTER;
    *settings = this->settings();
    return S_OK;
}

// Works in two steps: colours, radius and speed are stored at once, while a changed size goes
// through SetFormat. Invalid values or a filter that isn't stopped leave everything as it was.
STDMETHODIMP BouncingBallFilter::SetSettings(const BouncingBallSettings* settings) {
    if (!settings) return E_POINTER;
    if (!validSettings(*settings)) return E_INVALIDARG;
    const BouncingBallSettings old = this->settings();
    {
        // This scope must close before SetFormat is called, because the reconnect there has to run
        // without the filter lock.
        CAutoLock lock(&m_cStateLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        com::MutexLock lock2(m_settingsLock);
        m_settings.ballColour = settings->ballColour;
        m_settings.backgroundColour = settings->backgroundColour;
        m_settings.radius = settings->radius;
        m_settings.speed = settings->speed;
    }
    if (settings->imageWidth == old.imageWidth && settings->imageHeight == old.imageHeight) return S_OK;
    CMediaType mt = ballType(settings->imageWidth, settings->imageHeight);
    HRESULT hr = m_pPin->SetFormat(&mt);
    if (FAILED(hr)) {
        com::MutexLock lock(m_settingsLock);
        // The first step has already stored the new look, so the whole old set is restored, not
        // just the size.
        m_settings = old;
    }
    return hr;
}

// Uses the same function as drawFrame, so the answer matches the pixels of a frame with that start
// time. With radius 20 at 320 x 240, time 0 gives x = 20 + 0.3 x 279 = 103.7 and y = 20 + 0.2 x
// 199 = 59.8.
STDMETHODIMP BouncingBallFilter::GetBallPosition(std::int64_t time100ns, float* x, float* y) {
    if (!x || !y) return E_POINTER;
    ballPosition(settings(), time100ns, x, y);
    return S_OK;
}

STDMETHODIMP BouncingBallFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    // The count stays 0 until the array exists, so a failed allocation leaves an empty list. The
    // caller frees the array with CoTaskMemFree.
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_BouncingBallPropertyPage;
    pPages->cElems = 1;
    return S_OK;
}

}  // namespace bouncingball
