// A broken or hostile camera behind the device layer: the fake driver answers with the format, size,
// line length, buffer size and buffer count the input chooses, then delivers the input's frames
// (any bytes, any claimed length, error flags), through the camera reader or tsCaptureFromCAM; its
// format and size lists may never end.
// Motion-JPEG frames are decoded by libavcodec: seeds hold whole, cut-short and damaged ones.
// Input: a 16-byte header, then frames, each [flags:1][length:2][bytes:length].
// Checks: nothing crashes; an accepted start has a size within the reader's bounds; an accepted
// frame writes only its width x height B,G,R destination; close leaves nothing mapped or open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "tarsel/testing/fake_v4l2.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"

namespace {

using tarsel::test::FakeFrame;
using tarsel::test::FakeTimestamps;
using tarsel::test::FakeV4l2Config;
using tarsel::test::FakeV4l2Device;

constexpr std::uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV,
                                      V4L2_PIX_FMT_UYVY,
                                      V4L2_PIX_FMT_RGB24,
                                      V4L2_PIX_FMT_BGR24,
                                      V4L2_PIX_FMT_GREY,
                                      V4L2_PIX_FMT_MJPEG,
                                      v4l2_fourcc('X', 'X', 'X', 'X')};
constexpr std::size_t kMaxBuffer = std::size_t{1} << 22;  // what the fake may be made to allocate per buffer
constexpr int kMaxFrames = 6;
constexpr std::uint8_t kGuard = 0xA5;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t take(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes && m_at < m_size; ++i) v |= std::uint32_t(m_data[m_at++]) << (8 * i);
        return v;
    }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, m_size - m_at);
        std::vector<std::uint8_t> out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }
    bool done() const { return m_at >= m_size; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

// Reads every produced frame into a destination with a guard band after it.
void readFrames(tarsel::V4l2Camera& camera, int frames) {
    const std::size_t line = std::size_t(camera.width()) * 3;
    const std::size_t bytes = line * std::size_t(camera.height());
    std::vector<std::uint8_t> bgr(bytes + 64, kGuard);
    std::int64_t last = -1;
    for (int k = 0; k < frames; ++k) {
        tarsel::FrameInfo info;
        info.index = -1;
        if (camera.readFrame(bgr.data(), std::ptrdiff_t(line), &info, 0)) {
            check(info.index > last);
            last = info.index;
        }
        for (std::size_t i = bytes; i < bgr.size(); ++i) check(bgr[i] == kGuard);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    FakeV4l2Config config;
    const std::uint32_t format = kFormats[in.take(1) % std::size(kFormats)];
    config.formats = {format};
    config.pixelFormat = format;
    const std::uint32_t flags = in.take(1);
    config.streamingIo = !(flags & 1);
    config.deviceCaps = flags & 2;
    config.timestamps = static_cast<FakeTimestamps>((flags >> 2) % 3);
    const bool throughCapture = flags & 16;
    config.endlessLists = flags & 32;
    const int width = int(in.take(2));
    const int height = int(in.take(2));
    config.sizes = {{width, height}};
    config.current = {width, height};
    config.bytesPerLine = in.take(4);
    // Frames the reader accepts but that take megabytes reach no code that small ones do not; they only
    // slow the search down. Sizes and lines beyond the reader's bounds stay in, to be refused.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint64_t lines = std::uint64_t(config.bytesPerLine) * std::uint64_t(height);
    if ((width <= 8192 && height <= 8192 && pixels > (1u << 20)) ||
        (lines > (1u << 24) && lines <= (1u << 28)))
        return 0;
    config.sizeImage = in.take(4) % kMaxBuffer;
    const std::size_t natural = std::size_t(width) * std::size_t(height) * 3;
    if (!config.sizeImage && natural > kMaxBuffer) config.sizeImage = kMaxBuffer;
    config.grantedBuffers = int(in.take(1) % 8) - 1;
    const int asked = int(in.take(1) % 6);
    FakeV4l2Device device(config);
    int frames = 0;
    while (!in.done() && frames < kMaxFrames) {
        const std::uint32_t frameFlags = in.take(1);
        FakeFrame frame;
        frame.error = frameFlags & 1;
        frame.bytes = in.bytes(in.take(2));
        if (frameFlags & 2) frame.bytesUsed = std::int64_t(in.take(4));
        device.produce(std::move(frame));
        ++frames;
    }

    if (throughCapture) {
        tarsel::setCaptureDeviceLayer(&device);
        if (TsCapture* capture = tsCaptureFromCAM(TS_CAP_ANY)) {
            // One query per produced frame: a query finds its frame waiting.
            for (int k = 0; k < frames; ++k)
                if (PxlImage* image = tsQueryFrame(capture)) check(image->width > 0 && image->height > 0);
            tsReleaseCapture(&capture);
        }
        tarsel::setCaptureDeviceLayer(nullptr);
    } else {
        tarsel::V4l2Camera camera(device);
        if (camera.open("/dev/video0")) {
            for (const tarsel::V4l2Format& f : camera.formats()) camera.frameSizes(f.fourcc);
            camera.defaultSize();
        }
        if (camera.isOpen() && camera.start(width, height, asked)) {
            check(camera.width() > 0 && camera.height() > 0 && camera.width() <= 8192 &&
                  camera.height() <= 8192);
            readFrames(camera, frames);
        }
        camera.close();
    }
    const FakeV4l2Device::Log log = device.log();
    check(log.liveMappings == 0 && log.openFds == 0 && !log.streaming);
    return 0;
}
