// The capture source shape shared by the V4L2 and the simulated camera sources: a CSource with one
// output pin that offers RGB24 at every size of the device, IAMStreamConfig on the pin, and the device
// name as persisted state.
//
// Streaming: the pin's thread starts the device when the filter pauses from stopped (a device that
// does not start fails the pause), delivers nothing while paused (a live source: GetState answers
// VFW_S_CANT_CUE), and while running asks the device for one frame after another. A frame the device
// skips (a decode error) costs only that frame; a device failure ends the stream downstream and sends
// EC_ERRORABORT with the error.
//
// Locks: the filter lock (m_cStateLock) before m_runLock. m_runLock is a leaf, also taken by the
// clock's thread through the waker, so no clock call is made while holding it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "com/propertypage.h"
#include "media/devices.h"
#include "media/kit/source.h"

namespace media::devices {

// One size a device offers, with its frame period.
struct CaptureSize {
    int width = 0;
    int height = 0;
    REFERENCE_TIME avgTimePerFrame = 333333;
};

// The RGB24 type of a size; topDown gives a negative biHeight.
CMediaType captureType(const CaptureSize& size, bool topDown = false);
// The size of an RGB24 VideoInfo type, or false when the type is not one.
bool sizeOfType(const AM_MEDIA_TYPE& mt, CaptureSize* size, bool* topDown);

class CaptureFilter;

class CapturePin final : public CSourceStream, public IAMStreamConfig {
  public:
    CapturePin(HRESULT* phr, CaptureFilter* filter);
    ~CapturePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMStreamConfig. SetFormat: only while stopped (VFW_E_NOT_STOPPED), only a type of the device's
    // list (VFW_E_INVALIDMEDIATYPE); a connected pin is reconnected with the new type.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

    // Proposals: the format set with SetFormat alone, else every size of the device (the preferred
    // one first).
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    using CSourceStream::GetMediaType;
    // Any RGB24 VideoInfo type at a size of the device, bottom-up or top-down.
    HRESULT CheckMediaType(const CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT DoBufferProcessingLoop() override;

    // Filter side: the filter goes from running to paused.
    void pauseStreaming();

    // Device side, on the streaming thread.
    // Waits until the filter runs; false when the stream is being stopped.
    bool waitRunning();
    // Waits until stream time t (graph clock); false when stopped or paused before that.
    bool waitUntilStreamTime(REFERENCE_TIME t);
    // Current stream time and the clock's time; false when not running.
    bool streamTimeNow(REFERENCE_TIME* streamTime, REFERENCE_TIME* clockTime = nullptr);
    // Reference time of stream time 0.
    REFERENCE_TIME runStart();
    bool aborted();

  private:
    // Wakes the waiting streaming thread from the clock's thread.
    struct Waker final : MediaEventHandle {
        explicit Waker(CapturePin* p) : pin(p) {}
        void signal() override;
        CapturePin* pin;
    };

    CaptureFilter* m_pCapture;
    CMediaType m_format;  // set by SetFormat; empty otherwise. Guarded by the filter lock.

    std::mutex m_runLock;  // guards the members below
    std::condition_variable m_runCv;
    bool m_running = false;
    bool m_abort = false;
    bool m_fired = false;  // the clock reached the time waited for
    unsigned m_epoch = 0;  // advanced by every state change, so waits end
    REFERENCE_TIME m_tStart = 0;
    ComPtr<IReferenceClock> m_clock;  // the graph's clock, or a private one without a graph clock
    Waker m_waker{this};
};

class CaptureFilter : public CSource,
                      public IPersistStream,
                      public ICameraProperties,
                      public ISpecifyPropertyPages {
  public:
    CaptureFilter(const char* name, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr);
    ~CaptureFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaFilter: a live source cannot cue while paused.
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP Pause() override;

    // IPersistStream: "@device:<name>" in UTF-16 with a terminating zero. Load only while stopped
    // (VFW_E_NOT_STOPPED); a name of another kind of device gives VFW_E_INVALID_FILE_FORMAT, a device
    // that is not present VFW_E_NO_CAPTURE_HARDWARE. Save fails (E_UNEXPECTED) while unbound.
    STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream* pStm) override;
    STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // ICameraProperties, over the device kind's hooks below.
    STDMETHODIMP GetDescription(CameraDescription* description) override;
    STDMETHODIMP GetControls(std::vector<CameraControl>* controls) override;
    STDMETHODIMP SetControl(std::uint32_t id, std::int32_t value) override;
    STDMETHODIMP SetPixelFormat(std::uint32_t fourcc) override;
    // ISpecifyPropertyPages: CLSID_CameraPropertyPage.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // Binds the filter to a device by name (stopped, under the filter lock).
    HRESULT bindTo(const std::u16string& name);
    std::u16string deviceName();

    // What the device kinds supply.
    // The bound device's name (empty when unbound) and sizes (empty when unbound), preferred first.
    virtual std::u16string currentDeviceName() = 0;
    virtual std::vector<CaptureSize> deviceSizes() = 0;
    // Opens the named device; VFW_E_INVALID_FILE_FORMAT for a name of another kind.
    virtual HRESULT bindDevice(const std::u16string& name) = 0;
    // For people, and the kind of device; filter lock held.
    virtual std::string friendlyName() = 0;
    virtual const char* kindName() = 0;
    // The device's controls and setting one; filter lock held. None by default.
    virtual std::vector<CameraControl> deviceControls() { return {}; }
    virtual HRESULT setDeviceControl(std::uint32_t id, std::int32_t value) {
        (void)id;
        (void)value;
        return E_INVALIDARG;
    }
    // The device's formats, choice and decode path for the description; filter lock held. None by default.
    virtual void describeFormats(CameraDescription* description) { (void)description; }
    // Stopped, filter lock held.
    virtual HRESULT setDevicePixelFormat(std::uint32_t fourcc) {
        (void)fourcc;
        return E_NOTIMPL;
    }
    // Streaming thread: start and stop the device at a size.
    virtual HRESULT startDevice(const CaptureSize& size) = 0;
    virtual void stopDevice() = 0;
    // Streaming thread, running or about to run: writes the next frame (rows `step` bytes apart from
    // dst, negative for bottom-up) and its stream times. S_OK: a frame; S_FALSE: nothing to deliver
    // (a frame skipped, or the stream is being paused or stopped: the pin looks at its own state);
    // a failure: the device is gone.
    virtual HRESULT captureFrame(CapturePin* pin, BYTE* dst, std::ptrdiff_t step, REFERENCE_TIME* start,
                                 REFERENCE_TIME* stop) = 0;

    CapturePin* pin() { return m_pPin; }

  protected:
    CapturePin* m_pPin = nullptr;  // owned through CSource's stream list
};

// UTF-16 text after "@device:" in saved state, for tests and the device enumerator.
inline constexpr const char16_t* kDevicePrefix = u"@device:";

}  // namespace media::devices
