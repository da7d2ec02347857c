// CMediaSample, CBaseAllocator and CMemAllocator.
#include "media/kit/allocator.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "com/runtime.h"
#include "spin.h"
#include "tarsel/picture.h"

// --- CMediaSample ---

CMediaSample::CMediaSample(const char*, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator) {
    // A constructor cannot return a failure, so it goes through phr, which is left untouched on
    // success; callers set it to S_OK beforehand.
    if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSample || riid == IID_IUnknown) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return ULONG(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The last release does not delete the sample but sends it back to its allocator's free list.
// Flags and media type are cleared first, so the next user does not inherit old times or a format
// change. After ReleaseBuffer the sample may already be in another thread's hands or gone with its
// allocator, so only the local count is used from there on.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
    long r = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) {
        m_dwFlags = 0;
        if (m_pMediaType) {
            DeleteMediaType(m_pMediaType);
            m_pMediaType = nullptr;
        }
        m_pAllocator->ReleaseBuffer(this);
    }
    return ULONG(r);
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    // SetTime sets the stop flag only together with the start flag, so a valid stop implies a
    // valid start. With a start alone, the end is reported as one unit later: a start of 500 gives
    // 500 and 501 with VFW_S_NO_STOP_TIME, which is a success code.
    if (!(m_dwFlags & Sample_StopValid)) {
        if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
        if (pTimeStart) *pTimeStart = m_Start;
        if (pTimeEnd) *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    if (pTimeStart) *pTimeStart = m_Start;
    if (pTimeEnd) *pTimeEnd = m_End;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    // A null start clears both times, and an end without a start is refused. A start without an
    // end also drops any earlier end, so a stale stop time cannot pair with a new start.
    if (!pTimeStart) {
        if (pTimeEnd) return E_POINTER;
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_StopValid;
    } else {
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) {
    if (b)
        m_dwFlags |= Sample_SyncPoint;
    else
        m_dwFlags &= ~Sample_SyncPoint;
    return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) {
    if (b)
        m_dwFlags |= Sample_Preroll;
    else
        m_dwFlags &= ~Sample_Preroll;
    return S_OK;
}
STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }
STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

// The caller gets a copy of its own to delete. S_FALSE with a null pointer means that the format
// has not changed with this sample.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType) return E_POINTER;
    if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    // The old type goes first, so when the copy fails the sample is left with no type and a
    // cleared flag rather than with the previous format.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (!pMediaType) {
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (!m_pMediaType) {
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) {
    if (b)
        m_dwFlags |= Sample_Discontinuity;
    else
        m_dwFlags &= ~Sample_Discontinuity;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (pTimeStart) *pTimeStart = m_MediaStart;
    if (pTimeEnd) *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart) {
        if (pTimeEnd) return E_POINTER;
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    // Unlike SetTime, media times have no form with only a start; both ends are needed.
    if (!pTimeEnd) return E_POINTER;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

// Points the sample at other memory without freeing the old, which this class does not own. The
// whole new block counts as valid data until SetActualDataLength says otherwise.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
    if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

// --- CBaseAllocator ---

CBaseAllocator::CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT*, BOOL) : CUnknown(pName, pUnk) {}

CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Sizes can change only while decommitted with every sample back on the free list, as the existing
// samples were cut to the old sizes. Nothing is allocated here; m_bChanged makes the next
// CMemAllocator::Alloc rebuild the pool.
STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
    // A power of two shares no bits with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused.
    if (pRequest->cbAlign <= 0 || (pRequest->cbAlign & (pRequest->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = true;
    *pActual = *pRequest;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    std::lock_guard lock(m_lock);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

// Makes buffers available through the virtual Alloc(), which runs under the lock. Committing twice
// is harmless, and a failed Alloc() puts both the flag and its hint back.
STDMETHODIMP CBaseAllocator::Commit() {
    std::lock_guard lock(m_lock);
    if (m_bCommitted) return S_OK;
    m_bCommitted = true;
    m_bCommittedHint.store(true, std::memory_order_release);
    // A decommit still waiting for samples is cancelled: the buffers stay.
    if (m_bDecommitInProgress) {
        m_bDecommitInProgress = false;
        return S_OK;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) {
        m_bCommitted = false;
        m_bCommittedHint.store(false, std::memory_order_release);
        return hr;
    }
    m_lFreeHint.store(m_lFree, std::memory_order_release);
    return S_OK;
}

// Stops new GetBuffer calls at once, but calls Free() only when every sample is home. Otherwise
// m_bDecommitInProgress leaves that to the ReleaseBuffer call that brings the last one back.
STDMETHODIMP CBaseAllocator::Decommit() {
    bool freeNow = false;
    {
        std::lock_guard lock(m_lock);
        if (!m_bCommitted) return S_OK;
        m_bCommitted = false;
        m_bCommittedHint.store(false, std::memory_order_release);
        if (m_lFree == m_lAllocated) {
            freeNow = true;
        } else {
            m_bDecommitInProgress = true;
        }
        if (freeNow) Free();
    }
    m_cvFree.notify_all();  // waiters fail with VFW_E_NOT_COMMITTED
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                       DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* pSample;
    {
        std::unique_lock lock(m_lock);
        bool spun = false;
        for (;;) {
            // Both conditions are checked again on each pass, since after a spin or a wake-up
            // another caller may have taken the buffer or the allocator may have been decommitted.
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (m_pFreeList) break;
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            if (!spun) {
                // A buffer usually comes back within microseconds: spin a little before sleeping.
                // The free list is checked again under the lock before waiting, since ReleaseBuffer
                // only wakes callers that are counted as waiting.
                spun = true;
                lock.unlock();
                // The lock is released meanwhile, or ReleaseBuffer could not return a sample. That
                // is why the atomic hints are read here instead of the members the lock guards;
                // they only end the spin, and the decision is made under the lock.
                spinUntil([this] {
                    return m_lFreeHint.load(std::memory_order_acquire) > 0 ||
                           !m_bCommittedHint.load(std::memory_order_acquire);
                });
                lock.lock();
                continue;
            }
            // Counted under the lock that the wait gives up atomically, so a ReleaseBuffer running
            // after this point sees the waiter and notifies it.
            ++m_lWaiting;
            m_cvFree.wait(lock);
            --m_lWaiting;
        }
        pSample = m_pFreeList;
        m_pFreeList = pSample->m_pNext;
        pSample->m_pNext = nullptr;
        --m_lFree;
        m_lFreeHint.store(m_lFree, std::memory_order_relaxed);
    }
    // A handed-out sample keeps its allocator alive.
    AddRef();
    // The count is set rather than incremented because a sample from the free list has no other
    // holder. The data length is reset to the full buffer, dropping what the last user set.
    pSample->m_cRef.store(1, std::memory_order_relaxed);
    pSample->m_lActual = pSample->m_cbBuffer;
    *ppBuffer = pSample;
    return S_OK;
}

// Reached from the sample's last Release(). Putting the sample at the head of the list means that
// the most recently used buffer is handed out next.
STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    auto* pSample = static_cast<CMediaSample*>(pBuffer);
    bool wake;
    {
        std::lock_guard lock(m_lock);
        pSample->m_pNext = m_pFreeList;
        m_pFreeList = pSample;
        ++m_lFree;
        m_lFreeHint.store(m_lFree, std::memory_order_release);
        wake = m_lWaiting > 0;
        // This was the last sample a pending decommit was waiting for, so the freeing that
        // Decommit() put off happens now.
        if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
            m_bDecommitInProgress = false;
            Free();
        }
    }
    // One buffer came back, so one waiter is enough. This must come before Release(), which may
    // destroy the allocator and the condition variable with it.
    if (wake) m_cvFree.notify_one();
    Release();  // the reference GetBuffer took
    return S_OK;
}

LONG CBaseAllocator::OutstandingBuffers() {
    std::lock_guard lock(m_lock);
    return m_lAllocated - m_lFree;
}

// The base only checks that sizes were set, so a Commit() before a usable SetProperties() fails. A
// derived Alloc() calls this first and then makes the samples.
HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
    return S_OK;
}

// --- CMemAllocator ---

CMemAllocator::CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr) {}

// Handed-out samples hold a reference on the allocator, so by now all of them are back on the
// list. The memory has to be released here because Free() deliberately keeps it.
CMemAllocator::~CMemAllocator() {
    std::lock_guard lock(m_lock);
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CMemAllocator("CMemAllocator", pUnk, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

// Enlarges the buffer so that prefix plus buffer is a multiple of the alignment, which keeps every
// block in the pool aligned. With 1000 bytes, a prefix of 4 and an alignment of 16, the total of
// 1004 leaves 12, so the buffer grows by 4 to 1004 and blocks lie 1008 apart. The caller sees the
// enlarged size in pActual.
STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    // Checked before the base class does it, because the remainder below would otherwise divide by
    // zero.
    if (pRequest->cbAlign <= 0 || (pRequest->cbAlign & (pRequest->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES req = *pRequest;
    LONG total = req.cbBuffer + req.cbPrefix;
    LONG rem = total % req.cbAlign;
    if (rem) req.cbBuffer += req.cbAlign - rem;
    return CBaseAllocator::SetProperties(&req, pActual);
}

HRESULT CMemAllocator::Alloc() {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    if (!m_bChanged && m_pBuffer) return S_OK;  // the old buffers still fit
    // ReallyFree() deletes the samples on the free list and resets the counts, so it must not run
    // while one is still in use.
    if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
    ReallyFree();
    std::size_t stride = std::size_t(m_lSize) + std::size_t(m_lPrefix);
    std::size_t align = std::size_t(m_lAlignment) < alignof(std::max_align_t) ? alignof(std::max_align_t)
                                                                              : std::size_t(m_lAlignment);
    std::size_t total = stride * std::size_t(m_lCount);
    // aligned_alloc expects a size that is a multiple of the alignment. Three blocks of 1001 bytes
    // at an alignment of 16 make 3003, rounded up to 3008.
    total = (total + align - 1) / align * align;
    m_pBuffer = static_cast<BYTE*>(std::aligned_alloc(align, total));
    if (!m_pBuffer) return E_OUTOFMEMORY;
    m_cbBlock = total;
    BYTE* p = m_pBuffer;
    for (LONG i = 0; i < m_lCount; i++, p += stride) {
        HRESULT hrs = S_OK;
        // The sample's pointer skips the prefix, so the prefix bytes lie directly before the data;
        // the alignment holds for the start of the prefix.
        auto* pSample = new (std::nothrow) CMediaSample("CMediaSample", this, &hrs, p + m_lPrefix, m_lSize);
        if (!pSample) {
            // Drops the samples made so far together with the block. With m_pBuffer null again,
            // the next Commit() starts from scratch.
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        pSample->m_pNext = m_pFreeList;
        m_pFreeList = pSample;
        ++m_lFree;
        ++m_lAllocated;
    }
    m_bChanged = false;
    return S_OK;
}

// Decommit keeps the memory for the next Commit; it goes with the allocator or a size change.
void CMemAllocator::Free() {}

void CMemAllocator::ReallyFree() {
    // Only called with every sample on the free list.
    while (m_pFreeList) {
        // The link is read before the sample that holds it is deleted.
        CMediaSample* p = m_pFreeList;
        m_pFreeList = p->m_pNext;
        delete p;
    }
    m_lFree = 0;
    m_lAllocated = 0;
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_cbBlock = 0;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    HRESULT hr = S_OK;
    CUnknown* p = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!p) return hr;
    // The query supplies the reference that the caller receives. When it fails nobody holds the
    // object, so it is deleted directly.
    hr = p->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
    if (FAILED(hr)) delete p;
    return hr;
}

namespace media {

// Raises an allocator request to what pictures of this format need, keeping larger values that
// were already asked for: with minBuffers 3, a request for 1 becomes 3 and a request for 5 stays.
HRESULT decidePictureBuffers(IMemAllocator* pAlloc, const ALLOCATOR_PROPERTIES* pProps,
                             const tarsel::PictureFormat& format, LONG minBuffers) {
    if (!pAlloc || !pProps) return E_POINTER;
    const std::size_t buffer = format.bufferBytes();
    // Sizes in ALLOCATOR_PROPERTIES are LONG, so a larger picture is refused before the casts
    // below could cut its size short.
    if (buffer > std::size_t(std::numeric_limits<LONG>::max())) return E_OUTOFMEMORY;
    ALLOCATOR_PROPERTIES req = *pProps, actual{};
    if (req.cBuffers < minBuffers) req.cBuffers = minBuffers;
    if (req.cbBuffer < LONG(buffer)) req.cbBuffer = LONG(buffer);
    if (req.cbAlign < 1) req.cbAlign = 1;
    HRESULT hr = pAlloc->SetProperties(&req, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked. That is accepted as long as the image itself
    // fits, even if the full bufferBytes() was not granted.
    return std::size_t(actual.cbBuffer) < format.imageBytes() ? E_FAIL : S_OK;
}

}  // namespace media
