/*
 * Builds synthetic multi-camera calibration data with known truth. makeRig places cameras on a
 * ring, hands them to a simulator, then projects wand ends, board corners and floor points through
 * that simulator and adds pixel noise to get the observations. The simulator must exist before
 * projectInside or truthPose is called, since both read the cameras back from it. One seeded
 * generator feeds every random draw in sequence, so adding or reordering a draw changes all the
 * data after it.
 */
#include "tarsel/testing/rig_fixture.h"

#include <cmath>
#include <random>

namespace rigtest {
namespace {

// Returns a + s·b, so s = -1 subtracts and a fractional s steps part of the way along b.
sim::Vec3 add(sim::Vec3 a, sim::Vec3 b, double s = 1) {
    return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}
sim::Vec3 cross(sim::Vec3 a, sim::Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(sim::Vec3 a, sim::Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not be zero: the length is divided by without a check.
sim::Vec3 unit(sim::Vec3 a) {
    const double l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

}  // namespace

// Keeps a margin of two pixels inside the picture: at a height of 480, y must lie in 2 to 477. The
// test is made on the doubles before they are narrowed to float, and p is left untouched when the
// result is false.
bool projectInside(const Rig& rig, int camera, const sim::Vec3& world, TsBoardPoint* p) {
    double x, y;
    if (!rig.simulator->project(camera, world, &x, &y)) return false;
    const sim::CameraDesc& c = rig.simulator->camera(camera);
    if (x < 2 || y < 2 || x > c.width - 3 || y > c.height - 3) return false;
    p->x = static_cast<float>(x);
    p->y = static_cast<float>(y);
    return true;
}

void truthPose(const Rig& rig, int i, double rotation[9], double translation[3]) {
    const sim::CameraDesc& d = rig.simulator->camera(i);
    // The camera's axes in world coordinates: z forward, x to the right, y down. For a view along
    // (0, 1, 0) with up (0, 0, 1), x is (1, 0, 0) and y is (0, 0, -1). The up vector must not be
    // parallel to the view, or x has no length to normalise.
    const sim::Vec3 z = unit(add(d.lookAt, d.position, -1)), x = unit(cross(z, d.up)), y = cross(z, x);
    const sim::Vec3 rows[3] = {x, y, z};
    for (int r = 0; r < 3; ++r) {
        rotation[3 * r] = rows[r].x;
        rotation[3 * r + 1] = rows[r].y;
        rotation[3 * r + 2] = rows[r].z;
        // The rows form cameraFromWorld, so the translation is -R · position, which sends the
        // camera's own centre to zero.
        translation[r] = -dot(rows[r], d.position);
    }
}

Rig makeRig(const RigLayout& layout) {
    Rig rig;
    std::mt19937 rng(layout.seed);
    std::normal_distribution<double> gauss(0, 1);
    std::uniform_real_distribution<double> uni(0, 1);

    sim::SceneDesc scene;
    for (int i = 0; i < layout.cameras; ++i) {
        const double a = 2 * M_PI * i / layout.cameras;
        sim::CameraDesc c;
        c.name = "ring" + std::to_string(i);
        // Gives widths of 640, 656 and 672 in turn.
        c.width = 640 + 2 * (i % 3) * 8;  // sizes differ a little
        c.height = 480;
        c.fx = layout.focal * (1 + 0.03 * (i % 4));
        c.fy = c.fx * 1.001;
        c.cx = (c.width - 1) / 2.0 + 6 * std::sin(1.3 * i);
        c.cy = (c.height - 1) / 2.0 - 4 * std::cos(0.7 * i);
        // Only odd cameras are distorted, so a ring with a nonzero k1 mixes both kinds. A k1 of
        // -0.12 gives a k2 of 0.03.
        if (i % 2 == 1) {
            c.k1 = layout.k1;
            c.k2 = -layout.k1 / 4;
        }
        // Heights and aim points vary so that no two cameras are mirror images.
        c.position = {layout.ringRadius * std::cos(a), layout.ringRadius * std::sin(a),
                      layout.cameraHeight + 150 * std::sin(2.1 * i)};
        c.lookAt = {60 * std::cos(3.0 * i), 60 * std::sin(3.0 * i), 900 + 50 * std::cos(1.7 * i)};
        c.up = {0, 0, 1};
        scene.cameras.push_back(c);
    }
    rig.simulator = std::make_unique<sim::Simulator>(scene);
    for (int i = 0; i < layout.cameras; ++i) {
        const sim::CameraDesc& c = rig.simulator->camera(i);
        tarsel::RigCamera rc;
        rc.name = "sim:" + c.name;
        rc.imageSize = {c.width, c.height};
        // The given intrinsics are the simulated ones rounded to float; a test that wants wrong
        // intrinsics has to alter its own copy.
        rc.intrinsics = {{static_cast<float>(c.cx), static_cast<float>(c.cy)},
                         {static_cast<float>(c.fx), static_cast<float>(c.fy)},
                         {static_cast<float>(c.k1), static_cast<float>(c.k2), static_cast<float>(c.p1),
                          static_cast<float>(c.p2)}};
        rig.cameras.push_back(rc);
    }
    // Draws two numbers even when the noise is 0, so layouts that differ only in noise level get
    // the same wand and board positions.
    auto noisy = [&](TsBoardPoint p, double noise) {
        p.x += static_cast<float>(noise * gauss(rng));
        p.y += static_cast<float>(noise * gauss(rng));
        return p;
    };

    // The wand: centre in a cylinder of radius 900 from 300 to 1700 high, direction at random.
    for (int s = 0; s < layout.wandSamples; ++s) {
        sim::Vec3 centre, dir;
        if (layout.wandInPlane) {
            // The square root spreads the centres evenly over the disc: a draw of 0.25 gives
            // radius 450, and a quarter of the disc's area lies within half its radius. Height and
            // direction stay horizontal here, so both ends of every wand lie in the plane z =
            // 1000.
            const double r = 900 * std::sqrt(uni(rng)), a = 2 * M_PI * uni(rng), b = 2 * M_PI * uni(rng);
            centre = {r * std::cos(a), r * std::sin(a), 1000};
            dir = {std::cos(b), std::sin(b), 0};
        } else {
            const double r = 900 * std::sqrt(uni(rng)), a = 2 * M_PI * uni(rng);
            centre = {r * std::cos(a), r * std::sin(a), 300 + 1400 * uni(rng)};
            // Three independent Gaussians, normalised, favour no direction; uniform draws from a
            // cube would favour its corners.
            dir = unit({gauss(rng), gauss(rng), gauss(rng)});
        }
        const double length = layout.wandLength * (1 + layout.wandLengthJitter * gauss(rng));
        const sim::Vec3 a = add(centre, dir, -length / 2), b = add(centre, dir, length / 2);
        tarsel::WandSample sample;
        for (int c = 0; c < layout.cameras; ++c) {
            tarsel::WandSighting v{c, {}, {}};
            // A camera contributes only if it sees both ends. Noise is added after the test, so
            // visibility depends on the exact projection.
            if (projectInside(rig, c, a, &v.a) && projectInside(rig, c, b, &v.b)) {
                v.a = noisy(v.a, layout.noisePx);
                v.b = noisy(v.b, layout.noisePx);
                sample.sightings.push_back(v);
            }
        }
        // Stored even when no camera saw the wand, so the number of samples equals wandSamples.
        rig.observations.wand.push_back(sample);
    }

    // Boards between neighbouring cameras, printed side towards them, at 1.4 m from the axis.
    for (int i = 0; i < layout.cameras && layout.boardsPerPair > 0; ++i) {
        const sim::CameraDesc &c0 = rig.simulator->camera(i),
                              &c1 = rig.simulator->camera((i + 1) % layout.cameras);
        const sim::Vec3 mid = {(c0.position.x + c1.position.x) / 2, (c0.position.y + c1.position.y) / 2, 0};
        for (int k = 0; k < layout.boardsPerPair; ++k) {
            // The board's normal (its z, pointing away from the printed side) points away from the pair.
            const sim::Vec3 centre = add({0, 0, 700 + 500 * uni(rng)}, unit(mid), 900 + 400 * uni(rng));
            sim::Vec3 towards = unit(add(add(mid, {0, 0, layout.cameraHeight}), centre, -1));
            towards = unit(add(towards, {0.15 * gauss(rng), 0.15 * gauss(rng), 0.15 * gauss(rng)}));
            const sim::Vec3 z = {-towards.x, -towards.y, -towards.z};
            // Starts with a horizontal x axis. The roll then turns x within the board's plane, and
            // y is computed again from z and x so that the axes stay orthogonal and right-handed.
            sim::Vec3 x = unit(cross({0, 0, 1}, z));
            const double roll = 0.3 * gauss(rng);
            sim::Vec3 y = cross(z, x);
            x = add(sim::Vec3{x.x * std::cos(roll), x.y * std::cos(roll), x.z * std::cos(roll)}, y,
                    std::sin(roll));
            y = cross(z, x);
            const double half[2] = {(rig.boardInnerCorners.width - 1) * rig.squareSize / 2,
                                    (rig.boardInnerCorners.height - 1) * rig.squareSize / 2};
            // The board frame starts at the first inner corner, half the inner grid back from the
            // centre along both axes.
            const sim::Vec3 origin = add(add(centre, x, -half[0]), y, -half[1]);
            // The axes are the columns of this row-major matrix, so it maps board coordinates to
            // world coordinates, with the origin as translation.
            Rig::BoardTruth truth{{x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z},
                                  {origin.x, origin.y, origin.z}};
            tarsel::BoardSample sample;
            for (int c = 0; c < layout.cameras; ++c) {
                const sim::CameraDesc& d = rig.simulator->camera(c);
                const sim::Vec3 view = unit(add(d.position, centre, -1));
                // One-sided: only the printed side (against the normal) shows squares.
                if (-dot(view, z) < std::cos(layout.boardViewLimitDeg * M_PI / 180)) continue;
                tarsel::BoardSighting v{c, {}};
                // One corner outside the picture ends both loops and drops the whole sighting.
                // Corners are stored row by row, x running fastest.
                bool all = true;
                for (int j = 0; j < rig.boardInnerCorners.height && all; ++j)
                    for (int q = 0; q < rig.boardInnerCorners.width && all; ++q) {
                        const sim::Vec3 p = add(add(origin, x, q * rig.squareSize), y, j * rig.squareSize);
                        TsBoardPoint pt;
                        all = projectInside(rig, c, p, &pt);
                        v.corners.push_back(noisy(pt, layout.noisePx));
                    }
                if (all) sample.sightings.push_back(v);
            }
            // Sample and truth are pushed together, even with no sightings, so the same index
            // refers to the same board in both lists.
            rig.observations.boards.push_back(sample);
            rig.boards.push_back(truth);
        }
    }

    // Floor points, each the average of 30 frames.
    if (layout.floorPoints) {
        // The origin, a point on the x axis and a point on the y axis, in this order. They are
        // drawn last, so switching them on leaves the wand and board data unchanged.
        const sim::Vec3 pts[3] = {{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}};
        for (const sim::Vec3& p : pts) {
            tarsel::FloorPoint fp;
            for (int c = 0; c < layout.cameras; ++c) {
                tarsel::PointSighting v{c, {}};
                // Averaging 30 frames divides the noise by √30, about 5.5.
                if (projectInside(rig, c, p, &v.p))
                    fp.sightings.push_back({c, noisy(v.p, layout.noisePx / 5.5)});
            }
            rig.observations.floor.push_back(fp);
        }
    }
    return rig;
}

}  // namespace rigtest
