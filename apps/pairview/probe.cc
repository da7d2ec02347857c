/*
 * Reads the timing of each sample that passes through one output and hands it to the shared
 * PairStats, where the two probes' reports meet by pair number.
 */
#include "probe.h"

namespace pairview {

namespace {
// {3E1A1E5C-6B0B-4C47-9F2E-5A7B2C1D9E01}; never registered, created by the program itself.
const GUID CLSID_PairProbe = {0x3E1A1E5C, 0x6B0B, 0x4C47, {0x9F, 0x2E, 0x5A, 0x7B, 0x2C, 0x1D, 0x9E, 0x01}};
}  // namespace

PairProbe::PairProbe(PairStats* stats, int output, HRESULT* phr)
    : CTransInPlaceFilter("Pair probe", nullptr, CLSID_PairProbe, phr, /*bModifiesData=*/false),
      m_stats(stats),
      m_output(output) {}

HRESULT PairProbe::Transform(IMediaSample* pSample) {
    REFERENCE_TIME start = 0, stop = 0;
    // Without a start time there is no skew to work out, so the sample passes on uncounted; S_OK
    // keeps the stream running.
    if (FAILED(pSample->GetTime(&start, &stop))) return S_OK;
    LONGLONG mediaStart = -1, mediaStop = -1;
    // A sample without a pair number is still reported, with -1, the value an unused Slot holds.
    if (FAILED(pSample->GetMediaTime(&mediaStart, &mediaStop))) mediaStart = -1;
    const VIDEOINFOHEADER* vih = m_pInput->CurrentMediaType().VideoInfo();
    m_stats->observe(m_output, mediaStart, start, vih ? vih->AvgTimePerFrame : 0);
    return S_OK;
}

HRESULT PairProbe::CheckInputType(const CMediaType* mtIn) {
    return mtIn && *mtIn->Type() == MEDIATYPE_Video && mtIn->VideoInfo() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace pairview
