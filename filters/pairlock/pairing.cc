#include "pairing.h"

#include <cstdlib>
#include <mutex>

#include "com/mutex.h"
#include "tarsel/core.h"

namespace pairlock {

namespace {

// Two instances may stream at once, each under its own lock.
com::Mutex g_pairLock;
LONGLONG g_pairStart QUENSA_GUARDED_BY(g_pairLock) = 0;
LONGLONG g_pairStop QUENSA_GUARDED_BY(g_pairLock) = 1;

}  // namespace

PairCount pairCounters() {
    com::MutexLock lock(g_pairLock);
    return {g_pairStart, g_pairStop};
}

bool Pairing::hold(int input, IMediaSample* sample) {
    if (m_held[input]) return false;
    m_held[input] = sample;
    return true;
}

HRESULT Pairing::tryDeliverPair() {
    if (!m_held[0] || !m_held[1]) return S_OK;
    // The times are not compared: only a sample without them is refused.
    for (int i = 0; i < 2; ++i) {
        REFERENCE_TIME start = 0, stop = 0;
        const HRESULT hr = m_held[i]->GetTime(&start, &stop);
        if (FAILED(hr)) {
            m_held[i].reset();
            return hr;
        }
    }
    PairCount count = pairCounters();
    for (int i = 0; i < 2; ++i) {
        const HRESULT hr = m_held[i]->SetMediaTime(&count.start, &count.stop);
        if (FAILED(hr)) {
            m_held[i].reset();
            return hr;
        }
    }
    if (PairlockCallback fn = m_callback.load(std::memory_order_acquire)) callBack(fn);
    for (int i = 0; i < 2; ++i) {
        if (FAILED(m_outputs.deliver(i, m_held[i].get()))) m_held[i].reset();
    }
    {
        com::MutexLock lock(g_pairLock);
        ++g_pairStart;
        ++g_pairStop;
    }
    releaseBoth();
    return S_OK;
}

void Pairing::callBack(PairlockCallback fn) {
    PxlImage images[2];
    for (int i = 0; i < 2; ++i) {
        const BITMAPINFOHEADER* format = m_outputs.inputFormat(i);
        if (!format || format->biBitCount != 24) return;
        BYTE* buffer = nullptr;
        if (FAILED(m_held[i]->GetPointer(&buffer)) || !buffer) return;
        // Bottom-left whatever the sign of biHeight: the rows are passed as they lie in the buffer.
        const TsSize size{format->biWidth, std::abs(format->biHeight)};
        if (!tsInitImageHeader(&images[i], size, TS_DEPTH_8U, 3, TS_ORIGIN_BL, 4)) return;
        tsSetData(&images[i], buffer, (format->biWidth * 3 + 3) & ~3);
    }
    fn(&images[0], &images[1]);
}

}  // namespace pairlock
