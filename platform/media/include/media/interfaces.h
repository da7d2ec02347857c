// The media platform's interfaces, with their public identifiers.
//
// Conventions: every method returns an HRESULT unless noted; out-pointers to interfaces come back with
// one reference that the caller releases; names in FILTER_INFO and PIN_INFO are at most 127
// characters; times are REFERENCE_TIME in 100 ns units. Objects are called directly on the caller's
// thread (no marshalling); the kit documents which of its methods run on which thread.
#pragma once

#include "com/stream.h"
#include "com/window.h"
#include "media/errors.h"
#include "media/mediatype.h"
#include "media/variant.h"

// --- identifiers ---------------------------------------------------------------------------------
QUENSA_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
QUENSA_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
QUENSA_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
QUENSA_GUID(IID_IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
QUENSA_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
QUENSA_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
QUENSA_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
QUENSA_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QUENSA_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QUENSA_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
QUENSA_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);
QUENSA_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3,
            0x75);

// --- plain types ---------------------------------------------------------------------------------
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct IBaseFilter;
struct IFilterGraph;
struct IPin;

struct PIN_INFO {
    IBaseFilter* pFilter;  // with a reference
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;  // with a reference; null when the filter is in no graph
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// IMemAllocator::GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;  // VFW_E_TIMEOUT instead of waiting for a free buffer

// Automation-style values (IMediaControl, IMediaEvent, IVideoWindow).
using OAFilterState = LONG;
using OAHWND = LONG_PTR;  // an HWND carried as an integer
using OAEVENT = LONG_PTR;
constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;
constexpr LONG INFINITE = -1;  // time-outs in milliseconds

// Waitable handles the reference clock signals; the kit's CAMEvent is one.
struct MediaEventHandle {
    virtual void signal() = 0;

  protected:
    ~MediaEventHandle() = default;
};
using HEVENT = MediaEventHandle*;
using HSEMAPHORE = MediaEventHandle*;
using DWORD_PTR = std::uintptr_t;

// Event codes (IMediaEventEx::GetEvent, IMediaEventSink::Notify).
constexpr LONG EC_COMPLETE = 0x01;  // param1: HRESULT; to the application once every renderer is done
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;  // param1: HRESULT
constexpr LONG EC_TIME = 0x04;
constexpr LONG EC_REPAINT = 0x05;
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
constexpr LONG EC_PALETTE_CHANGED = 0x09;
constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_SHUTTING_DOWN = 0x0C;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
constexpr LONG EC_PAUSED = 0x0E;
constexpr LONG EC_OPENING_FILE = 0x10;
constexpr LONG EC_BUFFERING_DATA = 0x11;
constexpr LONG EC_FULLSCREEN_LOST = 0x12;
constexpr LONG EC_ACTIVATE = 0x13;
constexpr LONG EC_NEED_RESTART = 0x14;
constexpr LONG EC_WINDOW_DESTROYED = 0x15;
constexpr LONG EC_DISPLAY_CHANGED = 0x16;
constexpr LONG EC_STARVATION = 0x17;
constexpr LONG EC_NOTIFY_WINDOW = 0x19;
constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
constexpr LONG EC_END_OF_SEGMENT = 0x1C;
constexpr LONG EC_SEGMENT_STARTED = 0x1D;
constexpr LONG EC_LENGTH_CHANGED = 0x1E;
constexpr LONG EC_DEVICE_LOST = 0x1F;
constexpr LONG EC_STEP_COMPLETE = 0x24;
constexpr LONG EC_USER = 0x8000;

// Filter merits (IFilterMapper2). Intelligent connection uses only filters above MERIT_DO_NOT_USE.
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// IAMFilterMiscFlags.
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

// --- filters and pins ----------------------------------------------------------------------------
struct IEnumMediaTypes : IUnknown {
    // Each type comes from CreateMediaType; free it with DeleteMediaType. S_FALSE when fewer than
    // cMediaTypes remain; VFW_E_ENUM_OUT_OF_SYNC when the pin's types changed (Reset and retry).
    STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;

  protected:
    ~IEnumMediaTypes() = default;
};

struct IPin : IUnknown {
    // Output pins: connect to pReceivePin with pmt, or with a type both agree on when pmt is null or
    // partial. VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, VFW_E_NO_ACCEPTABLE_TYPES, ...
    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
    // Input pins: accept a connection from pConnector with pmt (called by the output pin's Connect).
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
    // Breaks this end only; S_FALSE when not connected, VFW_E_NOT_STOPPED while the filter runs.
    STDMETHOD(Disconnect)() PURE;
    // VFW_E_NOT_CONNECTED when unconnected (*pPin set to null).
    STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
    // Deep copy of the connection's type into *pmt; VFW_E_NOT_CONNECTED when unconnected.
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
    // The pin's identifier (its name), CoTaskMemAlloc'ed.
    STDMETHOD(QueryId)(LPWSTR* Id) PURE;
    // S_OK when the pin would accept the type, S_FALSE otherwise.
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
    STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
    STDMETHOD(EndOfStream)() PURE;
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

  protected:
    ~IPin() = default;
};

struct IEnumPins : IUnknown {
    // VFW_E_ENUM_OUT_OF_SYNC when the filter's pins changed since the enumerator was made or reset.
    STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cPins) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;

  protected:
    ~IEnumPins() = default;
};

struct IReferenceClock : IUnknown {
    // Monotonic time in 100 ns units.
    STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
    // Signals hEvent once at baseTime + streamTime; the cookie cancels it with Unadvise.
    STDMETHOD(AdviseTime)
    (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) PURE;
    // Signals hSemaphore at startTime and every periodTime after.
    STDMETHOD(AdvisePeriodic)
    (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
     DWORD_PTR* pdwAdviseCookie) PURE;
    STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;

  protected:
    ~IReferenceClock() = default;
};

struct IMediaFilter : IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    // tStart: the reference time that corresponds to stream time 0.
    STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
    // VFW_S_STATE_INTERMEDIATE while a transition is not complete after dwMilliSecsTimeout.
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
    STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;

  protected:
    ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
    // Finds a pin by its identifier (QueryId); VFW_E_NOT_FOUND.
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
    // The graph calls this when the filter is added (pGraph, its name) and removed (null, null).
    // The filter keeps pGraph without a reference.
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;

  protected:
    ~IBaseFilter() = default;
};

struct IAMFilterMiscFlags : IUnknown {
    STDMETHOD_(ULONG, GetMiscFlags)() PURE;

  protected:
    ~IAMFilterMiscFlags() = default;
};

struct IAMovieSetup : IUnknown {
    STDMETHOD(Register)() PURE;
    STDMETHOD(Unregister)() PURE;

  protected:
    ~IAMovieSetup() = default;
};

// --- samples and allocators ----------------------------------------------------------------------
struct IMediaSample : IUnknown {
    STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
    STDMETHOD_(LONG, GetSize)() PURE;
    // VFW_E_SAMPLE_TIME_NOT_SET without a time; VFW_S_NO_STOP_TIME with a start time only
    // (*pTimeEnd = start + 1).
    STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    // Null pTimeStart clears the time; null pTimeEnd sets a start time only.
    STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    // S_OK or S_FALSE.
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    // VFW_E_BUFFER_OVERFLOW beyond GetSize.
    STDMETHOD(SetActualDataLength)(LONG length) PURE;
    // S_FALSE (and null) when the type did not change with this sample; else a CreateMediaType copy.
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
    // Marks the sample as carrying a type change (null clears it).
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
    // VFW_E_MEDIA_TIME_NOT_SET without a media time.
    STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
    // Null pTimeStart clears it.
    STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;

  protected:
    ~IMediaSample() = default;
};

struct IMemAllocator : IUnknown {
    // VFW_E_ALREADY_COMMITTED, VFW_E_BUFFERS_OUTSTANDING, VFW_E_BADALIGN (not a power of two).
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
    // Allocates the buffers; VFW_E_SIZENOTSET before SetProperties.
    STDMETHOD(Commit)() PURE;
    // Frees the buffers once every outstanding sample is back; waiting GetBuffer calls fail at once.
    STDMETHOD(Decommit)() PURE;
    // Blocks while all buffers are in use (unless AM_GBF_NOWAIT: VFW_E_TIMEOUT);
    // VFW_E_NOT_COMMITTED when not committed or decommitted while waiting.
    STDMETHOD(GetBuffer)
    (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) PURE;
    // Called by a sample when its last reference goes.
    STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;

  protected:
    ~IMemAllocator() = default;
};

struct IMemInputPin : IUnknown {
    // The pin's preferred allocator (created on demand by the kit); VFW_E_NO_ALLOCATOR when none.
    STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
    // The upstream pin tells which allocator it will use.
    STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
    // E_NOTIMPL when the pin has no requirements.
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
    // Called on the upstream streaming thread. S_FALSE: stop sending (flushing or end of stream).
    STDMETHOD(Receive)(IMediaSample* pSample) PURE;
    STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
    // S_OK when Receive may block (the caller should deliver from a thread of its own), S_FALSE if not.
    STDMETHOD(ReceiveCanBlock)() PURE;

  protected:
    ~IMemInputPin() = default;
};

// --- graphs --------------------------------------------------------------------------------------
struct IEnumFilters : IUnknown {
    STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cFilters) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;

  protected:
    ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
    // Names are unique in a graph: a taken name gets " 0001", " 0002", ... and VFW_S_DUPLICATE_NAME.
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
    // Disconnects the filter's pins (both ends) first; VFW_E_NOT_FOUND when not in the graph.
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
    // In the order the filters were added (a loaded graph: the order saved).
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
    // Connects exactly these pins (pmt may be null or partial); no intermediate filters.
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
    // Breaks the pin's connection and makes it again (types negotiated afresh).
    STDMETHOD(Reconnect)(IPin* ppin) PURE;
    // Breaks this pin's end only, as IPin::Disconnect.
    STDMETHOD(Disconnect)(IPin* ppin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;

  protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
    // Direct first, then through registered intermediate filters (merit above MERIT_DO_NOT_USE).
    STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
    // Connects an output pin onward until renderers: filters in the graph first, then registered ones.
    STDMETHOD(Render)(IPin* ppinOut) PURE;
    // Through a registered file source: a filter without input pins, of merit above MERIT_DO_NOT_USE,
    // that offers IFileSourceFilter and whose Load accepts the file; then Render on its outputs.
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file, VFW_E_UNKNOWN_FILE_TYPE when no
    // source accepts it, VFW_E_CANNOT_RENDER when none of its outputs renders; the graph is left as it
    // was on failure.
    STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
    STDMETHOD(AddSourceFilter)
    (LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
    STDMETHOD(Abort)() PURE;
    STDMETHOD(ShouldOperationContinue)() PURE;

  protected:
    ~IGraphBuilder() = default;
};

struct IFilterGraph2 : IGraphBuilder {
    // As Reconnect, with the connection's type given (null: negotiated afresh).
    STDMETHOD(ReconnectEx)(IPin* ppin, const AM_MEDIA_TYPE* pmt) PURE;

  protected:
    ~IFilterGraph2() = default;
};

struct IMediaControl : IUnknown {
    // Pauses first when stopped; filters change state downstream first.
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    // Once Stop returns no sample reaches a renderer and no filter callback runs.
    STDMETHOD(Stop)() PURE;
    // VFW_S_STATE_INTERMEDIATE when some filter has not finished its transition within msTimeout.
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
    STDMETHOD(StopWhenReady)() PURE;

  protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
    STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
    // Waits up to msTimeout (INFINITE, 0 = poll); E_ABORT when no event came.
    STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT (which stay queued for GetEvent);
    // E_ABORT on time-out, VFW_E_WRONG_STATE when the graph is not running.
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
    STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

  protected:
    ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
    // While events wait, PostMessage(hwnd, lMsg, 0, lInstanceData) is posted (once per event queued,
    // and once at once when events already wait). hwnd 0 stops notification.
    STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
    STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
    STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;

  protected:
    ~IMediaEventEx() = default;
};
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

struct IMediaEventSink : IUnknown {
    // Called by filters on any thread.
    STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

  protected:
    ~IMediaEventSink() = default;
};

// Implemented by video renderers; the graph forwards it to the first renderer that offers it and
// answers E_NOINTERFACE from every method when none does.
struct IVideoWindow : IUnknown {
    STDMETHOD(put_Caption)(BSTR strCaption) PURE;
    STDMETHOD(get_Caption)(BSTR* strCaption) PURE;
    STDMETHOD(put_WindowStyle)(LONG WindowStyle) PURE;
    STDMETHOD(get_WindowStyle)(LONG* WindowStyle) PURE;
    STDMETHOD(put_WindowStyleEx)(LONG WindowStyleEx) PURE;
    STDMETHOD(get_WindowStyleEx)(LONG* WindowStyleEx) PURE;
    STDMETHOD(put_AutoShow)(LONG AutoShow) PURE;
    STDMETHOD(get_AutoShow)(LONG* AutoShow) PURE;
    STDMETHOD(put_WindowState)(LONG WindowState) PURE;
    STDMETHOD(get_WindowState)(LONG* WindowState) PURE;
    STDMETHOD(put_Visible)(LONG Visible) PURE;
    STDMETHOD(get_Visible)(LONG* pVisible) PURE;
    STDMETHOD(put_Left)(LONG Left) PURE;
    STDMETHOD(get_Left)(LONG* pLeft) PURE;
    STDMETHOD(put_Width)(LONG Width) PURE;
    STDMETHOD(get_Width)(LONG* pWidth) PURE;
    STDMETHOD(put_Top)(LONG Top) PURE;
    STDMETHOD(get_Top)(LONG* pTop) PURE;
    STDMETHOD(put_Height)(LONG Height) PURE;
    STDMETHOD(get_Height)(LONG* pHeight) PURE;
    STDMETHOD(put_Owner)(OAHWND Owner) PURE;
    STDMETHOD(get_Owner)(OAHWND* Owner) PURE;
    STDMETHOD(put_MessageDrain)(OAHWND Drain) PURE;
    STDMETHOD(get_MessageDrain)(OAHWND* Drain) PURE;
    STDMETHOD(get_BorderColor)(LONG* Color) PURE;
    STDMETHOD(put_BorderColor)(LONG Color) PURE;
    STDMETHOD(get_FullScreenMode)(LONG* FullScreenMode) PURE;
    STDMETHOD(put_FullScreenMode)(LONG FullScreenMode) PURE;
    STDMETHOD(SetWindowForeground)(LONG Focus) PURE;
    STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) PURE;
    STDMETHOD(SetWindowPosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
    STDMETHOD(GetWindowPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetMinIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetMaxIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetRestorePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(HideCursor)(LONG HideCursor) PURE;
    STDMETHOD(IsCursorHidden)(LONG* CursorHidden) PURE;

  protected:
    ~IVideoWindow() = default;
};

// Window styles used with put_WindowStyle (standard values). Guarded so that a window-system header
// defining the same names under the same guard can be included beside this one.
#ifndef QUENSA_WINDOW_STYLES_DEFINED
#define QUENSA_WINDOW_STYLES_DEFINED
constexpr LONG WS_CHILD = 0x40000000;
constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
constexpr LONG WS_CLIPCHILDREN = 0x02000000;
constexpr LONG WS_VISIBLE = 0x10000000;
constexpr LONG WS_OVERLAPPEDWINDOW = 0x00CF0000;
#endif

struct IFileSourceFilter : IUnknown {
    // Opens the file; a source that cannot read it fails (the graph then tries the next source).
    STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

  protected:
    ~IFileSourceFilter() = default;
};

// --- capture configuration -----------------------------------------------------------------------
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;  // format type
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};

struct IAMStreamConfig : IUnknown {
    STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
    // *ppmt from CreateMediaType.
    STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) PURE;
    STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
    STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) PURE;

  protected:
    ~IAMStreamConfig() = default;
};

// --- registration and devices --------------------------------------------------------------------
struct IBindCtx;  // never used: pass null
struct IErrorLog;

struct IPropertyBag : IUnknown {
    // E_INVALIDARG when the property does not exist. The caller VariantClear's *pVar.
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;

  protected:
    ~IPropertyBag() = default;
};

// The subset of the moniker interface that filters and devices use.
struct IMoniker : IUnknown {
    // Creates the object (IBaseFilter for filters and devices). pbc and pmkToLeft: null.
    STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    // IID_IPropertyBag: "FriendlyName" (VT_BSTR), "CLSID" (VT_BSTR, braced), and device properties.
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    // CoTaskMemAlloc'ed.
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
    STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;

  protected:
    ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;

  protected:
    ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
    // S_FALSE and a null enumerator when the category has no device.
    STDMETHOD(CreateClassEnumerator)
    (REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;

  protected:
    ~ICreateDevEnum() = default;
};

// Filter registration data (IFilterMapper2::RegisterFilter), version 1 form.
struct REGPINTYPES {
    const CLSID* clsMajorType;  // null or GUID_NULL: any
    const CLSID* clsMinorType;
};

struct REGFILTERPINS {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};

struct REGFILTER2 {
    DWORD dwVersion;  // 1
    DWORD dwMerit;
    ULONG cPins;
    const REGFILTERPINS* rgPins;
};

struct IFilterMapper2 : IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
    // pclsidCategory null: the legacy filter category. szInstance null: the filter's class id text.
    STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
    STDMETHOD(RegisterFilter)
    (REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
     LPCOLESTR szInstance, const REGFILTER2* prf2) PURE;
    // Registered filters of the legacy category with merit >= dwMerit whose input (output) pin
    // templates match one of the (major, minor) pairs given, highest merit first. bRender: only
    // filters with a rendered input pin. Types GUID_NULL are wildcards on either side.
    STDMETHOD(EnumMatchingFilters)
    (IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
     DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn,
     BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
     const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;

  protected:
    ~IFilterMapper2() = default;
};

QUENSA_INTERFACE_ID(IPin, IID_IPin);
QUENSA_INTERFACE_ID(IEnumPins, IID_IEnumPins);
QUENSA_INTERFACE_ID(IEnumFilters, IID_IEnumFilters);
QUENSA_INTERFACE_ID(IBaseFilter, IID_IBaseFilter);
QUENSA_INTERFACE_ID(IReferenceClock, IID_IReferenceClock);
QUENSA_INTERFACE_ID(IMediaFilter, IID_IMediaFilter);
QUENSA_INTERFACE_ID(IMediaSample, IID_IMediaSample);
QUENSA_INTERFACE_ID(IMemAllocator, IID_IMemAllocator);
QUENSA_INTERFACE_ID(IMemInputPin, IID_IMemInputPin);
QUENSA_INTERFACE_ID(IFilterGraph, IID_IFilterGraph);
QUENSA_INTERFACE_ID(IFilterGraph2, IID_IFilterGraph2);
QUENSA_INTERFACE_ID(IMediaEventSink, IID_IMediaEventSink);
QUENSA_INTERFACE_ID(IFileSourceFilter, IID_IFileSourceFilter);
QUENSA_INTERFACE_ID(IGraphBuilder, IID_IGraphBuilder);
QUENSA_INTERFACE_ID(IMediaControl, IID_IMediaControl);
QUENSA_INTERFACE_ID(IVideoWindow, IID_IVideoWindow);
QUENSA_INTERFACE_ID(IMediaEvent, IID_IMediaEvent);
QUENSA_INTERFACE_ID(IMediaEventEx, IID_IMediaEventEx);
QUENSA_INTERFACE_ID(IEnumMediaTypes, IID_IEnumMediaTypes);
QUENSA_INTERFACE_ID(IAMStreamConfig, IID_IAMStreamConfig);
QUENSA_INTERFACE_ID(IFilterMapper2, IID_IFilterMapper2);
QUENSA_INTERFACE_ID(ICreateDevEnum, IID_ICreateDevEnum);
QUENSA_INTERFACE_ID(IMoniker, IID_IMoniker);
QUENSA_INTERFACE_ID(IEnumMoniker, IID_IEnumMoniker);
QUENSA_INTERFACE_ID(IPropertyBag, IID_IPropertyBag);
QUENSA_INTERFACE_ID(IAMovieSetup, IID_IAMovieSetup);
QUENSA_INTERFACE_ID(IAMFilterMiscFlags, IID_IAMFilterMiscFlags);
