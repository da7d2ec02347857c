// CamShiftFilter: an in-place RGB24 filter that follows one coloured object with the vision library's
// CamShift tracker (TsHueward) and draws what ICamShift's view asks for.
//
// Threads: ICamShift and ICamShiftStatus are called from any thread; they only exchange values with
// the streaming thread under m_paramLock. Everything the tracker touches belongs to the streaming
// thread (Transform runs under the kit's receive lock).
#pragma once

#include <mutex>

#include "com/propertypage.h"
#include "media/streams.h"
#include "processor.h"
#include "quensa/camshift.h"

namespace camshift {

// Clamps the integers of a record into their ranges; false when the rectangle is not finite.
bool sanitizeParams(CamShiftParams& params);

class CamShiftFilter final : public CTransInPlaceFilter,
                             public ICamShift,
                             public ICamShiftStatus,
                             public ISpecifyPropertyPages {
  public:
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);
    static const AMOVIESETUP_FILTER* setupData();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Video, RGB24, VideoInfo with a usable size, bottom-up or top-down.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT Transform(IMediaSample* pSample) override;

    // ICamShift
    STDMETHODIMP GetParams(CamShiftParams* params) override;
    STDMETHODIMP SetParams(const CamShiftParams* params) override;
    STDMETHODIMP StartTracking() override;
    STDMETHODIMP StopTracking() override;
    // ICamShiftStatus
    STDMETHODIMP GetStatus(CamShiftStatus* status) override;
    // ISpecifyPropertyPages: the filter's own page.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

  private:
    CamShiftFilter(IUnknown* pUnkOuter, HRESULT* phr);

    std::mutex m_paramLock;  // guards m_params, m_startPending, m_stopPending, m_status
    CamShiftParams m_params = kCamShiftDefaults;
    bool m_startPending = false;
    bool m_stopPending = false;
    CamShiftStatus m_status{};

    FrameProcessor m_processor;  // the streaming thread's (Transform runs under the receive lock)
};

}  // namespace camshift
