// Runs a check once with the kernels this machine supports and once with the x86-64 baseline ones.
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
    features = tarsel::CpuFeatures{false, false};
    {
        SCOPED_TRACE("baseline kernels");
        check();
    }
    features = detected;
}
