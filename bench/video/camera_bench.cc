// Reading a frame from a camera: the reader's dequeue, conversion to B,G,R and requeue over the fake
// driver (endless frames written once, no waiting), for the formats a driver hands over unconverted and for
// the B,G,R that libv4l2 delivers on a real system. Time is the reader's work per frame.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

#include "tarsel/testing/fake_v4l2.h"
#include "tarsel/video_reader.h"

namespace {

void BM_CameraReadFrame(benchmark::State& state) {
    const auto fourcc = static_cast<std::uint32_t>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = width * 3 / 4;
    const int bytesPerPixel = fourcc == V4L2_PIX_FMT_BGR24 ? 3 : 2;
    tarsel::test::FakeV4l2Config config;
    config.formats = {fourcc};
    config.pixelFormat = fourcc;
    config.sizes = {{width, height}};
    // Buffer bytes after the frame: 0 as from libv4l2's conversion buffer, a page as from many drivers.
    config.sizeImage = static_cast<std::uint32_t>(width * height * bytesPerPixel + state.range(2));
    config.endless = true;
    config.samePattern = true;  // the driver's own work out of the figure
    tarsel::test::FakeV4l2Device device(config);
    tarsel::V4l2Camera camera(device);
    if (!camera.open("/dev/video0") || !camera.start(width, height)) {
        state.SkipWithError("the fake camera does not start");
        return;
    }
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (auto _ : state)
        if (!camera.readFrame(bgr.data(), width * 3)) state.SkipWithError("no frame");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CameraReadFrame)
    ->ArgNames({"fourcc", "width", "slack"})
    ->ArgsProduct({{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24}, {640, 1280}, {0, 4096}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
