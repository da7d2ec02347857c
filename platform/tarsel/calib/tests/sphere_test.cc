// Spheres in the location step against the simulator's exact outlines: the outline's centre through
// the camera model, and location from outline centres back to the balls' centres.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "../camera_model.h"
#include "sim/scene.h"
#include "tarsel/calib.h"

namespace {

Eigen::Vector3d vec(const sim::Vec3& v) { return {v.x, v.y, v.z}; }

// The camera's info as calibration would give it with the scene's own pose and lens.
CameraInfo infoOf(const sim::Simulator& s, int camera) {
    const sim::CameraDesc& d = s.camera(camera);
    const Eigen::Vector3d z = (vec(d.lookAt) - vec(d.position)).normalized();
    // The scene's up vector must not be parallel to the view direction, or this cross product
    // would have no direction.
    const Eigen::Vector3d x = z.cross(vec(d.up)).normalized();
    Eigen::Matrix3d cameraFromWorld;
    cameraFromWorld.row(0) = x;
    // For a level camera with up along +z this axis points down, matching image y.
    cameraFromWorld.row(1) = z.cross(x);
    cameraFromWorld.row(2) = z;
    const tarsel::Lens lens{d.fx, d.fy, d.cx, d.cy, d.k1, d.k2, d.p1, d.p2};
    return tarsel::packCameraInfo(cameraFromWorld, -cameraFromWorld * vec(d.position), lens);
}

// Three cameras of odd sizes and lenses about 2 m from the middle of the room, one ball.
sim::SceneDesc room(double radius, sim::Vec3 at) {
    sim::SceneDesc s;
    const struct {
        int w, h;
        double f, k1, k2, p1;
        sim::Vec3 position;
    } cams[] = {{643, 479, 560, -0.14, 0.03, 0.0004, {-1.3, -1.5, 1.1}},
                {800, 600, 700, 0, 0, 0, {0.2, -2.1, 0.6}},
                {517, 389, 430, -0.06, 0, 0, {1.6, -1.0, 1.6}}};
    for (const auto& c : cams) {
        sim::CameraDesc d;
        // Numbered by the cameras added so far, which gives c0, c1 and c2.
        d.name = "c" + std::to_string(s.cameras.size());
        d.width = c.w;
        d.height = c.h;
        d.fx = d.fy = c.f;
        // The principal point is moved off the middle on purpose: a width of 643 gives 321 + 3 =
        // 324. Code that assumed the image centre would then miss the tolerances.
        d.cx = (c.w - 1) / 2.0 + 3;
        d.cy = (c.h - 1) / 2.0 - 2;
        d.k1 = c.k1;
        d.k2 = c.k2;
        d.p1 = c.p1;
        d.position = c.position;
        d.lookAt = {0, 0, 0.4};
        s.cameras.push_back(d);
    }
    sim::BallDesc ball;
    ball.radius = radius;
    ball.path.a = at;
    s.balls.push_back(ball);
    return s;
}

struct Place {
    double radius;
    sim::Vec3 at;
};
// Large and small balls, in the middle of the view and towards its edges, since the offset between
// the outline's centre and the projected centre depends on both the size and the direction.
const Place kPlaces[] = {{0.09, {0, 0, 0.4}},
                         {0.09, {0.55, 0.3, 0.8}},
                         {0.15, {-0.6, 0.2, 0.05}},
                         {0.03, {0.4, -0.5, 0.9}},
                         {0.12, {-0.5, -0.6, 0.9}}};

TEST(SphereOutline, CentreOfTheOutlineIsTheSimulatorsAndLiesOffTheCentresProjection) {
    double largest = 0;
    for (const Place& place : kPlaces) {
        sim::Simulator s(room(place.radius, place.at));
        for (int c = 0; c < s.cameraCount(); ++c) {
            SCOPED_TRACE("camera " + std::to_string(c));
            const sim::BallTruth truth = s.truth(c, 0).balls[0];
            const float world[3] = {float(place.at.x), float(place.at.y), float(place.at.z)};
            TsBoardPoint outline{}, centre{};
            // Gives two points for the same ball: the centre of its outline and the projection of
            // its centre. Each is compared with the simulator's own value.
            ASSERT_TRUE(tsSphereOutlineCentre(infoOf(s, c), world, float(place.radius), &outline, &centre));
            EXPECT_NEAR(centre.x, truth.x, 2e-3);
            EXPECT_NEAR(centre.y, truth.y, 2e-3);
            EXPECT_NEAR(outline.x, truth.outlineX, 3e-3);
            EXPECT_NEAR(outline.y, truth.outlineY, 3e-3);
            // Keeps the largest gap between the two points over all places and cameras for the
            // check after the loop.
            largest = std::max(largest, std::hypot(truth.outlineX - truth.x, truth.outlineY - truth.y));
        }
    }
    // With a gap of more than half a pixel somewhere, mixing up the two points could not pass
    // tolerances of a few thousandths.
    EXPECT_GT(largest, 0.5) << "the rig should show the offset";
    // This is the position of camera 0, so the sphere's centre is at distance 0, less than its
    // radius of 0.1, and no outline exists.
    const float inside[3] = {-1.3f, -1.5f, 1.1f};
    TsBoardPoint a{}, b{};
    sim::Simulator s(room(0.1, {0, 0, 0.4}));
    EXPECT_FALSE(tsSphereOutlineCentre(infoOf(s, 0), inside, 0.1f, &a, &b)) << "the sphere holds the camera";
    EXPECT_FALSE(tsSphereOutlineCentre(CameraInfo{}, inside, 0.1f, &a, &b)) << "invalid info";
}

TEST(SphereOutline, LocationFromOutlineCentresFindsTheBallsCentre) {
    for (const Place& place : kPlaces) {
        sim::Simulator s(room(place.radius, place.at));
        const int n = s.cameraCount();
        std::vector<CameraInfo> infos;
        std::vector<TrackedPosition2d> table;
        std::vector<float> radii;
        for (int c = 0; c < n; ++c) {
            infos.push_back(infoOf(s, c));
            const sim::BallTruth truth = s.truth(c, 0).balls[0];
            // One slot per camera, holding the outline's centre, which is what a tracker measures,
            // rather than the projected centre.
            table.push_back({7, float(truth.outlineX), float(truth.outlineY)});
            const double distance = (vec(place.at) - vec(s.camera(c).position)).norm();
            // A sphere of radius r at distance D fills a half angle of asin(r / D), and its
            // tangent times the focal length is the apparent radius in pixels. For radius 0.09 at
            // about 2.10 m and a focal length of 560 this is about 24 px.
            radii.push_back(float(s.camera(c).fx * std::tan(std::asin(place.radius / distance))));
        }
        const Eigen::Vector3d truth = vec(place.at);
        auto error = [&](const TrackedObject3d& o) {
            return (Eigen::Vector3d(o.x, o.y, o.z) - truth).norm();
        };
        TrackedObject3d plain{}, given{}, apparent{};
        // Takes the outline centres as if they were projections of the ball's centre, so it keeps
        // the bias that the sphere version has to remove.
        ASSERT_EQ(ts3dTrackerLocateObjectsRobust(n, 1, infos.data(), table.data(), &plain, 8.0f), 1);
        ASSERT_EQ(ts3dTrackerLocateSpheres(n, 1, infos.data(), table.data(), nullptr, float(place.radius),
                                           &given, 8.0f),
                  1);
        // Here the world radius is 0 and the size has to come from the apparent radii, whereas the
        // call before it passes the radius and no apparent sizes.
        ASSERT_EQ(
            ts3dTrackerLocateSpheres(n, 1, infos.data(), table.data(), radii.data(), 0, &apparent, 8.0f), 1);
        EXPECT_EQ(given.id, 7);
        EXPECT_LT(error(given), 2e-5) << "plain location is off by " << error(plain);
        EXPECT_LT(error(apparent), 2e-5);
        // The offset grows roughly with the square of the radius, so the 3 cm ball is left out:
        // its bias is too small to demand a tenfold gain.
        if (place.radius >= 0.09) {
            EXPECT_GT(error(plain), 10 * error(given));
        }
        // No radius and no apparent sizes: the plain point.
        TrackedObject3d none{};
        ASSERT_EQ(ts3dTrackerLocateSpheres(n, 1, infos.data(), table.data(), nullptr, 0, &none, 8.0f), 1);
        EXPECT_EQ(none.x, plain.x);
    }
}

}  // namespace
