// A local camera (any video input device) running in the server's filter graph, its frames handed on
// with their capture instants on this host's clocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "media/interfaces.h"

namespace camserver {

// One frame as the camera delivered it: top-down B,G,R rows `stride` bytes apart. The sample stays
// alive while `keep` is held (so it can travel on without a copy).
struct CapturedFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int width = 0, height = 0, stride = 0;
    std::int64_t captureMonotonicNs = 0;  // CLOCK_MONOTONIC (the graph clock) at capture
    std::int64_t durationNs = 0;
    std::shared_ptr<void> keep;
};
using FrameHandler = std::function<void(CapturedFrame&&)>;

struct FeedFormat {
    int width = 0, height = 0;
    double fps = 0;
};

// Every camera of one server in one graph, so they share the graph's clock.
class CameraRig {
  public:
    CameraRig();
    ~CameraRig();
    // Adds the named device (as 'quensa-graph list devices' names it, or its index); false with a message.
    bool addCamera(const std::string& device, std::string* canonicalName, FeedFormat* format,
                   std::string* error);
    // The handler of camera `index` (in addCamera order); called on that camera's streaming thread.
    void setHandler(std::size_t index, FrameHandler handler);
    // Runs the graph with stream time 0 at the given instant of this host's monotonic clock (ns), so
    // simulated cameras of several servers show one scene instant at one wall-clock time.
    bool run(std::int64_t streamZeroMonotonicNs, std::string* error);
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace camserver
