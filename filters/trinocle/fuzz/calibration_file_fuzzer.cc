// Fuzzes the calibration file and the stored registry value with arbitrary text; what parses must
// survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "calibration.h"

namespace {
bool same(const CameraInfo& a, const CameraInfo& b) {
    // Compared as text: "%g" has already rounded both the same way, and NaN must equal NaN.
    return trinocle::registryValueText(a) == trinocle::registryValueText(b) && a.valid == b.valid;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<CameraInfo> infos;
    if (trinocle::parseCalibrationFile(text, infos)) {
        if (infos.empty()) __builtin_trap();
        std::vector<CameraInfo> again;
        if (!trinocle::parseCalibrationFile(trinocle::calibrationFileText(infos), again)) __builtin_trap();
        if (again.size() != infos.size()) __builtin_trap();
        std::vector<CameraInfo> third;
        if (!trinocle::parseCalibrationFile(trinocle::calibrationFileText(again), third)) __builtin_trap();
        for (std::size_t i = 0; i < again.size(); ++i)
            if (!same(again[i], third[i])) __builtin_trap();
    }
    CameraInfo info{};
    if (trinocle::parseRegistryValue(text.substr(0, trinocle::kRegistryValueLimit), info)) {
        CameraInfo back{};
        if (!trinocle::parseRegistryValue(trinocle::registryValueText(info), back)) __builtin_trap();
        if (trinocle::registryValueText(back) != trinocle::registryValueText(info)) __builtin_trap();
    }
    return 0;
}
