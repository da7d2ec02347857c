/*
 * Captures from several cameras through one filter graph, each camera connected directly to a sink
 * filter of its own. addCamera() finds the device, agrees on a top-down RGB24 format and appends
 * the sink; setHandler() addresses sinks by that order, and run() starts them all against one
 * common time zero. From then on each sample passes through the pin's Receive, becomes a
 * CapturedFrame with a monotonic time, and reaches the handler on the streaming thread. stop()
 * halts the graph and then clears the handlers.
 */
#include "camera_feed.h"

#include <mutex>

#include "com/mutex.h"
#include "com/runtime.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/errortext.h"
#include "media/kit/filter.h"
#include "media/kit/pin.h"
#include "media/media.h"

namespace camserver {

namespace {

// {1C6E5A0B-2F0D-4C36-9E1B-7B3C9A55D102}: not registered; the server's own sink.
constexpr CLSID kClsidFeedSink = {
    0x1C6E5A0B, 0x2F0D, 0x4C36, {0x9E, 0x1B, 0x7B, 0x3C, 0x9A, 0x55, 0xD1, 0x02}};

class FeedSink;

class FeedPin final : public CBaseInputPin {
  public:
    FeedPin(FeedSink* sink, CCritSec* lock, HRESULT* phr);
    // A negative biHeight marks rows stored top to bottom. Bottom-up video is refused here because
    // Receive takes the height as -biHeight and passes the rows on unflipped.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        const VIDEOINFOHEADER* vih = pmt->VideoInfo();
        return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_RGB24 && vih &&
                       vih->bmiHeader.biHeight < 0
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override;

  private:
    FeedSink* m_sink;
};

class FeedSink final : public CBaseFilter {
  public:
    FeedSink()
        : CBaseFilter("camera server sink", nullptr, &m_lock, kClsidFeedSink), m_pin(this, &m_lock, &m_hr) {}
    DECLARE_IUNKNOWN
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    FeedPin* pin() { return &m_pin; }

    void setHandler(FrameHandler handler) {
        com::MutexLock lock(m_handlerLock);
        m_handler = std::move(handler);
    }
    // Without a handler the frame is dropped, and its sample is released with it.
    void deliver(CapturedFrame&& frame) {
        com::MutexLock lock(m_handlerLock);
        if (m_handler) m_handler(std::move(frame));
    }
    // Not under the filter lock: the streaming thread calls it while Stop may hold that lock.
    REFERENCE_TIME runStart() {
        std::lock_guard lock(m_timeLock);
        return m_tStart;
    }

  private:
    // The lock and m_hr are declared before the pin because the pin's constructor gets pointers to
    // both; an m_hr declared later would overwrite the pin's result with S_OK.
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    FeedPin m_pin;
    com::Mutex m_handlerLock;  // a leaf, held while the handler runs so that setHandler(nullptr) waits for it
    FrameHandler m_handler QUENSA_GUARDED_BY(m_handlerLock);
};

FeedPin::FeedPin(FeedSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("camera server sink pin", sink, lock, phr, u"In"), m_sink(sink) {}

STDMETHODIMP FeedPin::Receive(IMediaSample* sample) {
    // Anything but S_OK ends the call, including success codes such as S_FALSE, which a flushing
    // pin returns.
    if (HRESULT hr = CBaseInputPin::Receive(sample); hr != S_OK) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return S_OK;  // a frame without a time is not served
    const VIDEOINFOHEADER* vih = m_mt.VideoInfo();
    if (!vih) return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    CapturedFrame frame;
    frame.data = data;
    frame.size = std::size_t(sample->GetActualDataLength());
    frame.width = vih->bmiHeader.biWidth;
    frame.height = -vih->bmiHeader.biHeight;
    // Rows are padded to a multiple of 4 bytes: 642 pixels take 1926 bytes, and the stride is
    // 1928.
    frame.stride = int(DIBWIDTHBYTES(vih->bmiHeader));
    // Sample times count from the start of the run in units of 100 ns. Adding the run's start and
    // multiplying by 100 gives monotonic nanoseconds: a sample time of 333333 lies 33333300 ns
    // after the start.
    frame.captureMonotonicNs = (m_sink->runStart() + start) * 100;
    frame.durationNs = (stop - start) * 100;
    // The frame points into the sample's own buffer. This reference, given back by the deleter of
    // keep, holds that buffer until the last copy of keep is gone, so data must not be used beyond
    // that.
    sample->AddRef();
    frame.keep = std::shared_ptr<void>(sample, [](void* p) { static_cast<IMediaSample*>(p)->Release(); });
    m_sink->deliver(std::move(frame));
    return S_OK;
}

}  // namespace

struct CameraRig::Impl {
    ComPtr<IGraphBuilder> graph;
    // Holds nothing but FeedSink objects, which is what makes the casts in setHandler and stop
    // valid.
    std::vector<ComPtr<IBaseFilter>> sinks;
};

CameraRig::CameraRig() : m_impl(std::make_unique<Impl>()) {}

CameraRig::~CameraRig() { stop(); }

bool CameraRig::addCamera(const std::string& device, std::string* canonicalName, FeedFormat* format,
                          std::string* error) {
    // The graph is created by the first camera and shared by those that follow.
    if (!m_impl->graph && FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IGraphBuilder, m_impl->graph.putVoid()))) {
        *error = "cannot create a filter graph";
        return false;
    }
    const std::vector<media::VideoInputDevice> devices = media::listVideoInputDevices();
    // A name made up of digits alone is a position in the device list; anything else, such as
    // "sim:left", is looked up by name.
    const bool index = !device.empty() && device.find_first_not_of("0123456789") == std::string::npos;
    ComPtr<IBaseFilter> source;
    HRESULT hr = index ? media::createVideoInputDevice(std::atoi(device.c_str()), source.put())
                       : media::createVideoInputDeviceByName(com::utf8ToUtf16(device), source.put());
    if (FAILED(hr)) {
        *error =
            "no camera " + device +
            (devices.empty() ? " (this host has none: no V4L2 camera, and $QUENSA_SIM_SCENE names no scene)"
                             : " (see 'quensa-camera-server --list')");
        return false;
    }
    ComPtr<ICameraProperties> properties;
    CameraDescription description;
    if (FAILED(source.as(properties)) || FAILED(properties->GetDescription(&description))) {
        *error = "camera " + device + " does not describe itself";
        return false;
    }
    *canonicalName = description.device;
    if (FAILED(m_impl->graph->AddFilter(source.get(), com::utf8ToUtf16(description.device).c_str()))) {
        *error = "camera " + device + " cannot join the graph";
        return false;
    }
    auto* sink = new FeedSink;
    ComPtr<IBaseFilter> sinkFilter;
    // Takes the reference that sinkFilter owns. The raw sink pointer is used only while that
    // reference lasts.
    sink->NonDelegatingQueryInterface(IID_IBaseFilter, sinkFilter.putVoid());
    m_impl->graph->AddFilter(sinkFilter.get(), nullptr);
    // The camera's preferred size, top-down, so rows go out as they are.
    ComPtr<IPin> capture;
    ComPtr<IEnumPins> pins;
    source->EnumPins(pins.put());
    // The first pin the source lists is taken as its capture pin.
    pins->Next(1, capture.put(), nullptr);
    ComPtr<IAMStreamConfig> config;
    AM_MEDIA_TYPE* preferred = nullptr;
    if (!capture || FAILED(capture.as(config)) || FAILED(config->GetFormat(&preferred))) {
        *error = "camera " + device + " offers no format";
        return false;
    }
    // Makes its own copy of the format block, so the camera's structure can be freed at once and
    // the height changed below without touching it.
    CMediaType type(*preferred);
    DeleteMediaType(preferred);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
    if (vih->bmiHeader.biHeight > 0) vih->bmiHeader.biHeight = -vih->bmiHeader.biHeight;
    // Connects without inserting converters, so the sink gets exactly this type or the call fails.
    hr = m_impl->graph->ConnectDirect(capture.get(), sink->pin(), &type);
    if (FAILED(hr)) {
        *error = "camera " + device + " does not connect (" + media::errorText(hr) + ")";
        return false;
    }
    format->width = vih->bmiHeader.biWidth;
    format->height = -vih->bmiHeader.biHeight;
    // UNITS is one second in 100 ns steps: 333333 per frame gives about 30 frames per second. A
    // camera that states no frame time is reported as 30.
    format->fps = vih->AvgTimePerFrame > 0 ? double(UNITS) / double(vih->AvgTimePerFrame) : 30;
    // Appended last, so a camera that failed on the way takes up no index.
    m_impl->sinks.push_back(sinkFilter);
    return true;
}

// An index beyond the added cameras is ignored.
void CameraRig::setHandler(std::size_t index, FrameHandler handler) {
    if (index < m_impl->sinks.size())
        static_cast<FeedSink*>(m_impl->sinks[index].get())->setHandler(std::move(handler));
}

bool CameraRig::run(std::int64_t streamZeroMonotonicNs, std::string* error) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaFilter> filter;
    if (!m_impl->graph || FAILED(m_impl->graph.as(control)) || FAILED(m_impl->graph.as(filter))) {
        *error = "no cameras";
        return false;
    }
    // Pausing first gets the filters ready before the clock matters. The start goes through
    // IMediaFilter because IMediaControl's Run takes no start time.
    HRESULT hr = control->Pause();
    if (SUCCEEDED(hr)) hr = filter->Run(streamZeroMonotonicNs / 100);
    if (FAILED(hr)) {
        // Brings back to rest any filter that had already paused or started.
        control->Stop();
        *error = "the cameras do not start (" + media::errorText(hr) + ")";
        return false;
    }
    return true;
}

// The graph stops first, then the handlers are cleared, which waits for one still running; after
// the return none is called. Calling it twice or without a graph does no harm, and the destructor
// relies on that.
void CameraRig::stop() {
    ComPtr<IMediaControl> control;
    if (m_impl->graph && SUCCEEDED(m_impl->graph.as(control))) control->Stop();
    for (auto& s : m_impl->sinks) static_cast<FeedSink*>(s.get())->setHandler(nullptr);
}

}  // namespace camserver
