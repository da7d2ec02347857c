/*
 * Builds a simulated scene from embedded text, renders its camera into tracker-ready frames, and
 * creates the tracker that receives them. Scene parsing is the step that can fail, and it reports
 * through a null simulator and the error string.
 */
#include "multihue/testing/crossing.h"

namespace multihue::testing {
namespace {

// Ball order matters: the caller's count keeps a prefix, and identifiers are compared with ball
// indices. Red and green both reach x = 0 halfway between their keys, at t = 1.5.
constexpr char kCrossingScene[] = R"(sky 0x9aa4ae
light 0.3 -0.6 1
floor
  height 0
  colors 0x8a7a66 0x5a4e40
  tile 0.3
end
backdrop
  position 0 1.5 0
  normal 0 -1 0
  colors 0x5f7f98 0xc8c0a0
  scale 0.35
end
camera front
  size 640 480
  focal 560 560
  position 0 -1.4 0.45
  lookat 0 0 0.3
  fps 30
  noise 1.5
end
ball red
  color 0xe01040
  radius 0.07
  key 0 -0.45 0 0.35
  key 3 0.45 0 0.35
end
ball green
  color 0x20c040
  radius 0.07
  key 0 0.45 0.2 0.3
  key 3 -0.45 0.2 0.3
end
ball blue
  color 0x2050e0
  radius 0.07
  key 0 0 -0.1 0.1
  key 3 0.05 -0.1 0.55
end
)";

}  // namespace

std::unique_ptr<sim::Simulator> crossingScene(int balls, std::string* error) {
    sim::SceneDesc desc;
    if (!sim::parseScene(kCrossingScene, "crossing", &desc, error)) return nullptr;
    desc.balls.resize(std::size_t(balls));
    return std::make_unique<sim::Simulator>(desc);
}

Frame render(const sim::Simulator& sim, double t) {
    Frame f;
    const sim::CameraDesc& cam = sim.camera(0);
    // Rounds the row up to a multiple of 4 bytes: width 322 needs 966 bytes and gets 968.
    const int step = (cam.width * 3 + 3) & ~3;
    f.pixels.resize(std::size_t(step) * cam.height);
    sim.render(0, t, f.pixels.data(), step, /*bottomUp=*/true);
    tsInitImageHeader(&f.header, {cam.width, cam.height}, TS_DEPTH_8U, 3, TS_ORIGIN_BL, 4);
    tsSetData(&f.header, f.pixels.data(), step);
    return f;
}

HeldTracker newTracker() {
    HRESULT hr = S_OK;
    HeldTracker held;
    held.object = static_cast<MultihueTracker*>(MultihueTracker::CreateInstance(nullptr, &hr));
    // This query takes the one reference that keeps the object alive; the raw pointer owns
    // nothing.
    held.object->NonDelegatingQueryInterface(IID_ITracker, held.reference.putVoid());
    return held;
}

}  // namespace multihue::testing
