// V4L2 camera reader: memory-mapped streaming through a device layer (libv4l2 on a real system).
// The camera's own formats (packed YUV, Motion-JPEG, RGB, grey) are decoded here on every system, the
// fake driver's and a real one's alike; libv4l2's conversion serves only cameras that send none of them.
#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "camera_decoder.h"
#include "tarsel/picture.h"
#include "tarsel/video_reader.h"

namespace tarsel {

namespace {

// Finds cameras, negotiates a format and delivers B,G,R frames with a time and a running number.
// System calls go through a V4l2DeviceLayer, of which this class is the real one, so a test can
// put another in its place. A camera is opened, started, read and stopped in that order, and its
// state lives in Impl. Starting picks the cheapest format that the decoder knows and falls back to
// the converting layer when there is none. Reading waits for a filled buffer, decodes it and gives
// the buffer back to the driver.
class SystemLayer final : public V4l2DeviceLayer {
  public:
    std::vector<std::string> devicePaths() override {
        std::vector<std::pair<long, std::string>> found;
        if (DIR* dir = opendir("/dev")) {
            while (dirent* entry = readdir(dir)) {
                const char* name = entry->d_name;
                if (std::strncmp(name, "video", 5) != 0 || !name[5]) continue;
                char* end = nullptr;
                // The names are sorted by number, not by text, so video10 comes after video2. A
                // name with anything after the digits, such as video0a, is dropped.
                const long number = std::strtol(name + 5, &end, 10);
                if (*end) continue;
                found.emplace_back(number, std::string("/dev/") + name);
            }
            closedir(dir);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (auto& f : found) paths.push_back(std::move(f.second));
        return paths;
    }
    // libv4l2 without its conversion: its plug-ins and controls stay, the formats are the camera's.
    int open(const char* path, int flags) override {
        const int fd = ::open(path, flags);
        if (fd < 0) return -1;
        // Registers the descriptor with libv4l2, which the v4l2_ calls below need in order to
        // treat it as theirs. If that fails, the descriptor is still ours to close, and errno is
        // kept because close may overwrite it.
        if (v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION) < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    int openConverting(const char* path, int flags) override { return v4l2_open(path, flags); }
    int close(int fd) override { return v4l2_close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return v4l2_ioctl(fd, request, arg); }
    void* mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override {
        return v4l2_mmap(nullptr, length, prot, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return v4l2_munmap(address, length); }
    long read(int fd, void* buffer, std::size_t length) override { return v4l2_read(fd, buffer, length); }
    // libv4l2 has no poll of its own, so this waits on the plain descriptor. A signal restarts the
    // wait with the full timeout.
    int poll(int fd, int timeoutMs) override {
        pollfd p{fd, POLLIN, 0};
        int rc;
        do rc = ::poll(&p, 1, timeoutMs);
        while (rc < 0 && errno == EINTR);
        return rc;
    }
};

V4l2DeviceLayer* g_captureLayer = nullptr;  // tsCaptureFromCAM's layer; null: the system's

// ioctl that retries when a signal interrupts it.
int xioctl(V4l2DeviceLayer& layer, int fd, unsigned long request, void* arg) {
    int rc;
    do rc = layer.ioctl(fd, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// V4L2 text fields are fixed arrays, and a driver may fill one without a terminating zero, so the
// length is bounded by the array's size.
std::string fixedText(const __u8* text, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(text),
                       strnlen(reinterpret_cast<const char*>(text), size));
}

// Bounds on what a driver may answer to S_FMT: beyond any capture device (8K UHD is 7680 x 4320), and
// what keeps a read() buffer and a B,G,R frame allocatable whatever a broken driver says.
constexpr std::uint32_t kMaxSide = 8192;
// 256 MiB. A B,G,R frame of 8192 x 8192 takes 201326592 bytes and still fits. The value also fits
// an int, which matters where start narrows the line length.
constexpr std::size_t kMaxFrameBytes = std::size_t{1} << 28;
// Entries of a format or frame-size list: a broken driver that answers every index ends there.
constexpr std::uint32_t kMaxListed = 256;

std::uint32_t capabilitiesOf(const v4l2_capability& cap) {
    // One device can have several nodes. The capabilities field describes the whole device, while
    // device_caps describes the opened node, so a metadata node next to a camera is not mistaken
    // for a capture node.
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

bool isCaptureDevice(std::uint32_t caps) {
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE));
}

std::int64_t monotonic100ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 s and 345678900 ns give 123456789 units of 100 ns.
    return static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

}  // namespace

V4l2DeviceLayer& systemV4l2Layer() {
    static SystemLayer layer;
    return layer;
}

// The pointer is borrowed: the layer must stay alive until another one, or null, is set here and
// the cameras using it are gone.
void setCaptureDeviceLayer(V4l2DeviceLayer* layer) { g_captureLayer = layer; }
V4l2DeviceLayer& captureDeviceLayer() { return g_captureLayer ? *g_captureLayer : systemV4l2Layer(); }

// The state of one camera. An fd of -1 means closed, and streaming is set only once start has
// fully succeeded. The layer is held by reference and must outlive the camera.
struct V4l2Camera::Impl {
    explicit Impl(V4l2DeviceLayer& l) : layer(l) {}
    V4l2DeviceLayer& layer;
    int fd = -1;
    std::uint32_t caps = 0;
    V4l2DeviceInfo info;

    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
    };
    std::vector<Mapping> buffers;          // mapped streaming buffers, by driver index
    std::vector<std::uint8_t> readBuffer;  // read() I/O when the device cannot stream
    bool streaming = false;
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    std::int64_t frames = 0;
    std::int64_t damaged = 0;
    std::uint32_t preferredFormat = 0;  // 0: the reader's choice
    double askedFps = 0;                // the last rate asked for; 0: none
    bool converting = false;            // opened through the layer's conversion to B,G,R
    detail::CameraDecoder decoder;

    void unmapAll() {
        // A null address marks an entry that a failed start had not mapped yet.
        for (Mapping& m : buffers)
            if (m.address) layer.munmap(m.address, m.length);
        buffers.clear();
    }

    void releaseBuffers() {
        // The mappings go first, because a driver may refuse to free buffers that are still
        // mapped. Requesting zero buffers then frees them on the driver's side, which also lets a
        // later start set another format.
        unmapAll();
        if (fd >= 0 && (caps & V4L2_CAP_STREAMING)) {
            v4l2_requestbuffers request{};
            request.count = 0;
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            xioctl(layer, fd, VIDIOC_REQBUFS, &request);
        }
        readBuffer.clear();
    }
};

V4l2Camera::V4l2Camera(V4l2DeviceLayer& layer) : m_impl(std::make_unique<Impl>(layer)) {}
V4l2Camera::~V4l2Camera() { close(); }

std::vector<V4l2DeviceInfo> V4l2Camera::enumerate(V4l2DeviceLayer& layer) {
    std::vector<V4l2DeviceInfo> devices;
    for (const std::string& path : layer.devicePaths()) {
        V4l2Camera camera(layer);
        // The temporary camera closes the device again at the end of each pass, so only the copied
        // description is kept. Devices that cannot be opened or cannot capture are left out.
        if (camera.open(path)) devices.push_back(camera.info());
    }
    return devices;
}

bool V4l2Camera::open(const std::string& path) {
    close();
    Impl& d = *m_impl;
    // Non-blocking, so that taking a buffer returns EAGAIN instead of hanging and the timeout of
    // readFrame's poll governs the wait.
    d.fd = d.layer.open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (d.fd < 0) return false;
    v4l2_capability cap{};
    if (xioctl(d.layer, d.fd, VIDIOC_QUERYCAP, &cap) < 0 || !isCaptureDevice(capabilitiesOf(cap))) {
        d.layer.close(d.fd);
        d.fd = -1;
        return false;
    }
    d.caps = capabilitiesOf(cap);
    d.info.path = path;
    d.info.driver = fixedText(cap.driver, sizeof cap.driver);
    d.info.card = fixedText(cap.card, sizeof cap.card);
    d.info.busInfo = fixedText(cap.bus_info, sizeof cap.bus_info);
    return true;
}

void V4l2Camera::close() {
    Impl& d = *m_impl;
    // Must come before the descriptor is closed, since stopping still sends ioctls through it. The
    // preferred pixel format is not cleared here and so survives into the next open; the requested
    // rate does not.
    stop();
    if (d.fd >= 0) d.layer.close(d.fd);
    d.fd = -1;
    d.caps = 0;
    d.info = {};
    d.converting = false;
    d.askedFps = 0;
}

bool V4l2Camera::isOpen() const { return m_impl->fd >= 0; }
const V4l2DeviceInfo& V4l2Camera::info() const { return m_impl->info; }

std::vector<V4l2Format> V4l2Camera::formats() const {
    const Impl& d = *m_impl;
    std::vector<V4l2Format> list;
    if (d.fd < 0) return list;
    for (std::uint32_t i = 0; i < kMaxListed; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver reports the end of the list by failing the first index past it.
        if (xioctl(d.layer, d.fd, VIDIOC_ENUM_FMT, &desc) < 0) break;
        // The emulated flag marks formats that a library or driver makes in software; formatOffers
        // skips these.
        list.push_back({desc.pixelformat, fixedText(desc.description, sizeof desc.description),
                        (desc.flags & V4L2_FMT_FLAG_EMULATED) != 0});
    }
    return list;
}

std::vector<V4l2FrameSize> V4l2Camera::frameSizes(std::uint32_t pixelFormat) const {
    const Impl& d = *m_impl;
    std::vector<V4l2FrameSize> sizes;
    if (d.fd < 0) return sizes;
    for (std::uint32_t i = 0; i < kMaxListed; ++i) {
        v4l2_frmsizeenum size{};
        size.index = i;
        size.pixel_format = pixelFormat;
        if (xioctl(d.layer, d.fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
            continue;
        }
        const auto& s = size.stepwise;
        const auto fits = [&](std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
            // A step of 0 or 1 accepts any value in the range, and testing it first also avoids a
            // division by zero.
            return v >= lo && v <= hi && (step <= 1 || (v - lo) % step == 0);
        };
        // A range is turned into a short list: its minimum, the common sizes on its grid, and its
        // maximum. From 160 x 120 to 1024 x 768 in steps of 16 and 8, that gives 160 x 120, 320 x
        // 240, 640 x 480, 800 x 600 and 1024 x 768.
        sizes.push_back({static_cast<int>(s.min_width), static_cast<int>(s.min_height)});
        static const V4l2FrameSize common[] = {{160, 120}, {320, 240},  {640, 480},
                                               {800, 600}, {1280, 720}, {1920, 1080}};
        for (const V4l2FrameSize& c : common)
            if (fits(c.width, s.min_width, s.max_width, s.step_width) &&
                fits(c.height, s.min_height, s.max_height, s.step_height) &&
                !(c.width == static_cast<int>(s.min_width) && c.height == static_cast<int>(s.min_height)))
                sizes.push_back(c);
        if (s.max_width != s.min_width || s.max_height != s.min_height)
            sizes.push_back({static_cast<int>(s.max_width), static_cast<int>(s.max_height)});
        break;  // a range is reported once, at index 0
    }
    return sizes;
}

V4l2FrameSize V4l2Camera::defaultSize() const {
    const Impl& d = *m_impl;
    if (d.fd < 0) return {};
    const V4l2FrameSize vga{640, 480};
    // Sizes of B,G,R are asked for first; only a camera that lists none has the sizes of its other
    // formats collected. The choice is then 640 x 480 if offered, else the driver's current size,
    // else the first one listed.
    std::vector<V4l2FrameSize> offered = frameSizes(V4L2_PIX_FMT_BGR24);
    if (offered.empty())
        for (const V4l2Format& f : formats()) {
            auto more = frameSizes(f.fourcc);
            offered.insert(offered.end(), more.begin(), more.end());
        }
    if (std::find(offered.begin(), offered.end(), vga) != offered.end()) return vga;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(d.layer, d.fd, VIDIOC_G_FMT, &format) == 0 && format.fmt.pix.width > 0)
        return {static_cast<int>(format.fmt.pix.width), static_cast<int>(format.fmt.pix.height)};
    return offered.empty() ? vga : offered.front();
}

std::vector<double> V4l2Camera::frameRates(std::uint32_t pixelFormat, V4l2FrameSize size) const {
    const Impl& d = *m_impl;
    std::vector<double> rates;
    if (d.fd < 0) return rates;
    for (std::uint32_t i = 0; i < kMaxListed; ++i) {
        v4l2_frmivalenum interval{};
        interval.index = i;
        interval.pixel_format = pixelFormat;
        interval.width = static_cast<std::uint32_t>(size.width);
        interval.height = static_cast<std::uint32_t>(size.height);
        if (xioctl(d.layer, d.fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
        // A range is reported once, at index 0: its fastest rate is what a choice needs.
        const v4l2_fract f =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        // The driver states the time between frames, so the rate is its inverse: 1/30 s gives 30,
        // and 1001/30000 s gives about 29.97. A zero on either side is skipped.
        if (f.numerator > 0 && f.denominator > 0) rates.push_back(double(f.denominator) / f.numerator);
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    return rates;
}

std::vector<V4l2FormatOffer> V4l2Camera::formatOffers(V4l2FrameSize size) const {
    std::vector<V4l2FormatOffer> offers;
    for (const V4l2Format& f : formats()) {
        if (f.emulated) continue;
        V4l2FormatOffer offer;
        offer.fourcc = f.fourcc;
        const std::vector<V4l2FrameSize> sizes = frameSizes(f.fourcc);
        offer.hasSize = std::find(sizes.begin(), sizes.end(), size) != sizes.end();
        // Rates are asked for only at a size the format has. If the driver names none, maxFps
        // keeps its initial value.
        if (offer.hasSize)
            for (double rate : frameRates(f.fourcc, size)) offer.maxFps = std::max(offer.maxFps, rate);
        offers.push_back(offer);
    }
    return offers;
}

void V4l2Camera::setPixelFormat(std::uint32_t fourcc) { m_impl->preferredFormat = fourcc; }
// Gives 0 unless streaming, because the stored format may be left over from an earlier start.
std::uint32_t V4l2Camera::pixelFormat() const { return m_impl->streaming ? m_impl->pixelFormat : 0; }
bool V4l2Camera::isConverting() const { return m_impl->converting; }
std::int64_t V4l2Camera::damagedFrames() const { return m_impl->damaged; }

std::string V4l2Camera::decodePath() const {
    const Impl& d = *m_impl;
    if (d.fd < 0) return {};
    if (d.converting) return "libv4l2's conversion to B,G,R";
    if (!d.streaming) return "the camera's own format, decoded here";
    return fourccText(d.pixelFormat) + (d.pixelFormat == V4L2_PIX_FMT_MJPEG ? ", decoded here (libavcodec)"
                                                                            : ", converted here (swscale)");
}

std::string fourccText(std::uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The first character sits in the lowest byte: 0x56595559 reads as YUYV. Unprintable bytes
        // become question marks, and trailing spaces are cut.
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Returns 0 when no offer can be decoded, which sends start to the converting layer. Otherwise the
// preferred format wins if it has the size, or if no format has it, even when it is too slow.
// Without a usable preference, size counts first, then the rate, then the cost. Asked for 30, a
// camera with YUYV at 10 and Motion-JPEG at 30 gives Motion-JPEG; asked for 10, it gives YUYV.
std::uint32_t chooseCameraFormat(const std::vector<V4l2FormatOffer>& offers, double fps,
                                 std::uint32_t preferred) {
    // Cheapest first: B,G,R as it is, packed RGB and YUV at memory speed, Motion-JPEG's decode; grey
    // loses the colour the trackers need.
    static constexpr std::uint32_t kCost[] = {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_YUYV,
                                              V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_GREY};
    const auto cost = [](std::uint32_t fourcc) {
        // The cost is the position in the table; a format that is not listed lands past the end
        // and so ranks last.
        return static_cast<int>(std::find(std::begin(kCost), std::end(kCost), fourcc) - std::begin(kCost));
    };
    std::vector<V4l2FormatOffer> known;
    for (const V4l2FormatOffer& o : offers)
        if (detail::CameraDecoder::knows(o.fourcc)) known.push_back(o);
    if (known.empty()) return 0;
    const bool anyHasSize = std::any_of(known.begin(), known.end(), [](auto& o) { return o.hasSize; });
    for (const V4l2FormatOffer& o : known)
        if (o.fourcc == preferred && (o.hasSize || !anyHasSize)) return o.fourcc;
    // A rate the driver does not state is taken as met.
    const auto meetsRate = [&](const V4l2FormatOffer& o) {
        // The half frame of slack lets 29.97 satisfy a request for 30, while 25 does not. Writing
        // the test as !(fps > 0) also treats a NaN as no request.
        return !(fps > 0) || o.maxFps <= 0 || o.maxFps >= fps - 0.5;
    };
    const auto better = [&](const V4l2FormatOffer& a, const V4l2FormatOffer& b) {
        if (a.hasSize != b.hasSize) return a.hasSize;
        if (meetsRate(a) != meetsRate(b)) return meetsRate(a);
        // When both are too slow, the faster one wins whatever it costs: for a request of 30, 15
        // beats 10.
        if (!meetsRate(a) && a.maxFps != b.maxFps) return a.maxFps > b.maxFps;
        return cost(a.fourcc) < cost(b.fourcc);
    };
    return std::min_element(known.begin(), known.end(), better)->fourcc;
}

bool V4l2Camera::start(int width, int height, int bufferCount) {
    Impl& d = *m_impl;
    if (d.fd < 0 || d.streaming || width <= 0 || height <= 0 || bufferCount < 1) return false;

    // Once the device has been reopened for conversion, the choice is skipped and later starts ask
    // for B,G,R directly, until close clears the flag.
    std::uint32_t chosen =
        d.converting ? 0 : chooseCameraFormat(formatOffers({width, height}), d.askedFps, d.preferredFormat);
    if (!chosen && !d.converting) {
        // None of the camera's formats is decoded here: libv4l2 converts to B,G,R.
        d.layer.close(d.fd);
        d.fd = d.layer.openConverting(d.info.path.c_str(), O_RDWR | O_NONBLOCK);
        if (d.fd < 0) {
            close();
            return false;
        }
        d.converting = true;
        // The reopened device is a new descriptor, so the requested rate is sent again.
        if (d.askedFps > 0) setFrameRate(d.askedFps);
    }
    if (!chosen) chosen = V4L2_PIX_FMT_BGR24;

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.pixelformat = chosen;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may change the size and format and writes back what it accepted. The values
    // stored below come from that answer, so callers must size their frames by width() and
    // height() after starting, not by what they asked for.
    if (xioctl(d.layer, d.fd, VIDIOC_S_FMT, &format) < 0) return false;
    const v4l2_pix_format& pix = format.fmt.pix;
    // These checks come before the conversions to int, so the narrowed values cannot turn
    // negative.
    if (!detail::CameraDecoder::knows(pix.pixelformat) || pix.width == 0 || pix.height == 0 ||
        pix.width > kMaxSide || pix.height > kMaxSide || pix.bytesperline > kMaxFrameBytes)
        return false;
    d.pixelFormat = pix.pixelformat;
    d.width = static_cast<int>(pix.width);
    d.height = static_cast<int>(pix.height);
    d.bytesPerLine = static_cast<int>(pix.bytesperline);
    // Lines shorter than their pixels overlap; a frame beyond the bound is a driver's nonsense.
    const int pixelBytes = detail::CameraDecoder::bytesPerPixel(d.pixelFormat);
    // A line length of 0 counts as not stated. For 640 pixels of 2 bytes, a stated length of 1200
    // is refused, because a line needs 1280.
    if ((d.bytesPerLine > 0 && d.bytesPerLine < d.width * pixelBytes) ||
        !d.decoder.configure(d.pixelFormat, d.width, d.height, d.bytesPerLine) ||
        d.decoder.frameBytes() > kMaxFrameBytes)
        return false;
    // Drivers reset the frame interval with the format (uvcvideo does): ask for the rate again.
    if (d.askedFps > 0) setFrameRate(d.askedFps);
    d.damaged = 0;

    if (!(d.caps & V4L2_CAP_STREAMING)) {
        // Whole lines, padding included (what read() hands over), and swscale's slack; sizeimage is not
        // trusted for the size.
        // Whole lines, padding included (what read() hands over), and the converter's slack; a
        // compressed frame takes at most what the driver says, within the bound.
        d.readBuffer.resize(pixelBytes
                                ? d.decoder.bufferBytes()
                                : kPictureSlack + std::clamp<std::size_t>(pix.sizeimage, 1, kMaxFrameBytes));
        d.streaming = true;
        d.frames = 0;
        return true;
    }

    v4l2_requestbuffers request{};
    request.count = static_cast<std::uint32_t>(bufferCount);
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a different number of buffers than requested and writes it into count,
    // so the loops below use that value.
    if (xioctl(d.layer, d.fd, VIDIOC_REQBUFS, &request) < 0) return false;
    if (request.count < 1) {
        d.releaseBuffers();
        return false;
    }
    // Entries start with a null address, so releaseBuffers can clean up after a failure at any
    // step of the mapping.
    d.buffers.resize(request.count);
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(d.layer, d.fd, VIDIOC_QUERYBUF, &buffer) < 0) {
            d.releaseBuffers();
            return false;
        }
        void* address =
            d.layer.mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, buffer.m.offset);
        // mmap reports failure with MAP_FAILED, which is not null. The entry is stored only after
        // this check, so unmapAll never sees that value.
        if (address == MAP_FAILED) {
            d.releaseBuffers();
            return false;
        }
        d.buffers[i] = {address, buffer.length};
    }
    // A driver fills only queued buffers, so all of them are handed over before streaming is
    // switched on.
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(d.layer, d.fd, VIDIOC_QBUF, &buffer) < 0) {
            d.releaseBuffers();
            return false;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(d.layer, d.fd, VIDIOC_STREAMON, &type) < 0) {
        d.releaseBuffers();
        return false;
    }
    // Set last. The failures above call releaseBuffers themselves because stop does nothing while
    // this flag is false.
    d.streaming = true;
    d.frames = 0;
    return true;
}

void V4l2Camera::stop() {
    Impl& d = *m_impl;
    if (!d.streaming) return;
    if (d.caps & V4L2_CAP_STREAMING) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming ends before the buffers are unmapped and freed, so the driver no longer writes
        // into them. The result is ignored, as the buffers have to be released either way.
        xioctl(d.layer, d.fd, VIDIOC_STREAMOFF, &type);
    }
    d.releaseBuffers();
    d.streaming = false;
}

bool V4l2Camera::isStreaming() const { return m_impl->streaming; }
int V4l2Camera::width() const { return m_impl->width; }
int V4l2Camera::height() const { return m_impl->height; }
int V4l2Camera::bufferCount() const { return static_cast<int>(m_impl->buffers.size()); }

bool V4l2Camera::setFrameRate(double fps) {
    Impl& d = *m_impl;
    if (d.fd < 0 || !(fps > 0)) return false;
    // Stored before the driver is asked, so start applies the rate again even if this call returns
    // false.
    d.askedFps = fps;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Reads the current parameters first, so that only the interval changes when they are written
    // back. A camera without V4L2_CAP_TIMEPERFRAME has no adjustable rate.
    if (xioctl(d.layer, d.fd, VIDIOC_G_PARM, &parm) < 0 ||
        !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return false;
    // The interval as a fraction: 1001/30000 for 29.97, 1/fps for whole rates.
    const double rounded = std::round(fps);
    if (std::abs(fps - rounded) < 1e-6) {
        parm.parm.capture.timeperframe = {1, static_cast<std::uint32_t>(rounded)};
    } else {
        // Other rates are kept to a thousandth: 29.97 is sent as 1000/29970, and 12.5 as
        // 1000/12500.
        parm.parm.capture.timeperframe = {1000, static_cast<std::uint32_t>(std::lround(fps * 1000))};
    }
    return xioctl(d.layer, d.fd, VIDIOC_S_PARM, &parm) == 0;
}

std::vector<V4l2Control> V4l2Camera::controls() const {
    const Impl& d = *m_impl;
    std::vector<V4l2Control> list;
    if (d.fd < 0) return list;
    v4l2_queryctrl query{};
    // With this flag the driver returns the first control whose id is greater than the given one,
    // so the walk starts from 0 and needs no list of ids.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    for (int guard = 0; guard < 1024 && xioctl(d.layer, d.fd, VIDIOC_QUERYCTRL, &query) == 0; ++guard) {
        const std::uint32_t id = query.id;
        // Moves the walk on before any continue below; otherwise a skipped control would be
        // returned again and again until the guard of 1024 ran out.
        query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
        if (query.flags & V4L2_CTRL_FLAG_DISABLED) continue;
        V4l2Control c;
        switch (query.type) {
            case V4L2_CTRL_TYPE_INTEGER:
                c.kind = V4l2Control::Kind::Integer;
                break;
            case V4L2_CTRL_TYPE_BOOLEAN:
                c.kind = V4l2Control::Kind::Boolean;
                break;
            case V4L2_CTRL_TYPE_MENU:
                c.kind = V4l2Control::Kind::Menu;
                break;
            default:
                continue;  // classes, buttons, 64-bit and string controls
        }
        c.id = id;
        c.name = fixedText(query.name, sizeof query.name);
        c.minimum = query.minimum;
        c.maximum = query.maximum;
        // A step below 1 is raised to 1, so callers can divide by it.
        c.step = query.step > 0 ? query.step : 1;
        c.defaultValue = query.default_value;
        // Grabbed controls are held by another user or by streaming, and inactive ones have no
        // effect at present, so both are reported as not writable.
        c.readOnly = (query.flags &
                      (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED | V4L2_CTRL_FLAG_INACTIVE)) != 0;
        v4l2_control value{};
        value.id = id;
        // A control whose value cannot be read shows its default instead.
        c.value = xioctl(d.layer, d.fd, VIDIOC_G_CTRL, &value) == 0 ? value.value : c.defaultValue;
        if (c.kind == V4l2Control::Kind::Menu) {
            // Menus may have gaps. An index the driver refuses is left out, and the others keep
            // their own index, which is the value that setControl takes. At most 256 indices are
            // tried.
            for (std::int32_t i = query.minimum; i <= query.maximum && i - query.minimum < 256; ++i) {
                v4l2_querymenu item{};
                item.id = id;
                item.index = static_cast<std::uint32_t>(i);
                if (xioctl(d.layer, d.fd, VIDIOC_QUERYMENU, &item) == 0)
                    c.menu.emplace_back(i, fixedText(item.name, sizeof item.name));
            }
        }
        list.push_back(std::move(c));
    }
    return list;
}

bool V4l2Camera::setControl(std::uint32_t id, std::int32_t value) {
    const Impl& d = *m_impl;
    if (d.fd < 0) return false;
    v4l2_control control{};
    control.id = id;
    control.value = value;
    return xioctl(d.layer, d.fd, VIDIOC_S_CTRL, &control) == 0;
}

double V4l2Camera::frameRate() const {
    const Impl& d = *m_impl;
    if (d.fd < 0) return 0;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(d.layer, d.fd, VIDIOC_G_PARM, &parm) < 0) return 0;
    const v4l2_fract& t = parm.parm.capture.timeperframe;
    // The inverse of the interval, as in frameRates. A result of 0 means closed or not known.
    return t.numerator > 0 && t.denominator > 0 ? static_cast<double>(t.denominator) / t.numerator : 0;
}

// Returns false on a timeout, on a device error and for a damaged frame; in the last case
// damagedFrames also goes up. The step is the distance in bytes between the lines of the caller's
// buffer, which must hold width() x height() pixels of B,G,R.
bool V4l2Camera::readFrame(std::uint8_t* bgr, std::ptrdiff_t step, FrameInfo* info, int timeoutMs) {
    Impl& d = *m_impl;
    if (!d.streaming || !bgr) return false;
    if (!(d.caps & V4L2_CAP_STREAMING)) {
        if (d.layer.poll(d.fd, timeoutMs) <= 0) return false;
        const long got = d.layer.read(d.fd, d.readBuffer.data(), d.readBuffer.size());
        if (got <= 0) return false;
        // read() carries no timestamp, so the time is taken once the data has arrived and is
        // marked as such.
        if (info) *info = {d.frames, monotonic100ns(), CameraTime::Dequeue};
        ++d.frames;
        const bool ok = d.decoder.decode(d.readBuffer.data(), static_cast<std::size_t>(got),
                                         d.readBuffer.size(), bgr, step);
        if (!ok) ++d.damaged;
        return ok;
    }
    v4l2_buffer buffer{};
    while (true) {
        const int ready = d.layer.poll(d.fd, timeoutMs);
        if (ready <= 0) return false;
        buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(d.layer, d.fd, VIDIOC_DQBUF, &buffer) == 0) break;
        // EAGAIN means that no buffer was ready after all, so the loop waits again. Other errors
        // end the call.
        if (errno != EAGAIN) return false;
    }
    // The index comes from the driver and selects a mapping below, so it is checked first.
    if (buffer.index >= d.buffers.size()) return false;
    // Only a non-zero stamp from the monotonic clock is used, as others cannot be compared with
    // monotonic100ns. A stamp of 5 s and 250000 us becomes 52500000; without a usable one, the
    // time of dequeuing stands in.
    const bool monotonic =
        (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0);
    const std::int64_t time = monotonic ? static_cast<std::int64_t>(buffer.timestamp.tv_sec) * 10000000 +
                                              static_cast<std::int64_t>(buffer.timestamp.tv_usec) * 10
                                        : monotonic100ns();
    const CameraTime marks = !monotonic ? CameraTime::Dequeue
                             : (buffer.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_SOE
                                 ? CameraTime::StartOfExposure
                                 : CameraTime::EndOfFrame;
    // A driver that claims more bytes than the buffer holds is not believed: the frame is damaged.
    const Impl::Mapping& mapping = d.buffers[buffer.index];
    // The order matters: a flagged or oversized frame never reaches the decoder. A bytesused of 0
    // is taken as not stated, and the whole buffer is decoded.
    const bool ok =
        !(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.bytesused <= mapping.length &&
        d.decoder.decode(static_cast<const std::uint8_t*>(mapping.address),
                         buffer.bytesused ? buffer.bytesused : mapping.length, mapping.length, bgr, step);
    if (!ok) ++d.damaged;
    // Filled in for damaged frames too. They also use up a number, so a caller that skips them
    // sees a gap in the numbering.
    if (info) *info = {d.frames, time, marks};
    ++d.frames;
    // Hand the buffer back whatever became of this frame, so streaming goes on.
    if (xioctl(d.layer, d.fd, VIDIOC_QBUF, &buffer) < 0) return false;
    return ok;
}

}  // namespace tarsel
