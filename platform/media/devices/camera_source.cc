// Capture pin and filter base shared by the camera sources.
#include "camera_source.h"

#include <cstring>

#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/kit/allocator.h"
#include "media/media.h"
#include "tarsel/picture.h"

namespace media::devices {

// Builds the RGB24 type for one device size. A size without a frame time gets 333333 units of 100
// ns, about 30 frames a second.
CMediaType captureType(const CaptureSize& size, bool topDown) {
    return makeVideoType(MEDIASUBTYPE_RGB24, size.width, size.height, 24, topDown,
                         size.avgTimePerFrame > 0 ? size.avgTimePerFrame : 333333);
}

// Checks a type from outside and takes its size apart. The outputs are written after the last
// check, so a refused type leaves them as they were.
bool sizeOfType(const AM_MEDIA_TYPE& mt, CaptureSize* size, bool* topDown) {
    if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_RGB24 ||
        mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    // Copied out because the format block is plain bytes whose alignment is not promised.
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof vih);
    const BITMAPINFOHEADER& bi = vih.bmiHeader;
    // The limit of 16384 keeps later sums small: the largest image is 16384 * 3 * 16384 =
    // 805306368 bytes, which still fits a 32-bit LONG. The lower bound on the height also makes
    // its negation below harmless.
    if (bi.biBitCount != 24 || bi.biCompression != BI_RGB || bi.biWidth <= 0 || bi.biHeight == 0 ||
        bi.biWidth > 16384 || bi.biHeight > 16384 || bi.biHeight < -16384 || vih.AvgTimePerFrame < 0)
        return false;
    size->width = bi.biWidth;
    // A negative height marks rows stored from the top down: -240 becomes height 240 with topDown
    // set.
    size->height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    size->avgTimePerFrame = vih.AvgTimePerFrame;
    *topDown = bi.biHeight < 0;
    return true;
}

// --- CapturePin ---

CapturePin::CapturePin(HRESULT* phr, CaptureFilter* filter)
    : CSourceStream("CapturePin", phr, filter, u"Capture"), m_pCapture(filter) {}

CapturePin::~CapturePin() = default;

STDMETHODIMP CapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// Offers one type per device size, in the device's order, until SetFormat has stored a choice.
// From then on that choice is the only type, at position 0.
HRESULT CapturePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    CAutoLock lock(m_pCapture->pStateLock());
    if (m_format.IsValid()) {
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        *pMediaType = m_format;
        return S_OK;
    }
    std::vector<CaptureSize> sizes = m_pCapture->deviceSizes();
    if (iPosition >= int(sizes.size())) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = captureType(sizes[std::size_t(iPosition)]);
    return S_OK;
}

// Compares width and height alone with the device's sizes. Frame time and row order are left to
// the other side, so a top-down type is accepted although GetMediaType proposes bottom-up ones by
// default.
HRESULT CapturePin::CheckMediaType(const CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    CaptureSize size;
    bool topDown = false;
    if (!sizeOfType(*pMediaType, &size, &topDown)) return VFW_E_TYPE_NOT_ACCEPTED;
    CAutoLock lock(m_pCapture->pStateLock());
    for (const CaptureSize& s : m_pCapture->deviceSizes())
        if (s.width == size.width && s.height == size.height) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CapturePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    if (!pAlloc || !pProps) return E_POINTER;
    tarsel::PictureFormat picture;
    if (!pictureFormatOf(m_mt, &picture)) return VFW_E_INVALIDMEDIATYPE;
    return decidePictureBuffers(pAlloc, pProps, picture, 4);
}

// Stores the preferred type and, when the pin is connected with another one, asks the graph to
// reconnect. The new type is stored first because the reconnection enumerates the pin's types and
// must find it there.
STDMETHODIMP CapturePin::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType mt(*pmt);
    CMediaType old;
    bool reconnect = false;
    {
        CAutoLock lock(m_pCapture->pStateLock());
        if (!m_pCapture->IsStopped()) return VFW_E_NOT_STOPPED;
        // CheckMediaType takes the same filter lock again, which works because that lock is
        // recursive.
        if (CheckMediaType(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
        old = m_format;
        m_format = mt;
        IncrementTypeVersion();
        reconnect = IsConnected() && !(m_mt == mt);
    }
    if (!reconnect) return S_OK;
    // Outside the filter lock: the graph takes its own lock first, then ours.
    HRESULT hr = m_pCapture->ReconnectPin(this, &mt);
    // Puts the earlier choice back when the graph refuses. The version is raised a second time
    // because an enumerator opened in between has seen the type that was just withdrawn.
    if (FAILED(hr)) {
        CAutoLock lock(m_pCapture->pStateLock());
        m_format = old;
        IncrementTypeVersion();
    }
    return hr;
}

STDMETHODIMP CapturePin::GetFormat(AM_MEDIA_TYPE** ppmt) {
    if (!ppmt) return E_POINTER;
    *ppmt = nullptr;
    CAutoLock lock(m_pCapture->pStateLock());
    CMediaType mt;
    if (IsConnected()) {
        mt = m_mt;
    } else {
        HRESULT hr = GetMediaType(0, &mt);
        // The comparison is with S_OK, as VFW_S_NO_MORE_ITEMS is a success code and would slip
        // past FAILED with mt still empty.
        if (hr != S_OK) return VFW_E_NOT_CONNECTED;  // an unbound source has no format yet
    }
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CapturePin::GetNumberOfCapabilities(int* piCount, int* piSize) {
    if (!piCount || !piSize) return E_POINTER;
    CAutoLock lock(m_pCapture->pStateLock());
    *piCount = int(m_pCapture->deviceSizes().size());
    *piSize = int(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
}

STDMETHODIMP CapturePin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
    if (!ppmt || !pSCC) return E_POINTER;
    *ppmt = nullptr;
    CAutoLock lock(m_pCapture->pStateLock());
    std::vector<CaptureSize> sizes = m_pCapture->deviceSizes();
    if (iIndex < 0) return E_INVALIDARG;
    // S_FALSE past the last size tells a caller who counts upwards to stop, while a negative index
    // is an error.
    if (iIndex >= int(sizes.size())) return S_FALSE;
    const CaptureSize& s = sizes[std::size_t(iIndex)];
    CMediaType mt = captureType(s);
    VIDEO_STREAM_CONFIG_CAPS caps{};
    caps.guid = FORMAT_VideoInfo;
    caps.InputSize = {s.width, s.height};
    // The device neither crops nor scales for this pin, so each range collapses to the one size,
    // and likewise to the one frame time.
    caps.MinCroppingSize = caps.MaxCroppingSize = caps.InputSize;
    caps.CropGranularityX = caps.CropGranularityY = 1;
    caps.CropAlignX = caps.CropAlignY = 1;
    caps.MinOutputSize = caps.MaxOutputSize = caps.InputSize;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    caps.MinFrameInterval = caps.MaxFrameInterval = s.avgTimePerFrame;
    const LONG bits = LONG(GetBitmapSize(&mt.VideoInfo()->bmiHeader)) * 8;
    const REFERENCE_TIME fps = s.avgTimePerFrame > 0 ? UNITS / s.avgTimePerFrame : 30;
    caps.MinBitsPerSecond = caps.MaxBitsPerSecond = LONG(std::min<REFERENCE_TIME>(bits * fps, 0x7FFFFFFF));
    std::memcpy(pSCC, &caps, sizeof caps);
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

// The flags are reset before the base class starts the streaming thread. In the other order the
// thread could still see the abort of the previous stop and leave at once.
HRESULT CapturePin::Active() {
    {
        std::lock_guard lock(m_runLock);
        m_abort = false;
        m_running = false;
        m_fired = false;
        ++m_epoch;
    }
    return CSourceStream::Active();
}

HRESULT CapturePin::Inactive() {
    {
        // Release a streaming thread waiting for the clock or for a frame before the base stops it.
        std::lock_guard lock(m_runLock);
        m_abort = true;
        m_running = false;
        ++m_epoch;
    }
    m_runCv.notify_all();
    // The base waits here for the thread to end, and the thread needs m_runLock to leave its
    // waits, so the lock must not be held across this call. The clock is dropped afterwards, when
    // no streaming thread is left to use it.
    HRESULT hr = CSourceStream::Inactive();
    std::lock_guard lock(m_runLock);
    m_clock = nullptr;
    return hr;
}

HRESULT CapturePin::Run(REFERENCE_TIME tStart) {
    ComPtr<IReferenceClock> clock;
    m_pCapture->GetSyncSource(clock.put());
    if (!clock) {
        // No graph clock: pace by a clock of our own that starts now.
        HRESULT hr = createSystemClock(clock.put());
        if (FAILED(hr)) return hr;
        // The start is replaced by this clock's own time, so stream time begins at zero on the
        // clock that will be asked.
        clock->GetTime(&tStart);
    }
    {
        std::lock_guard lock(m_runLock);
        m_clock = clock;
        m_tStart = tStart;
        m_running = true;
        ++m_epoch;
    }
    m_runCv.notify_all();
    return CSourceStream::Run(tStart);
}

// Ends a wait for stream time by moving the epoch on. The streaming thread then parks in
// waitRunning until Run or Inactive wakes it.
void CapturePin::pauseStreaming() {
    {
        std::lock_guard lock(m_runLock);
        m_running = false;
        ++m_epoch;
    }
    m_runCv.notify_all();
}

// Called by the clock. The flag is set under the lock so that a waiter which has just tested its
// condition, but does not sleep yet, cannot miss it.
void CapturePin::Waker::signal() {
    {
        std::lock_guard lock(pin->m_runLock);
        pin->m_fired = true;
    }
    pin->m_runCv.notify_all();
}

bool CapturePin::aborted() {
    std::lock_guard lock(m_runLock);
    return m_abort;
}

// Blocks while paused. The result is false after an abort, even if the pin counts as running, so
// the caller can tell a stop from a start.
bool CapturePin::waitRunning() {
    std::unique_lock lock(m_runLock);
    m_runCv.wait(lock, [this] { return m_running || m_abort; });
    return !m_abort;
}

REFERENCE_TIME CapturePin::runStart() {
    std::lock_guard lock(m_runLock);
    return m_tStart;
}

// Gives the time since the run began, or false when there is no run to measure. The clock is
// copied under the lock and asked outside it; the copied pointer keeps it alive if Inactive drops
// m_clock meanwhile.
bool CapturePin::streamTimeNow(REFERENCE_TIME* streamTime, REFERENCE_TIME* clockTime) {
    ComPtr<IReferenceClock> clock;
    REFERENCE_TIME start = 0;
    {
        std::lock_guard lock(m_runLock);
        if (!m_running || m_abort || !m_clock) return false;
        clock = m_clock;
        start = m_tStart;
    }
    REFERENCE_TIME now = 0;
    if (FAILED(clock->GetTime(&now))) return false;
    if (streamTime) *streamTime = now - start;
    if (clockTime) *clockTime = now;
    return true;
}

// Sleeps until stream time t and returns true only if that time came within the same run. A pause,
// a new run, a stop or a clock that refuses the request gives false.
bool CapturePin::waitUntilStreamTime(REFERENCE_TIME t) {
    ComPtr<IReferenceClock> clock;
    REFERENCE_TIME start = 0;
    unsigned epoch = 0;
    {
        std::lock_guard lock(m_runLock);
        if (!m_running || m_abort || !m_clock) return false;
        clock = m_clock;
        start = m_tStart;
        // m_running alone would not show a pause followed quickly by a run. With the epoch at 5,
        // the pause makes it 6 and the run 7, so the waiter wakes, sees a number other than 5 and
        // gives up the old start time.
        epoch = m_epoch;
        // Cleared before AdviseTime, since clearing it later could wipe out a signal that came at
        // once.
        m_fired = false;
    }
    // Not under m_runLock: the clock may signal the waker at once, from inside AdviseTime.
    DWORD_PTR cookie = 0;
    if (FAILED(clock->AdviseTime(start, t, &m_waker, &cookie))) return false;
    bool reached;
    {
        std::unique_lock lock(m_runLock);
        m_runCv.wait(lock, [&] { return m_fired || m_abort || m_epoch != epoch; });
        reached = m_fired && !m_abort && m_epoch == epoch;
    }
    // Withdrawn on each way out of the wait, so that an abandoned request does not set m_fired
    // during a later one.
    clock->Unadvise(cookie);
    return reached;
}

// Not used: DoBufferProcessingLoop asks the device directly.
HRESULT CapturePin::FillBuffer(IMediaSample*) { return E_UNEXPECTED; }

// Runs on the streaming thread before its first command to stream. An error from the device makes
// the start of the pin fail; stopDevice is the counterpart when the thread ends.
HRESULT CapturePin::OnThreadCreate() {
    CaptureSize size;
    bool topDown = false;
    if (!sizeOfType(m_mt, &size, &topDown)) return VFW_E_INVALIDMEDIATYPE;
    return m_pCapture->startDevice(size);
}

HRESULT CapturePin::OnThreadDestroy() {
    m_pCapture->stopDevice();
    return S_OK;
}

// The streaming loop: answer commands, wait for a run, get a buffer, let the device fill it, stamp
// it and pass it on. S_OK sends the thread back to wait for its next command, which after an abort
// is the stop.
HRESULT CapturePin::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    const VIDEOINFOHEADER* vih = m_mt.VideoInfo();
    if (!vih) return E_UNEXPECTED;
    const BITMAPINFOHEADER bi = vih->bmiHeader;
    // Rows are padded to four bytes: 177 pixels of 24 bits need 531 bytes and take 532.
    const LONG stride = LONG(DIBWIDTHBYTES(bi));
    const LONG height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    const LONG image = stride * height;
    LONGLONG frame = 0;
    for (;;) {
        Command com;
        if (CheckRequest(&com)) {
            // The stop is left in place without a reply, because answering it here would let the
            // caller go on before the loop has ended.
            if (com == CMD_STOP) return S_FALSE;  // answered by ThreadProc
            // The sender of a command blocks until it is answered, so unknown ones get a reply as
            // well.
            Reply(DWORD(com == CMD_RUN || com == CMD_PAUSE ? S_OK : E_UNEXPECTED));
            continue;
        }
        // Nothing is delivered while paused: wait for Run (or for the stop that follows an abort).
        if (!waitRunning()) return S_OK;
        IMediaSample* pSample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (FAILED(hr)) return S_OK;  // decommitted: Stop is on its way
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        // captureFrame is given a pointer and a step but no length, so the buffer has to be
        // checked for the whole image beforehand.
        if (pSample->GetSize() < image) {
            pSample->Release();
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_BUFFER_OVERFLOW, 0);
            return VFW_E_BUFFER_OVERFLOW;
        }
        // Bottom-up rows: the top picture row is the buffer's last row.
        BYTE* top = bi.biHeight < 0 ? p : p + std::ptrdiff_t(stride) * (height - 1);
        // For four rows of 12 bytes stored bottom-up, the top row is at offset 36 and a step of
        // -12 leads to 24, 12 and 0.
        std::ptrdiff_t step = bi.biHeight < 0 ? stride : -std::ptrdiff_t(stride);
        REFERENCE_TIME start = 0, stop = 0;
        hr = m_pCapture->captureFrame(this, top, step, &start, &stop);
        // No frame this time. The sample goes back to the allocator, whose buffers are few, and
        // the loop looks at its commands again.
        if (hr == S_FALSE) {
            pSample->Release();
            continue;
        }
        if (FAILED(hr)) {
            pSample->Release();
            // A failure after an abort is a result of stopping, so it is not reported. Any other
            // one ends the stream and tells the graph.
            if (aborted()) return S_OK;
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        pSample->SetActualDataLength(image);
        pSample->SetTime(&start, &stop);
        // The media time is a frame number: the first frame spans 0 to 1. Rounds that gave no
        // frame do not advance it.
        LONGLONG ms = frame, me = frame + 1;
        pSample->SetMediaTime(&ms, &me);
        pSample->SetSyncPoint(TRUE);
        // The count starts again with each entry into the loop, so the first frame after a start
        // is marked as not following on from an earlier one.
        pSample->SetDiscontinuity(frame == 0);
        ++frame;
        hr = Deliver(pSample);
        pSample->Release();
        if (hr != S_OK) return S_OK;  // downstream stopped, flushing or failed
    }
}

// --- CaptureFilter ---

CaptureFilter::CaptureFilter(const char* name, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr)
    : CSource(name, pUnk, clsid, phr) {
    // The pin adds itself to the filter through its base class, and CSource deletes it, so the
    // destructor has nothing to free.
    m_pPin = new (std::nothrow) CapturePin(phr, this);
    if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
}

CaptureFilter::~CaptureFilter() = default;

STDMETHODIMP CaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ICameraProperties) return GetInterface(static_cast<ICameraProperties*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// Describes the bound device, or returns E_UNEXPECTED when none is bound. The result is collected
// in a local and moved out at the end, so a failure leaves the caller's description unchanged.
STDMETHODIMP CaptureFilter::GetDescription(CameraDescription* description) {
    if (!description) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    const std::u16string device = currentDeviceName();
    if (device.empty()) return E_UNEXPECTED;
    CameraDescription d;
    d.name = friendlyName();
    d.device = com::utf16ToUtf8(device);
    d.kind = kindName();
    CaptureSize size;
    bool topDown = false;
    const std::vector<CaptureSize> sizes = deviceSizes();
    // A connected pin reports the size really in use. Otherwise the first size stands in, the same
    // one GetMediaType offers first while no format is set.
    if (!(m_pPin && m_pPin->IsConnected() && sizeOfType(m_pPin->CurrentMediaType(), &size, &topDown))) {
        if (sizes.empty()) return E_UNEXPECTED;
        size = sizes.front();
    }
    d.width = size.width;
    d.height = size.height;
    d.framesPerSecond = size.avgTimePerFrame > 0 ? double(UNITS) / double(size.avgTimePerFrame) : 0;
    describeFormats(&d);
    *description = std::move(d);
    return S_OK;
}

STDMETHODIMP CaptureFilter::SetPixelFormat(std::uint32_t fourcc) {
    CAutoLock lock(&m_cStateLock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    if (currentDeviceName().empty()) return E_UNEXPECTED;
    return setDevicePixelFormat(fourcc);
}

STDMETHODIMP CaptureFilter::GetControls(std::vector<CameraControl>* controls) {
    if (!controls) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    *controls = deviceControls();
    return S_OK;
}

// Unlike the pixel format, a control may be changed in any state, so a slider can act on a running
// picture.
STDMETHODIMP CaptureFilter::SetControl(std::uint32_t id, std::int32_t value) {
    CAutoLock lock(&m_cStateLock);
    if (currentDeviceName().empty()) return E_UNEXPECTED;
    return setDeviceControl(id, value);
}

STDMETHODIMP CaptureFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    // Set to zero first, so that a failed allocation leaves an empty list. The caller frees the
    // array with CoTaskMemFree.
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_CameraPropertyPage;
    pPages->cElems = 1;
    return S_OK;
}

STDMETHODIMP CaptureFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    HRESULT hr = CSource::GetState(dwMSecs, State);
    // Nothing is delivered while paused, so a graph waiting for a first frame would wait in vain.
    // This code tells it not to.
    if (SUCCEEDED(hr) && *State == State_Paused) return VFW_S_CANT_CUE;
    return hr;
}

STDMETHODIMP CaptureFilter::Pause() {
    CAutoLock lock(&m_cStateLock);
    // The base class activates the pins when it leaves the stopped state, but does not tell them
    // of a change from running to paused, so the pin is halted here.
    if (m_State == State_Running && m_pPin) m_pPin->pauseStreaming();
    return CSource::Pause();
}

HRESULT CaptureFilter::bindTo(const std::u16string& name) {
    CAutoLock lock(&m_cStateLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = bindDevice(name);
    // Another device has other sizes, so open enumerators of the pin's types must learn that their
    // list is out of date.
    if (SUCCEEDED(hr) && m_pPin) m_pPin->IncrementTypeVersion();
    return hr;
}

std::u16string CaptureFilter::deviceName() {
    CAutoLock lock(&m_cStateLock);
    return currentDeviceName();
}

STDMETHODIMP CaptureFilter::Load(IStream* pStm) {
    if (!pStm) return E_POINTER;
    // Names are short; 1024 characters is plenty.
    std::u16string text;
    const HRESULT hr = com::readUtf16z(pStm, text, 1024);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return VFW_E_INVALID_FILE_FORMAT;
    std::u16string_view prefix(kDevicePrefix);
    // The prefix is what Save puts before the name. Data without it was not saved by this kind of
    // source and is refused before the current binding is touched.
    if (text.compare(0, prefix.size(), prefix) != 0) return VFW_E_INVALID_FILE_FORMAT;
    return bindTo(text.substr(prefix.size()));
}

STDMETHODIMP CaptureFilter::Save(IStream* pStm, BOOL) {
    if (!pStm) return E_POINTER;
    std::u16string name = deviceName();
    if (name.empty()) return E_UNEXPECTED;
    return com::writeUtf16z(pStm, std::u16string(kDevicePrefix) + name);
}

STDMETHODIMP CaptureFilter::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (!pcbSize) return E_POINTER;
    // Two bytes for each UTF-16 unit and one more unit for the closing zero: prefix and name of 20
    // units together need (20 + 1) * 2 = 42 bytes.
    pcbSize->QuadPart = (std::u16string_view(kDevicePrefix).size() + deviceName().size() + 1) * 2;
    return S_OK;
}

}  // namespace media::devices
