// PairProbe: an in-place pass-through behind each Pairlock output that reports every sample's pair
// number (media time) and start time to the statistics. It never changes or copies the frame.
#pragma once

#include "media/kit/transinplace.h"
#include "pairview.h"

namespace pairview {

class PairProbe final : public CTransInPlaceFilter {
  public:
    // stats must outlive the probe; output is 0 or 1.
    PairProbe(PairStats* stats, int output, HRESULT* phr);

    HRESULT Transform(IMediaSample* pSample) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;

  private:
    PairStats* m_stats;
    const int m_output;
};

}  // namespace pairview
