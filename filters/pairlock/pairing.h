// The lock-step pairing rule of the Pairlock filter, free of the graph kit: one hold slot per input,
// the pairing step, the module-wide pair counters and the host callback. The filter's pins drive it;
// tests drive it with plain sample objects.
//
// Threads: every call except setCallback must be serialised by the caller (the filter calls under its
// one lock). setCallback may come from any thread at any time.
#pragma once

#include <atomic>

#include "com/comptr.h"
#include "media/interfaces.h"
#include "quensa/pairlock.h"

namespace pairlock {

// What the pairing step needs from its filter.
class PairOutputs {
  public:
    // Delivers sample on output 0 (Output1) or 1 (Output2). The caller keeps its own reference.
    virtual HRESULT deliver(int output, IMediaSample* sample) = 0;
    // The connection format of input 0 or 1; null when the input has no video-info format.
    virtual const BITMAPINFOHEADER* inputFormat(int input) = 0;

  protected:
    ~PairOutputs() = default;
};

// The module's pair counters: start is the number of pairs delivered since the module was loaded,
// stop is start + 1. Shared by every filter instance; never reset. Any thread.
struct PairCount {
    LONGLONG start;
    LONGLONG stop;
};
PairCount pairCounters();

class Pairing {
  public:
    explicit Pairing(PairOutputs& outputs) : m_outputs(outputs) {}
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;

    // Holds sample (one reference) when input's slot is empty; a full slot keeps what it has. True when
    // this sample is now the held one.
    bool hold(int input, IMediaSample* sample);
    // The pairing step. S_OK when a pair left or one slot is still empty; otherwise the failure of
    // GetTime or SetMediaTime on the sample that was dropped for it (the other one keeps waiting).
    // The callback and the deliveries run on the caller's thread.
    HRESULT tryDeliverPair();
    // Empties one slot, or both.
    void release(int input) { m_held[input].reset(); }
    void releaseBoth() {
        m_held[0].reset();
        m_held[1].reset();
    }
    IMediaSample* held(int input) const { return m_held[input].get(); }

    // Any thread; read once per pair.
    void setCallback(PairlockCallback fn) { m_callback.store(fn, std::memory_order_release); }

  private:
    void callBack(PairlockCallback fn);

    PairOutputs& m_outputs;
    ComPtr<IMediaSample> m_held[2];  // the hold slots of Input1 and Input2
    std::atomic<PairlockCallback> m_callback{nullptr};
};

}  // namespace pairlock
