// Tick counts: the monotonic clock in nanoseconds.
#include <time.h>

#include "tarsel/core.h"

std::int64_t tsGetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double tsGetTickFrequency() { return 1000.0; }
