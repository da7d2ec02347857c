/*
 * Puts the tracking engine and the calibration into a media graph as one filter with an input and
 * an output pin for each camera. The filter lock guards pins, media types and settings; streaming
 * calls reach an output pin through outputPin, which takes only the cameras lock, so they do not
 * wait for setup. A camera's media type is set tentatively by one pin, fixed when a connection
 * completes and given back when the attempt fails. setCameraCount changes pins and engine together
 * in an order that suits running streams. Stop waits for the engine before it takes the filter
 * lock.
 */
#include "trinocle_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "com/errortext.h"
#include "com/guid.h"
#include "com/runtime.h"
#include "media/kit/setup.h"
#include "media_types.h"
#include "settings.h"

namespace trinocle {

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
// The last flag of each entry allows many pins of the kind, so these two describe the pairs of any
// number of cameras.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {u"Output", FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, kPinTypes},
};
// The merit keeps the graph builder from choosing this filter by itself when it connects pins. The
// data is not const because GetSetupData hands out a plain pointer.
AMOVIESETUP_FILTER kSetup = {&CLSID_Trinocle, u"3d Tracker", MERIT_DO_NOT_USE, 2, kPins};

// How far GetCameraName walks upstream before it gives up on a graph that loops.
constexpr int kMaxUpstreamFilters = 64;

}  // namespace

const AMOVIESETUP_FILTER* trinocleSetupData() { return &kSetup; }

CUnknown* TrinocleFilter::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    // Allocation must not throw across the factory call, so a null result is turned into
    // E_OUTOFMEMORY instead.
    auto* filter = new (std::nothrow) TrinocleFilter(pUnkOuter, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

TrinocleFilter::TrinocleFilter(IUnknown* pUnkOuter, HRESULT* phr)
    : CBaseFilter("3d Tracker", pUnkOuter, &m_filterLock, CLSID_Trinocle, phr) {}

TrinocleFilter::~TrinocleFilter() {
    // Detaching comes first: once the filter's reference is released, a pin may no longer exist.
    // One that somebody else still holds lives on without its filter.
    for (CameraPins& camera : m_cameras) {
        camera.input->detach();
        camera.output->detach();
        camera.input->releaseCameraReference();
        camera.output->releaseCameraReference();
    }
}

STDMETHODIMP TrinocleFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITrinocleFilter) return GetInterface(static_cast<ITrinocleFilter*>(this), ppv);
    if (riid == IID_ITrinocleCameraInfo) return GetInterface(static_cast<ITrinocleCameraInfo*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    // IPersist is a base of both IBaseFilter and IPersistStream, so the cast has to name one of
    // them; this answer must also come before the base class gives its own.
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ITrinocleAccuracy) return GetInterface(static_cast<ITrinocleAccuracy*>(this), ppv);
    if (riid == IID_ITrinocleQuality) return GetInterface(static_cast<ITrinocleQuality*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Pins and state ----------------------------------------------------------------------------------

int TrinocleFilter::GetPinCount() {
    CAutoLock lock(&m_filterLock);
    return static_cast<int>(m_cameras.size() * 2);
}

// Pins alternate, input before output: pin 5 is the output of camera 5 / 2 = 2. An index out of
// range gives null, which tells the base class's enumerator that there are no more pins.
CBasePin* TrinocleFilter::GetPin(int n) {
    CAutoLock lock(&m_filterLock);
    if (n < 0 || n >= static_cast<int>(m_cameras.size() * 2)) return nullptr;
    const CameraPins& camera = m_cameras[n / 2];
    return n % 2 == 0 ? static_cast<CBasePin*>(camera.input) : static_cast<CBasePin*>(camera.output);
}

AMOVIESETUP_FILTER* TrinocleFilter::GetSetupData() { return &kSetup; }

STDMETHODIMP TrinocleFilter::Stop() {
    // First let every streaming call in flight finish, outside the filter lock (a callback may call
    // back into the filter), so that no frame or callback follows Stop.
    m_engine.deactivate();
    CAutoLock lock(&m_filterLock);
    const HRESULT hr = CBaseFilter::Stop();
    // The queues are emptied only once the filter has stopped; the engine takes no frames by then,
    // so nothing fills them again.
    if (SUCCEEDED(hr)) m_engine.clearAllQueues();
    return hr;
}

STDMETHODIMP TrinocleFilter::Pause() {
    bool undo = false;
    HRESULT hr;
    {
        CAutoLock lock(&m_filterLock);
        const bool wasStopped = m_State == State_Stopped;
        // Started only when coming from the stopped state, and before the base class activates the
        // pins, so that a frame arriving at once finds the engine ready. Pausing a running filter
        // leaves the engine alone.
        if (wasStopped) m_engine.activate();
        hr = CBaseFilter::Pause();
        // Decided under the lock while the state is certain, but carried out after it:
        // deactivating waits for streaming calls, and one of those may be waiting for the filter
        // lock.
        undo = FAILED(hr) && wasStopped && m_State == State_Stopped;
    }
    // A failed start leaves the engine as it was; outside the lock, as in Stop.
    if (undo) m_engine.deactivate();
    return hr;
}

STDMETHODIMP TrinocleFilter::Run(REFERENCE_TIME tStart) {
    // The names are taken here, on the graph thread: a calibration step on a streaming thread stores its
    // results under them without walking the graph.
    refreshCameraNames();
    // Has to follow the names, since stored results belong to cameras by name. No failure is
    // looked at here, so the filter runs with or without a stored calibration.
    m_calibration.loadStoredResults();
    return CBaseFilter::Run(tStart);
}

void TrinocleFilter::refreshCameraNames() {
    std::vector<std::string> names(m_engine.cameraCount());
    // The result can be ignored: for a camera with pins, GetCameraName has put the camera's number
    // into the name before anything in the walk can fail.
    for (std::size_t i = 0; i < names.size(); ++i) GetCameraName(static_cast<int>(i), &names[i]);
    m_calibration.setCameraNames(std::move(names));
}

// Called with the filter lock held, as LoadCalibration and SetTrackers do. Cameras that stay keep
// their pins, media types and trackers; only the difference is added or taken from the end.
void TrinocleFilter::setCameraCount(int count) {
    const int old = static_cast<int>(m_cameras.size());
    if (count == old || count < 0) return;

    // New pins and trackers are made before any lock the streaming path uses.
    std::vector<CameraPins> added;
    std::vector<ComPtr<ITracker>> trackers;
    for (int i = old; i < count; ++i) {
        HRESULT hr = S_OK;
        CameraPins camera;
        camera.input = new TrinocleInputPin(this, &m_filterLock, i, &hr);
        camera.output = new TrinocleOutputPin(this, &m_filterLock, i, &hr);
        added.push_back(std::move(camera));
        trackers.push_back(createTracker());
    }

    // Fewer cameras: the engine first, so no set of the old count is delivered to a pin that is gone;
    // more cameras: the pins first, so every camera the engine knows has its pins (frames for a camera
    // the engine does not know yet are dropped by it).
    if (count < old) m_engine.setCameraCount(count, {});  // no new cameras, so no new trackers
    std::vector<CameraPins> removed;
    {
        // Held just while the list changes, because outputPin takes this lock for each frame
        // delivered.
        com::MutexLock camerasLock(m_camerasLock);
        for (int i = count; i < old; ++i) removed.push_back(std::move(m_cameras[i]));
        // Going from 8 cameras to 3 cuts off the five entries just moved out; when cameras are
        // added this changes nothing.
        m_cameras.resize(std::min(count, old));
        for (CameraPins& camera : added) m_cameras.push_back(std::move(camera));
    }
    if (count > old) m_engine.setCameraCount(count, std::move(trackers));
    // Done after the cameras lock is released. A streaming thread that fetched an output pin
    // before the change holds its own reference, so the pin outlasts that delivery.
    for (CameraPins& camera : removed) {
        camera.input->detach();
        camera.output->detach();
        camera.input->releaseCameraReference();
        camera.output->releaseCameraReference();
    }
    // Enumerators opened before the change learn from the version that their pins are out of date.
    IncrementPinVersion();
}

// Gives an empty pointer both when no class is set and when the class cannot be created. The
// camera then works without a tracker, so a missing module does not stop the graph from being
// built.
ComPtr<ITracker> TrinocleFilter::createTracker() const {
    ComPtr<ITracker> tracker;
    if (m_trackerClsid == GUID_NULL) return tracker;
    const HRESULT hr =
        CoCreateInstance(m_trackerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITracker, tracker.putVoid());
    // Cameras without trackers track nothing: say why, once per class.
    static std::mutex reportedLock;
    static std::vector<GUID> reported;
    if (FAILED(hr)) {
        // The list of reported classes is shared by all filters in the process, so the filter's
        // own lock would not protect it.
        std::lock_guard lock(reportedLock);
        if (std::find(reported.begin(), reported.end(), m_trackerClsid) == reported.end()) {
            reported.push_back(m_trackerClsid);
            std::fprintf(
                stderr,
                "trinocle: the tracker class %s cannot be created (%s)%s; its cameras track nothing\n",
                com::guidToString(m_trackerClsid).c_str(), com::errorText(hr).c_str(),
                hr == REGDB_E_CLASSNOTREG ? ": register its module with quensa-regsvr" : "");
        }
    }
    return tracker;
}

// ---- Media types -------------------------------------------------------------------------------------

HRESULT TrinocleFilter::checkMediaType(int camera, const AM_MEDIA_TYPE& mt) {
    CAutoLock lock(&m_filterLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return E_FAIL;
    const CameraPins& pins = m_cameras[camera];
    // From its first type on, a camera takes only that type on both pins, because the frames that
    // enter at the input leave at the output.
    if (pins.hasMediaType) return MediaTypesEqual(pins.mediaType, mt) ? S_OK : E_FAIL;

    PxlImage header{};
    if (HRESULT hr = headerFromMediaType(mt, header); FAILED(hr)) return hr;
    // The size code binds only cameras that have no type yet; one with a settled type never gets
    // this far.
    if (m_sizeCode == TRINOCLE_SIZE_320x240 && (header.width != 320 || header.height != 240)) return E_FAIL;
    if (m_sizeCode == TRINOCLE_SIZE_640x480 && (header.width != 640 || header.height != 480)) return E_FAIL;
    // The tracker has the last word on the format. Without one, any type that gives a picture
    // header and has the right size will do.
    if (ComPtr<ITracker> tracker = m_engine.tracker(camera))
        if (HRESULT hr = tracker->CheckFormat(&header); FAILED(hr)) return hr;
    return S_OK;
}

HRESULT TrinocleFilter::setMediaType(int camera, const AM_MEDIA_TYPE& mt, const CBasePin* pin) {
    CAutoLock lock(&m_filterLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return E_FAIL;
    CameraPins& pins = m_cameras[camera];
    if (pins.hasMediaType) return MediaTypesEqual(pins.mediaType, mt) ? S_OK : E_FAIL;
    // Takes the filter lock a second time on the same thread, which CAutoLock's critical section
    // allows.
    if (HRESULT hr = checkMediaType(camera, mt); FAILED(hr)) return hr;
    if (HRESULT hr = pins.mediaType.Set(mt); FAILED(hr)) return hr;
    pins.hasMediaType = true;
    // Remembers which pin brought the type in, so that only the failure of that pin's attempt
    // takes it back.
    pins.tentativeFor = pin;
    return S_OK;
}

void TrinocleFilter::connectionCompleted(int camera) {
    CAutoLock lock(&m_filterLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    CameraPins& pins = m_cameras[camera];
    // The camera's other pin completes its connection later and also ends up here; the type is
    // fixed by then and the engine must not be given the format again.
    if (!pins.hasMediaType || pins.mediaTypeFixed) return;
    PxlImage header{};
    if (FAILED(headerFromMediaType(pins.mediaType, header))) return;
    pins.mediaTypeFixed = true;
    pins.tentativeFor = nullptr;
    // The tracker header, its calibration copy, and SetFormat on the tracker.
    m_engine.setFormat(camera, header);
}

void TrinocleFilter::connectionBroken(int camera, const CBasePin* pin) {
    CAutoLock lock(&m_filterLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return;
    CameraPins& pins = m_cameras[camera];
    // A failed attempt leaves the camera as it was; a completed connection's type stays.
    if (pins.hasMediaType && !pins.mediaTypeFixed && pins.tentativeFor == pin) {
        // With the type gone the camera is open again. For example, when the output pin's attempt
        // sets a type and then fails, the input may still connect with another one.
        pins.hasMediaType = false;
        pins.tentativeFor = nullptr;
        pins.mediaType.InitMediaType();
    }
}

HRESULT TrinocleFilter::getMediaType(int camera, int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    // A negative position is the caller's mistake, while one past the end is the normal finish of
    // an enumeration, so the two get different codes.
    if (position < 0) return E_INVALIDARG;
    CAutoLock lock(&m_filterLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return VFW_S_NO_MORE_ITEMS;
    const CameraPins& pins = m_cameras[camera];
    if (pins.hasMediaType) {
        // A camera with a type offers just that one, at position 0; a camera without offers the
        // whole list of proposals.
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return mt->Set(pins.mediaType);
    }
    if (position >= kProposalCount) return VFW_S_NO_MORE_ITEMS;
    *mt = proposedMediaType(position);
    return S_OK;
}

// Lends the input pin's allocator to the output side, so that both connections can use the same
// buffers, together with whether those may be written to.
HRESULT TrinocleFilter::inputAllocator(int camera, IMemAllocator** allocator, BOOL* readOnly) {
    CAutoLock lock(&m_filterLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return VFW_E_NO_ALLOCATOR;
    TrinocleInputPin* input = m_cameras[camera].input;
    if (HRESULT hr = input->GetAllocator(allocator); FAILED(hr)) return hr;
    *readOnly = input->readOnly();
    return S_OK;
}

// ---- Streaming notices -------------------------------------------------------------------------------

void TrinocleFilter::beginFlush(int camera) {
    ComPtr<TrinocleOutputPin> output = outputPin(camera);
    if (!output) return;
    // Frames still waiting from before the flush must be gone before the flush is passed on, or
    // they could be delivered after it.
    m_engine.clearQueue(camera);
    output->DeliverBeginFlush();
}

void TrinocleFilter::endFlush(int camera) {
    ComPtr<TrinocleOutputPin> output = outputPin(camera);
    if (!output) return;
    output->DeliverEndFlush();
}

void TrinocleFilter::newSegment(int camera, REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    ComPtr<TrinocleOutputPin> output = outputPin(camera);
    if (!output) return;
    output->DeliverNewSegment(tStart, tStop, dRate);
}

// Returns a reference taken under the cameras lock. The caller can then deliver without holding
// any lock, and the pin stays alive even if setCameraCount removes the camera meanwhile. An
// unknown camera gives null, which the callers treat as nothing to do.
ComPtr<TrinocleOutputPin> TrinocleFilter::outputPin(int camera) {
    com::MutexLock camerasLock(m_camerasLock);
    if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return nullptr;
    return m_cameras[camera].output;
}

void TrinocleFilter::deliverFrame(int camera, IMediaSample* sample) {
    // The result of the delivery is dropped, so a refusal downstream of one camera does not hold
    // up the others.
    if (ComPtr<TrinocleOutputPin> output = outputPin(camera)) output->Deliver(sample);
}

void TrinocleFilter::deliverEndOfStream(int camera) {
    if (ComPtr<TrinocleOutputPin> output = outputPin(camera)) output->DeliverEndOfStream();
}

// ---- ITrinocleFilter ---------------------------------------------------------------------------------

STDMETHODIMP TrinocleFilter::GetNumberOfCameras(int* count) {
    if (!count) return E_POINTER;
    *count = m_engine.cameraCount();
    return S_OK;
}

STDMETHODIMP TrinocleFilter::LoadCalibration(const char* filename) {
    std::vector<CameraInfo> infos;
    std::string error;
    // The file is read completely before the lock is taken or anything is changed, so one that
    // cannot be read leaves the present calibration in use.
    if (HRESULT hr = readCalibrationFile(filename, infos, &error); FAILED(hr)) {
        std::fprintf(stderr, "trinocle: calibration not loaded: %s\n", error.c_str());
        return hr;
    }
    CAutoLock lock(&m_filterLock);
    // The file decides the number of cameras: one with eight entries makes eight pairs of pins.
    // This must come before the infos, which need a camera each.
    setCameraCount(static_cast<int>(infos.size()));
    m_engine.setCameraInfos(infos);
    std::vector<float> rms;
    // A rig file is told from a plain calibration file by its RMS figures; those found go into the
    // report with the source.
    const TrinocleCalibrationSource source =
        readRigFigures(filename, &rms) ? TrinocleCalibrationSource::RigFile : TrinocleCalibrationSource::File;
    m_calibration.setCalibrated(true, source, rms);
    m_calibration.setLoadedFromFile(filename, source);
    return S_OK;
}

STDMETHODIMP TrinocleFilter::SaveCalibration(const char* filename) {
    return writeCalibrationFile(filename, m_engine.cameraInfos());
}

STDMETHODIMP TrinocleFilter::GetTrackerClsid(GUID* clsid) {
    if (!clsid) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *clsid = m_trackerClsid;
    return S_OK;
}

STDMETHODIMP TrinocleFilter::SetTrackerClsid(const GUID* clsid) {
    if (!clsid) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    // Only remembers the class. Trackers in use stay until SetTrackers is called without a list;
    // cameras added from now on get the new class.
    m_trackerClsid = *clsid;
    return S_OK;
}

// Sets the number of cameras and then replaces the tracker of every camera, also of those that
// were there before. Without a list each one is created from the stored class; with a list, a null
// entry leaves that camera without a tracker.
STDMETHODIMP TrinocleFilter::SetTrackers(int cameraCount, ITracker** trackers) {
    if (cameraCount < 0 || cameraCount > TRINOCLE_MAX_CAMERAS) return E_INVALIDARG;
    CAutoLock lock(&m_filterLock);
    setCameraCount(cameraCount);
    for (int i = 0; i < cameraCount; ++i)
        m_engine.setTracker(i, trackers ? ComPtr<ITracker>(trackers[i]) : createTracker());
    return S_OK;
}

STDMETHODIMP TrinocleFilter::GetTrackers(std::vector<ITracker*>* trackers) {
    if (!trackers) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    const int count = m_engine.cameraCount();
    trackers->assign(count, nullptr);
    // Detaching passes the reference on to the caller, who has to release each tracker. A camera
    // without one gives null.
    for (int i = 0; i < count; ++i) (*trackers)[i] = m_engine.tracker(i).detach();
    return S_OK;
}

STDMETHODIMP TrinocleFilter::CalibrateCameras(int boardWidth, int boardHeight,
                                              const char* const* intrinsicsFilenames, float squareSize,
                                              bool continuous) {
    // The graph may have been rewired since the last run, or never have run, so the names are read
    // again before the calibration starts.
    refreshCameraNames();
    return m_calibration.start(boardWidth, boardHeight, intrinsicsFilenames, squareSize, continuous);
}

STDMETHODIMP TrinocleFilter::GetTrackedObjects(std::vector<TrackedObject3d>* objects) {
    if (!objects) return E_POINTER;
    *objects = m_engine.results();
    return S_OK;
}

STDMETHODIMP TrinocleFilter::SetReferenceCamera(int camera) { return m_engine.setReferenceCamera(camera); }

STDMETHODIMP TrinocleFilter::GetReferenceCamera(int* camera) {
    if (!camera) return E_POINTER;
    *camera = m_engine.referenceCamera();
    return S_OK;
}

// Finds the capture device behind a camera by saving the source filter's state and searching it
// for a device name. If that fails on the way, the name already holds the camera's number, "3" for
// camera 3, beside the error code; refreshCameraNames relies on this.
STDMETHODIMP TrinocleFilter::GetCameraName(int camera, std::string* name) {
    if (!name) return E_POINTER;
    ComPtr<IPin> pin;
    {
        // The lock is held just long enough to take a reference to the pin. The walk calls into
        // other filters, which could wait for locks of their own.
        CAutoLock lock(&m_filterLock);
        if (camera < 0 || camera >= static_cast<int>(m_cameras.size())) return E_INVALIDARG;
        pin = static_cast<IPin*>(m_cameras[camera].input);
    }
    *name = std::string(1, static_cast<char>('0' + camera));

    // Walk upstream through intermediate filters to the source: a filter without an input pin.
    ComPtr<IBaseFilter> source;
    for (int hops = 0; !source; ++hops) {
        // A graph that loops has no source to arrive at, so the walk ends with an error after this
        // many filters.
        if (hops == kMaxUpstreamFilters) return E_FAIL;
        ComPtr<IPin> upstream;
        // An input that is not connected ends the walk here.
        if (HRESULT hr = pin->ConnectedTo(upstream.put()); FAILED(hr)) return hr;
        PIN_INFO pinInfo{};
        if (HRESULT hr = upstream->QueryPinInfo(&pinInfo); FAILED(hr)) return hr;
        // QueryPinInfo hands over a reference to the filter; adopting it gets it released at the
        // end of each round.
        ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::adopt(pinInfo.pFilter);
        if (!filter) return E_FAIL;
        FILTER_INFO filterInfo{};
        if (HRESULT hr = filter->QueryFilterInfo(&filterInfo); FAILED(hr)) return hr;
        // The graph pointer comes with a reference too. It is not needed, and keeping it would
        // hold the graph alive.
        if (filterInfo.pGraph) filterInfo.pGraph->Release();
        ComPtr<IEnumPins> pins;
        if (HRESULT hr = filter->EnumPins(pins.put()); FAILED(hr)) return hr;
        ComPtr<IPin> input;
        ComPtr<IPin> candidate;
        ULONG fetched = 0;
        // Stops at the first input pin, so at a filter with several inputs the walk follows only
        // that one.
        while (!input && pins->Next(1, candidate.put(), &fetched) == S_OK && fetched == 1) {
            PIN_DIRECTION direction;
            if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == PINDIR_INPUT)
                input = candidate;
        }
        // With an input pin the walk goes on upstream from there; without one this filter is the
        // source and the loop ends.
        if (input)
            pin = input;
        else
            source = filter;
    }

    ComPtr<IPersistStream> persist;
    if (HRESULT hr = source.as(persist); FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    if (HRESULT hr = com::createMemoryStream(stream.put()); FAILED(hr)) return hr;
    // FALSE leaves the source's own mark for unsaved changes alone, since this save is only for
    // reading the name.
    if (HRESULT hr = persist->Save(stream.get(), FALSE); FAILED(hr)) return hr;
    std::string bytes;
    if (HRESULT hr = com::streamContents(stream.get(), bytes); FAILED(hr)) return hr;

    // The saved state as 16-bit characters; the name runs from "@device:" to the next zero.
    std::u16string text(bytes.size() / 2, u'\0');
    // Joins two bytes at a time, low byte first: 0x40 0x00 becomes '@'. The casts to unsigned keep
    // bytes from 0x80 up from spreading their sign into the other half, and a single byte left at
    // the end is ignored.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    const std::size_t at = text.find(u"@device:");
    if (at == std::u16string::npos) return E_FAIL;
    // Without a closing zero the search gives npos, and the minimum turns that into the end of the
    // text.
    const std::size_t end = std::min(text.find(u'\0', at), text.size());
    std::string found;
    for (std::size_t i = at; i < end; ++i) found += static_cast<char>(text[i] & 0xFF);
    *name = found;
    return S_OK;
}

STDMETHODIMP TrinocleFilter::SetImageSize(int sizeCode) {
    if (sizeCode < TRINOCLE_SIZE_ANY || sizeCode > TRINOCLE_SIZE_640x480) return E_INVALIDARG;
    CAutoLock lock(&m_filterLock);
    // Checked when a camera gets its first media type, so connections already made keep their
    // size.
    m_sizeCode = sizeCode;
    return S_OK;
}

STDMETHODIMP TrinocleFilter::GetImageSize(int* sizeCode) {
    if (!sizeCode) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *sizeCode = m_sizeCode;
    return S_OK;
}

STDMETHODIMP TrinocleFilter::AddCallback(ITrinocleCallback* callback) {
    return m_engine.addCallback(callback);
}

STDMETHODIMP TrinocleFilter::RemoveCallback(ITrinocleCallback* callback) {
    return m_engine.removeCallback(callback);
}

STDMETHODIMP TrinocleFilter::GetConnectionStatus(bool* anyConnected, bool* allConnected) {
    if (!anyConnected || !allConnected) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    // Without cameras the loop changes nothing and the answer is none connected, but all
    // connected.
    bool any = false, all = true;
    for (const CameraPins& camera : m_cameras) {
        for (const CBasePin* pin :
             {static_cast<const CBasePin*>(camera.input), static_cast<const CBasePin*>(camera.output)}) {
            if (pin->IsConnected())
                any = true;
            else
                all = false;
        }
    }
    *anyConnected = any;
    *allConnected = all;
    return S_OK;
}

STDMETHODIMP TrinocleFilter::GetCameraInfo(std::vector<CameraInfo>* infos) {
    if (!infos) return E_POINTER;
    *infos = m_engine.cameraInfos();
    return S_OK;
}

// ---- Property pages and persistence ------------------------------------------------------------------

STDMETHODIMP TrinocleFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    std::vector<GUID> pages{CLSID_TrinoclePropertyPage};
    const int count = m_engine.cameraCount();
    for (int i = 0; i < count; ++i) {
        ComPtr<ITracker> tracker = m_engine.tracker(i);
        GUID page = GUID_NULL;
        // A page is listed once however many cameras share it: eight trackers of one class add a
        // single page behind the filter's own.
        if (tracker && SUCCEEDED(tracker->GetPropertyPage(&page)) &&
            std::find(pages.begin(), pages.end(), page) == pages.end())
            pages.push_back(page);
    }
    // The caller frees the array with CoTaskMemFree, as the interface demands, so it has to come
    // from this allocator.
    auto* elems = static_cast<GUID*>(CoTaskMemAlloc(pages.size() * sizeof(GUID)));
    if (!elems) {
        pPages->cElems = 0;
        pPages->pElems = nullptr;
        return E_OUTOFMEMORY;
    }
    std::copy(pages.begin(), pages.end(), elems);
    pPages->cElems = static_cast<ULONG>(pages.size());
    pPages->pElems = elems;
    return S_OK;
}

STDMETHODIMP TrinocleFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = CLSID_Trinocle;
    return S_OK;
}

// S_OK means "changed since the last save", so whoever asks will store the filter each time.
STDMETHODIMP TrinocleFilter::IsDirty() { return S_OK; }

STDMETHODIMP TrinocleFilter::Load(IStream* pStm) {
    Settings settings;
    // Read into a local first: a block that is refused leaves the filter as it was.
    if (HRESULT hr = readSettings(pStm, settings); FAILED(hr)) return hr;
    CAutoLock lock(&m_filterLock);
    // Older formats do not carry these two values, and then the present ones stay. The class has
    // to be set before SetTrackers, which creates the trackers from it.
    if (settings.sizeCode) m_sizeCode = *settings.sizeCode;
    if (settings.trackerClsid) m_trackerClsid = *settings.trackerClsid;
    return SetTrackers(settings.cameraCount, nullptr);
}

STDMETHODIMP TrinocleFilter::Save(IStream* pStm, BOOL) {
    Settings settings;
    {
        // The values are copied together under the lock and written after it, so a slow stream
        // does not hold up the filter. The request to clear the dirty mark has no effect, as
        // IsDirty keeps none.
        CAutoLock lock(&m_filterLock);
        settings.cameraCount = m_engine.cameraCount();
        settings.sizeCode = m_sizeCode;
        settings.trackerClsid = m_trackerClsid;
    }
    return writeSettings(pStm, settings);
}

STDMETHODIMP TrinocleFilter::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (!pcbSize) return E_POINTER;
    pcbSize->QuadPart = kSettingsSizeMax;
    return S_OK;
}

// ---- ITrinocleAccuracy -------------------------------------------------------------------------------

STDMETHODIMP TrinocleFilter::GetAccuracySettings(TrinocleAccuracySettings* settings) {
    if (!settings) return E_POINTER;
    *settings = m_engine.accuracySettings();
    return S_OK;
}

STDMETHODIMP TrinocleFilter::SetAccuracySettings(const TrinocleAccuracySettings* settings) {
    if (!settings) return E_POINTER;
    // The figures are checked before any is used, so a refused call changes nothing. NaN needs the
    // finite test because it would pass the comparison with 0; 0 itself is allowed.
    for (float figure : {settings->residualLimitPixels, settings->calibrationErrorLimitPixels,
                         settings->focalTolerance, settings->ballRadius})
        if (!std::isfinite(figure) || figure < 0) return E_INVALIDARG;
    m_engine.setAccuracySettings(*settings);
    return S_OK;
}

STDMETHODIMP TrinocleFilter::GetStatistics(TrinocleStatistics* statistics) {
    if (!statistics) return E_POINTER;
    *statistics = m_engine.statistics();
    return S_OK;
}

STDMETHODIMP TrinocleFilter::GetCalibrationReport(TrinocleCalibrationReport* report) {
    if (!report) return E_POINTER;
    *report = m_calibration.report();
    return S_OK;
}

STDMETHODIMP TrinocleFilter::GetSetQuality(TrinocleSetQuality* quality) {
    if (!quality) return E_POINTER;
    *quality = m_engine.setQuality();
    return S_OK;
}

}  // namespace trinocle
