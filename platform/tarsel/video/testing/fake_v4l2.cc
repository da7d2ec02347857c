// The fake V4L2 driver: the ioctls the camera reader issues, answered as a UVC-like driver would,
// with the kernel's error codes (EINVAL for what it does not know, EBUSY for buffers still mapped).
#include "tarsel/testing/fake_v4l2.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tarsel::test {

namespace {

constexpr std::int64_t kOffsetStep = 0x100000;  // mmap offset of buffer k: k * kOffsetStep

// Sets errno and yields -1, so each handler can report a refusal in one return statement, the way
// a system call does.
int fail(int error) {
    errno = error;
    return -1;
}

// A zero-terminated text into a fixed field of a driver structure.
void copyText(__u8* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // At most size - 1 bytes are copied over a cleared field, so the last byte stays zero. A
    // 40-character name in a 32-byte field keeps its first 31 characters.
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

const char* formatName(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV:
            return "YUYV 4:2:2";
        case V4L2_PIX_FMT_UYVY:
            return "UYVY 4:2:2";
        case V4L2_PIX_FMT_MJPEG:
            return "Motion-JPEG";
        case V4L2_PIX_FMT_RGB24:
            return "24-bit RGB 8-8-8";
        case V4L2_PIX_FMT_BGR24:
            return "24-bit BGR 8-8-8";
        case V4L2_PIX_FMT_GREY:
            return "8-bit Greyscale";
        default:
            return "Unknown";
    }
}

// Bytes per pixel in a line of the format (Motion-JPEG: the buffer a frame may take at most).
std::uint32_t bytesPerPixel(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24:
            return 3;
        case V4L2_PIX_FMT_GREY:
            return 1;
        // YUYV and UYVY take two bytes per pixel. Motion-JPEG lands here too and gets a bound
        // rather than a line size: at 640x480 a compressed frame may fill up to 614400 bytes.
        default:
            return 2;
    }
}

// The test pattern of frame k in the format: luma lumaOf(k), neutral chroma.
void fillPattern(std::uint32_t fourcc, std::uint8_t luma, std::uint8_t* data, std::size_t size) {
    if (fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY) {
        // Luma sits on the even bytes in YUYV and on the odd bytes in UYVY, so one two-byte pair
        // repeated over the buffer covers both layouts.
        const std::uint8_t pair[2] = {fourcc == V4L2_PIX_FMT_YUYV ? luma : std::uint8_t{128},
                                      fourcc == V4L2_PIX_FMT_YUYV ? std::uint8_t{128} : luma};
        for (std::size_t i = 0; i < size; ++i) data[i] = pair[i & 1];
    } else {
        // For the RGB formats, equal bytes in all three channels give a grey picture of that
        // level.
        std::memset(data, luma, size);
    }
}

// A width x height frame of the given luma and neutral chroma as one baseline JPEG (4:2:2, as cameras
// send), by FFmpeg's encoder; empty when the encoder is missing or fails.
std::vector<std::uint8_t> encodeJpeg(int width, int height, std::uint8_t luma) {
    std::vector<std::uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec || width <= 0 || height <= 0) return out;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (context && frame && packet) {
        context->width = width;
        context->height = height;
        context->pix_fmt = AV_PIX_FMT_YUVJ422P;
        context->time_base = {1, 30};
        // Fixed-quality encoding: with this flag the encoder takes its quantiser from
        // global_quality, which is in lambda units, hence the FF_QP2LAMBDA factor. The same
        // quality is set on the frame below.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * 4;
        frame->format = context->pix_fmt;
        frame->width = width;
        frame->height = height;
        frame->quality = context->global_quality;
        if (avcodec_open2(context, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
            // Rows are filled one at a time because linesize may be larger than the width. In
            // 4:2:2 the chroma planes have full height and half width, rounded up: a width of 5
            // needs 3 chroma samples.
            for (int y = 0; y < height; ++y) {
                std::memset(frame->data[0] + y * frame->linesize[0], luma, static_cast<std::size_t>(width));
                std::memset(frame->data[1] + y * frame->linesize[1], 128,
                            static_cast<std::size_t>(width + 1) / 2);
                std::memset(frame->data[2] + y * frame->linesize[2], 128,
                            static_cast<std::size_t>(width + 1) / 2);
            }
            // One frame in gives one packet out, as each JPEG stands alone, so the encoder needs
            // no flush. If either call fails, out stays empty.
            if (avcodec_send_frame(context, frame) >= 0 && avcodec_receive_packet(context, packet) >= 0)
                out.assign(packet->data, packet->data + packet->size);
        }
    }
    // The three free functions accept a pointer to null, so this path also serves the case where
    // one of the allocations failed.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return out;
}

}  // namespace

std::vector<std::uint8_t> FakeV4l2Device::encodeFrame(int width, int height, std::uint8_t luma) {
    return encodeJpeg(width, height, luma);
}

const std::vector<std::uint8_t>& FakeV4l2Device::jpegPattern(std::uint8_t luma) {
    // Width and height are packed into one number, distinct for each size while the height is
    // below 65536: 640x480 gives 41943520. The size is part of the key because VIDIOC_S_FMT can
    // change it between streams.
    auto key = std::make_pair(m_size.width * 65536 + m_size.height, luma);
    auto found = m_jpegs.find(key);
    if (found == m_jpegs.end())
        found = m_jpegs.emplace(key, encodeJpeg(m_size.width, m_size.height, luma)).first;
    // An empty result from a failed encode is cached like any other, so it is not tried again for
    // that size and luma.
    return found->second;
}

// The rates offered for a format at a size. A per-format limit applies only above 640 pixels of
// width: with rates 30 and 10 and a limit of 10, width 640 gets both and width 1280 gets only 10.
// A format without a limit keeps the whole list.
std::vector<std::uint32_t> FakeV4l2Device::ratesAt(std::uint32_t fourcc, V4l2FrameSize size) const {
    std::vector<std::uint32_t> rates;
    const auto limit = m_config.largeSizeRateLimit.find(fourcc);
    for (std::uint32_t rate : m_config.frameRates)
        if (size.width <= 640 || limit == m_config.largeSizeRateLimit.end() || rate <= limit->second)
            rates.push_back(rate);
    return rates;
}

FakeV4l2Device::FakeV4l2Device() : FakeV4l2Device(FakeV4l2Config{}) {}

// The current size, format and rate start from m_config, not from the parameter, which has been
// moved from by then. A rate of 0 stands for an empty rate list, and VIDIOC_G_PARM then reports no
// frame interval.
FakeV4l2Device::FakeV4l2Device(FakeV4l2Config config)
    : m_config(std::move(config)),
      m_size(m_config.current),
      m_format(m_config.pixelFormat),
      m_rate(m_config.frameRates.empty() ? 0 : m_config.frameRates.front()) {
    // Values are kept by id. When two controls share an id, the later default is the one stored,
    // while lookups of the description find the earlier entry.
    for (const FakeControl& c : m_config.controls) m_values[c.id] = c.defaultValue;
}

FakeV4l2Device::~FakeV4l2Device() { freeBuffers(); }

// Each buffer ends exactly where an inaccessible page begins, so touching even one byte past its
// end faults at once. With 4096-byte pages, a buffer of 1000 bytes starts at offset 3096 of its
// mapping and the guard page at 4096. The start is therefore not page-aligned in general.
void FakeV4l2Device::allocateBuffers(std::size_t count, std::size_t size) {
    freeBuffers();
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the size up to whole pages: 5000 bytes become 8192 with 4096-byte pages.
    const std::size_t pages = (size + page - 1) / page * page;
    for (std::size_t i = 0; i < count; ++i) {
        Buffer b;
        b.total = pages + page;
        b.base = ::mmap(nullptr, b.total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (b.base == MAP_FAILED) std::abort();
        ::mprotect(static_cast<std::uint8_t*>(b.base) + pages, page, PROT_NONE);
        b.data = static_cast<std::uint8_t*>(b.base) + (pages - size);
        b.size = size;
        m_buffers.push_back(b);
    }
}

void FakeV4l2Device::freeBuffers() {
    // The whole mapping goes, guard page included, so base and total are used here and not data
    // and size. Pointers handed out by mmap() are dead after this; VIDIOC_REQBUFS refuses to get
    // here while any are still mapped.
    for (const Buffer& b : m_buffers) ::munmap(b.base, b.total);
    m_buffers.clear();
}

std::uint8_t FakeV4l2Device::lumaOf(std::int64_t frame) {
    // Values run from 16 to 226 in steps of 10 and repeat after 22 frames: frame 0 gives 16, frame
    // 21 gives 226, frame 22 gives 16 again. Neighbouring frames can thus be told apart by
    // brightness.
    return static_cast<std::uint8_t>(16 + 10 * (frame % 22));
}

void FakeV4l2Device::produce(int count) {
    {
        std::lock_guard lock(m_mutex);
        // These entries carry no picture. The pattern is chosen in deliver(), from the number of
        // frames since the stream started, not from when the entry was queued.
        for (int i = 0; i < count; ++i) m_frames.emplace_back();
    }
    m_changed.notify_all();
}

void FakeV4l2Device::produce(FakeFrame frame) {
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(std::move(frame));
    }
    m_changed.notify_all();
}

void FakeV4l2Device::unplug() {
    {
        std::lock_guard lock(m_mutex);
        // From here on open, ioctl, mmap, read and poll fail, while close() and munmap() still
        // work, so a reader can let go of what it holds. The notification wakes a poll() that is
        // waiting.
        m_gone = true;
    }
    m_changed.notify_all();
}

void FakeV4l2Device::failIoctl(unsigned long request, int error) {
    // An error of 0 removes the failure again. Until then each ioctl with this request on an open
    // descriptor fails with that error, before its arguments are looked at.
    std::lock_guard lock(m_mutex);
    if (error)
        m_failing[request] = error;
    else
        m_failing.erase(request);
}

void FakeV4l2Device::failMmapCall(int n) {
    std::lock_guard lock(m_mutex);
    // Counts the mmap() calls to let through first: 0 fails the next call, 2 lets two calls reach
    // the normal checks and fails the third. The counter then drops to -1, so just one call is
    // failed.
    m_failMmapIn = n;
}

bool FakeV4l2Device::waitUntilReaderWaits(int frames, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // Both conditions are needed: the count shows that the frames were taken, and a blocked poll()
    // shows that the reader has come back for another. The count runs over the device's whole
    // life, as starting a stream does not reset it. False means the time ran out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_log.dequeued >= frames && m_pollsWaiting > 0; });
}

FakeV4l2Device::Log FakeV4l2Device::log() const {
    std::lock_guard lock(m_mutex);
    Log copy = m_log;
    // The copied log lacks these three values, which are filled in from the live state, all under
    // one lock so that they fit together.
    copy.openFds = static_cast<int>(m_open.size());
    copy.size = m_size;
    copy.frameRate = m_rate;
    return copy;
}

std::int32_t FakeV4l2Device::controlValue(std::uint32_t id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(id);
    // An unknown id reads as 0, the same as a control whose value is 0.
    return it == m_values.end() ? 0 : it->second;
}

void FakeV4l2Device::clearControlsSet() {
    std::lock_guard lock(m_mutex);
    m_log.controlsSet.clear();
}

std::vector<std::string> FakeV4l2Device::devicePaths() {
    std::vector<std::string> paths;
    for (const FakeNode& node : m_config.nodes) paths.push_back(node.path);
    return paths;
}

int FakeV4l2Device::open(const char* path, int) {
    std::lock_guard lock(m_mutex);
    if (m_gone) return fail(ENOENT);
    for (std::size_t i = 0; i < m_config.nodes.size(); ++i) {
        // The first node with this path decides, and a busy one is refused without a descriptor
        // being used up.
        if (m_config.nodes[i].path != path) continue;
        if (m_config.nodes[i].kind == FakeNodeKind::Busy) return fail(EBUSY);
        const int fd = m_nextFd++;
        m_open[fd] = i;
        return fd;
    }
    return fail(ENOENT);
}

int FakeV4l2Device::close(int fd) {
    std::lock_guard lock(m_mutex);
    // Only the descriptor goes away. Streaming state and buffers stay as they are, so they must be
    // ended by their own calls.
    return m_open.erase(fd) ? 0 : fail(EBADF);
}

int FakeV4l2Device::ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock lock(m_mutex);
    // doIoctl() expects the mutex to be held. Waiters are woken after every request, since
    // queueing a buffer or starting the stream can make poll() ready, and a dequeue can satisfy
    // waitUntilReaderWaits().
    const int rc = doIoctl(fd, request, arg);
    lock.unlock();
    m_changed.notify_all();
    return rc;
}

std::uint32_t FakeV4l2Device::bytesPerLine() const {
    // A configured value replaces the computed one, and 0 means compute it. It affects only the
    // reported line size, not imageBytes(). Motion-JPEG reports 0 because compressed data has no
    // lines.
    if (m_config.bytesPerLine) return m_config.bytesPerLine;
    return m_format == V4L2_PIX_FMT_MJPEG
               ? 0
               : static_cast<std::uint32_t>(m_size.width) * bytesPerPixel(m_format);
}

std::uint32_t FakeV4l2Device::imageBytes() const {
    // This number is both reported to the reader and used to allocate the buffers, so a configured
    // size changes the real memory as well.
    if (m_config.sizeImage) return m_config.sizeImage;
    return static_cast<std::uint32_t>(m_size.width) * static_cast<std::uint32_t>(m_size.height) *
           bytesPerPixel(m_format);
}

void FakeV4l2Device::describeFormat(v4l2_format* format) const {
    format->fmt.pix.width = static_cast<std::uint32_t>(m_size.width);
    format->fmt.pix.height = static_cast<std::uint32_t>(m_size.height);
    format->fmt.pix.pixelformat = m_format;
    format->fmt.pix.bytesperline = bytesPerLine();
    format->fmt.pix.sizeimage = imageBytes();
    format->fmt.pix.field = V4L2_FIELD_NONE;
}

bool FakeV4l2Device::frameReady() const { return m_config.endless || !m_frames.empty(); }

std::size_t FakeV4l2Device::deliver(std::uint8_t* data, std::size_t capacity, bool* error, bool* filled) {
    FakeFrame frame;
    // With no entry queued, which an endless device allows, a default FakeFrame is delivered.
    if (!m_frames.empty()) {
        frame = std::move(m_frames.front());
        m_frames.pop_front();
    }
    std::size_t used = capacity;
    if (frame.bytes.empty() && m_format == V4L2_PIX_FMT_MJPEG) {
        const std::vector<std::uint8_t>& jpeg =
            jpegPattern(lumaOf(m_config.samePattern ? 0 : m_sinceStreamOn));
        used = std::min(jpeg.size(), capacity);
        // With samePattern a buffer that already holds the picture is not written again, which
        // saves the copy on each later round. The filled flag belongs to the buffer, and a frame
        // with bytes of its own clears it, so the pattern is restored the next time round.
        if (!m_config.samePattern || !*filled) std::memcpy(data, jpeg.data(), used);
        *filled = m_config.samePattern;
    } else if (frame.bytes.empty()) {
        if (!m_config.samePattern || !*filled)
            fillPattern(m_format, lumaOf(m_config.samePattern ? 0 : m_sinceStreamOn), data, capacity);
        *filled = m_config.samePattern;
    } else {
        // A frame larger than the buffer is cut to its capacity. A shorter one leaves the bytes
        // behind it as they were.
        used = std::min(frame.bytes.size(), capacity);
        std::memcpy(data, frame.bytes.data(), used);
        *filled = false;
    }
    // An explicit bytesUsed is reported as given, even beyond the capacity, so a test can play a
    // driver with a false length. Callers that copy by this number must bound it first, as read()
    // does.
    if (frame.bytesUsed >= 0) used = static_cast<std::size_t>(frame.bytesUsed);
    *error = frame.error;
    // Failed frames count too, so the pattern number and the timestamp move on past them.
    ++m_sinceStreamOn;
    ++m_log.dequeued;
    return used;
}

// Runs with m_mutex held. The checks are ordered: a bad descriptor first, then an unplugged
// device, then an injected failure, and only then the request itself.
int FakeV4l2Device::doIoctl(int fd, unsigned long request, void* arg) {
    auto node = m_open.find(fd);
    if (node == m_open.end()) return fail(EBADF);
    if (m_gone) return fail(ENODEV);
    if (auto failing = m_failing.find(request); failing != m_failing.end()) return fail(failing->second);
    const bool camera = m_config.nodes[node->second].kind == FakeNodeKind::Camera;
    const std::uint32_t io = m_config.streamingIo ? V4L2_CAP_STREAMING : V4L2_CAP_READWRITE;

    if (request == VIDIOC_QUERYCAP) {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        copyText(cap->driver, sizeof cap->driver, m_config.driver);
        copyText(cap->card, sizeof cap->card, m_config.card);
        copyText(cap->bus_info, sizeof cap->bus_info, m_config.busInfo);
        const std::uint32_t own = (camera ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) | io;
        // With device capabilities on, the first field describes the whole device and device_caps
        // just this node. A metadata node thus shows video capture in capabilities, and only
        // device_caps tells it from the camera.
        if (m_config.deviceCaps) {
            cap->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | io;
            cap->device_caps = own;
        } else {
            cap->capabilities = own;
        }
        return 0;
    }
    // A node that is not a camera answers the capability query and nothing else.
    if (!camera) return fail(ENOTTY);

    switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto* desc = static_cast<v4l2_fmtdesc*>(arg);
            // The empty list is refused first, as the modulo below would otherwise divide by zero.
            // With endlessLists the index wraps and the listing has no end: with 2 formats, index
            // 5 gives format 1. The reader must bound its own loop.
            if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || m_config.formats.empty() ||
                (desc->index >= m_config.formats.size() && !m_config.endlessLists))
                return fail(EINVAL);
            const std::uint32_t fourcc = m_config.formats[desc->index % m_config.formats.size()];
            desc->pixelformat = fourcc;
            desc->flags = fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            copyText(desc->description, sizeof desc->description, formatName(fourcc));
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(arg);
            const auto& formats = m_config.formats;
            if (std::find(formats.begin(), formats.end(), size->pixel_format) == formats.end() ||
                m_config.sizes.empty() || (size->index >= m_config.sizes.size() && !m_config.endlessLists))
                return fail(EINVAL);
            const V4l2FrameSize& listed = m_config.sizes[size->index % m_config.sizes.size()];
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = static_cast<std::uint32_t>(listed.width);
            size->discrete.height = static_cast<std::uint32_t>(listed.height);
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* interval = static_cast<v4l2_frmivalenum*>(arg);
            const auto& formats = m_config.formats;
            const V4l2FrameSize size{static_cast<int>(interval->width), static_cast<int>(interval->height)};
            if (std::find(formats.begin(), formats.end(), interval->pixel_format) == formats.end() ||
                std::find(m_config.sizes.begin(), m_config.sizes.end(), size) == m_config.sizes.end())
                return fail(EINVAL);
            const std::vector<std::uint32_t> rates = ratesAt(interval->pixel_format, size);
            // Intervals end even with endlessLists, which applies to formats and sizes only.
            if (interval->index >= rates.size()) return fail(EINVAL);
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            // The interval is the time per frame in seconds, so 30 frames a second is 1/30.
            interval->discrete = {1, rates[interval->index]};
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto* format = static_cast<v4l2_format*>(arg);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            describeFormat(format);
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto* format = static_cast<v4l2_format*>(arg);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            // Existing buffers were sized for the current format, so it may not change until they
            // are released with a count of 0.
            if (m_log.streaming || !m_buffers.empty()) return fail(EBUSY);
            V4l2FrameSize asked{static_cast<int>(format->fmt.pix.width),
                                static_cast<int>(format->fmt.pix.height)};
            if (m_config.snapToListed && !m_config.sizes.empty()) {
                auto sizes = m_config.sizes;
                std::sort(sizes.begin(), sizes.end(),
                          [](const V4l2FrameSize& a, const V4l2FrameSize& b) { return a.width < b.width; });
                // Picks the widest listed size not wider than the one asked for, or the narrowest
                // when all are wider. With widths 320, 640 and 1280, asking for 800 gives 640 and
                // asking for 100 gives 320. The height plays no part.
                V4l2FrameSize chosen = sizes.front();
                for (const V4l2FrameSize& s : sizes)
                    if (s.width <= asked.width) chosen = s;
                asked = chosen;
            }
            m_size = asked;
            const auto& formats = m_config.formats;
            const std::uint32_t fourcc = format->fmt.pix.pixelformat;
            // An unlisted format is replaced by the configured one and the call still succeeds, so
            // the caller has to read the reply to learn what it got.
            m_format = std::find(formats.begin(), formats.end(), fourcc) != formats.end()
                           ? fourcc
                           : m_config.pixelFormat;
            describeFormat(format);
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(arg);
            if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            if (request == VIDIOC_S_PARM) {
                const v4l2_fract asked = parm->parm.capture.timeperframe;
                if (m_config.frameRates.empty()) return fail(EINVAL);
                std::vector<std::uint32_t> rates = ratesAt(m_format, m_size);
                // If the limit leaves no rate for this size, the full list is used, because
                // min_element needs at least one entry to point at.
                if (rates.empty()) rates = m_config.frameRates;
                if (asked.numerator > 0 && asked.denominator > 0) {
                    const double fps = static_cast<double>(asked.denominator) / asked.numerator;
                    // Takes the nearest rate, and the earlier one on a tie. A request of 1/25 is
                    // 25 frames a second; from 30 and 15 it picks 30, at distance 5 against 10. A
                    // zero numerator or denominator keeps the current rate.
                    m_rate =
                        *std::min_element(rates.begin(), rates.end(), [&](std::uint32_t a, std::uint32_t b) {
                            return std::abs(a - fps) < std::abs(b - fps);
                        });
                }
            }
            // The request was read above, so the union can now be cleared and reused for the
            // answer, which both requests share.
            std::memset(&parm->parm, 0, sizeof parm->parm);
            if (m_rate) {
                parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                parm->parm.capture.timeperframe = {1, m_rate};
            }
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (!m_config.streamingIo || r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                r->memory != V4L2_MEMORY_MMAP)
                return fail(EINVAL);
            if (m_log.streaming || m_log.liveMappings) return fail(EBUSY);
            // Queued indexes refer to the old buffers, which both branches below free.
            m_queue.clear();
            if (r->count == 0) {
                ++m_log.released;
                freeBuffers();
                return 0;
            }
            m_log.reqbufsAsked = static_cast<int>(r->count);
            // The driver may grant another number than was asked for, and the caller must use the
            // count written back.
            if (m_config.grantedBuffers >= 0) r->count = static_cast<std::uint32_t>(m_config.grantedBuffers);
            allocateBuffers(r->count, imageBytes());
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= m_buffers.size()) return fail(EINVAL);
            b->length = static_cast<std::uint32_t>(m_buffers[b->index].size);
            // The offset is only a label that mmap() divides back into an index: buffer 2 gets
            // 0x200000. Buffers larger than that step still do not overlap, since each has its own
            // mapping.
            b->m.offset = static_cast<std::uint32_t>(b->index * kOffsetStep);
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // A buffer may be in the queue only once. A second entry would hand the same memory
            // out twice.
            if (b->index >= m_buffers.size() || m_buffers[b->index].queued) return fail(EINVAL);
            m_buffers[b->index].queued = true;
            m_queue.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (!m_log.streaming) return fail(EINVAL);
            // Needs both a queued buffer and a frame. It does not wait; waiting is done in poll(),
            // which tests the same conditions.
            if (m_queue.empty() || !frameReady()) return fail(EAGAIN);
            const std::uint32_t index = m_queue.front();
            m_queue.pop_front();
            Buffer& buffer = m_buffers[index];
            buffer.queued = false;
            // Taken before deliver() raises the counter, so that the timestamp and the pattern
            // refer to the same frame.
            const std::int64_t k = m_sinceStreamOn;
            bool error = false;
            const std::size_t used = deliver(buffer.data, buffer.size, &error, &buffer.filled);
            b->index = index;
            b->bytesused = static_cast<std::uint32_t>(used);
            b->flags = error ? V4L2_BUF_FLAG_ERROR : 0;
            b->timestamp = {};
            b->flags |=
                m_config.startOfExposure ? V4L2_BUF_FLAG_TSTAMP_SRC_SOE : V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
            if (m_config.timestamps == FakeTimestamps::Counted) {
                b->flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                // Frames are 33 ms apart, starting at one second: frame 31 is at 1023 ms, giving 2
                // s and 23000 us.
                b->timestamp.tv_sec = 1 + (k * 33) / 1000;
                b->timestamp.tv_usec = ((k * 33) % 1000) * 1000;
            } else if (m_config.timestamps == FakeTimestamps::Now) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                b->flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                b->timestamp.tv_sec = now.tv_sec;
                b->timestamp.tv_usec = now.tv_nsec / 1000;
            }
            return 0;
        }
        case VIDIOC_STREAMON:
            if (m_buffers.empty()) return fail(EINVAL);
            ++m_log.streamOn;
            m_log.streaming = true;
            // Each start begins the pattern and the counted timestamps anew from frame 0.
            m_sinceStreamOn = 0;
            return 0;
        case VIDIOC_STREAMOFF:
            // As in the kernel: every buffer comes back dequeued.
            ++m_log.streamOff;
            m_log.streaming = false;
            m_queue.clear();
            for (Buffer& b : m_buffers) b.queued = false;
            return 0;
        default:
            return controlIoctl(request, arg);
    }
}

int FakeV4l2Device::controlIoctl(unsigned long request, void* arg) {
    const auto find = [&](std::uint32_t id) -> const FakeControl* {
        for (const FakeControl& c : m_config.controls)
            if (c.id == id) return &c;
        return nullptr;
    };
    switch (request) {
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            const FakeControl* found = nullptr;
            // The caller asks for the next control after an id. The search takes the smallest
            // larger id, so the configured order does not matter: from 5, 9 and 7, the one after 5
            // is 7. Of controls with equal ids only the first is listed.
            if (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
                const std::uint32_t after =
                    q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
                for (const FakeControl& c : m_config.controls)
                    if (c.id > after && (!found || c.id < found->id)) found = &c;
            } else {
                found = find(q->id);
            }
            if (!found) return fail(EINVAL);
            // The requested id has been used by now, so clearing the structure loses nothing and
            // leaves no stale fields in the answer.
            std::memset(q, 0, sizeof *q);
            q->id = found->id;
            q->type = found->kind == V4l2Control::Kind::Integer   ? V4L2_CTRL_TYPE_INTEGER
                      : found->kind == V4l2Control::Kind::Boolean ? V4L2_CTRL_TYPE_BOOLEAN
                                                                  : V4L2_CTRL_TYPE_MENU;
            copyText(q->name, sizeof q->name, found->name);
            q->minimum = found->minimum;
            q->maximum = found->maximum;
            q->step = found->step;
            q->default_value = found->defaultValue;
            q->flags = (found->disabled ? V4L2_CTRL_FLAG_DISABLED : 0u) |
                       (found->readOnly ? V4L2_CTRL_FLAG_READ_ONLY : 0u);
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            const FakeControl* c = find(m->id);
            if (!c || c->kind != V4l2Control::Kind::Menu) return fail(EINVAL);
            // The index is the control's value, not a position in the list: with a minimum of 1,
            // index 3 names item 2. The 64-bit subtraction keeps an index below the minimum
            // negative instead of wrapping.
            const std::int64_t item = static_cast<std::int64_t>(m->index) - c->minimum;
            if (item < 0 || m->index > static_cast<std::uint32_t>(c->maximum) ||
                item >= static_cast<std::int64_t>(c->menu.size()))
                return fail(EINVAL);
            copyText(m->name, sizeof m->name, c->menu[static_cast<std::size_t>(item)]);
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            const FakeControl* c = find(v->id);
            if (!c || c->disabled) return fail(EINVAL);
            v->value = m_values[v->id];
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            const FakeControl* c = find(v->id);
            if (!c || c->disabled) return fail(EINVAL);
            if (c->readOnly) return fail(EACCES);
            // Only the range is tested, not the step. Refused values change nothing and are not
            // logged, so controlsSet holds accepted changes in order.
            if (v->value < c->minimum || v->value > c->maximum) return fail(ERANGE);
            m_values[v->id] = v->value;
            m_log.controlsSet.emplace_back(v->id, v->value);
            return 0;
        }
        default:
            return fail(EINVAL);
    }
}

void* FakeV4l2Device::mmap(std::size_t length, int, int, int fd, std::int64_t offset) {
    std::lock_guard lock(m_mutex);
    const bool failNow = m_failMmapIn == 0;
    if (m_failMmapIn >= 0) --m_failMmapIn;
    const std::size_t index = static_cast<std::size_t>(offset / kOffsetStep);
    // The length must match exactly, and a buffer can be mapped only once at a time. Nothing new
    // is mapped: the caller gets a pointer into memory the device owns.
    if (failNow || m_gone || !m_open.count(fd) || offset % kOffsetStep || index >= m_buffers.size() ||
        m_buffers[index].mapped || length != m_buffers[index].size) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    m_buffers[index].mapped = true;
    ++m_log.mapped;
    ++m_log.liveMappings;
    return m_buffers[index].data;
}

int FakeV4l2Device::munmap(void* address, std::size_t length) {
    std::lock_guard lock(m_mutex);
    for (Buffer& b : m_buffers)
        if (b.mapped && b.data == address && b.size == length) {
            // Only the bookkeeping changes. The memory stays until freeBuffers(), and liveMappings
            // falling to 0 is what lets VIDIOC_REQBUFS release it.
            b.mapped = false;
            ++m_log.unmapped;
            --m_log.liveMappings;
            return 0;
        }
    return fail(EINVAL);
}

long FakeV4l2Device::read(int fd, void* buffer, std::size_t length) {
    std::lock_guard lock(m_mutex);
    if (!m_open.count(fd)) return fail(EBADF);
    if (m_gone) return fail(ENODEV);
    if (!m_config.streamingIo && frameReady()) {
        // The frame is made at its full size and cut to what the caller's buffer holds.
        std::vector<std::uint8_t> frame(imageBytes());
        bool error = false;
        bool filled = false;
        // The reported length may exceed the frame, so it is bounded before the copy. What does
        // not fit the caller's buffer is lost, since the frame has already left the queue.
        const std::size_t used = std::min(deliver(frame.data(), frame.size(), &error, &filled), frame.size());
        if (error) return fail(EIO);
        std::memcpy(buffer, frame.data(), std::min(used, length));
        return static_cast<long>(std::min(used, length));
    }
    return fail(m_config.streamingIo ? EINVAL : EAGAIN);
}

int FakeV4l2Device::poll(int fd, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!m_open.count(fd)) return fail(EBADF);
    const auto ready = [&] {
        // An unplugged device counts as ready so that a waiting poll() wakes at once; the error is
        // then returned below.
        if (m_gone) return true;
        if (!m_config.streamingIo) return frameReady();
        return m_log.streaming && !m_queue.empty() && frameReady();
    };
    bool got = ready();
    if (!got && timeoutMs > 0) {
        // Raised and announced before the wait, because waitUntilReaderWaits() looks for it. The
        // wait releases the mutex, so other calls can go on meanwhile. A timeout of zero or less
        // skips this and gives the present state.
        ++m_pollsWaiting;
        m_changed.notify_all();
        got = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        --m_pollsWaiting;
    }
    if (m_gone) return fail(ENODEV);
    return got ? 1 : 0;
}

}  // namespace tarsel::test
