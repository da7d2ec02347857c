// Scene simulator: virtual cameras looking at a checkerboard, coloured balls, a floor and a backdrop,
// rendered to B,G,R frames with known ground truth. Pure imaging: no platform types.
//
// Frames: world units are whatever the scene file uses (metres in the samples). Pixel coordinates are
// picture coordinates: x to the right, y down from the top of the picture, the centre of pixel (i, j)
// at (i, j). The camera model is described in docs/camera-model.md, the scene file in
// docs/formats/scene.md.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/camera_effects.h"

namespace sim {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// One virtual camera. The principal point defaults to the image centre ((width - 1) / 2, ...).
struct CameraDesc {
    std::string name;
    int width = 640;
    int height = 480;
    double fx = 500, fy = 500;
    double cx = -1, cy = -1;                // negative: image centre
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0;  // radial and tangential distortion
    Vec3 position{0, -1, 1};
    Vec3 lookAt{0, 0, 0};
    Vec3 up{0, 0, 1};
    double fps = 30;
    double timeOffset = 0;  // seconds; frame k is taken at timeOffset + k / fps
    double noise = 0;       // standard deviation of the pixel noise, grey levels
    double blur = 0;        // standard deviation of a Gaussian blur, pixels
    CameraEffects effects;  // vignetting, drifts, exposure time, rolling shutter, Motion-JPEG
};

// The checkerboard. Its own frame: origin at the first inner corner, x along squaresX, y along
// squaresY, z = x × y; inner corner (i, j) lies at (i, j, 0) · squareSize. Square (a, b),
// a = 0..squaresX-1, spans x in [(a-1), a] · squareSize; it is dark when a + b is even.
struct BoardDesc {
    int squaresX = 6;
    int squaresY = 4;
    double squareSize = 0.05;
    std::uint32_t dark = 0x101010;  // 0xRRGGBB
    std::uint32_t light = 0xf0f0f0;
    double margin = 0.75;  // light border around the squares, in squares
    Vec3 position;         // world position of the board origin
    Vec3 rotationDeg;      // board-to-world rotation Rz·Ry·Rx, degrees
    double shownFrom = 0;
    double shownUntil = std::numeric_limits<double>::infinity();
    double shadeX = 0, shadeY = 0;  // linear brightness change across the board (0.5 = ±25 %)
    // Printed on one side only: the side its z axis points to. From behind it shows the backing colour.
    bool oneSided = false;
    std::uint32_t backing = 0x9a8468;
    // A moving board: key poses (times strictly increasing), position and rotation linear in between,
    // held before the first and after the last. Empty: the board stays at position and rotationDeg.
    struct PoseKey {
        double t;
        Vec3 position;
        Vec3 rotationDeg;
    };
    std::vector<PoseKey> poses;
};

struct Trajectory {
    enum class Kind { Fixed, Line, Circle, Keys, Wand };
    Kind kind = Kind::Fixed;
    Vec3 a;             // Fixed: position; Line: start; Circle: centre
    Vec3 b;             // Line: end; Circle: axis (normal of the circle's plane)
    double radius = 0;  // Circle
    double period = 1;  // Line: there and back; Circle: one turn
    struct Key {
        double t;
        Vec3 p;
    };
    std::vector<Key> keys;  // Keys: times strictly increasing; linear in between, held at the ends
    double loopFrom = std::numeric_limits<double>::quiet_NaN();  // Keys: after the last key, repeat from here
    int wand = -1;                                               // Wand: index into SceneDesc::wands
    double wandSide = 0;  // Wand: -0.5 for its first ball, +0.5 for its second
};

// A rigid wand: two balls whose centres lie `length` apart, at centre ∓ length/2 · direction. The centre
// moves linearly between key poses and the direction turns along the great circle; both are held before
// the first and after the last key. Its balls are ordinary balls of the scene (two consecutive ids).
struct WandDesc {
    std::string name;
    std::uint32_t colorA = 0xe02020, colorB = 0x2050e0;
    double radius = 0.025;
    double length = 0.5;
    struct PoseKey {
        double t;
        Vec3 centre;
        Vec3 direction;  // unit
    };
    std::vector<PoseKey> poses;  // times strictly increasing
};

// Adds key poses to a wand waved at random through a box (centre ± half), one every `step` seconds from
// time 0 to `until`, directions uniform on the sphere. The same seed gives the same poses.
void waveWand(WandDesc* wand, std::uint32_t seed, double step, double until, const Vec3& centre,
              const Vec3& half);
// Position of the wand's ball on `side` (-0.5 or +0.5) at time t.
Vec3 wandBallPosition(const WandDesc& wand, double side, double t);

struct BallDesc {
    std::string name;
    std::uint32_t color = 0xff0000;
    double radius = 0.05;
    Trajectory path;
};

// Floor: the plane z = height, tiles of one colour separated by grout lines of another.
struct FloorDesc {
    bool present = false;
    double height = 0;
    std::uint32_t tile = 0x8a7a66;
    std::uint32_t grout = 0x5a4e40;
    double tileSize = 0.3;
};

// Backdrop: a plane through position with the given normal, a smooth two-colour noise texture.
struct BackdropDesc {
    bool present = false;
    Vec3 position{0, 3, 0};
    Vec3 normal{0, -1, 0};
    std::uint32_t color1 = 0x6f8fa8;
    std::uint32_t color2 = 0xc8c0a0;
    double scale = 0.4;  // feature size of the texture
};

struct SceneDesc {
    std::vector<CameraDesc> cameras;
    bool hasBoard = false;
    BoardDesc board;
    std::vector<BallDesc> balls;
    std::vector<WandDesc> wands;  // their balls are in `balls` too
    FloorDesc floor;
    BackdropDesc backdrop;
    std::uint32_t sky = 0x9aa4ae;  // colour of rays that hit nothing
    Vec3 light{0.3, -0.5, 1.0};    // direction towards the light (balls' shading)
};

// Parses a scene text. On failure returns false, leaves *scene unchanged and sets *error to
// "<sourceName>:<line>: <message>".
bool parseScene(std::string_view text, std::string_view sourceName, SceneDesc* scene, std::string* error);
// Reads and parses a scene file; errors name the file (and line).
bool loadScene(const std::string& path, SceneDesc* scene, std::string* error);

// Ground truth of one camera at one moment. Pixel positions are picture coordinates.
struct BallTruth {
    int id;        // index of the ball in the scene
    Vec3 world;    // centre
    double x, y;   // projection of the centre (valid when inFront)
    bool inFront;  // the centre lies in front of the camera
    bool inImage;  // ... and projects inside the image
    // Share of the ball's projected disc (radius fx · radius / distance) that no nearer ball's disc
    // covers (sim/occlusion.h; overlaps of several nearer balls are added up): 1 in plain view, 0 hidden.
    double visible = 1;
    // Centre of the area the ball's image covers, from its exact outline through the lens (perspective
    // and distortion move it off (x, y)); (x, y) when the outline is not wholly in front of the camera.
    double outlineX, outlineY;
};
struct FrameTruth {
    std::vector<BallTruth> balls;
    bool boardShown = false;      // the board is in the scene at this time
    bool boardInImage = false;    // every inner corner projects inside the image, in front of the camera
    std::vector<double> corners;  // x, y per inner corner, row by row (index j * (squaresX-1) + i)
};

struct CameraCache;

// Renders the scene. Construction is cheap; each camera's static background is built on its first
// render. All const members may be called from several threads at once.
class Simulator {
  public:
    explicit Simulator(SceneDesc scene);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Loads a scene file; null on failure with *error set.
    static std::unique_ptr<Simulator> load(const std::string& path, std::string* error);
    // Loads the scene named by $QUENSA_SIM_SCENE (the scene the simulated camera devices show); null with
    // *error set when the variable is unset or empty, or the file does not load.
    static std::unique_ptr<Simulator> fromEnvironment(std::string* error);
    static constexpr const char* kSceneVariable = "QUENSA_SIM_SCENE";

    const SceneDesc& scene() const { return m_scene; }
    int cameraCount() const { return static_cast<int>(m_scene.cameras.size()); }
    // The camera's description with the principal point resolved.
    const CameraDesc& camera(int index) const { return m_scene.cameras[index]; }
    // Scene time of frame k of a camera, in seconds and in 100 ns units.
    double frameTime(int camera, std::int64_t frame) const;
    std::int64_t frameTime100ns(int camera, std::int64_t frame) const;

    // Renders camera's view at scene time t into a buffer of width × height pixels of `channels`
    // bytes (3: B,G,R; 4: B,G,R,X with X = 255), rows `rowStep` bytes apart; bottomUp puts the bottom
    // picture row first. Pixel noise depends only on (camera, time), so a frame is reproducible.
    // False on a bad argument (camera index, null buffer, channel count, row step too small).
    bool render(int camera, double t, std::uint8_t* pixels, int rowStep, bool bottomUp,
                int channels = 3) const;
    bool render100ns(int camera, std::int64_t time100ns, std::uint8_t* pixels, int rowStep, bool bottomUp,
                     int channels = 3) const;

    // Builds what camera's frames are rendered from (its rays, background and the board drawn on it),
    // which render otherwise builds on first use, so that the first frame costs what later ones do. Any
    // thread; a bad index does nothing.
    void prepare(int camera) const;

    FrameTruth truth(int camera, double t) const;
    // Projects a world point with the camera's full model; false when it lies behind the camera.
    bool project(int camera, const Vec3& world, double* x, double* y) const;
    // Ball position at time t.
    Vec3 ballPosition(int ball, double t) const;
    // The board as it stands at time t (its position and rotation taken from the key poses, if any).
    BoardDesc boardAt(double t) const;

    // The intrinsics file text of a camera (matrix entries M[r.c] and distortion D[0..3]).
    std::string intrinsicsText(int camera) const;
    // Replaces path with that text as a whole (a temporary beside it, synced and renamed; temporaries
    // that dead writers left are removed first). False with "PATH: cannot write the file (REASON)" or
    // "no camera N" in *error; path is then left as it was.
    bool writeIntrinsics(int camera, const std::string& path, std::string* error) const;

  private:
    // The scene alone at one instant (render adds the camera's effects, blur and noise).
    void drawScene(int camera, double t, std::uint8_t* pixels, int rowStep, bool bottomUp,
                   int channels) const;
    const CameraCache& cache(int camera) const;
    // The camera's background with the board drawn on it (the board does not move).
    const std::vector<std::uint8_t>& staticLayer(int camera) const;

    SceneDesc m_scene;
    std::vector<std::unique_ptr<CameraCache>> m_caches;  // one per camera, built once (std::call_once)
};

}  // namespace sim
