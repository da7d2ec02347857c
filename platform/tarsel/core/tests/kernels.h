// Runs a check with the kernels this machine supports, with AVX2 but not AVX-512, with SSSE3 but not
// AVX2 where the machine has them, and with the x86-64 baseline ones.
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
    if (detected.avx512vbmi) {
        features = tarsel::CpuFeatures{detected.ssse3, detected.avx2, false};
        SCOPED_TRACE("AVX2 kernels");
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
