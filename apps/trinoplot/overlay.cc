/*
 * Turns a scene file into the reference geometry that the logged data is compared with.
 * loadOverlay lets the simulator read the scene, builds one world-to-board transform and sends the
 * ball samples and camera positions through it. nearestBall then searches those samples by
 * distance. A ball's index is the same in ballPaths and ballColours, so its result can look up a
 * colour.
 */
#include "overlay.h"

#include <algorithm>
#include <cmath>

#include "sim/scene.h"

namespace trinoplot {

namespace {

// board-to-world rotation Rz·Ry·Rx (degrees), as the scene file defines it.
void boardToWorld(const sim::Vec3& deg, double r[3][3]) {
    const double k = M_PI / 180;
    const double cx = std::cos(deg.x * k), sx = std::sin(deg.x * k);
    const double cy = std::cos(deg.y * k), sy = std::sin(deg.y * k);
    const double cz = std::cos(deg.z * k), sz = std::sin(deg.z * k);
    const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    double ryx[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m) ryx[i][j] += ry[i][m] * rx[m][j];
    // Rz multiplies from the left, so a vector is turned about x first, then y, then z. The
    // columns of r are the board's axes in world coordinates.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[i][j] = 0;
            for (int m = 0; m < 3; ++m) r[i][j] += rz[i][m] * ryx[m][j];
        }
}

}  // namespace

bool loadOverlay(const std::string& scenePath, SceneOverlay* overlay, std::string* error) {
    auto sim = sim::Simulator::load(scenePath, error);
    if (!sim) return false;
    const sim::SceneDesc& scene = sim->scene();
    // With a board, the cameras were calibrated on it: its frame in squares. Without one (a rig
    // calibrated from a wand and the floor), the scene's own frame and unit.
    sim::BoardDesc board = scene.board;
    // Zero angles make r the identity and a square size of 1 divides nothing away, so toBoard
    // returns scene points unchanged.
    if (!scene.hasBoard) {
        board.position = {};
        board.rotationDeg = {};
        board.squareSize = 1;
    }
    double r[3][3];
    boardToWorld(board.rotationDeg, r);
    // world -> board squares: Rᵀ (p - origin) / square size
    auto toBoard = [&](const sim::Vec3& p) {
        // The inverse of a rotation is its transpose, hence r is read by columns here. With an
        // unturned board at (-0.16, -0.16, 0.002) and squares of 0.08, the point (0, 0.15, 0.1)
        // becomes (2, 3.875, 1.225).
        const double d[3] = {p.x - board.position.x, p.y - board.position.y, p.z - board.position.z};
        Point3 q;
        q.x = (r[0][0] * d[0] + r[1][0] * d[1] + r[2][0] * d[2]) / board.squareSize;
        q.y = (r[0][1] * d[0] + r[1][1] * d[1] + r[2][1] * d[2]) / board.squareSize;
        q.z = (r[0][2] * d[0] + r[1][2] * d[1] + r[2][2] * d[2]) / board.squareSize;
        return q;
    };
    *overlay = {};
    // The origin lies one square in from the outer corner, so 6 x 4 squares run from -1 to 5 and
    // from -1 to 3.
    const double x0 = -1, y0 = -1, x1 = board.squaresX - 1, y1 = board.squaresY - 1;
    if (scene.hasBoard) overlay->boardOutline = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    // The paths over 20 s, or over a wand's whole session.
    double until = 20;
    // A wand can only lengthen the 20 s, up to 600: a last pose at 12 s leaves 20, one at 700 s
    // gives 600.
    for (const sim::WandDesc& w : scene.wands)
        if (!w.poses.empty()) until = std::max(until, std::min(600.0, w.poses.back().t));
    for (int b = 0; b < static_cast<int>(scene.balls.size()); ++b) {
        std::vector<Point3> path;
        for (double t = 0; t <= until; t += 0.02) path.push_back(toBoard(sim->ballPosition(b, t)));
        overlay->ballPaths.push_back(std::move(path));
        overlay->ballColours.push_back(sim->scene().balls[b].color);
    }
    for (const sim::CameraDesc& c : scene.cameras) overlay->cameraCentres.push_back(toBoard(c.position));
    return true;
}

// Compares p with the samples, not with the segments between them, so the 0.02 s sampling step
// limits the precision. A tie keeps the lower ball index, and without samples *distance becomes
// infinity.
int nearestBall(const SceneOverlay& overlay, const Point3& p, double* distance) {
    int best = -1;
    double nearest = INFINITY;
    for (std::size_t b = 0; b < overlay.ballPaths.size(); ++b)
        for (const Point3& q : overlay.ballPaths[b]) {
            const double d = std::hypot(p.x - q.x, p.y - q.y, p.z - q.z);
            if (d < nearest) nearest = d, best = static_cast<int>(b);
        }
    if (distance) *distance = nearest;
    return best;
}

}  // namespace trinoplot
