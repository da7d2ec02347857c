// A fake V4L2 driver behind the device layer (tarsel::V4l2DeviceLayer), for the tests of the camera
// reader and of everything built on it: device nodes, formats and sizes, frame rates, controls, and
// frames through memory-mapped streaming or read(), with bad frames, failures and unplugging on demand.
// The driver converts nothing: frames arrive in the pixel format set, as from a driver without libv4l2's
// conversion in front of it; Motion-JPEG frames are the test pattern compressed by FFmpeg's encoder.
#pragma once

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tarsel/video_reader.h"

namespace tarsel::test {

// A control the driver lists (VIDIOC_QUERYCTRL) and keeps a value for.
struct FakeControl {
    std::uint32_t id = 0;  // V4L2_CID_...
    std::string name;
    V4l2Control::Kind kind = V4l2Control::Kind::Integer;
    std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    bool disabled = false;
    bool readOnly = false;
    std::vector<std::string> menu;  // menu controls: the item names from minimum on
};

// One frame the driver hands over.
struct FakeFrame {
    std::vector<std::uint8_t> bytes;  // empty: the test pattern of the current format, filling the buffer
    std::int64_t bytesUsed = -1;      // what the driver reports as used; -1: what it copied
    bool error = false;               // delivered with V4L2_BUF_FLAG_ERROR
};

enum class FakeNodeKind {
    Camera,    // a video capture device
    Metadata,  // a metadata node of a camera: opens, but captures no video
    Busy,      // open fails with EBUSY
};

struct FakeNode {
    std::string path;
    FakeNodeKind kind = FakeNodeKind::Camera;
};

enum class FakeTimestamps {
    Now,      // CLOCK_MONOTONIC at the dequeue, flagged monotonic
    Counted,  // 1 s + k * 33 ms for the k-th frame since STREAMON, flagged monotonic
    None,     // zero and no timestamp flag
};

struct FakeV4l2Config {
    std::vector<FakeNode> nodes{{"/dev/video0", FakeNodeKind::Camera}};
    std::string driver = "fakecam";
    std::string card = "Fake Camera";
    std::string busInfo = "usb-0000:00:14.0-1";
    bool deviceCaps = false;  // QUERYCAP reports per-node device_caps under V4L2_CAP_DEVICE_CAPS
    bool streamingIo = true;  // memory-mapped streaming; false: read() I/O only
    std::vector<std::uint32_t> formats{V4L2_PIX_FMT_YUYV};  // VIDIOC_ENUM_FMT, in order
    // What S_FMT sets when asked for a format the driver does not list (a listed one is set as asked).
    std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
    std::vector<V4l2FrameSize> sizes{{640, 480}, {320, 240}, {160, 120}};  // for every listed format
    bool endlessLists = false;        // ENUM_FMT and ENUM_FRAMESIZES answer every index (a broken driver)
    V4l2FrameSize current{320, 240};  // G_FMT before any S_FMT
    // S_FMT takes the widest listed size not wider than asked (else the narrowest); false: any size.
    bool snapToListed = false;
    std::uint32_t bytesPerLine = 0;  // S_FMT's answer; 0: what the format and width take
    std::uint32_t sizeImage = 0;     // S_FMT's answer and the buffer length; 0: what the format takes
    std::vector<std::uint32_t> frameRates{30};  // offered per second; S_PARM picks the nearest
    // The fastest rate a format offers at a size wider than 640 (ENUM_FRAMEINTERVALS lists the others
    // of frameRates below it), as a USB 2 camera whose YUYV the bus holds back; absent: no limit.
    std::map<std::uint32_t, std::uint32_t> largeSizeRateLimit;
    bool startOfExposure = false;  // timestamps flagged as taken at the start of exposure (else end of frame)
    int grantedBuffers = -1;       // REQBUFS' answer; -1: as many as asked
    bool endless = false;          // a frame is always ready; false: only the frames the test produces
    bool samePattern = false;  // the pattern of frame 0 for every frame, written once per buffer (benchmarks)
    FakeTimestamps timestamps = FakeTimestamps::Now;
    std::vector<FakeControl> controls;  // listed in id order, as drivers do
};

class FakeV4l2Device final : public V4l2DeviceLayer {
  public:
    FakeV4l2Device();
    explicit FakeV4l2Device(FakeV4l2Config config);
    ~FakeV4l2Device() override;
    FakeV4l2Device(const FakeV4l2Device&) = delete;
    FakeV4l2Device& operator=(const FakeV4l2Device&) = delete;

    // Frames for the driver to deliver, in order (the test pattern; or as given). Any thread.
    void produce(int count = 1);
    void produce(FakeFrame frame);
    // The device goes away: open fails with ENOENT, ioctl, poll and read with ENODEV, mmap fails.
    void unplug();
    // Every later ioctl of this request fails with error (0: works again).
    void failIoctl(unsigned long request, int error);
    // The n-th mmap call from now on (0: the next one) fails; -1: none does.
    void failMmapCall(int n);

    // Waits until the reader has taken at least `frames` frames and waits in poll for the next one
    // (so whatever it did with the last frame is done); false when that does not happen in time.
    bool waitUntilReaderWaits(int frames, int timeoutMs);

    // What the reader did to the device so far.
    struct Log {
        int openFds = 0;       // descriptors open now
        int liveMappings = 0;  // buffers mapped now
        int mapped = 0, unmapped = 0;
        int reqbufsAsked = 0;  // the count of the last REQBUFS that asked for buffers
        int released = 0;      // REQBUFS with count 0
        int streamOn = 0, streamOff = 0;
        bool streaming = false;
        int dequeued = 0;    // frames handed over (DQBUF or read)
        V4l2FrameSize size;  // the current format's size
        std::uint32_t frameRate = 0;
        std::vector<std::pair<std::uint32_t, std::int32_t>> controlsSet;  // successful S_CTRL calls
    };
    Log log() const;
    std::int32_t controlValue(std::uint32_t id) const;  // 0 for an unknown control
    void clearControlsSet();

    // The test pattern of the given luma at a size as the driver sends it in Motion-JPEG.
    static std::vector<std::uint8_t> encodeFrame(int width, int height, std::uint8_t luma);
    // Luma of the k-th test-pattern frame since STREAMON (neutral chroma; grey in RGB formats).
    static std::uint8_t lumaOf(std::int64_t frame);

    std::vector<std::string> devicePaths() override;
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override;
    int munmap(void* address, std::size_t length) override;
    long read(int fd, void* buffer, std::size_t length) override;
    int poll(int fd, int timeoutMs) override;

  private:
    // Buffer memory ends at an inaccessible page, as a driver's buffer ends at its mapping: a reader
    // that reads past the end of a buffer faults at once instead of reading a neighbour's bytes.
    struct Buffer {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        void* base = nullptr;  // the whole mapping, guard page included
        std::size_t total = 0;
        bool queued = false;
        bool mapped = false;
        bool filled = false;  // holds the pattern (samePattern)
    };
    void allocateBuffers(std::size_t count, std::size_t size);
    void freeBuffers();

    int doIoctl(int fd, unsigned long request, void* arg);  // under m_mutex
    int controlIoctl(unsigned long request, void* arg);
    void describeFormat(v4l2_format* format) const;
    std::vector<std::uint32_t> ratesAt(std::uint32_t fourcc, V4l2FrameSize size) const;
    // The test pattern of a frame with the given luma, compressed (cached by luma and size).
    const std::vector<std::uint8_t>& jpegPattern(std::uint8_t luma);
    std::uint32_t bytesPerLine() const;
    std::uint32_t imageBytes() const;
    // Writes the next frame into data (up to capacity bytes) and returns the bytes used to report.
    std::size_t deliver(std::uint8_t* data, std::size_t capacity, bool* error, bool* filled);
    bool frameReady() const;

    const FakeV4l2Config m_config;
    mutable std::mutex m_mutex;         // guards every member below
    std::condition_variable m_changed;  // a frame produced, a buffer queued, streaming or the device gone
    std::map<int, std::size_t> m_open;  // open descriptor -> node index
    int m_nextFd = 100;
    std::map<std::uint32_t, std::int32_t> m_values;  // control values by id
    std::map<unsigned long, int> m_failing;          // ioctl request -> errno
    int m_failMmapIn = -1;
    V4l2FrameSize m_size;
    std::uint32_t m_format = 0;  // the current pixel format
    std::uint32_t m_rate = 0;
    std::map<std::pair<int, std::uint8_t>, std::vector<std::uint8_t>> m_jpegs;  // (width, luma) -> frame
    std::vector<Buffer> m_buffers;
    std::deque<std::uint32_t> m_queue;  // queued buffer indices, in order
    std::deque<FakeFrame> m_frames;     // produced frames not yet delivered
    std::int64_t m_sinceStreamOn = 0;
    int m_pollsWaiting = 0;  // poll calls waiting for a frame
    bool m_gone = false;
    Log m_log;
};

}  // namespace tarsel::test
