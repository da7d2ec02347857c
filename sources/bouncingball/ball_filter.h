// BouncingBallFilter: a push source with one output pin ("Out") that streams the Bouncing Ball picture
// in RGB24 at 30 frames a second with stream times, as fast as downstream takes the samples (the
// renderer paces it by their times). The pin offers IAMStreamConfig over the sizes in ball.h.
//
// Locks: the filter lock (m_cStateLock) before m_settingsLock, a leaf that the streaming thread takes
// to copy the settings for each frame.
#pragma once

#include <mutex>

#include "ball.h"
#include "com/mutex.h"
#include "com/propertypage.h"
#include "media/streams.h"

namespace bouncingball {

class BouncingBallFilter;

class BallPin final : public CSourceStream, public IAMStreamConfig {
  public:
    BallPin(HRESULT* phr, BouncingBallFilter* filter);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMStreamConfig. SetFormat: only while stopped (VFW_E_NOT_STOPPED), only an offered RGB24 size
    // (VFW_E_INVALIDMEDIATYPE); a connected pin is reconnected with the new type.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

    // Proposes the current size; accepts any offered size, bottom-up or top-down.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    using CSourceStream::GetMediaType;
    HRESULT CheckMediaType(const CMediaType* pMediaType) override;
    HRESULT SetMediaType(const CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;

  private:
    BouncingBallFilter* m_pBall;
    std::int64_t m_frame = 0;  // streaming thread
    CMediaType m_streamType;   // the connection type while streaming (copied at thread start)
};

class BouncingBallFilter final : public CSource, public IBouncingBall, public ISpecifyPropertyPages {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);
    static const AMOVIESETUP_FILTER* setupData();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IBouncingBall
    STDMETHODIMP GetSettings(BouncingBallSettings* settings) override;
    STDMETHODIMP SetSettings(const BouncingBallSettings* settings) override;
    STDMETHODIMP GetBallPosition(std::int64_t time100ns, float* x, float* y) override;
    // ISpecifyPropertyPages: the ball's page.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    BouncingBallSettings settings();
    // Takes a new size (the pin's format changed); filter lock held.
    void setSize(int width, int height);

  private:
    BouncingBallFilter(IUnknown* pUnkOuter, HRESULT* phr);

    BallPin* m_pPin = nullptr;  // owned through CSource's stream list
    com::Mutex m_settingsLock;
    BouncingBallSettings m_settings QUENSA_GUARDED_BY(m_settingsLock) = kDefaultSettings;
};

}  // namespace bouncingball
