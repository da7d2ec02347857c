// Tarsel video readers and writer: the one FFmpeg file reader, the one V4L2 camera reader and the AVI
// writer. The ts* capture functions (tarsel/video.h) are built on these classes, and so are the media
// platform's file and camera source filters; nothing else in the tree talks to FFmpeg or V4L2.
//
// Output pixels are always 8-bit B,G,R, three bytes a pixel. A destination is a pointer to the first
// byte of the top picture row and a row step in bytes; a negative step writes rows bottom-up (pass the
// address of the last buffer row), which is how a bottom-up RGB24 media sample is filled in place.
//
// Threads: an object is used by one thread at a time; distinct objects may be used from different
// threads at once. No call throws; failures return false (and, where given, a message in *error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarsel {

// What a camera frame's time marks, from the driver's buffer flags.
enum class CameraTime {
    None,             // not a camera frame
    StartOfExposure,  // the driver stamps when the sensor began to expose the frame
    EndOfFrame,       // the driver stamps when the frame's last byte arrived (the default of V4L2)
    Dequeue,          // the driver gives no time: the reader's clock when it took the frame
};

// One decoded frame's place in its source.
struct FrameInfo {
    std::int64_t index = 0;      // frame index from 0, in presentation order (files)
    std::int64_t time100ns = 0;  // files: presentation time from the first frame; cameras: CLOCK_MONOTONIC
    CameraTime timeMarks = CameraTime::None;  // cameras: what time100ns marks
};

// ---- Files ---------------------------------------------------------------------------------------------
// Reads the best video stream of any container and codec FFmpeg's libraries read. At open the reader
// lists every frame of the stream (from the container's index when that is complete, else by
// demuxing the file once without decoding), so frameCount() is exact and seeks are accurate:
// seekToFrame decodes forward from the key frame before the frame asked for. A file whose first frame
// does not decode does not open. Intra-only streams (Motion-JPEG) are decoded on worker threads.
class FileReader {
  public:
    FileReader();
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens path (closing any file open before). False when the file is missing, has no video stream,
    // has no decoder here, or its first frame does not decode; *error then says which.
    bool open(const std::string& path, std::string* error = nullptr);
    void close();
    bool isOpen() const;

    int width() const;  // frame size of the stream; every frame is delivered at it
    int height() const;
    double fps() const;                   // average frame rate, 0 when the file does not say
    std::int64_t frameCount() const;      // exact number of frames
    std::int64_t nextFrameIndex() const;  // index of the frame readFrame returns next (frameCount at end)
    std::string codecName() const;
    // Presentation time of frame `index` from the first frame (100 ns units); -1 when out of range.
    std::int64_t frameTime100ns(std::int64_t index) const;

    // Decodes the next frame into a width() x height() B,G,R destination. False at the end of the file
    // (or when nothing is open); a packet that fails to decode is skipped.
    bool readFrame(std::uint8_t* bgr, std::ptrdiff_t step, FrameInfo* info = nullptr);
    // Makes frame `index` the next one readFrame returns; index == frameCount() moves to the end.
    // False (position unchanged) for an index out of 0..frameCount() or when nothing is open.
    bool seekToFrame(std::int64_t index);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// ---- Writer ----------------------------------------------------------------------------------------------
// Pixel layouts the writer takes.
enum class PixelLayout { Bgr24, Bgra32, Gray8 };

// Codecs of a timed recording: FFV1 keeps every B,G,R byte; Motion-JPEG (4:4:4) is smaller and lossy.
enum class RecordingCodec { Ffv1, MotionJpeg };

// Writes an AVI file of one video stream. fourcc -1 (or 0x20202020) selects Motion-JPEG; 0 or "DIB "
// uncompressed B,G,R; any other four-character code the codec FFmpeg maps it to, when an encoder for it
// is present here. close() (or the destructor) writes the index and headers so the file is complete.
//
// openRecording writes Matroska instead, each frame with the time given to writeAt (the container keeps
// milliseconds) and every frame an intra frame in a cluster of its own, pushed to the system before
// writeAt returns: a file cut off by a kill or a full disk reads up to its last whole frame.
class VideoWriter {
  public:
    VideoWriter();
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // False when the size or rate is out of range, no encoder exists for fourcc or the file cannot be
    // created; *error says which. Nothing is left on disk after a failed open.
    bool open(const std::string& path, int fourcc, double fps, int width, int height,
              std::string* error = nullptr);
    // False as open; the frame size is fixed, the time base is 100 ns.
    bool openRecording(const std::string& path, RecordingCodec codec, int width, int height,
                       std::string* error = nullptr);
    // Appends one frame of a recording at time100ns (increasing from frame to frame), as write does.
    // False on an encoder or write error, a time not after the last one, or when no recording is open.
    bool writeAt(std::int64_t time100ns, const std::uint8_t* pixels, std::ptrdiff_t step, int width,
                 int height, PixelLayout layout = PixelLayout::Bgr24);
    // Appends one frame (scaled when its size differs from the file's). A negative step reads rows
    // bottom-up. False on an encoder or write error, or when nothing is open (or a recording is).
    bool write(const std::uint8_t* pixels, std::ptrdiff_t step, int width, int height,
               PixelLayout layout = PixelLayout::Bgr24);
    // Drains the encoder and finishes the file; true when everything reached the disk.
    bool close();
    bool isOpen() const;
    std::int64_t framesWritten() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Four-character code as the AVI header stores it ('M','J','P','G' -> 0x47504A4D).
constexpr int fourcc(char a, char b, char c, char d) {
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24));
}

// ---- Cameras ---------------------------------------------------------------------------------------------
// The device layer under the camera reader: the system calls a V4L2 camera needs. The system layer goes
// through libv4l2 with its conversion off, so the reader gets the camera's own formats and decodes them
// itself, on a real system as over the fake driver of the tests; tests put a fake device behind this seam.
// Calls return what the system calls return (-1 and errno on failure; mmap MAP_FAILED).
class V4l2DeviceLayer {
  public:
    virtual ~V4l2DeviceLayer() = default;
    // Device nodes to try, in order (the system layer: /dev/video0, /dev/video1, ... by number).
    virtual std::vector<std::string> devicePaths() = 0;
    // Opens a node; frames come in the camera's own formats.
    virtual int open(const char* path, int flags) = 0;
    // Opens a node with the layer's own conversion to B,G,R (libv4l2's), for a camera that sends no
    // format the reader decodes. A layer without one opens the node as open() does.
    virtual int openConverting(const char* path, int flags) { return open(path, flags); }
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual long read(int fd, void* buffer, std::size_t length) = 0;
    // Waits until fd has a frame: > 0 ready, 0 timed out, < 0 error.
    virtual int poll(int fd, int timeoutMs) = 0;
};
// The process-wide system layer (libv4l2 over /dev/video*).
V4l2DeviceLayer& systemV4l2Layer();

// What identifies a capture device; driver, card and bus information name the physical device.
struct V4l2DeviceInfo {
    std::string path;
    std::string driver;
    std::string card;
    std::string busInfo;
};

struct V4l2Format {
    std::uint32_t fourcc = 0;  // V4L2 pixel format
    std::string description;
    bool emulated = false;  // made by libv4l2's conversion, not sent by the camera
};

struct V4l2FrameSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const V4l2FrameSize&, const V4l2FrameSize&) = default;
};

// A format at one size: whether the camera lists the size for it, and the fastest rate it lists there.
struct V4l2FormatOffer {
    std::uint32_t fourcc = 0;
    bool hasSize = false;
    double maxFps = 0;  // 0: the driver lists no rate
};

// The format the reader streams a camera in: `preferred` when it is offered at the size (or no format
// lists the size); else among the formats decoded here, one that lists the size, then one that keeps
// the rate `fps` there (0: any rate), then the fastest, then the cheapest to decode (B,G,R, RGB, YUYV,
// UYVY, Motion-JPEG, grey). 0 when no offer is decoded here (libv4l2's conversion then serves).
std::uint32_t chooseCameraFormat(const std::vector<V4l2FormatOffer>& offers, double fps,
                                 std::uint32_t preferred = 0);
// A V4L2 pixel format as its four characters ("YUYV", "MJPG").
std::string fourccText(std::uint32_t fourcc);

// A control the device lists (brightness, contrast, exposure, white balance, ...): integer, boolean and
// menu controls only.
struct V4l2Control {
    enum class Kind { Integer, Boolean, Menu };
    std::uint32_t id = 0;  // V4L2_CID_...
    std::string name;
    Kind kind = Kind::Integer;
    std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    std::int32_t value = 0;  // current value
    bool readOnly = false;   // read-only, or inactive while another control is set (an automatic mode)
    std::vector<std::pair<std::int32_t, std::string>> menu;  // menu controls: value and name
};

// One V4L2 capture device: open, inspect, start memory-mapped streaming at a size, read B,G,R frames
// with the driver's timestamps, stop, close. start/stop and open/close undo each other; stop after a
// failed start and close while streaming are harmless.
class V4l2Camera {
  public:
    explicit V4l2Camera(V4l2DeviceLayer& layer = systemV4l2Layer());
    ~V4l2Camera();
    V4l2Camera(const V4l2Camera&) = delete;
    V4l2Camera& operator=(const V4l2Camera&) = delete;

    // Every node of the layer that opens and is a video capture device, in the layer's order.
    static std::vector<V4l2DeviceInfo> enumerate(V4l2DeviceLayer& layer = systemV4l2Layer());

    // False when the node does not open or is not a video capture device.
    bool open(const std::string& path);
    void close();
    bool isOpen() const;
    const V4l2DeviceInfo& info() const;

    std::vector<V4l2Format> formats() const;
    // Discrete sizes for a pixel format (for stepwise or continuous ranges: their bounds and the common
    // sizes in between).
    std::vector<V4l2FrameSize> frameSizes(std::uint32_t pixelFormat) const;
    // 640 x 480 when the device offers it, else the device's current size.
    V4l2FrameSize defaultSize() const;
    // Frame rates the driver lists for a format at a size, in its order (a range: its fastest rate).
    std::vector<double> frameRates(std::uint32_t pixelFormat, V4l2FrameSize size) const;
    // Every format the camera sends, with what it offers at `size`.
    std::vector<V4l2FormatOffer> formatOffers(V4l2FrameSize size) const;

    // The format the next start asks for (a V4L2 pixel format; 0: chooseCameraFormat's choice at the
    // rate last asked for). A format the camera does not offer at the size is passed over.
    void setPixelFormat(std::uint32_t fourcc);

    // Chooses the format (see setPixelFormat), sets it at the size asked for (the driver may pick the
    // nearest; see width()/height()), maps bufferCount buffers, queues them and starts streaming. A
    // camera with no format decoded here is opened again through libv4l2's conversion (isConverting).
    // False (nothing left started) on failure; a camera that does not open again is closed.
    bool start(int width, int height, int bufferCount = 4);
    // The format streamed (0 when not streaming).
    std::uint32_t pixelFormat() const;
    // True when libv4l2 converts the camera's frames, not the reader.
    bool isConverting() const;
    // Which path the frames take, for people: "MJPG, decoded here (libavcodec)",
    // "YUYV, converted here (swscale)", "libv4l2's conversion to B,G,R".
    std::string decodePath() const;
    // Frames since start that were damaged (flagged by the driver, short, or not decodable) and skipped.
    std::int64_t damagedFrames() const;
    void stop();
    bool isStreaming() const;
    int width() const;
    int height() const;
    int bufferCount() const;  // buffers the driver granted

    // Frame rate: asks the driver for fps (before or while streaming; the driver may pick the nearest
    // it offers). False when the driver has no frame-rate control.
    bool setFrameRate(double fps);
    // The driver's current frame rate; 0 when it does not say.
    double frameRate() const;

    // The device's controls in the driver's order (disabled ones left out); empty when closed.
    std::vector<V4l2Control> controls() const;
    // Sets a control; false when the driver refuses (the value is out of range, the control is
    // read-only or inactive) or the device is closed.
    bool setControl(std::uint32_t id, std::int32_t value);

    // Waits for the next frame, converts it into a width() x height() B,G,R destination and hands the
    // buffer back to the driver. info->time100ns is the driver's CLOCK_MONOTONIC timestamp (the time of
    // the dequeue when the driver gives none), info->timeMarks what it marks, and info->index counts
    // frames since start. False on a timeout or device error, or when not streaming, and for a damaged
    // frame (nothing is shown of it; info is set and damagedFrames() counts it).
    bool readFrame(std::uint8_t* bgr, std::ptrdiff_t step, FrameInfo* info = nullptr, int timeoutMs = 2000);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Layer used by tsCaptureFromCAM; null restores the system layer. For tests; not thread-safe against
// captures being opened at the same moment.
void setCaptureDeviceLayer(V4l2DeviceLayer* layer);
V4l2DeviceLayer& captureDeviceLayer();

}  // namespace tarsel
