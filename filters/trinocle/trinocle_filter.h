// TrinocleFilter: the multi-camera 3D tracker as a media filter, with an input and an output pin per
// camera. Frames pass through uncopied: the input pins keep the upstream allocator (5 buffers) and the
// output pins hand the same allocator downstream.
//
// Locks: m_filterLock (the kit's filter and pin lock; guards m_cameras and the settings below) is
// always taken before the engine's locks (engine.h). m_camerasLock is a leaf: m_cameras changes under
// both, and the streaming path (deliveries under the engine's receive lock, flushes) reads it under
// m_camerasLock alone.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "calibration.h"
#include "com/mutex.h"
#include "com/propertypage.h"
#include "com/stream.h"
#include "engine.h"
#include "media/kit/filter.h"
#include "media/kit/pin.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"

struct AMOVIESETUP_FILTER;

namespace trinocle {

class TrinocleFilter;

// The filter's registration with the filter mapper: "3d Tracker", merit 0x200000, pins "Input" and
// "Output" (many, video of any subtype).
const AMOVIESETUP_FILTER* trinocleSetupData();

// Pins are reference-counted objects of their own: one reference belongs to the filter's camera record
// (dropped with releaseCameraReference), every other AddRef/Release is also passed on to the filter, and
// the pin is destroyed when the last of them goes. A pin whose camera was removed therefore stays valid
// (and keeps its filter alive) while the graph holds it, but is detached: it accepts no type and drops
// what it receives.
//
// TrinoclePin<Base> is that protocol for both pin kinds: the reference counts, and the media type and
// connection calls, which go to the filter with the pin's camera index.
template <class Base>
class TrinoclePin : public Base {
  public:
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;

    void detach();  // under the filter lock
    void releaseCameraReference();

  protected:
    // The pin's name is kind and the camera's number ("Input 0").
    TrinoclePin(const char* objectName, const char16_t* kind, TrinocleFilter* filter, CCritSec* lock,
                int camera, HRESULT* phr);
    ~TrinoclePin() override = default;

    TrinocleFilter* filter() const { return m_filter; }
    int camera() const { return m_camera; }

  private:
    TrinocleFilter* m_filter;
    std::atomic<int> m_camera;  // -1 once detached (under the filter lock)
    std::atomic<long> m_refs{1};
};

class TrinocleInputPin final : public TrinoclePin<CBaseInputPin> {
  public:
    TrinocleInputPin(TrinocleFilter* filter, CCritSec* lock, int camera, HRESULT* phr);

    // Only the allocator upstream notified; VFW_E_NO_ALLOCATOR before that. Never one of its own.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    // Asks the allocator for exactly 5 buffers, then keeps it.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

    BOOL readOnly() const { return m_bReadOnly; }
};

class TrinocleOutputPin final : public TrinoclePin<CBaseOutputPin> {
  public:
    TrinocleOutputPin(TrinocleFilter* filter, CCritSec* lock, int camera, HRESULT* phr);

    // Passes the camera's input allocator downstream, raised to the downstream requirements.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;
    // The allocator belongs to the source upstream, which commits and decommits it.
    HRESULT Active() override;
    HRESULT Inactive() override;
};

extern template class TrinoclePin<CBaseInputPin>;
extern template class TrinoclePin<CBaseOutputPin>;

class TrinocleFilter final : public CBaseFilter,
                             public ITrinocleFilter,
                             public ITrinocleCameraInfo,
                             public ISpecifyPropertyPages,
                             public IPersistStream,
                             public ITrinocleAccuracy,
                             public ITrinocleQuality,
                             private FrameOutputs {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CBaseFilter
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // Stop waits for streaming calls in flight (no frame or callback follows it), then empties the queues.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    AMOVIESETUP_FILTER* GetSetupData() override;

    // ITrinocleFilter
    STDMETHODIMP GetNumberOfCameras(int* count) override;
    // A file that cannot be read or parsed changes nothing (E_FAIL).
    STDMETHODIMP LoadCalibration(const char* filename) override;
    STDMETHODIMP SaveCalibration(const char* filename) override;
    STDMETHODIMP GetTrackerClsid(GUID* clsid) override;
    STDMETHODIMP SetTrackerClsid(const GUID* clsid) override;
    STDMETHODIMP SetTrackers(int cameraCount, ITracker** trackers) override;
    STDMETHODIMP GetTrackers(std::vector<ITracker*>* trackers) override;
    STDMETHODIMP CalibrateCameras(int boardWidth, int boardHeight, const char* const* intrinsicsFilenames,
                                  float squareSize, bool continuous) override;
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject3d>* objects) override;
    STDMETHODIMP SetReferenceCamera(int camera) override;
    STDMETHODIMP GetReferenceCamera(int* camera) override;
    STDMETHODIMP GetCameraName(int camera, std::string* name) override;
    STDMETHODIMP SetImageSize(int sizeCode) override;
    STDMETHODIMP GetImageSize(int* sizeCode) override;
    STDMETHODIMP AddCallback(ITrinocleCallback* callback) override;
    STDMETHODIMP RemoveCallback(ITrinocleCallback* callback) override;
    STDMETHODIMP GetConnectionStatus(bool* anyConnected, bool* allConnected) override;

    // ITrinocleCameraInfo
    STDMETHODIMP GetCameraInfo(std::vector<CameraInfo>* infos) override;

    // ITrinocleAccuracy (quensa/trinocleaccuracy.h)
    STDMETHODIMP GetAccuracySettings(TrinocleAccuracySettings* settings) override;
    STDMETHODIMP SetAccuracySettings(const TrinocleAccuracySettings* settings) override;
    STDMETHODIMP GetStatistics(TrinocleStatistics* statistics) override;
    STDMETHODIMP GetCalibrationReport(TrinocleCalibrationReport* report) override;

    // ITrinocleQuality (quensa/trinoclequality.h)
    STDMETHODIMP GetSetQuality(TrinocleSetQuality* quality) override;

    // ISpecifyPropertyPages: the filter's page, then each tracker's page once.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IPersist / IPersistStream (settings.h)
    STDMETHODIMP GetClassID(CLSID* pClsID) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* pStm) override;
    STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // ---- Called by the pins with their camera index ------------------------------------------------
    HRESULT checkMediaType(int camera, const AM_MEDIA_TYPE& mt);
    // The camera's type is held for pin from SetMediaType; it becomes the camera's for good when that
    // pin's connection completes, and is forgotten when the attempt fails.
    HRESULT setMediaType(int camera, const AM_MEDIA_TYPE& mt, const CBasePin* pin);
    void connectionCompleted(int camera);
    void connectionBroken(int camera, const CBasePin* pin);
    HRESULT getMediaType(int camera, int position, CMediaType* mt);
    void receive(int camera, IMediaSample* sample) { m_engine.receive(camera, sample); }
    void endOfStream(int camera) { m_engine.endOfStream(camera); }
    void beginFlush(int camera);
    void endFlush(int camera);
    void newSegment(int camera, REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Camera's input allocator with a reference; VFW_E_NO_ALLOCATOR when none was notified.
    HRESULT inputAllocator(int camera, IMemAllocator** allocator, BOOL* readOnly);

    Engine& engine() { return m_engine; }
    Calibration& calibration() { return m_calibration; }

  private:
    explicit TrinocleFilter(IUnknown* pUnkOuter, HRESULT* phr);
    ~TrinocleFilter() override;

    struct CameraPins {
        TrinocleInputPin* input = nullptr;    // one reference
        TrinocleOutputPin* output = nullptr;  // one reference
        bool hasMediaType = false;
        bool mediaTypeFixed = false;             // a connection with it completed
        const CBasePin* tentativeFor = nullptr;  // the pin whose attempt set it, until then
        CMediaType mediaType;                    // fixed by the first connection of either pin
    };

    // Changes the camera count (a no-op when unchanged): pins and trackers for new cameras, the old
    // ones released. With the filter lock held.
    void setCameraCount(int count);
    ComPtr<ITracker> createTracker() const;
    // GetCameraName of every camera, for the calibration's registry values. Graph or application thread.
    void refreshCameraNames();

    // camera's output pin, null when there is no such camera; any thread.
    ComPtr<TrinocleOutputPin> outputPin(int camera);
    // FrameOutputs: under the receive lock on a streaming thread.
    void deliverFrame(int camera, IMediaSample* sample) override;
    void deliverEndOfStream(int camera) override;

    CCritSec m_filterLock;
    Engine m_engine{this};
    Calibration m_calibration{m_engine};  // after the engine: it is the engine's calibration step
    com::Mutex m_camerasLock;
    std::vector<CameraPins> m_cameras;  // m_filterLock and m_camerasLock to change; either to read
    GUID m_trackerClsid = GUID_NULL;    // m_filterLock
    int m_sizeCode = 0;                 // m_filterLock
};

}  // namespace trinocle
