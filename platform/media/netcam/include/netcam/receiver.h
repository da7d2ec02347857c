// Receiving one network camera: an RTSP session through GStreamer, decoded to B,G,R frames that carry
// the sender's capture stamps. Nothing of GStreamer shows through this header.
//
// One thread owns a Receiver (the camera source's streaming thread); it is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace netcam {

struct ReceiverOptions {
    int latencyMs = 100;  // the jitter buffer's depth; frames leave it sooner when nothing is missing
    bool tcp = false;     // interleaved over the RTSP connection instead of UDP
};

struct FrameInfo {
    int width = 0, height = 0;
    std::int64_t captureUnixNs = 0;  // the sender's capture stamp; 0 when the frame carries none
    std::int64_t arrivalUnixNs = 0;  // when the frame was handed to us, on this host's wall clock
};

// An rtsp:// URL split into its parts; false (with a message) for anything else.
struct RtspUrl {
    std::string host;
    int port = 554;
    std::string path;  // without the leading '/'
};
bool parseRtspUrl(const std::string& url, RtspUrl* out, std::string* error);

// Whether GStreamer and the elements a receiver needs are present; false with the missing element and
// the Debian package that has it.
bool receiverAvailable(std::string* error);

class Receiver {
  public:
    explicit Receiver(std::string url, ReceiverOptions options = {});
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Starts a session (asynchronous: the connection is made by GStreamer's threads). False only when
    // the pipeline cannot be built. open() on an open receiver closes it first.
    bool open(std::string* error);
    void close();
    bool isOpen() const;

    enum class Result {
        Frame,    // a decoded frame is held; see copyFrame()
        Timeout,  // nothing within the time given
        Ended,    // the session failed or ended (error says why); close() and open() again to retry
    };
    // Waits up to timeoutMs for the next frame.
    Result next(FrameInfo* info, int timeoutMs, std::string* error);
    // Copies the held frame's rows (top row first) to dst, rows `step` bytes apart (negative: upwards);
    // false when the frame's size is not width x height.
    bool copyFrame(std::uint8_t* dst, std::ptrdiff_t step, int width, int height) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace netcam
