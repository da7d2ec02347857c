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
    int answerMs = 5000;  // a server that does not answer a request within this ends the session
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

// The receiver's GStreamer side lives in a library of its own (libquensa_netcam_gst.so beside this
// one), loaded when the first receiver is made, so that programs which never name a network camera
// never load GStreamer.
class Receiver {
  public:
    virtual ~Receiver() = default;

    // Starts a session (asynchronous: the connection is made by GStreamer's threads). False only when
    // the pipeline cannot be built. open() on an open receiver closes it first.
    virtual bool open(std::string* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    enum class Result {
        Frame,    // a decoded frame is held; see copyFrame()
        Timeout,  // nothing within the time given
        Ended,    // the session failed or ended (error says why); close() and open() again to retry
    };
    // Waits up to timeoutMs for the next frame.
    virtual Result next(FrameInfo* info, int timeoutMs, std::string* error) = 0;
    // Copies the held frame's rows (top row first) to dst, rows `step` bytes apart (negative: upwards);
    // false when the frame's size is not width x height.
    virtual bool copyFrame(std::uint8_t* dst, std::ptrdiff_t step, int width, int height) const = 0;
};

// A receiver for url; null (with the reason) when GStreamer, its library or an element it needs is
// missing. Any thread.
std::unique_ptr<Receiver> createReceiver(const std::string& url, const ReceiverOptions& options,
                                         std::string* error);

}  // namespace netcam
