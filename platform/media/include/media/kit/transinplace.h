// CTransInPlaceFilter: one input, one output; each sample is changed in place (Transform) and the
// same sample object goes downstream. The filter hands the upstream allocator straight through to
// the downstream pin (or the downstream allocator up to the upstream pin, whichever side connected
// first), so buffers are never copied.
//
// Locks: m_csFilter (filter and pins) before m_csReceive (streaming). Receive holds m_csReceive
// while Transform and delivery run; Stop takes both, so once Stop returns no Transform runs.
#pragma once

#include "media/kit/pin.h"

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CBaseInputPin {
  public:
    CTransInPlaceInputPin(const char* pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

    // The downstream pin's allocator when the output is connected, else the base behaviour.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    // Keeps the allocator and, when the output is connected, passes it on downstream.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // The downstream pin's requirements when the output is connected.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // The output's connection type when it is connected, else nothing.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

  protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CBaseOutputPin {
  public:
    CTransInPlaceOutputPin(const char* pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                           LPCWSTR pName);

    // Hands the input's allocator downstream (raised to the downstream requirements); without an
    // input allocator, the base choice.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    // Makes the input's (new) allocator the output's, telling downstream.
    HRESULT HandOnInputAllocator();
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // VFW_E_NOT_CONNECTED while the input is unconnected; otherwise exactly the input's type.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceFilter : public CBaseFilter {
  public:
    // bModifiesData: Transform writes into the samples (the read-only flag is then refused).
    CTransInPlaceFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr,
                        bool bModifiesData = true);
    ~CTransInPlaceFilter() override;

    // The work: change the sample in place. S_FALSE drops the sample (it is not delivered); a
    // failure stops the stream (end of stream downstream and EC_ERRORABORT).
    virtual HRESULT Transform(IMediaSample* pSample) = 0;
    // The input type; the output carries the same type, checked against the input's.
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;

    // Hooks.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;  // 0 input, 1 output

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    CTransInPlaceInputPin* InputPin() const { return m_pInput; }
    CTransInPlaceOutputPin* OutputPin() const { return m_pOutput; }

  protected:
    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;

    // The streaming path behind the input pin's Receive (after the base checks).
    virtual HRESULT Receive(IMediaSample* pSample);

    CCritSec m_csFilter;   // the filter lock
    CCritSec m_csReceive;  // the streaming lock; after m_csFilter
    bool m_bModifiesData;
    bool m_bEOSDelivered = false;        // guarded by m_csReceive
    std::atomic<bool> m_bStopped{true};  // set by Stop under both locks, read by Receive
    CTransInPlaceInputPin* m_pInput = nullptr;
    CTransInPlaceOutputPin* m_pOutput = nullptr;
};
