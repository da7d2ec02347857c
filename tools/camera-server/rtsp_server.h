// The RTSP side of the camera server: one mount path per camera, a shared encoding pipeline per path
// fed from the camera's frames, each frame stamped with its capture instant on this host's wall clock
// (RFC 6051 NTP-64 header extension on every frame; RTCP sender reports on capture time too).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "camera_feed.h"

namespace camserver {

struct ServerOptions {
    std::string address = "0.0.0.0";
    int port = 8554;             // 0: any free port
    std::string codec = "h264";  // or "mjpeg"
    int bitrateKbps = 8000;      // H.264 only; 4000 at 640x480 costs colour trackers about 10 % more 3D error
    // x264's speed preset. "ultrafast" drops the deblocking filter and costs the colour trackers'
    // sub-pixel centres about a third more 3D error; "veryfast" keeps them as good as local cameras.
    std::string preset = "veryfast";
};

class RtspServer {
  public:
    explicit RtspServer(ServerOptions options);
    ~RtspServer();
    // Serves a camera's frames at rtsp://host:port/path; returns the frame handler to give the camera.
    FrameHandler addPath(const std::string& path, const FeedFormat& format);
    // Starts listening; false with a message when the address or port cannot be taken.
    bool start(std::string* error);
    int port() const;
    // Runs until stop() (any thread, also a signal handler through the main loop's own signal watch).
    void run();
    void quit();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace camserver
