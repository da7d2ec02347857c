// What the Multihue tracker's tests and benchmark share: one camera looking at three balls of distinct
// colours that cross each other's paths, frames of it as the media path delivers them, and a tracker
// object held by one reference.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "multihue_tracker.h"
#include "sim/scene.h"
#include "tarsel/core.h"

namespace multihue::testing {

// The crossing scene with its first `balls` balls (1 to 3), listed in hue order from red: red and green
// cross left to right and right to left (red in front), blue climbs through both of them. Null, with
// the parser's message in *error, if the scene does not parse.
std::unique_ptr<sim::Simulator> crossingScene(int balls, std::string* error);

// A bottom-up B,G,R frame with rows padded to 4 bytes and a header over its pixels. Moving keeps the
// header valid; copying would not, so a frame is not copied.
struct Frame {
    Frame() = default;
    Frame(Frame&&) = default;
    Frame& operator=(Frame&&) = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    std::vector<unsigned char> pixels;
    PxlImage header{};
};

// Camera 0 of sim at scene time t (seconds).
Frame render(const sim::Simulator& sim, double t);

// A new tracker object, held by one reference.
struct HeldTracker {
    ComPtr<ITracker> reference;
    MultihueTracker* object = nullptr;
    MultihueTracker* operator->() const { return object; }
};
HeldTracker newTracker();

}  // namespace multihue::testing
