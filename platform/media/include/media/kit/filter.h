// CBaseFilter: the kit's filter base. One critical section (given by the derived class) guards the
// filter's state and is shared with its pins; pins are reached by index through GetPinCount/GetPin.
//
// Derived classes supply the pins; the base implements IBaseFilter, IMediaFilter, IPersist and
// IAMovieSetup. State changes activate and deactivate the connected pins:
//   Stop:  every connected pin's Inactive (the first failure is returned, the state becomes stopped);
//   Pause: from stopped, every connected pin's Active (on a failure the pins already activated are
//          deactivated again and the filter stays stopped);
//   Run:   Pause first when stopped, then every connected pin's Run(tStart) (on a failure every
//          connected pin is deactivated and the filter is stopped: pins have no way back to paused).
// The graph calls these on its own thread, downstream filters first.
#pragma once

#include <mutex>
#include <string>

#include "com/cunknown.h"
#include "media/kit/critsec.h"

class CBasePin;
struct AMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  public:
    // pLock must outlive the filter; pName is a diagnostic name.
    CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    // Finds a pin whose name equals Id.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;  // E_NOTIMPL

    // IAMovieSetup: registers GetSetupData() with the filter mapper.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // The pins, by index 0 .. GetPinCount() - 1; out-of-range indexes give null. No reference is added.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    // Advanced whenever the set of pins changes, so that pin enumerators report VFW_E_ENUM_OUT_OF_SYNC.
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }

    virtual AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Sends an event to the graph's event sink (EC_COMPLETE gets this filter as param2 when 0 is
    // given). E_NOTIMPL when the filter is in no graph.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    // Asks the graph to reconnect pPin (with pmt, or negotiating afresh when null). Synchronous.
    // E_NOINTERFACE when the filter is in no graph.
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    // The name the graph gave the filter, empty when in no graph.
    const std::u16string& Name() const { return m_name; }

    BOOL IsActive() const;   // paused or running
    BOOL IsStopped() const;  // stopped
    // Current stream time (clock time - m_tStart); VFW_E_NO_CLOCK without a clock. Does not take the
    // filter lock, so streaming code may call it under its own locks.
    virtual HRESULT StreamTime(CRefTime& rtStream);

  protected:
    // Written under *m_pLock; atomic because streaming threads read it without the lock.
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    // Guarded by *m_pLock.
    IReferenceClock* m_pClock = nullptr;  // one reference
    CRefTime m_tStart;                    // reference time of stream time 0 while running
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::u16string m_name;
    IFilterGraph* m_pGraph = nullptr;    // not counted: the graph owns the filter
    IMediaEventSink* m_pSink = nullptr;  // not counted, the graph's own sink
    std::atomic<LONG> m_PinVersion{1};
    // A leaf lock over m_pClock and m_tStart for StreamTime; the base takes it where it writes them.
    std::mutex m_timeLock;
};
