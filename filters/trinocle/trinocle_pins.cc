/*
 * Forwards the streaming and connection calls of the input and output pins to the filter that owns
 * them, tagging each with the pin's camera number. The shared template handles reference counts,
 * media types and connection changes; the input pin adds sample delivery, end of stream, flushing
 * and segments, and the output pin negotiates memory. An output pin has no allocator of its own:
 * it passes on the one its camera's input side uses. Base class calls come before or after the
 * filter's according to which must take effect first.
 */
#include <string>

#include "media/kit/allocator.h"
#include "trinocle_filter.h"

namespace trinocle {

namespace {
constexpr LONG kInputBuffers = 5;

// Kind, a space and the number in decimal: u"Input" with camera 2 gives "Input 2". The digits are
// ASCII, so widening them one char at a time is correct.
std::u16string pinName(const char16_t* kind, int camera) {
    std::u16string name = kind;
    name += u' ';
    for (char c : std::to_string(camera)) name += static_cast<char16_t>(c);
    return name;
}
}  // namespace

// ---- Both pin kinds ---------------------------------------------------------------------------------

template <class Base>
TrinoclePin<Base>::TrinoclePin(const char* objectName, const char16_t* kind, TrinocleFilter* filter,
                               CCritSec* lock, int camera, HRESULT* phr)
    : Base(objectName, filter, lock, phr, pinName(kind, camera).c_str()),
      m_filter(filter),
      m_camera(camera) {}

// Each outside reference to a pin also holds the filter, so the filter cannot go away while a pin
// is still in use.
template <class Base>
STDMETHODIMP_(ULONG)
TrinoclePin<Base>::NonDelegatingAddRef() {
    const long n = ++m_refs;
    m_filter->AddRef();
    return static_cast<ULONG>(n);
}

template <class Base>
STDMETHODIMP_(ULONG)
TrinoclePin<Base>::NonDelegatingRelease() {
    // The owner is copied first because m_filter is gone once the pin deletes itself. The filter
    // is released last, since that call may destroy it.
    TrinocleFilter* owner = m_filter;
    const long n = --m_refs;
    if (n == 0) delete this;
    owner->Release();
    return static_cast<ULONG>(n);
}

// Drops a count on the pin alone. The filter's count stays as it is, unlike in
// NonDelegatingRelease, so this must not be used for a reference taken through
// NonDelegatingAddRef.
template <class Base>
void TrinoclePin<Base>::releaseCameraReference() {
    if (--m_refs == 0) delete this;
}

// From here on the pin passes camera -1 to the filter, whoever still holds it.
template <class Base>
void TrinoclePin<Base>::detach() {
    m_camera = -1;
}

template <class Base>
HRESULT TrinoclePin<Base>::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    return m_filter->checkMediaType(m_camera, *pmt);
}

template <class Base>
HRESULT TrinoclePin<Base>::SetMediaType(const CMediaType* pmt) {
    if (HRESULT hr = Base::SetMediaType(pmt); FAILED(hr)) return hr;
    return m_filter->setMediaType(m_camera, *pmt, this);
}

template <class Base>
HRESULT TrinoclePin<Base>::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = Base::CompleteConnect(pReceivePin);
    // The filter hears of a connection only once the base class has accepted it.
    if (SUCCEEDED(hr)) m_filter->connectionCompleted(m_camera);
    return hr;
}

template <class Base>
HRESULT TrinoclePin<Base>::BreakConnect() {
    // The filter is told before the base class undoes its side of the connection.
    m_filter->connectionBroken(m_camera, this);
    return Base::BreakConnect();
}

template <class Base>
HRESULT TrinoclePin<Base>::GetMediaType(int iPosition, CMediaType* pMediaType) {
    return m_filter->getMediaType(m_camera, iPosition, pMediaType);
}

// The member definitions are in this source file, so both instantiations are made here for other
// sources to link against.
template class TrinoclePin<CBaseInputPin>;
template class TrinoclePin<CBaseOutputPin>;

// ---- Input pin ---------------------------------------------------------------------------------------

TrinocleInputPin::TrinocleInputPin(TrinocleFilter* filter, CCritSec* lock, int camera, HRESULT* phr)
    : TrinoclePin("Trinocle input", u"Input", filter, lock, camera, phr) {}

STDMETHODIMP TrinocleInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppAllocator = m_pAllocator;
    // No allocator is created on demand: until one has been notified, the caller gets null and
    // this error.
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP TrinocleInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    // Exactly 5 buffers, so each camera can keep frames waiting while the others catch up.
    ALLOCATOR_PROPERTIES props{};
    // The other properties are kept as read; a count of 8 goes down to 5 and one of 1 goes up. A
    // refusal by the allocator is not an error, and it is still handed to the base class.
    if (SUCCEEDED(pAllocator->GetProperties(&props))) {
        props.cBuffers = kInputBuffers;
        ALLOCATOR_PROPERTIES actual{};
        pAllocator->SetProperties(&props, &actual);
    }
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP TrinocleInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP TrinocleInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE, the base class's answer during a flush, also ends here, so the filter sees no
    // sample the base class turned away.
    if (hr != S_OK) return hr;
    filter()->receive(camera(), pSample);
    return S_OK;
}

STDMETHODIMP TrinocleInputPin::EndOfStream() {
    filter()->endOfStream(camera());
    return S_OK;
}

STDMETHODIMP TrinocleInputPin::BeginFlush() {
    // The base class goes first so that it already refuses new samples when the filter starts its
    // flush. EndFlush runs in the reverse order: the filter finishes before samples are let in
    // again.
    HRESULT hr = CBaseInputPin::BeginFlush();
    filter()->beginFlush(camera());
    return hr;
}

STDMETHODIMP TrinocleInputPin::EndFlush() {
    filter()->endFlush(camera());
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP TrinocleInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    HRESULT hr = CBaseInputPin::NewSegment(tStart, tStop, dRate);
    filter()->newSegment(camera(), tStart, tStop, dRate);
    return hr;
}

// In DirectShow this answer means that every input pin is connected to every output pin.
STDMETHODIMP TrinocleInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// ---- Output pin --------------------------------------------------------------------------------------

TrinocleOutputPin::TrinocleOutputPin(TrinocleFilter* filter, CCritSec* lock, int camera, HRESULT* phr)
    : TrinoclePin("Trinocle output", u"Output", filter, lock, camera, phr) {}

// Offers the downstream pin the input side's allocator, raised where needed to the downstream
// requirements. On failure *pAlloc stays null and the ComPtr drops the reference.
HRESULT TrinocleOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc) {
    if (!pPin || !pAlloc) return E_POINTER;
    *pAlloc = nullptr;
    ComPtr<IMemAllocator> allocator;
    BOOL readOnly = FALSE;
    if (HRESULT hr = filter()->inputAllocator(camera(), allocator.put(), &readOnly); FAILED(hr)) return hr;

    ALLOCATOR_PROPERTIES props{}, required{};
    // A downstream pin that states no requirements leaves the properties untouched.
    if (SUCCEEDED(allocator->GetProperties(&props)) && SUCCEEDED(pPin->GetAllocatorRequirements(&required))) {
        bool raised = false;
        // Values only grow: with 5 buffers, a wish for 8 gives 8 and sets raised, while a wish for
        // 1 changes nothing. SetProperties is called only if at least one value grew.
        auto raise = [&](LONG& have, LONG want) {
            if (want > have) {
                have = want;
                raised = true;
            }
        };
        raise(props.cbAlign, required.cbAlign);
        raise(props.cBuffers, required.cBuffers);
        raise(props.cbBuffer, required.cbBuffer);
        raise(props.cbPrefix, required.cbPrefix);
        ALLOCATOR_PROPERTIES actual{};
        if (raised) allocator->SetProperties(&props, &actual);
    }
    if (HRESULT hr = pPin->NotifyAllocator(allocator.get(), readOnly); FAILED(hr)) return hr;
    *pAlloc = allocator.detach();
    return S_OK;
}

// DecideAllocator above never asks for a buffer size, because it creates no allocator.
HRESULT TrinocleOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The base class would commit the allocator here and decommit it in Inactive. This one is shared
// with the input side, so the output pin leaves its state alone.
HRESULT TrinocleOutputPin::Active() { return S_OK; }

HRESULT TrinocleOutputPin::Inactive() { return S_OK; }

}  // namespace trinocle
