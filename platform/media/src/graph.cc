// The filter graph manager: filters, state changes, the clock, events and the video window.
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "builtin.h"
#include "com/enumerator.h"
#include "com/runtime.h"
#include "graph_internal.h"
#include "media/media.h"

namespace media {

// Collects the pins with a reference on each, so callers may disconnect or change them while
// walking the list. A null filter or a failed enumeration gives an empty list.
std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (!f || FAILED(f->EnumPins(e.put())) || !e) return pins;
    for (int retry = 0; retry < 3; retry++) {
        pins.clear();
        HRESULT hr;
        for (;;) {
            ComPtr<IPin> p;
            ULONG n = 0;
            hr = e->Next(1, p.put(), &n);
            if (hr != S_OK || n != 1) break;
            pins.push_back(p);
        }
        // Out of sync means the filter's pins changed during the walk, so the list is thrown away
        // and read again, up to three passes in all. Any other result ends the walk with what was
        // gathered.
        if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
        e->Reset();
    }
    return pins;
}

std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* f, PIN_DIRECTION direction) {
    std::vector<ComPtr<IPin>> pins;
    for (auto& p : pinsOf(f)) {
        PIN_DIRECTION d;
        // A pin that cannot tell its direction is left out of both the input and the output list.
        if (SUCCEEDED(p->QueryDirection(&d)) && d == direction) pins.push_back(p);
    }
    return pins;
}

ComPtr<IPin> firstPin(IBaseFilter* f, PIN_DIRECTION direction) {
    for (auto& p : pinsOf(f)) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == direction) return p;
    }
    return nullptr;
}

ComPtr<IPin> pinById(IBaseFilter* f, const char16_t* id) {
    ComPtr<IPin> p;
    if (!f || !id || FAILED(f->FindPin(id, p.put()))) return nullptr;
    return p;
}

// The references keep the filters alive even if they leave the graph while the caller works
// through the list.
std::vector<ComPtr<IBaseFilter>> filtersOf(IFilterGraph* graph) {
    std::vector<ComPtr<IBaseFilter>> list;
    ComPtr<IEnumFilters> e;
    if (!graph || FAILED(graph->EnumFilters(e.put())) || !e) return list;
    for (ComPtr<IBaseFilter> f; e->Next(1, f.put(), nullptr) == S_OK;) list.push_back(f);
    return list;
}

}  // namespace media

namespace media::detail {

namespace {

PIN_DIRECTION directionOf(IPin* p) {
    // The preset value stands when the query fails, so such a pin counts as an input and is never
    // followed downstream.
    PIN_DIRECTION d = PINDIR_INPUT;
    p->QueryDirection(&d);
    return d;
}

// Without a clock the time is 0, so the arithmetic in Run and pauseLocked still works for a graph
// whose sync source was set to null.
REFERENCE_TIME clockNow(IReferenceClock* c) {
    REFERENCE_TIME t = 0;
    if (c) c->GetTime(&t);
    return t;
}

// Stream time 0 lies this far after Run, so every filter is running before its first sample is due.
constexpr REFERENCE_TIME kRunLatency = 10 * 10000;

}  // namespace

// If the clock cannot be created, m_clock stays empty; AddFilter and clockNow both allow for that.
FilterGraph::FilterGraph() : CUnknown("FilterGraph", nullptr) { createSystemClock(m_clock.put()); }

FilterGraph::~FilterGraph() {
    CAutoLock lock(&m_lock);
    // Filters are stopped as a group, downstream first, before they are taken out one by one.
    // Removing from the back spares the vector from moving the remaining entries.
    stopLocked();
    while (!m_filters.empty()) removeLocked(m_filters.size() - 1);
}

STDMETHODIMP FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The class reaches IFilterGraph by more than one base, so the cast goes through IFilterGraph2
    // to name one path. AddFilter uses the same path, so filters see the same pointer as clients
    // do.
    if (riid == IID_IFilterGraph)
        return GetInterface(static_cast<IFilterGraph*>(static_cast<IFilterGraph2*>(this)), ppv);
    if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (riid == IID_IFilterGraph2) return GetInterface(static_cast<IFilterGraph2*>(this), ppv);
    if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
    if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist)
        return GetInterface(static_cast<IPersist*>(static_cast<IPersistStream*>(this)), ppv);
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    // The window interface lives in a member object, not in a base class. Its IUnknown methods
    // lead back to the graph, so both share one identity and one reference count.
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(&m_videoWindow), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Compares interface pointers as they stand, without asking for IUnknown. The caller holds m_lock.
bool FilterGraph::inGraphLocked(IBaseFilter* f) const {
    for (const Entry& e : m_filters)
        if (e.filter.get() == f) return true;
    return false;
}

ComPtr<IBaseFilter> FilterGraph::filterOfPin(IPin* pin) const {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo hands out the filter with a reference already added; adopt takes that one over,
    // where a normal copy would add a second and leak the first.
    return ComPtr<IBaseFilter>::adopt(info.pFilter);
}

void FilterGraph::disconnectAllPins(IBaseFilter* f) {
    for (auto& pin : pinsOf(f)) {
        ComPtr<IPin> other;
        // The peer has to be asked for before the pin is disconnected, as the pin no longer knows
        // it afterwards. Both ends are disconnected because each keeps its own record of the
        // connection.
        if (SUCCEEDED(pin->ConnectedTo(other.put())) && other) other->Disconnect();
        pin->Disconnect();
    }
}

// --- filters ---

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (inGraphLocked(pFilter)) return VFW_E_DUPLICATE_NAME;
    std::u16string base = pName && *pName ? std::u16string(pName) : std::u16string(u"Filter");
    // Keeps six characters free: five for a suffix such as " 0001" and one for the terminator, so
    // that a numbered name still fits MAX_FILTER_NAME.
    if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
    std::u16string name = base;
    auto taken = [&](const std::u16string& n) {
        for (const Entry& e : m_filters)
            if (e.name == n) return true;
        return false;
    };
    HRESULT result = S_OK;
    // Tries numbers until a name is free: a second "Filter" becomes "Filter 0001". The filter is
    // still added, and the caller learns of the new name from VFW_S_DUPLICATE_NAME.
    for (int i = 1; taken(name); i++) {
        char16_t suffix[8];
        suffix[0] = u' ';
        // Writes four digits from the right: for i = 12, suffix[4] gets '2', suffix[3] gets '1'
        // and the other two get '0', which makes " 0012".
        for (int d = 0, v = i; d < 4; d++, v /= 10) suffix[4 - d] = char16_t(u'0' + v % 10);
        name = base + std::u16string(suffix, 5);
        result = VFW_S_DUPLICATE_NAME;
    }
    HRESULT hr =
        pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(static_cast<IFilterGraph2*>(this)), name.c_str());
    // The filter is listed only after it agreed to join, so a refusal leaves the graph as it was.
    if (FAILED(hr)) return hr;
    m_filters.push_back({ComPtr<IBaseFilter>(pFilter), name});
    if (m_clock) pFilter->SetSyncSource(m_clock.get());
    return result;
}

void FilterGraph::removeLocked(std::size_t index) {
    // This reference keeps the filter alive through the calls below and past the erase, which
    // drops the graph's own.
    ComPtr<IBaseFilter> f = m_filters[index].filter;
    FILTER_STATE fs = State_Stopped;
    f->GetState(0, &fs);
    // Stopping comes before disconnecting, so that no samples are moving through the connections
    // being cut.
    if (fs != State_Stopped) f->Stop();
    disconnectAllPins(f.get());
    f->SetSyncSource(nullptr);
    f->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(m_filters.begin() + std::ptrdiff_t(index));
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_lock);
    for (std::size_t i = 0; i < m_filters.size(); i++) {
        if (m_filters[i].filter.get() == pFilter) {
            removeLocked(i);
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (!ppEnum) return E_POINTER;
    CAutoLock lock(&m_lock);
    std::vector<ComPtr<IBaseFilter>> list;
    // The enumerator gets a copy of the list, so adding or removing filters later neither disturbs
    // it nor makes it go out of sync.
    for (const Entry& e : m_filters) list.push_back(e.filter);
    return com::ListEnumerator<IEnumFilters, IBaseFilter, IID_IEnumFilters>::create(std::move(list), ppEnum);
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!pName || !ppFilter) return E_POINTER;
    CAutoLock lock(&m_lock);
    for (const Entry& e : m_filters)
        if (e.name == pName) return e.filter.copyTo(ppFilter);
    *ppFilter = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    CAutoLock lock(&m_lock);
    // Connections change only while the graph is stopped; a paused graph is refused as well.
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (directionOf(ppinOut) != PINDIR_OUTPUT || directionOf(ppinIn) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    ComPtr<IBaseFilter> fOut = filterOfPin(ppinOut), fIn = filterOfPin(ppinIn);
    // Both filters have to belong to this graph, since state changes and the clock reach only the
    // filters listed here.
    if (!fOut || !fIn || !inGraphLocked(fOut.get()) || !inGraphLocked(fIn.get())) return VFW_E_NOT_IN_GRAPH;
    if (fOut.get() == fIn.get()) return VFW_E_CIRCULAR_GRAPH;
    return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP FilterGraph::Reconnect(IPin* ppin) { return ReconnectEx(ppin, nullptr); }

// Takes either end of a connection, breaks it and connects the same two pins again, with pmt as
// the wanted type or null to let them agree on one.
STDMETHODIMP FilterGraph::ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> other;
    if (FAILED(ppin->ConnectedTo(other.put())) || !other) return VFW_E_NOT_CONNECTED;
    IPin* out = ppin;
    IPin* in = other.get();
    // The caller may pass the input pin, but Connect has to be called on the output, so the two
    // are put in order first.
    if (directionOf(ppin) == PINDIR_INPUT) std::swap(out, in);
    CMediaType old;
    AM_MEDIA_TYPE amt{};
    // The type is read before the disconnect because the pins forget it then. The copy in old
    // stays usable after the format block that came with amt is freed.
    if (SUCCEEDED(out->ConnectionMediaType(&amt))) {
        old = amt;
        FreeMediaType(amt);
    }
    ComPtr<IPin> keepOut(out), keepIn(in);
    out->Disconnect();
    in->Disconnect();
    HRESULT hr = out->Connect(in, pmt);
    // The first failure is still returned when the old connection comes back, so the caller knows
    // that the new type was not taken.
    if (FAILED(hr) && old.IsValid()) out->Connect(in, &old);  // put the old connection back
    return hr;
}

STDMETHODIMP FilterGraph::Disconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&m_lock);
    // Only this end is disconnected; unlike disconnectAllPins, the call does not touch the peer.
    return ppin->Disconnect();
}

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
    ComPtr<IReferenceClock> clock;
    HRESULT hr = createSystemClock(clock.put());
    if (FAILED(hr)) return hr;
    // SetSyncSource takes its own reference and refuses unless the graph is stopped, in which case
    // the new clock is dropped here.
    return SetSyncSource(clock.get());
}

// --- state ---

std::vector<ComPtr<IBaseFilter>> FilterGraph::downstreamFirstLocked() {
    std::vector<ComPtr<IBaseFilter>> order;
    std::set<IBaseFilter*> visited;
    // Depth-first walk that lists a filter after everything it feeds: source, decoder, renderer
    // comes out as renderer, decoder, source. State changes follow this order so that a receiver
    // is ready before its sender delivers.
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
        // A filter reached over two branches is listed once, and a loop in the connections ends
        // here.
        if (!visited.insert(f).second) return;
        for (auto& pin : pinsOf(f)) {
            if (directionOf(pin.get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> other;
            if (FAILED(pin->ConnectedTo(other.put())) || !other) continue;
            ComPtr<IBaseFilter> down = filterOfPin(other.get());
            // A connected filter that is not in this graph is neither listed nor followed, so its
            // state is left alone.
            if (down && inGraphLocked(down.get())) visit(down.get());
        }
        order.push_back(ComPtr<IBaseFilter>(f));
    };
    for (const Entry& e : m_filters) visit(e.filter.get());
    return order;
}

// Gives the number of EC_COMPLETE events that queueEvent waits for. It calls into filters and
// pins, so it runs under m_lock but without m_evMutex.
int FilterGraph::countRenderersLocked() {
    int n = 0;
    for (const Entry& e : m_filters) {
        bool renderer = false;
        ComPtr<IAMFilterMiscFlags> flags;
        if (SUCCEEDED(e.filter->QueryInterface(IID_IAMFilterMiscFlags, flags.putVoid())) && flags)
            renderer = (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
        bool connectedInput = false, anyOutput = false;
        for (auto& pin : pinsOf(e.filter.get())) {
            if (directionOf(pin.get()) == PINDIR_OUTPUT) {
                anyOutput = true;
                continue;
            }
            ComPtr<IPin> other;
            if (SUCCEEDED(pin->ConnectedTo(other.put())) && other) connectedInput = true;
        }
        // A filter without IAMFilterMiscFlags counts as a renderer if it has no output pin.
        if (!flags) renderer = !anyOutput;
        // An unconnected renderer gets no data and would never report its end, so counting it
        // would hold back completion for good.
        if (renderer && connectedInput) n++;
    }
    return n;
}

HRESULT FilterGraph::pauseLocked() {
    if (m_state == State_Paused) return S_OK;
    // Leaving the stopped state begins a new playback, so earlier completions are forgotten. A
    // pause in the middle of running keeps them. The lock ends with this block, before any filter
    // is called.
    if (m_state == State_Stopped) {
        com::MutexLock ev(m_evMutex);
        m_completed.clear();
        m_completeSent = false;
        m_completionCode = 0;
    }
    for (auto& f : downstreamFirstLocked()) {
        HRESULT hr = f->Pause();
        if (FAILED(hr)) {
            // Undo: a failed pause leaves every filter stopped.
            for (auto& g : downstreamFirstLocked()) g->Stop();
            m_state = State_Stopped;
            com::MutexLock ev(m_evMutex);
            m_running = false;
            return hr;
        }
    }
    // Keeps the stream time reached, which Run uses to go on from the same place. The state still
    // has to be the old one here, so m_state is set only afterwards.
    if (m_state == State_Running) m_pausedAt = clockNow(m_clock.get()) - m_tStart;
    m_state = State_Paused;
    com::MutexLock ev(m_evMutex);
    m_running = false;
    return S_OK;
}

// Every filter is told to stop even if one fails, and the first failure is what the caller gets.
// The graph counts as stopped in either case.
HRESULT FilterGraph::stopLocked() {
    HRESULT result = S_OK;
    for (auto& f : downstreamFirstLocked()) {
        HRESULT hr = f->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_state = State_Stopped;
    m_pausedAt = 0;
    // With this cleared, the next Run starts again at stream time 0 and does not resume.
    m_everRun = false;
    com::MutexLock ev(m_evMutex);
    m_running = false;
    // Wakes WaitForCompletion, which sees m_running false and returns instead of waiting for an
    // end that will not come.
    m_evCv.notifyAll();
    return result;
}

// The cast picks the overload that takes a reference time.
STDMETHODIMP FilterGraph::Run() { return Run(REFERENCE_TIME(0)); }

// tStart 0: the graph picks stream time 0 (now, or where a pause left off); otherwise the caller's
// reference time of stream time 0 (e.g. a server whose cameras must agree with another host's).
STDMETHODIMP FilterGraph::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_lock);
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
        // Filters go from stopped to running by way of paused, so a stopped graph is paused first
        // and a failure there ends the call.
        HRESULT hr = pauseLocked();
        if (FAILED(hr)) return hr;
    }
    REFERENCE_TIME now = clockNow(m_clock.get());
    // Resuming moves the start forward by the length of the pause: started at 1,000,000 and paused
    // at 6,000,000, m_pausedAt is 5,000,000; resumed at 9,000,000, m_tStart becomes 4,000,000 and
    // the stream goes on at 5,000,000.
    m_tStart = tStart != 0 ? tStart : m_everRun ? now - m_pausedAt : now + kRunLatency;
    int renderers = countRenderersLocked();  // asks pins: not under m_evMutex
    {
        // Set before any filter runs: a short stream may end at once, and with m_renderers still 0
        // its EC_COMPLETE would be passed on without being gathered.
        com::MutexLock ev(m_evMutex);
        m_renderers = renderers;
        m_running = true;
    }
    for (auto& f : downstreamFirstLocked()) {
        HRESULT hr = f->Run(m_tStart);
        if (FAILED(hr)) {
            // Some filters may be running already, so all are stopped again and the graph does not
            // stay half started.
            stopLocked();
            return hr;
        }
    }
    m_state = State_Running;
    m_everRun = true;
    // Renderers that finished while paused: completion may already be due.
    queueEvent(-1, 0, 0);
    return S_OK;
}

STDMETHODIMP FilterGraph::Pause() {
    CAutoLock lock(&m_lock);
    return pauseLocked();
}

STDMETHODIMP FilterGraph::Stop() {
    CAutoLock lock(&m_lock);
    return stopLocked();
}

STDMETHODIMP FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (!pfs) return E_POINTER;
    std::vector<ComPtr<IBaseFilter>> filters;
    {
        // The list is copied so that the waits below run without this lock. With the lock held
        // through them, another thread could not stop the graph meanwhile.
        CAutoLock lock(&m_lock);
        *pfs = m_state;
        for (const Entry& e : m_filters) filters.push_back(e.filter);
    }
    // Each filter gets what is left of the time-out.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
    HRESULT result = S_OK;
    for (auto& f : filters) {
        // A negative time-out waits without limit. With 500 ms, a first filter that takes 200
        // leaves 300 for the next; once nothing is left, the others are still asked, with 0.
        DWORD left = DWORD(INFINITE);
        if (msTimeout >= 0) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
            left = DWORD(ms.count() > 0 ? ms.count() : 0);
        }
        FILTER_STATE fs;
        HRESULT hr = f->GetState(left, &fs);
        if (FAILED(hr)) return hr;
        // A filter still in transition or unable to cue does not end the loop, because a later one
        // may report a real failure.
        if (hr == VFW_S_STATE_INTERMEDIATE || hr == VFW_S_CANT_CUE) result = hr;
    }
    return result;
}

STDMETHODIMP FilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    OAFilterState fs = 0;
    HRESULT hr =
        GetState(dwMilliSecsTimeout == DWORD(INFINITE) ? LONG(INFINITE) : LONG(dwMilliSecsTimeout), &fs);
    *State = FILTER_STATE(fs);
    return hr;
}

STDMETHODIMP FilterGraph::StopWhenReady() {
    CAutoLock lock(&m_lock);
    HRESULT hr = pauseLocked();
    if (FAILED(hr)) return hr;
    OAFilterState fs;
    // Waits until the filters have finished pausing, so a renderer can show the frame at the
    // current position before the stop. It locks m_lock again on this thread, so the lock has to
    // be recursive.
    GetState(LONG(INFINITE), &fs);
    return stopLocked();
}

STDMETHODIMP FilterGraph::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
}

STDMETHODIMP FilterGraph::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(&m_lock);
    // m_tStart and m_pausedAt are based on the current clock, and another clock may count from a
    // different origin, so it cannot be swapped during playback.
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    m_clock = pClock;
    for (const Entry& e : m_filters) e.filter->SetSyncSource(pClock);
    return S_OK;
}

STDMETHODIMP FilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(&m_lock);
    return m_clock.copyTo(pClock);
}

// --- events ---

// code -1 only re-checks whether the gathered EC_COMPLETE is due.
void FilterGraph::queueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
    // These carry the window notice out of the locked block, so that the message is posted without
    // holding m_evMutex.
    HWND hwnd = nullptr;
    UINT msg = 0;
    LPARAM data = 0;
    {
        com::MutexLock ev(m_evMutex);
        // EC_COMPLETE is gathered over the renderers counted at Run; a graph without renderers passes
        // it on as it comes.
        if (code == EC_COMPLETE && m_defaultComplete && m_renderers > 0) {
            // The completion is noted and becomes a mere re-check. With two renderers the first
            // one returns below at 1 of 2, and the second lets a single EC_COMPLETE through.
            m_completed.insert(p2);
            code = -1;
        }
        if (code == -1) {
            if (!m_defaultComplete || m_completeSent || !m_running || m_renderers == 0 ||
                int(m_completed.size()) < m_renderers)
                return;
            // Keeps later re-checks, such as the one at the end of Run after a pause, from
            // queueing the event a second time.
            m_completeSent = true;
            code = EC_COMPLETE;
            p1 = S_OK;
            p2 = 0;
        }
        m_events.push_back({code, p1, p2});
        // Kept apart from the queue, so WaitForCompletion works whether or not someone takes the
        // event with GetEvent.
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) m_completionCode = code;
        if (m_notifyWindow && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY)) {
            hwnd = reinterpret_cast<HWND>(m_notifyWindow);
            msg = UINT(m_notifyMessage);
            data = m_notifyData;
        }
    }
    m_evCv.notifyAll();
    if (hwnd) PostMessage(hwnd, msg, 0, data);
}

STDMETHODIMP FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    // Negative codes are kept for internal use: -1 coming from outside would be taken for a
    // re-check.
    if (EventCode < 0) return E_INVALIDARG;
    queueEvent(EventCode, EventParam1, EventParam2);
    return S_OK;
}

// There is no event handle to wait on; callers use GetEvent with a time-out or a notify window.
STDMETHODIMP FilterGraph::GetEventHandle(OAEVENT*) { return E_NOTIMPL; }

STDMETHODIMP FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
    if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<LONG>(msTimeout, 0));
    com::MutexLock ev(m_evMutex);
    // The queue is looked at again after each wake-up, as another thread may have taken the event
    // first.
    while (m_events.empty()) {
        if (msTimeout < 0) {
            m_evCv.wait(m_evMutex);
        } else if (!m_evCv.waitUntil(m_evMutex, deadline) && m_events.empty()) {
            *lEventCode = 0;
            *lParam1 = *lParam2 = 0;
            // The time ran out with nothing queued. A time-out of 0 gets here at once, which makes
            // the call a poll.
            return E_ABORT;
        }
    }
    Event e = m_events.front();
    m_events.pop_front();
    *lEventCode = e.code;
    *lParam1 = e.p1;
    *lParam2 = e.p2;
    return S_OK;
}

STDMETHODIMP FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<LONG>(msTimeout, 0));
    com::MutexLock ev(m_evMutex);
    // Waiting makes sense only while the graph runs or after it has completed. A completion code
    // stays until playback starts anew from stopped, so a late or repeated call returns it at
    // once.
    if (!m_running && m_completionCode == 0) return VFW_E_WRONG_STATE;
    while (m_completionCode == 0 && m_running) {
        if (msTimeout < 0)
            m_evCv.wait(m_evMutex);
        else if (!m_evCv.waitUntil(m_evMutex, deadline) && m_completionCode == 0 && m_running)
            return E_ABORT;
    }
    if (m_completionCode == 0) return VFW_E_WRONG_STATE;  // stopped while waiting
    *pEvCode = m_completionCode;
    return S_OK;
}

STDMETHODIMP FilterGraph::CancelDefaultHandling(LONG lEvCode) {
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    com::MutexLock ev(m_evMutex);
    // From now on each renderer's EC_COMPLETE is queued as it comes, and queueEvent no longer
    // gathers them into one.
    m_defaultComplete = false;
    return S_OK;
}

STDMETHODIMP FilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    com::MutexLock ev(m_evMutex);
    m_defaultComplete = true;
    return S_OK;
}

// No event of this platform carries allocated parameters.
STDMETHODIMP FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

STDMETHODIMP FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
    bool post;
    {
        com::MutexLock ev(m_evMutex);
        m_notifyWindow = hwnd;
        m_notifyMessage = lMsg;
        m_notifyData = lInstanceData;
        // Events queued before the window was set had no message posted for them, so one message
        // is sent now to make the window drain the queue. A null window turns notices off.
        post = hwnd && !m_events.empty() && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY);
    }
    if (post) PostMessage(reinterpret_cast<HWND>(hwnd), UINT(lMsg), 0, lInstanceData);
    return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    // AM_MEDIAEVENT_NONOTIFY is the one flag accepted. It stops the posted messages only; events
    // are still queued and GetEvent still returns them.
    if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    com::MutexLock ev(m_evMutex);
    m_notifyFlags = lNoNotifyFlags;
    return S_OK;
}

STDMETHODIMP FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (!lplNoNotifyFlags) return E_POINTER;
    com::MutexLock ev(m_evMutex);
    *lplNoNotifyFlags = m_notifyFlags;
    return S_OK;
}

// --- video window ---

ComPtr<IVideoWindow> FilterGraph::videoWindowTarget() {
    CAutoLock lock(&m_lock);
    // The first filter in the order of adding that has a video window is used. The reference
    // returned keeps it alive after m_lock is released, so the forwarded call runs without the
    // lock.
    for (const Entry& e : m_filters) {
        ComPtr<IVideoWindow> vw;
        if (SUCCEEDED(e.filter->QueryInterface(IID_IVideoWindow, vw.putVoid())) && vw) return vw;
    }
    return nullptr;
}

// All three IUnknown methods go to the graph, so a client holding only this interface keeps the
// whole graph alive and can reach its other interfaces.
STDMETHODIMP VideoWindowForwarder::QueryInterface(REFIID riid, void** ppv) {
    return m_graph->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) VideoWindowForwarder::AddRef() { return m_graph->AddRef(); }
STDMETHODIMP_(ULONG) VideoWindowForwarder::Release() { return m_graph->Release(); }

// Writes one forwarding method for each entry of the list. The target is looked up on every call,
// so adding or removing a video filter takes effect at once; without one, each method returns
// E_NOINTERFACE.
#define QUENSA_VW_DEFINE(name, params, args)                        \
    STDMETHODIMP VideoWindowForwarder::name params {                \
        ComPtr<IVideoWindow> target = m_graph->videoWindowTarget(); \
        if (!target) return E_NOINTERFACE;                          \
        return target->name args;                                   \
    }
QUENSA_VW_METHODS(QUENSA_VW_DEFINE)
#undef QUENSA_VW_DEFINE

}  // namespace media::detail

namespace media {

HRESULT createFilterGraph(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The graph is built without an outer object, so a request to be part of one is refused. The
    // result pointer is already null by then.
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return com::handOutNewObject(new (std::nothrow) detail::FilterGraph, S_OK, riid, ppv);
}

}  // namespace media
