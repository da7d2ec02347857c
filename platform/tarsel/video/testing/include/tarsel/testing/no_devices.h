// A V4L2 device layer without devices, for tests that must never reach the machine's own cameras
// (install it with tarsel::setCaptureDeviceLayer).
#pragma once

#include <string>
#include <vector>

#include "tarsel/video_reader.h"

namespace tarsel::test {

class NoDevices final : public tarsel::V4l2DeviceLayer {
  public:
    std::vector<std::string> devicePaths() override { return {}; }
    int open(const char*, int) override { return -1; }
    int close(int) override { return 0; }
    int ioctl(int, unsigned long, void*) override { return -1; }
    void* mmap(std::size_t, int, int, int, std::int64_t) override { return reinterpret_cast<void*>(-1); }
    int munmap(void*, std::size_t) override { return 0; }
    long read(int, void*, std::size_t) override { return -1; }
    int poll(int, int) override { return -1; }
};

}  // namespace tarsel::test
