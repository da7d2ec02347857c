// Pin bases of the kit: CBasePin, CBaseInputPin, CBaseOutputPin, and the pin and media-type
// enumerators.
//
// Pins belong to their filter: their AddRef and Release go to the filter, which deletes them. They
// share the filter's critical section (pLock). Connection calls come from the graph's thread;
// Receive, EndOfStream and NewSegment come from the upstream streaming thread; flushing from the
// thread that flushes.
#pragma once

#include <string>

#include "com/cunknown.h"
#include "media/kit/critsec.h"
#include "media/kit/filter.h"

class CBasePin : public CUnknown, public IPin {
  public:
    CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Counted on the filter (the pin lives as long as its filter).
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin. Connect negotiates: a complete pmt is tried as it is; otherwise the receiving pin's
    // types are tried first, then this pin's own (m_bTryMyTypesFirst reverses the order), each
    // filtered by the partial pmt.
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
    STDMETHODIMP EndOfStream() override;                                        // S_OK
    // Records the segment (CurrentStartTime, CurrentStopTime, CurrentRate).
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // Overridables of the connection protocol.
    // Checks the other pin before any type is tried (the base: opposite direction).
    virtual HRESULT CheckConnect(IPin* pPin);
    // Undoes CheckConnect / CompleteConnect; called on every failed attempt and on Disconnect.
    virtual HRESULT BreakConnect();
    // The connection stands with m_mt; a failure undoes it.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // S_OK to accept the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Stores the agreed type in m_mt.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // The pin's own proposals by position: S_OK, VFW_S_NO_MORE_ITEMS past the end, E_INVALIDARG for a
    // negative position. The base has none (E_UNEXPECTED).
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // State changes, called by the filter for connected pins (under the filter lock).
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }  // no reference added
    BOOL IsStopped() const;
    const std::u16string& Name() const { return m_name; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const CMediaType& CurrentMediaType() const { return m_mt; }

    // Version of the pin's proposals; media-type enumerators go out of sync when it changes.
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { ++m_TypeVersion; }

    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

  protected:
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    HRESULT DisconnectInternal();

    std::u16string m_name;
    IPin* m_Connected = nullptr;  // one reference while connected; guarded by *m_pLock
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    std::atomic<bool> m_bRunTimeError{false};  // an error stopped the stream; cleared on Inactive
    bool m_bCanReconnectWhenActive = false;    // allow connection calls while the filter is not stopped
    bool m_bTryMyTypesFirst = false;
    CBaseFilter* m_pFilter;
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt;  // the connection's type
    CRefTime m_tStart;
    CRefTime m_tStop{0x7FFFFFFFFFFFFFFF};
    double m_dRate = 1.0;
};

// Enumerates a filter's pins through CBaseFilter::GetPinCount/GetPin.
class CEnumPins : public IEnumPins {
  public:
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins = nullptr);
    virtual ~CEnumPins();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

  private:
    std::atomic<long> m_cRef{1};
    CBaseFilter* m_pFilter;  // one reference
    int m_Position = 0;
    LONG m_Version;
};

// Enumerates a pin's proposals through CBasePin::GetMediaType.
class CEnumMediaTypes : public IEnumMediaTypes {
  public:
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes = nullptr);
    virtual ~CEnumMediaTypes();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

  private:
    std::atomic<long> m_cRef{1};
    CBasePin* m_pPin;  // one reference (on the filter)
    int m_Position = 0;
    LONG m_Version;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // Adds IMemInputPin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin.
    // The notified allocator, or else a new CMemAllocator that becomes the pin's own.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    // Keeps pAllocator (one reference) and the read-only flag.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // The standard checks: VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE (stopped), S_FALSE (flushing),
    // VFW_E_RUNTIME_ERROR (an earlier error), and a type change carried by the sample that
    // CheckMediaType refuses (VFW_E_INVALIDMEDIATYPE, after end of stream and EC_ERRORABORT).
    // Derived pins call this first and process the sample when it returns S_OK.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    // S_OK when the filter has no output pin or a connected output pin's downstream may block.
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;  // E_NOTIMPL

    // IPin: flushing sets and clears the flushing flag (EndFlush also clears the run-time error).
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Releases the allocator.
    HRESULT BreakConnect() override;
    // Decommits the allocator, clears the flushing flag and the run-time error.
    HRESULT Inactive() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    // The checks of Receive without a sample.
    virtual HRESULT CheckStreaming();

  protected:
    IMemAllocator* m_pAllocator = nullptr;  // one reference; guarded by *m_pLock
    BOOL m_bReadOnly = FALSE;
    std::atomic<bool> m_bFlushing{false};
};

class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Calls DecideAllocator with the downstream pin.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Asks the downstream pin's GetAllocatorRequirements (alignment at least 1), tries its allocator
    // (GetAllocator) with DecideBufferSize and NotifyAllocator; failing that, a new CMemAllocator
    // (InitAllocator) the same way.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    // Sets the buffer count and size on pAlloc (SetProperties), starting from the downstream
    // requirements in ppropInputRequest.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    // A buffer from the allocator (blocks while all are in use).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);

    // Downstream calls. VFW_E_NOT_CONNECTED when unconnected. Deliver does not take the sample's
    // reference: the caller still releases its own.
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Queries IMemInputPin on the downstream pin.
    HRESULT CheckConnect(IPin* pPin) override;
    // Releases the allocator (decommitted) and the downstream pin.
    HRESULT BreakConnect() override;
    // Commits the allocator (VFW_E_NO_ALLOCATOR without one).
    HRESULT Active() override;
    // Decommits the allocator.
    HRESULT Inactive() override;

    // An output pin gets no end of stream or flush from downstream: E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    IMemInputPin* ConnectedIMemInputPin() const { return m_pInputPin; }  // no reference added
    IMemAllocator* Allocator() const { return m_pAllocator; }            // no reference added

  protected:
    IMemAllocator* m_pAllocator = nullptr;  // one reference
    IMemInputPin* m_pInputPin = nullptr;    // one reference, while connected
};
