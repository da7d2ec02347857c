// CPairlockFilter: two video streams in lock-step. "Input1" feeds "Output1" and "Input2" feeds
// "Output2"; a sample leaves only together with one of the other stream (the rule is in pairing.h),
// both carrying the same media times. Outputs deliver the input samples themselves and hand the
// upstream allocator downstream, so video data is never copied.
//
// Locks: m_lock is the one lock of the filter and its four pins (the kit's filter lock). Receive, the
// pairing step, the callback and deliveries made on the caller's thread run with it held; an output
// whose downstream pin may block delivers from its queue's worker thread, outside the lock.
#pragma once

#include <memory>
#include <vector>

#include "com/comptr.h"
#include "media/kit/filter.h"
#include "media/kit/outputqueue.h"
#include "media/kit/pin.h"
#include "pairing.h"
#include "quensa/pairlock.h"

struct AMOVIESETUP_FILTER;

namespace pairlock {

// Registration with the filter mapper: "VideoSync Filter for Tarsel", merit 0x200000, four pins.
const AMOVIESETUP_FILTER* pairlockSetupData();

// The accepted type of all four pins: FORMAT_VideoInfo with a whole VIDEOINFOHEADER of 24 bits per
// pixel; E_INVALIDARG otherwise.
HRESULT checkPairlockType(const CMediaType* pmt);

class CPairlockFilter;
class CPairlockOutputPin;

class CPairlockInputPin final : public CBaseInputPin {
  public:
    CPairlockInputPin(CPairlockFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int index);
    ~CPairlockInputPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Carries the type to the partner output (reconnecting it when it was connected with another
    // type), then requires IAMStreamConfig on the upstream pin (E_UNEXPECTED without it).
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // Releases the held sample.
    HRESULT Inactive() override;

    // Records the upstream allocator (E_FAIL for null) and hands it on to a connected partner output.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Forwarded to the partner output.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    IMemAllocator* UpstreamAllocator() const { return m_pUpstreamAllocator.get(); }  // no reference added
    // The types the upstream pin offered when the connection completed.
    const std::vector<CMediaType>& UpstreamTypes() const { return m_upstreamTypes; }
    void SetPartner(CPairlockOutputPin* pPartner) { m_pPartner = pPartner; }

  private:
    ComPtr<IAMStreamConfig> m_pStreamConfig;  // only required, never called
    CPairlockFilter* m_pOwner;
    CPairlockOutputPin* m_pPartner = nullptr;
    ComPtr<IMemAllocator> m_pUpstreamAllocator;  // the last one NotifyAllocator gave
    std::vector<CMediaType> m_upstreamTypes;
    const int m_index;  // 0 for Input1, 1 for Input2
};

class CPairlockOutputPin final : public CBaseOutputPin {
  public:
    CPairlockOutputPin(CPairlockFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CPairlockOutputPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // VFW_E_NOT_CONNECTED while the partner input is unconnected.
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // After the base step, asks upstream of the partner input for this pin's type when it differs.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Creates the output queue (connected pins only).
    HRESULT Active() override;
    // Deletes the output queue.
    HRESULT Inactive() override;
    // Hands the partner input's upstream allocator to pPin; never an allocator of its own. Before
    // upstream has named one (the input is being reconnected), the allocator follows with
    // HandOnAllocator.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    // Tells the downstream pin about pAllocator and keeps it as the output's allocator.
    HRESULT HandOnAllocator(IMemAllocator* pAllocator);

    // With a queue: one reference goes to the queue. Without one (inactive): nothing, S_OK.
    HRESULT Deliver(IMediaSample* pSample) override;
    // Handed to the queue when there is one; always S_OK.
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // VFW_E_NOT_CONNECTED while the partner input is unconnected; else what its upstream pin offers.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    void SetPartner(CPairlockInputPin* pPartner) { m_pPartner = pPartner; }
    // Gives the pin its partner's type while it is not connected.
    void AdoptType(const CMediaType& mt) { m_mt = mt; }
    bool HasQueue() const { return m_pOutputQueue != nullptr; }

  private:
    std::unique_ptr<COutputQueue> m_pOutputQueue;  // exists from Active to Inactive
    CPairlockInputPin* m_pPartner = nullptr;
};

class CPairlockFilter final : public CBaseFilter, public IPairlockFilter, private PairOutputs {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);
    CPairlockFilter(IUnknown* pUnkOuter, HRESULT* phr);
    ~CPairlockFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPairlockFilter
    STDMETHODIMP SetCallback(PairlockCallback fn) override;

    // 0 Input1, 1 Input2, 2 Output1, 3 Output2.
    int GetPinCount() override { return 4; }
    CBasePin* GetPin(int n) override;
    AMOVIESETUP_FILTER* GetSetupData() override;

    // Stop: the base step, always S_OK. Pause and Run: the base step; then, with an input unconnected,
    // end of stream on both inputs (so connected outputs end at once). Pause empties both hold slots.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // Under m_lock.
    Pairing& PairingRule() { return m_pairing; }
    HRESULT TryDeliverPair() { return m_pairing.tryDeliverPair(); }

  private:
    // PairOutputs, called by the pairing step under m_lock.
    HRESULT deliver(int output, IMediaSample* sample) override;
    const BITMAPINFOHEADER* inputFormat(int input) override;
    void endStreamsWhenHalfConnected();

    CCritSec m_lock;
    HRESULT m_hrPins = S_OK;  // what the pin constructors report
    std::unique_ptr<CPairlockInputPin> m_pInput1, m_pInput2;
    std::unique_ptr<CPairlockOutputPin> m_pOutput1, m_pOutput2;
    Pairing m_pairing;  // the hold slots and the callback (m_callback)
};

}  // namespace pairlock
