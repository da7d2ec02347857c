// Bounded spinning before a blocking wait, for hand-overs between threads that usually take
// microseconds (a buffer coming back, the next sample arriving).
#pragma once

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENSA_CPU_RELAX() _mm_pause()
#else
#define QUENSA_CPU_RELAX() ((void)0)
#endif

namespace media::detail {

// Spins, then yields, for a few tens of microseconds; true as soon as ready() holds.
template <class Ready>
bool spinUntil(Ready ready) {
    for (int i = 0; i < 256; i++) {
        if (ready()) return true;
        QUENSA_CPU_RELAX();
    }
    for (int i = 0; i < 32; i++) {
        if (ready()) return true;
        std::this_thread::yield();
    }
    return ready();
}

}  // namespace media::detail

using media::detail::spinUntil;
