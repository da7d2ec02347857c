// Runs a check with the kernels this machine supports, with SSSE3 but not AVX2 where the machine has
// both, and with the x86-64 baseline ones.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tarsel/internal/core.h"

inline void forEachKernelSet(const std::function<void()>& check) {
    tarsel::CpuFeatures& features = tarsel::cpuFeatures();
    const tarsel::CpuFeatures detected = features;
    {
        SCOPED_TRACE("kernels for this machine");
        check();
    }
    if (detected.avx2 && detected.ssse3) {
        features = tarsel::CpuFeatures{true, false};
        SCOPED_TRACE("SSSE3 kernels");
        check();
    }
    features = tarsel::CpuFeatures{false, false};
    {
        SCOPED_TRACE("baseline kernels");
        check();
    }
    features = detected;
}
