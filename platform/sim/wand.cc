// The rigid wand of scene files: key poses and the position of its balls.
#include <algorithm>
#include <cmath>
#include <random>

#include "sim/scene.h"

namespace sim {
namespace {

Vec3 scaled(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 sum(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 unit(const Vec3& a) { return scaled(a, 1 / std::sqrt(dot(a, a))); }

// Spherical interpolation of unit vectors; opposite ones turn about an axis perpendicular to a.
Vec3 slerp(const Vec3& a, const Vec3& b, double f) {
    const double c = std::clamp(dot(a, b), -1.0, 1.0);
    const double angle = std::acos(c);
    if (angle < 1e-9) return a;
    Vec3 perp = sum(b, scaled(a, -c));  // the part of b across a
    if (dot(perp, perp) < 1e-18) perp = std::abs(a.x) < 0.9 ? Vec3{0, -a.z, a.y} : Vec3{-a.z, 0, a.x};
    perp = unit(perp);
    return sum(scaled(a, std::cos(f * angle)), scaled(perp, std::sin(f * angle)));
}

}  // namespace

void waveWand(WandDesc* wand, std::uint32_t seed, double step, double until, const Vec3& centre,
              const Vec3& half) {
    std::mt19937 rng(seed);
    // Uniform numbers from the raw generator, so the poses do not depend on the library's distributions.
    auto uniform = [&rng] { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; };
    double t = wand->poses.empty() ? 0 : wand->poses.back().t + step;
    for (; t <= until + 1e-9; t += step) {
        WandDesc::PoseKey k;
        k.t = t;
        k.centre = {centre.x + half.x * (2 * uniform() - 1), centre.y + half.y * (2 * uniform() - 1),
                    centre.z + half.z * (2 * uniform() - 1)};
        const double z = 2 * uniform() - 1, a = 2 * M_PI * uniform(), r = std::sqrt(std::max(0.0, 1 - z * z));
        k.direction = {r * std::cos(a), r * std::sin(a), z};
        wand->poses.push_back(k);
    }
}

Vec3 wandBallPosition(const WandDesc& wand, double side, double t) {
    const auto& k = wand.poses;
    if (k.empty()) return {};
    Vec3 c, d;
    if (t <= k.front().t) {
        c = k.front().centre;
        d = k.front().direction;
    } else if (t >= k.back().t) {
        c = k.back().centre;
        d = k.back().direction;
    } else {
        auto it = std::upper_bound(k.begin(), k.end(), t,
                                   [](double v, const WandDesc::PoseKey& key) { return v < key.t; });
        const auto& b = *it;
        const auto& a = *(it - 1);
        const double f = (t - a.t) / (b.t - a.t);
        c = sum(a.centre, scaled(sum(b.centre, scaled(a.centre, -1)), f));
        d = slerp(a.direction, b.direction, f);
    }
    return sum(c, scaled(d, side * wand.length));
}

}  // namespace sim
