/*
 * Finds random poses for a checkerboard that keep its inner corners inside one camera's picture,
 * and writes them out as scene text. generateBoardPoses draws a distance, picture point, tilt and
 * roll, turns them into a world position and angles, and has a Simulator project the corners; a
 * candidate that fails is dropped and another drawn. boardSessionSceneText prints the camera and
 * board, then appends the accepted key poses.
 */
#include "sim/board_poses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <locale>
#include <random>
#include <sstream>

namespace sim {
namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 multiply(const Mat3& a, const Mat3& b) {
    // The braces zero the matrix, which the += below relies on.
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// Rotation by angle (radians) about a unit axis (Rodrigues).
Mat3 axisAngle(double x, double y, double z, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
             {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
             {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

// v must not be zero, or the division gives NaN; camera.lookAt therefore has to differ from
// camera.position.
Vec3 normalized(Vec3 v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

// The mask drops bits above the 24 colour bits and the padding keeps six digits: 255 becomes
// 0x0000ff.
std::string colour(std::uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06x", static_cast<unsigned>(c & 0xffffff));
    return buf;
}

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

}  // namespace

std::vector<BoardDesc::PoseKey> generateBoardPoses(const CameraDesc& camera, const BoardDesc& board,
                                                   const BoardPoseOptions& o) {
    std::vector<BoardDesc::PoseKey> keys;
    if (!o.check()) return keys;
    const double cx = camera.cx < 0 ? (camera.width - 1) / 2.0 : camera.cx;
    const double cy = camera.cy < 0 ? (camera.height - 1) / 2.0 : camera.cy;
    // worldFromCamera: columns picture right, picture down, view direction.
    const Vec3 z = normalized({camera.lookAt.x - camera.position.x, camera.lookAt.y - camera.position.y,
                               camera.lookAt.z - camera.position.z});
    // Operand order matters: view × up points right, view × right points down. A view along +y
    // with up +z gives +x and -z. up must not be parallel to the view, where the first product is
    // zero.
    const Vec3 x = normalized(cross(z, camera.up)), y = cross(z, x);
    const Mat3 worldFromCamera = {{{x.x, y.x, z.x}, {x.y, y.y, z.y}, {x.z, y.z, z.z}}};
    // Facing the camera: board x to the picture's right, board y up, its normal towards the camera.
    const Mat3 facing = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    // Half the extent between the outermost inner corners: 6 squares have 5 inner corners and 4
    // gaps, so squares of 0.05 give 0.1.
    const double half[2] = {(board.squaresX - 2) * board.squareSize / 2,
                            (board.squaresY - 2) * board.squareSize / 2};
    // Depth at which the inner corners span half the picture's width, times o.distance: 500 · 4 ·
    // 0.05 / 320 = 0.3125 for fx 500 and 640 columns.
    const double base =
        camera.fx * (board.squaresX - 2) * board.squareSize / (0.5 * camera.width) * o.distance;

    // Each try takes six numbers whether or not its pose is kept, so adding or reordering a draw
    // changes the poses a seed gives.
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> uni(-1, 1);
    const double d2r = M_PI / 180;
    int poses = 0;
    // The cap ends the search when few candidates fit: 30 poses get at most 7000 tries.
    for (int tries = 0; poses < o.count && tries < 200 * o.count + 1000; ++tries) {
        const double d = base * (1 + o.distanceVariation * uni(rng));
        const double u = o.spread * uni(rng) * camera.width / 2, v = o.spread * uni(rng) * camera.height / 2;
        const double tilt = (o.minTiltDeg + (o.maxTiltDeg - o.minTiltDeg) * (uni(rng) + 1) / 2) * d2r;
        const double axisAngleInPlane = M_PI * uni(rng);
        // The rightmost matrix acts first: face the camera, then tilt about an axis in the picture
        // plane. The roll that follows turns about the view axis and so leaves the tilt angle
        // unchanged.
        Mat3 r = multiply(axisAngle(std::cos(axisAngleInPlane), std::sin(axisAngleInPlane), 0, tilt), facing);
        r = multiply(axisAngle(0, 0, 1, o.maxRollDeg * d2r * uni(rng)), r);
        const Mat3 w = multiply(worldFromCamera, r);
        // Board-to-world rotation as Rz·Ry·Rx angles.
        const double ry = -std::asin(std::max(-1.0, std::min(1.0, w[2][0])));
        // asin keeps ry within ±90°, so its cosine, the common factor in each atan2, is not
        // negative and the quadrants come out right.
        const double rx = std::atan2(w[2][1], w[2][2]), rz = std::atan2(w[1][0], w[0][0]);
        // Board centre on the ray through the picture point (u, v) from the picture's centre, at depth d.
        const double c[3] = {d * ((camera.width - 1) / 2.0 + u - cx) / camera.fx,
                             d * ((camera.height - 1) / 2.0 + v - cy) / camera.fy, d};
        Vec3 centre = camera.position;
        for (int i = 0; i < 3; ++i) {
            centre.x += worldFromCamera[0][i] * c[i];
            centre.y += worldFromCamera[1][i] * c[i];
            centre.z += worldFromCamera[2][i] * c[i];
        }
        // A board's position is its first inner corner, so step back from the centre by half the
        // extent along the board's own axes, the first two columns of w.
        const Vec3 origin = {centre.x - w[0][0] * half[0] - w[0][1] * half[1],
                             centre.y - w[1][0] * half[0] - w[1][1] * half[1],
                             centre.z - w[2][0] * half[0] - w[2][1] * half[1]};
        SceneDesc scene;
        scene.cameras.push_back(camera);
        scene.hasBoard = true;
        scene.board = board;
        // Key poses would override position and rotationDeg, so those of the caller's board are
        // removed for the trial.
        scene.board.poses.clear();
        scene.board.position = origin;
        scene.board.rotationDeg = {rx / d2r, ry / d2r, rz / d2r};
        const FrameTruth truth = Simulator(scene).truth(0, 0);
        // With 640 columns and marginPx 15, x must lie in 15..624. Only inner corners are tested;
        // the outer squares may still cross the picture's edge.
        bool inside = truth.boardInImage;
        for (size_t k = 0; inside && k + 1 < truth.corners.size(); k += 2)
            inside = truth.corners[k] >= o.marginPx && truth.corners[k + 1] >= o.marginPx &&
                     truth.corners[k] <= camera.width - 1 - o.marginPx &&
                     truth.corners[k + 1] <= camera.height - 1 - o.marginPx;
        if (!inside) continue;
        // Counts accepted poses only, so rejected tries leave no gap in time.
        const double t = poses++ * (o.hold + o.move);
        keys.push_back({t, origin, scene.board.rotationDeg});
        // With hold 0 this key would repeat the time of the one before, and key times must
        // increase strictly.
        if (o.hold > 0) keys.push_back({t + o.hold, origin, scene.board.rotationDeg});
    }
    return keys;
}

std::string boardSessionSceneText(const CameraDesc& c, const BoardDesc& b, const BoardPoseOptions& o) {
    const double cx = c.cx < 0 ? (c.width - 1) / 2.0 : c.cx, cy = c.cy < 0 ? (c.height - 1) / 2.0 : c.cy;
    std::ostringstream t;
    // Keeps a decimal point and no digit grouping whatever the global locale is.
    t.imbue(std::locale::classic());
    t.precision(10);
    t << "# A board held up in front of camera " << c.name << " in " << o.count << " poses\n";
    t << "backdrop\nend\n\ncamera " << c.name << "\n  size " << c.width << " " << c.height << "\n  focal "
      << c.fx << " " << c.fy << "\n  principal " << cx << " " << cy << "\n  distortion " << c.k1 << " "
      << c.k2 << " " << c.p1 << " " << c.p2 << "\n  position " << c.position.x << " " << c.position.y << " "
      << c.position.z << "\n  lookat " << c.lookAt.x << " " << c.lookAt.y << " " << c.lookAt.z << "\n  up "
      << c.up.x << " " << c.up.y << " " << c.up.z << "\n  fps " << c.fps << "\n  noise " << c.noise
      << "\n  blur " << c.blur << "\nend\n\nboard\n  squares " << b.squaresX << " " << b.squaresY
      << "\n  square " << b.squareSize << "\n  margin " << b.margin << "\n  colors " << colour(b.dark) << " "
      << colour(b.light) << "\n";
    for (const BoardDesc::PoseKey& k : generateBoardPoses(c, b, o))
        t << "  pose " << k.t << " " << k.position.x << " " << k.position.y << " " << k.position.z << " "
          << k.rotationDeg.x << " " << k.rotationDeg.y << " " << k.rotationDeg.z << "\n";
    t << "end\n";
    return t.str();
}

}  // namespace sim
