// Reading a frame from a camera: the reader's dequeue, conversion to B,G,R and requeue over the fake
// driver (endless frames written once, no waiting), for the formats a driver hands over unconverted and for
// the B,G,R of a camera that sends it, and for Motion-JPEG (frames compressed by FFmpeg, decoded by the
// reader). Time is the reader's work per frame on one thread.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tarsel/testing/fake_v4l2.h"
#include "tarsel/video_reader.h"

namespace {

void BM_CameraReadFrame(benchmark::State& state) {
    const auto fourcc = static_cast<std::uint32_t>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = state.range(3) ? static_cast<int>(state.range(3)) : width * 3 / 4;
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
    ->ArgNames({"fourcc", "width", "slack", "height"})
    ->ArgsProduct({{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24}, {640, 1280}, {0, 4096}, {0}})
    ->Args({V4L2_PIX_FMT_MJPEG, 640, 0, 480})
    ->Args({V4L2_PIX_FMT_MJPEG, 1280, 0, 720})
    ->Unit(benchmark::kMicrosecond);

// Four Motion-JPEG cameras at 1280x720 and 30 fps, each read on its own thread as the camera sources
// do: the CPU time of all four threads per second of video is the share of one core the rig takes
// (the figure reported as "cores").
void BM_FourMotionJpegCameras(benchmark::State& state) {
    constexpr int kCameras = 4, kWidth = 1280, kHeight = 720, kFps = 30;
    std::vector<std::unique_ptr<tarsel::test::FakeV4l2Device>> devices;
    std::vector<std::unique_ptr<tarsel::V4l2Camera>> cameras;
    for (int i = 0; i < kCameras; ++i) {
        tarsel::test::FakeV4l2Config config;
        config.formats = {V4L2_PIX_FMT_MJPEG};
        config.pixelFormat = V4L2_PIX_FMT_MJPEG;
        config.sizes = {{kWidth, kHeight}};
        config.endless = true;
        config.samePattern = true;
        devices.push_back(std::make_unique<tarsel::test::FakeV4l2Device>(config));
        cameras.push_back(std::make_unique<tarsel::V4l2Camera>(*devices.back()));
        if (!cameras.back()->open("/dev/video0") || !cameras.back()->start(kWidth, kHeight)) {
            state.SkipWithError("the fake camera does not start");
            return;
        }
    }
    double cpuSeconds = 0;
    for (auto _ : state) {
        // One second of video: kFps frames from each camera, the cameras on their own threads.
        std::vector<std::thread> threads;
        std::vector<double> cpu(kCameras);
        for (int i = 0; i < kCameras; ++i)
            threads.emplace_back([&, i] {
                std::vector<std::uint8_t> bgr(std::size_t(kWidth) * kHeight * 3);
                timespec a{}, b{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                for (int k = 0; k < kFps; ++k) cameras[std::size_t(i)]->readFrame(bgr.data(), kWidth * 3);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                cpu[std::size_t(i)] = double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec);
            });
        for (std::thread& t : threads) t.join();
        for (double c : cpu) cpuSeconds += c;
    }
    state.counters["cores"] = cpuSeconds / double(state.iterations());
}
BENCHMARK(BM_FourMotionJpegCameras)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
