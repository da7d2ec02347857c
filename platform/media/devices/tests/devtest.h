// Helpers of the device and stock filter tests: a scene file of our own, graphs of real filters.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "com/storage.h"
#include "com/stream.h"
#include "media/devices.h"
#include "media/media.h"
#include "media/streams.h"
#include "tarsel/testing/no_devices.h"
#include "tarsel/video_reader.h"

namespace devtest {

// Three small cameras with distinct time offsets (seconds) at 30 frames a second.
inline constexpr double kOffsets[3] = {0.0, 0.004, 0.009};

inline std::string sceneText(int width = 160, int height = 120) {
    std::string text = "board\n  squares 6 4\n  square 0.08\n  position -0.16 -0.16 0\nend\n";
    const char* names[3] = {"left", "centre", "right"};
    const char* positions[3] = {"-0.8 -1.0 0.9", "0 -1.2 1.0", "0.9 -1.0 0.9"};
    for (int i = 0; i < 3; i++) {
        text += std::string("camera ") + names[i] + "\n  size " + std::to_string(width) + " " +
                std::to_string(height) + "\n  focal 150 150\n  position " + positions[i] +
                "\n  lookat 0 0.1 0\n  fps 30\n  offset " + std::to_string(kOffsets[i]) + "\nend\n";
    }
    text += "ball red\n  color 0xe01818\n  radius 0.04\n  key 0 0 0.15 0.1\n  key 1 0.2 0.15 0.1\nend\n";
    return text;
}

// A folder of the running test case's own under the build tree (test cases run in parallel).
inline std::filesystem::path scratchDir() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path dir = std::filesystem::path(QUENSA_BINARY_DIR) / "test-scratch" / name;
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes the scene and points $QUENSA_SIM_SCENE at it.
inline std::string useScene(const std::string& text, const std::string& file = "three.scene") {
    std::string path = (scratchDir() / file).string();
    std::ofstream(path) << text;
    setenv("QUENSA_SIM_SCENE", path.c_str(), 1);
    return path;
}

// A device layer without devices, so that the machine's own cameras never enter a test.
using tarsel::test::NoDevices;

inline std::vector<ComPtr<IBaseFilter>> filtersOf(IUnknown* graph) {
    return media::filtersOf(query<IFilterGraph>(graph).get());
}

inline CLSID classOf(IBaseFilter* f) {
    CLSID c = GUID_NULL;
    f->GetClassID(&c);
    return c;
}

// The device name in a filter's saved state, found the way the 3D tracker finds it: the saved bytes
// scanned as 16-bit characters for "@device:", up to the next 16-bit zero. Empty when absent.
inline std::string savedDeviceName(IBaseFilter* f) {
    auto persist = query<IPersistStream>(f);
    if (!persist) return {};
    ComPtr<IStream> stream;
    com::createMemoryStream(stream.put());
    if (FAILED(persist->Save(stream.get(), FALSE))) return {};
    std::string bytes;
    com::streamContents(stream.get(), bytes);
    std::u16string chars;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        chars.push_back(char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8));
    std::size_t at = chars.find(u"@device:");
    if (at == std::u16string::npos) return {};
    std::string name;
    for (std::size_t i = at + 8; i < chars.size() && chars[i] != 0; i++)
        name.push_back(char(chars[i] & 0xFF));
    return name;
}

}  // namespace devtest
