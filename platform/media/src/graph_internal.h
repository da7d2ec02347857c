// The filter graph manager (CLSID_FilterGraph).
//
// Locks: m_lock guards the filter list, the state and the clock; it is recursive because filters
// call back into the graph (ReconnectPin) from inside connection calls. m_evMutex guards the event
// queue and notification settings; streaming threads take only m_evMutex (through Notify), never
// m_lock, so state changes can wait for them without deadlock.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "com/cunknown.h"
#include "com/mutex.h"
#include "media/kit/critsec.h"

namespace media::detail {

// Keeps a list of media filters and presents it as one COM object that can be built up, run,
// watched for events and written to a stream. Building, run control and saving work on the filter
// list, the state and the clock. Events take a second path: they arrive through Notify and are
// kept in a queue with its own mutex, next to the record of which renderers have finished. The
// window interface is served by a small member object that points back to the graph, so the graph
// itself does not derive from IVideoWindow.
class FilterGraph;

// IVideoWindow on the graph: every call goes to the first filter (in graph order) that offers it.
class VideoWindowForwarder final : public IVideoWindow {
  public:
    // Runs while the graph is still being constructed, because the graph passes this from a member
    // initializer. It may only store the pointer; calling into the graph here would reach an
    // object that is not ready.
    explicit VideoWindowForwarder(FilterGraph* graph) : m_graph(graph) {}
    // The forwarder has no reference count field, so these three IUnknown methods have nothing but
    // m_graph to work with.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

// The formatter rewraps this list differently on every run, so it is left as written.
// clang-format off
#define QUENSA_VW_METHODS(X)                                                                                 \
    X(put_Caption, (BSTR a), (a)) X(get_Caption, (BSTR * a), (a)) X(put_WindowStyle, (LONG a), (a))           \
    X(get_WindowStyle, (LONG * a), (a)) X(put_WindowStyleEx, (LONG a), (a)) X(get_WindowStyleEx, (LONG * a), (a)) \
    X(put_AutoShow, (LONG a), (a)) X(get_AutoShow, (LONG * a), (a)) X(put_WindowState, (LONG a), (a))        \
    X(get_WindowState, (LONG * a), (a)) X(put_Visible, (LONG a), (a)) X(get_Visible, (LONG * a), (a))        \
    X(put_Left, (LONG a), (a)) X(get_Left, (LONG * a), (a)) X(put_Width, (LONG a), (a))                      \
    X(get_Width, (LONG * a), (a)) X(put_Top, (LONG a), (a)) X(get_Top, (LONG * a), (a))                      \
    X(put_Height, (LONG a), (a)) X(get_Height, (LONG * a), (a)) X(put_Owner, (OAHWND a), (a))                \
    X(get_Owner, (OAHWND * a), (a)) X(put_MessageDrain, (OAHWND a), (a)) X(get_MessageDrain, (OAHWND * a), (a)) \
    X(get_BorderColor, (LONG * a), (a)) X(put_BorderColor, (LONG a), (a))                                    \
    X(get_FullScreenMode, (LONG * a), (a)) X(put_FullScreenMode, (LONG a), (a))                              \
    X(SetWindowForeground, (LONG a), (a))                                                                    \
    X(NotifyOwnerMessage, (OAHWND a, LONG b, LONG_PTR c, LONG_PTR d), (a, b, c, d))                          \
    X(SetWindowPosition, (LONG a, LONG b, LONG c, LONG d), (a, b, c, d))                                     \
    X(GetWindowPosition, (LONG * a, LONG * b, LONG * c, LONG * d), (a, b, c, d))                             \
    X(GetMinIdealImageSize, (LONG * a, LONG * b), (a, b)) X(GetMaxIdealImageSize, (LONG * a, LONG * b), (a, b)) \
    X(GetRestorePosition, (LONG * a, LONG * b, LONG * c, LONG * d), (a, b, c, d))                            \
    X(HideCursor, (LONG a), (a)) X(IsCursorHidden, (LONG * a), (a))
// clang-format on
#define QUENSA_VW_DECLARE(name, params, args) STDMETHODIMP name params override;
    // Expands to one override for each list entry; put_Caption, for example, becomes STDMETHODIMP
    // put_Caption (BSTR a) override. The third item of an entry, the bare argument names, is
    // unused here and lets another expansion pass the arguments on. The list macro stays defined
    // after this header, while the declaring macro is removed at once.
    QUENSA_VW_METHODS(QUENSA_VW_DECLARE)
#undef QUENSA_VW_DECLARE

  private:
    // Plain pointer, not a counted one: the forwarder is a member of the graph, so a counted
    // reference would have the graph keep itself alive for good.
    FilterGraph* m_graph;
};

// Several of these bases derive from IUnknown separately, so a bare conversion of the graph to
// IUnknown is ambiguous and has to go through one chosen base. Stop and Pause have the same
// signature in IMediaControl and IMediaFilter, so one override fills both slots.
class FilterGraph final : public CUnknown,
                          public IFilterGraph2,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaFilter,
                          public IPersistStream {
  public:
    FilterGraph();
    ~FilterGraph() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    // Load passes the saved media type here, so that the pins are joined with that type. In this
    // interface a null type leaves the choice to the pins.
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;
    // IGraphBuilder (graphconnect.cc)
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
    STDMETHODIMP Render(IPin* ppinOut) override;
    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                 IBaseFilter** ppFilter) override;
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    // Keeps no flag, and ShouldOperationContinue answers S_OK whatever was called before, so a
    // filter that polls it is told to carry on.
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }
    // IFilterGraph2
    STDMETHODIMP ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override;

    // IMediaControl (Stop and Pause also serve IMediaFilter)
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
    STDMETHODIMP StopWhenReady() override;

    // IMediaEvent, IMediaEventEx
    STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
    STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
    STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
    // Some event codes carry a string or an interface pointer in their parameters. The caller of
    // GetEvent hands the same three values back here so that such resources are released.
    STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
    STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
    STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

    // IMediaEventSink
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // IMediaFilter, IPersist
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    // Separate from the Run without arguments: IMediaFilter passes a start time, so the signatures
    // differ and one override cannot serve both interfaces. The two GetState methods are apart for
    // the same reason.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IPersistStream (graphpersist.cc)
    STDMETHODIMP IsDirty() override { return S_OK; }
    STDMETHODIMP Load(IStream* pStm) override;
    STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // The first filter offering IVideoWindow, or null.
    ComPtr<IVideoWindow> videoWindowTarget();

  private:
    // The counted pointer keeps a filter alive while it is listed. The name is the graph's own
    // copy, and it is the one Save writes.
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };
    // The parameters are raw values whose meaning depends on the code; destroying an Event
    // releases nothing they may refer to.
    struct Event {
        LONG code;
        LONG_PTR p1, p2;
    };

    bool inGraphLocked(IBaseFilter* f) const;
    ComPtr<IBaseFilter> filterOfPin(IPin* pin) const;
    std::vector<ComPtr<IBaseFilter>> downstreamFirstLocked();
    HRESULT pauseLocked();
    HRESULT stopLocked();
    // The caller holds m_lock, as Load does. Removing an entry shifts the later indexes down, so
    // Load removes from the end.
    void removeLocked(std::size_t index);
    static void disconnectAllPins(IBaseFilter* f);
    void queueEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
    int countRenderersLocked();

    // Intelligent connection (graphconnect.cc).
    struct BuildLog {
        // Counted references, so pins and filters noted in a log stay alive as long as the log
        // holds them, even after leaving the graph.
        std::vector<std::pair<ComPtr<IPin>, ComPtr<IPin>>> connections;
        std::vector<ComPtr<IBaseFilter>> filters;
    };
    HRESULT connectVia(IPin* out, IPin* in, int depth, BuildLog& log);
    HRESULT renderPin(IPin* out, int depth, BuildLog& log);
    HRESULT renderOutputs(IBaseFilter* f, int depth, BuildLog& log);
    HRESULT connectLogged(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt, BuildLog& log);
    HRESULT addLogged(IBaseFilter* f, const std::u16string& name, BuildLog& log);
    void undo(BuildLog& log, std::size_t connMark, std::size_t filterMark);
    HRESULT findSourceFor(LPCWSTR file, LPCWSTR name, bool render, IBaseFilter** ppFilter);

    friend class VideoWindowForwarder;

    // Save and Load hold this from before they touch m_filters until they return, so no other
    // thread can shift the filter positions meanwhile.
    CCritSec m_lock;
    // The position in this list is the number Save gives a filter and uses again in the connection
    // lines.
    std::vector<Entry> m_filters;  // in the order added
    FILTER_STATE m_state = State_Stopped;
    ComPtr<IReferenceClock> m_clock;
    // In units of 100 ns. With 50,000,000 here and the clock at 70,000,000, stream time is
    // 20,000,000, which is 2 seconds.
    REFERENCE_TIME m_tStart = 0;    // reference time of stream time 0 while running
    REFERENCE_TIME m_pausedAt = 0;  // stream time when last paused from running
    bool m_everRun = false;

    com::Mutex m_evMutex;
    com::CondVar m_evCv;
    std::deque<Event> m_events QUENSA_GUARDED_BY(m_evMutex);
    OAHWND m_notifyWindow QUENSA_GUARDED_BY(m_evMutex) = 0;
    LONG m_notifyMessage QUENSA_GUARDED_BY(m_evMutex) = 0;
    LONG_PTR m_notifyData QUENSA_GUARDED_BY(m_evMutex) = 0;
    LONG m_notifyFlags QUENSA_GUARDED_BY(m_evMutex) = 0;
    bool m_defaultComplete QUENSA_GUARDED_BY(m_evMutex) = true;  // EC_COMPLETE is gathered over the renderers
    int m_renderers QUENSA_GUARDED_BY(m_evMutex) = 0;            // renderers counted at Run
    // A set, so a renderer that reports twice counts once: with two renderers, two reports from
    // the same one leave the size at 1. The values only identify renderers and hold no reference.
    std::set<LONG_PTR> m_completed QUENSA_GUARDED_BY(m_evMutex);  // renderers that sent EC_COMPLETE since Run
    bool m_completeSent QUENSA_GUARDED_BY(m_evMutex) = false;
    // Zero can mean "none yet" because none of the three completion codes is zero.
    LONG m_completionCode QUENSA_GUARDED_BY(m_evMutex) =
        0;  // EC_COMPLETE / EC_ERRORABORT / EC_USERABORT once seen
    // A copy under m_evMutex lets a waiting thread test the state without m_lock, which the
    // locking rule above keeps away from event code.
    bool m_running QUENSA_GUARDED_BY(m_evMutex) = false;  // mirrors m_state == Running for WaitForCompletion

    VideoWindowForwarder m_videoWindow{this};
};

}  // namespace media::detail
