// CMediaSample, CBaseAllocator and CMemAllocator.
//
// An allocator owns a fixed set of samples. GetBuffer hands out a free one with one reference (and
// the allocator keeps itself alive while samples are out); the sample's last Release gives it back.
// GetBuffer blocks while every buffer is in use; Decommit wakes the waiters (VFW_E_NOT_COMMITTED) and
// frees the memory once the last outstanding sample is back.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "com/cunknown.h"
#include "media/kit/critsec.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample {
  public:
    CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr,
                 LONG length = 0);
    virtual ~CMediaSample();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    // The last reference clears the sample's properties and returns it to its allocator.
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // Points the sample at another buffer (allocators of their own kind use this).
    HRESULT SetPointer(BYTE* ptr, LONG cBytes);

    // Property flags.
    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        Sample_MediaTimeValid = 0x20,
        Sample_StopValid = 0x100,
    };

  protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;
    // A sample is used by one thread at a time (its holder); the fields need no lock.
    DWORD m_dwFlags = 0;
    LONG m_lActual = 0;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    BYTE* m_pBuffer;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;  // not counted while free; counted while handed out
    std::atomic<long> m_cRef{0};
    CMediaSample* m_pNext = nullptr;  // free list link, guarded by the allocator's lock
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
  public:
    CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr, BOOL bEvent = TRUE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    // Number of buffers handed out and not yet returned (for tests and diagnostics).
    LONG OutstandingBuffers();

  protected:
    // Allocates m_lCount buffers of m_lSize bytes (plus prefix, aligned) into the free list.
    virtual HRESULT Alloc();
    // Frees the buffers; called when decommitted and every sample is back.
    virtual void Free() = 0;

    // Guards everything below and the samples' m_pNext links.
    std::mutex m_lock;
    std::condition_variable m_cvFree;
    CMediaSample* m_pFreeList = nullptr;
    LONG m_lFree = 0;
    LONG m_lWaiting = 0;    // GetBuffer callers waiting for a free sample
    LONG m_lAllocated = 0;  // samples in existence
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    bool m_bChanged = false;  // properties changed since the last Alloc
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    // Copies of m_lFree and m_bCommitted that a waiting GetBuffer spins on without the lock.
    std::atomic<LONG> m_lFreeHint{0};
    std::atomic<bool> m_bCommittedHint{false};
};

// Buffers in one block of ordinary memory: each buffer's prefix starts on an m_lAlignment boundary
// and GetPointer returns the byte after the prefix.
class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

    // Rounds the buffer size so that size + prefix is a multiple of the alignment.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

  protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();

  private:
    BYTE* m_pBuffer = nullptr;  // the block, guarded by m_lock
    std::size_t m_cbBlock = 0;
};

// A new CMemAllocator, as CoCreateInstance(CLSID_MemoryAllocator) gives.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);

namespace tarsel {
struct PictureFormat;
}

namespace media {

// Sets pAlloc up for pictures of `format`: at least minBuffers buffers (or what pProps asks, if more) of
// the picture's bufferBytes(), which leave a converter room to write in place. E_FAIL when the
// allocator settles for buffers smaller than the picture itself; the allocator's own error otherwise.
HRESULT decidePictureBuffers(IMemAllocator* pAlloc, const ALLOCATOR_PROPERTIES* pProps,
                             const tarsel::PictureFormat& format, LONG minBuffers);

}  // namespace media
