// Rig calibration: checks, first poses over the camera graph, the adjustment, the world frame and the
// figures.
#include "tarsel/rig_calibration.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>
#include <queue>

#include "camera_model.h"
#include "essential.h"
#include "planar.h"
#include "rig_bundle.h"

namespace tarsel {
namespace {

using detail::RigState;

// Cells of the image grid used for coverage, 192 in all.
constexpr int kGridW = 16, kGridH = 12;

struct Rigid {  // bFromA: x_b = r x_a + t
    // r must stay a rotation, since inverse() uses its transpose. In a product the right factor
    // acts first, so cFromB * bFromA gives cFromA.
    Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    Rigid inverse() const { return {r.transpose(), -r.transpose() * t}; }
    Rigid operator*(const Rigid& o) const { return {r * o.r, r * o.t + t}; }
    Eigen::Vector3d operator()(const Eigen::Vector3d& x) const { return r * x + t; }
};

// The rotation vector is the axis times the angle in radians, with the angle between 0 and pi. The
// layout is the one project() in the bundle reads: rotation first, then translation.
std::array<double, 6> toParams(const Rigid& p) {
    Eigen::AngleAxisd aa(p.r);
    Eigen::Vector3d v = aa.angle() * aa.axis();
    return {v.x(), v.y(), v.z(), p.t.x(), p.t.y(), p.t.z()};
}

Rigid fromParams(const std::array<double, 6>& a) {
    Eigen::Vector3d v(a[0], a[1], a[2]);
    Rigid p;
    const double angle = v.norm();
    // A zero vector has no axis; the identity is used instead of dividing by zero.
    p.r = angle > 0 ? Eigen::AngleAxisd(angle, v / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
    p.t = {a[3], a[4], a[5]};
    return p;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf cuts a longer message at 599 characters, so a long list of cameras can lose its
    // end.
    char buf[600];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string cameraLabel(const std::vector<RigCamera>& cams, int i) {
    return cams[i].name.empty() ? format("camera %d", i) : format("camera %d (%s)", i, cams[i].name.c_str());
}

// Three cameras without names give "camera 0, camera 1 and camera 2".
std::string cameraList(const std::vector<RigCamera>& cams, const std::vector<int>& list) {
    std::string s;
    for (size_t k = 0; k < list.size(); ++k) {
        if (k) s += k + 1 == list.size() ? " and " : ", ";
        s += cameraLabel(cams, list[k]);
    }
    return s;
}

// Takes a copy because nth_element reorders it. For an even count this is the upper of the two
// middle values: {1, 2, 3, 4} gives 3. An empty list gives 0, so callers that must tell the cases
// apart check for it first.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Everything a link between two cameras knows.
struct Link {
    int wandShared = 0;  // samples both saw
    std::vector<int> boardsShared;
    // secondFromFirst and weight mean something only when this is set.
    bool usable = false;
    bool planar = false;  // the wand's correspondences fit a homography: no pose from them
    // Robust relative deviation of the triangulated wand lengths, free of units; calibrateRig
    // compares the median over the pairs with maxWandSpread.
    double lengthSpread = 0;
    Rigid secondFromFirst;  // for i < j: camera j from camera i
    // Number of wand samples behind the pose, or more than 1e6 for a board link; chainPoses
    // prefers the larger.
    double weight = 0;
};

// The inputs and the result are references, so they must outlive this struct. Helpers that take a
// const Work& can still write to res through it. lenses runs parallel to cams.
struct Work {
    const std::vector<RigCamera>& cams;
    const RigObservations& obs;
    const RigCalibrationOptions& opt;
    std::vector<Lens> lenses;
    RigCalibrationResult& res;
    int n;
};

Eigen::Vector2d normalized(const Lens& lens, const TsBoardPoint& p) {
    return lens.normalizedFromPixel({p.x, p.y});
}

bool finite(const TsBoardPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Pose of the board (cameraFromBoard) seen by one camera, from the homography of its undistorted corners.
bool boardPose(const Work& w, const BoardSighting& s, Rigid* pose) {
    // Corners are stored row by row, so an index alone gives the place on the board: with 9
    // corners per row and squares of 30, corner 11 is column 2, row 1, at (60, 30). The
    // translation comes out in the unit of squareSize, which is what makes board links metric.
    const int iw = w.opt.boardInnerCorners.width;
    std::vector<Eigen::Vector2d> board, image;
    for (size_t k = 0; k < s.corners.size(); ++k) {
        board.emplace_back(static_cast<double>(k % iw) * w.opt.squareSize,
                           static_cast<double>(k / iw) * w.opt.squareSize);
        image.push_back(normalized(w.lenses[s.camera], s.corners[k]));
    }
    Eigen::Matrix3d h;
    Pose p;
    if (!homography(board, image, &h) || !poseFromHomography(h, &p)) return false;
    pose->r = p.r;
    pose->t = p.t;
    return true;
}

// The wand's correspondences between cameras i and j: relative pose, scaled by the wand's length.
void linkFromWand(const Work& w, int i, int j, Link* link) {
    // Gathers the balls both cameras saw, tests for a planar set, estimates the relative pose with
    // |t| = 1, then triangulates the wand in that frame to find the scale. Each early return
    // leaves usable false, and wandShared and planar then tell chainPoses which message to give.
    std::vector<Eigen::Vector2d> x1, x2;
    std::vector<int> sampleOf;
    for (size_t s = 0; s < w.obs.wand.size(); ++s) {
        const WandSighting *a = nullptr, *b = nullptr;
        for (const WandSighting& v : w.obs.wand[s].sightings) {
            // If a camera appears twice in a sample, its last sighting is taken.
            if (v.camera == i) a = &v;
            if (v.camera == j) b = &v;
        }
        if (!a || !b) continue;
        // Each shared sample adds two correspondences, ball a at 2 * s and ball b at 2 * s + 1,
        // where s counts shared samples and not wand samples. The length loop below depends on
        // this layout.
        x1.push_back(normalized(w.lenses[i], a->a));
        x2.push_back(normalized(w.lenses[j], b->a));
        x1.push_back(normalized(w.lenses[i], a->b));
        x2.push_back(normalized(w.lenses[j], b->b));
        sampleOf.push_back(static_cast<int>(s));
    }
    link->wandShared = static_cast<int>(sampleOf.size());
    if (link->wandShared < w.opt.minPairSamples) return;
    // Converts between pixels and normalised coordinates with the mean fx of the pair: for 1000
    // and 1200 it is 1100, so a bound of 2 px becomes about 0.0018.
    const double focal = 0.5 * (w.lenses[i].fx + w.lenses[j].fx);
    // All correspondences on one plane (a homography explains them): the essential matrix is not
    // determined.
    {
        Eigen::Matrix3d h;
        if (homography(x1, x2, &h)) {
            std::vector<double> err;
            for (size_t k = 0; k < x1.size(); ++k) {
                Eigen::Vector3d q = h * x1[k].homogeneous();
                err.push_back((q.head<2>() / q.z() - x2[k]).norm() * focal);
            }
            // The median lets a minority of wrong matches pass without hiding a planar set. The
            // same test also catches two cameras that differ by a rotation alone, which a
            // homography explains as well.
            if (median(err) < w.opt.ransacThresholdPx) {
                link->planar = true;
                return;
            }
        }
    }
    EssentialOptions eo;
    eo.threshold = w.opt.ransacThresholdPx / focal;
    eo.iterations = w.opt.ransacIterations;
    // Each pair gets a seed that depends only on the options and its two indices, so a run can be
    // repeated: pair (1, 2) adds 1 * 131 + 2 = 133.
    eo.seed = w.opt.seed + static_cast<std::uint32_t>(i * 131 + j);
    RelativePose rp;
    std::vector<bool> inl;
    if (!estimateRelativePose(x1, x2, eo, &rp, &inl)) return;
    // Both balls triangulated in the pair's frame (|t| = 1); the wand's length gives the scale.
    const Eigen::Vector3d c2 = -rp.r.transpose() * rp.t;
    std::vector<double> lengths;
    for (size_t s = 0; s < sampleOf.size(); ++s) {
        // A length needs both ends, so a sample with one outlying ball is dropped.
        if (!inl[2 * s] || !inl[2 * s + 1]) continue;
        Eigen::Vector3d pa, pb;
        const std::vector<Eigen::Vector3d> centres = {Eigen::Vector3d::Zero(), c2};
        // Both directions are expressed in the first camera's frame, hence the transpose for the
        // second. The centres are the origin and c2 in the same frame.
        auto ray = [&](size_t k) {
            return std::vector<Eigen::Vector3d>{x1[k].homogeneous().normalized(),
                                                (rp.r.transpose() * x2[k].homogeneous()).normalized()};
        };
        if (!intersectRays(centres, ray(2 * s), &pa) || !intersectRays(centres, ray(2 * s + 1), &pb))
            continue;
        lengths.push_back((pa - pb).norm());
    }
    // At least half the required number must survive the inlier test and triangulation; with the
    // smallest permitted minPairSamples of 8, that is 4 lengths.
    if (static_cast<int>(lengths.size()) < w.opt.minPairSamples / 2) return;
    const double m = median(lengths);
    if (!(m > 0)) return;
    std::vector<double> dev;
    for (double l : lengths) dev.push_back(std::abs(l - m));
    // The factor 1.4826 turns a median absolute deviation into a standard deviation for normal
    // errors. Lengths 0.24, 0.25, 0.25, 0.26 and 0.27 have median 0.25 and median deviation 0.01,
    // so the spread is 1.4826 * 0.01 / 0.25, about 0.059.
    link->lengthSpread = 1.4826 * median(dev) / m;
    // m is the wand's length in units of the distance between the cameras. With a wand of 500 and
    // m = 0.25 the scale is 2000, and that becomes the length of t.
    const double scale = w.opt.wandLength / m;
    link->secondFromFirst = {rp.r, rp.t * scale};
    link->usable = true;
    link->weight = static_cast<double>(lengths.size());
}

// Camera j from camera i by a board both saw at once.
bool linkFromBoards(const Work& w, int i, int j, Link* link) {
    // Takes the first shared board whose pose is found in both cameras; later ones add only to the
    // weight. False means none served, and the caller then tries the wand.
    for (int s : link->boardsShared) {
        const BoardSighting *a = nullptr, *b = nullptr;
        for (const BoardSighting& v : w.obs.boards[s].sightings) {
            if (v.camera == i) a = &v;
            if (v.camera == j) b = &v;
        }
        Rigid pa, pb;
        if (!a || !b || !boardPose(w, *a, &pa) || !boardPose(w, *b, &pb)) continue;
        // The board's frame cancels: jFromBoard * boardFromI is j from i.
        link->secondFromFirst = pb * pa.inverse();
        link->usable = true;
        // A board gives a metric pose at once; it outweighs any wand link.
        link->weight = 1e6 + static_cast<double>(link->boardsShared.size());
        return true;
    }
    return false;
}

// Everything after this indexes cameras and divides by the board's width without checking again,
// so it has to run first. It stops at the first problem and leaves its text in error.
bool checkInput(const Work& w, std::string* error) {
    if (!w.opt.check(error)) return false;
    if (w.n < 2) {
        *error = "bad arguments: a rig needs two or more cameras";
        return false;
    }
    for (int i = 0; i < w.n; ++i) {
        const CameraIntrinsics& in = w.cams[i].intrinsics;
        const Lens& l = w.lenses[i];
        // The negated comparisons also refuse NaN, and one value that is not finite makes the
        // whole sum so.
        if (!(l.fx > 0) || !(l.fy > 0) ||
            !std::isfinite(l.fx + l.fy + l.cx + l.cy + l.k1 + l.k2 + l.p1 + l.p2)) {
            *error = format("bad arguments: %s has intrinsics that are not usable (focal length %g, %g)",
                            cameraLabel(w.cams, i).c_str(), in.focalLength[0], in.focalLength[1]);
            return false;
        }
    }
    auto badCamera = [&](int c) { return c < 0 || c >= w.n; };
    for (size_t s = 0; s < w.obs.wand.size(); ++s)
        for (const WandSighting& v : w.obs.wand[s].sightings)
            if (badCamera(v.camera) || !finite(v.a) || !finite(v.b)) {
                *error = format(
                    "bad arguments: wand sample %zu has a sighting of camera %d or positions that "
                    "are not finite",
                    s, v.camera);
                return false;
            }
    // Negative sizes are clamped before the cast, where they would turn into huge unsigned
    // numbers.
    const size_t corners = static_cast<size_t>(std::max(0, w.opt.boardInnerCorners.width)) *
                           static_cast<size_t>(std::max(0, w.opt.boardInnerCorners.height));
    if (!w.obs.boards.empty() && (w.opt.boardInnerCorners.width < 2 || w.opt.boardInnerCorners.height < 2 ||
                                  !(w.opt.squareSize > 0) || !std::isfinite(w.opt.squareSize))) {
        *error =
            "bad arguments: board samples need the board's inner corners (2 x 2 or more) and a positive "
            "square size";
        return false;
    }
    for (size_t s = 0; s < w.obs.boards.size(); ++s)
        for (const BoardSighting& v : w.obs.boards[s].sightings) {
            // The count must match exactly, because a corner's index is its place on the board and
            // one missing corner would shift those after it.
            bool ok = !badCamera(v.camera) && v.corners.size() == corners;
            for (const TsBoardPoint& p : v.corners) ok = ok && finite(p);
            if (!ok) {
                *error = format(
                    "bad arguments: board sample %zu has a sighting of camera %d without every "
                    "corner of a %dx%d board",
                    s, v.camera, w.opt.boardInnerCorners.width, w.opt.boardInnerCorners.height);
                return false;
            }
        }
    for (size_t s = 0; s < w.obs.floor.size(); ++s)
        for (const PointSighting& v : w.obs.floor[s].sightings)
            if (badCamera(v.camera) || !finite(v.p)) {
                *error = format(
                    "bad arguments: floor point %zu has a sighting of camera %d or a position that "
                    "is not finite",
                    s, v.camera);
                return false;
            }
    // Floor points alone are not enough: they only set the world frame and give no link between
    // cameras.
    if (w.obs.wand.empty() && w.obs.boards.empty()) {
        *error = "bad arguments: no wand sample and no board sample";
        return false;
    }
    return true;
}

// Observation counts and coverage per camera.
void countObservations(const Work& w) {
    // Counts every sighting, including samples that a single camera saw, and marks the grid cells
    // in which balls and corners fell. res.cameras must already have one entry per camera.
    std::vector<std::vector<unsigned char>> grid(w.n, std::vector<unsigned char>(kGridW * kGridH, 0));
    auto mark = [&](int c, const TsBoardPoint& p) {
        const TsSize sz = w.cams[c].imageSize;
        // Without an image size the cells cannot be placed, and the camera's coverage stays 0.
        if (sz.width <= 0 || sz.height <= 0) return;
        // The half pixel puts pixel centres at whole coordinates. In an image 1920 wide, x = 1919
        // gives 1919.5 * 16 / 1920 = 15.996, so the last column, 15. The bounds test below drops
        // positions past the image.
        const int gx = static_cast<int>((p.x + 0.5) * kGridW / sz.width);
        const int gy = static_cast<int>((p.y + 0.5) * kGridH / sz.height);
        if (gx >= 0 && gx < kGridW && gy >= 0 && gy < kGridH) grid[c][gy * kGridW + gx] = 1;
    };
    for (const WandSample& s : w.obs.wand)
        for (const WandSighting& v : s.sightings) {
            ++w.res.cameras[v.camera].wandSamples;
            mark(v.camera, v.a);
            mark(v.camera, v.b);
        }
    for (const BoardSample& s : w.obs.boards)
        for (const BoardSighting& v : s.sightings) {
            ++w.res.cameras[v.camera].boardViews;
            for (const TsBoardPoint& p : v.corners) mark(v.camera, p);
        }
    // Coverage is the share of marked cells: 48 of 192 give 0.25.
    for (int c = 0; c < w.n; ++c)
        w.res.cameras[c].coverage = std::accumulate(grid[c].begin(), grid[c].end(), 0.0) / (kGridW * kGridH);
}

// Returns false so that callers can refuse and leave in one statement. Clearing the poses makes
// cameraInfo return a default value; the counts, figures and the list of unconnected cameras stay
// for the report.
bool refuse(RigCalibrationResult& res, RigStatus status, std::string message) {
    res.status = status;
    res.message = std::move(message);
    res.poses.clear();
    return false;
}

// Sets the first pose of every camera from the links (largest weight first, from camera 0 outwards).
bool chainPoses(const Work& w, std::vector<std::vector<Link>>& links, std::vector<Rigid>* poses) {
    // First checks that the usable links join all cameras, then composes poses outwards from
    // camera 0. A refusal is already written to res when this returns false.
    const int n = w.n;
    // Largest connected part by the usable links.
    std::vector<int> part(n, -1);
    int parts = 0;
    for (int s = 0; s < n; ++s) {
        if (part[s] >= 0) continue;
        std::vector<int> stack = {s};
        part[s] = parts;
        while (!stack.empty()) {
            int a = stack.back();
            stack.pop_back();
            // Links are filled only for the lower camera index first, which is why every lookup
            // here sorts its two indices.
            for (int b = 0; b < n; ++b)
                if (b != a && part[b] < 0 && links[std::min(a, b)][std::max(a, b)].usable) {
                    part[b] = parts;
                    stack.push_back(b);
                }
        }
        ++parts;
    }
    if (parts > 1) {
        std::vector<int> size(parts, 0);
        for (int c = 0; c < n; ++c) ++size[part[c]];
        // On equal sizes the part found first wins. With links 0-1 and 2-3 alone, both parts have
        // two cameras and cameras 2 and 3 are reported as unconnected.
        const int main = static_cast<int>(std::max_element(size.begin(), size.end()) - size.begin());
        std::vector<int> alone;
        bool planar = false;
        for (int c = 0; c < n; ++c) {
            if (part[c] == main) continue;
            alone.push_back(c);
            // One planar link at a camera outside the main part is enough to choose the message
            // about waving in a plane, which takes precedence over the one about missing shared
            // samples.
            for (int d = 0; d < n; ++d)
                if (d != c && links[std::min(c, d)][std::max(c, d)].planar) planar = true;
        }
        w.res.unconnected = alone;
        if (planar)
            return refuse(w.res, RigStatus::PlanarSamples,
                          format("the wand stayed in one plane as %s saw it, so its positions do not fix the "
                                 "camera's pose: wave the wand through the whole volume, high and low, near "
                                 "and far, turning it as you go",
                                 cameraList(w.cams, alone).c_str()));
        std::string share;
        for (int c : alone) {
            int most = 0;
            // The best count over all partners shows the user how far this camera is from the
            // required number.
            for (int d = 0; d < n; ++d)
                if (d != c) most = std::max(most, links[std::min(c, d)][std::max(c, d)].wandShared);
            share += format("%s%s: %d wand sample(s) shared with one other camera at most",
                            share.empty() ? "" : "; ", cameraLabel(w.cams, c).c_str(), most);
        }
        return refuse(w.res, RigStatus::Disconnected,
                      format("%s %s no observation with the rest of the rig (%s; %d needed): wave the wand "
                             "where each of them and a neighbour see it at once, or show the board to it "
                             "and a neighbour at the same time",
                             cameraList(w.cams, alone).c_str(), alone.size() == 1 ? "shares" : "share",
                             share.c_str(), w.opt.minPairSamples));
    }
    // Maximum spanning tree from camera 0 (Prim), composing the poses along it.
    std::vector<bool> done(n, false);
    // -1 marks a camera not reached yet. Camera 0 starts at 0, so it is the only candidate in the
    // first round; from holds the camera through which each one is reached.
    std::vector<double> best(n, -1);
    std::vector<int> from(n, -1);
    poses->assign(n, Rigid{});
    best[0] = 0;
    for (int round = 0; round < n; ++round) {
        int c = -1;
        for (int k = 0; k < n; ++k)
            if (!done[k] && best[k] >= 0 && (c < 0 || best[k] > best[c])) c = k;
        if (c < 0) break;
        done[c] = true;
        if (from[c] >= 0) {
            const int p = from[c];
            const Link& l = links[std::min(c, p)][std::max(c, p)];
            // The stored pose leads from the lower index to the higher. Going from camera 3 to
            // camera 1 uses the link 1-3 and so its inverse.
            const Rigid cFromP = c > p ? l.secondFromFirst : l.secondFromFirst.inverse();
            (*poses)[c] = cFromP * (*poses)[p];
        }
        for (int k = 0; k < n; ++k) {
            if (done[k]) continue;
            const Link& l = links[std::min(c, k)][std::max(c, k)];
            // Only the strongest link to a finished camera is kept, so poses pass through boards
            // or well sampled wand pairs where they can and errors add up over better links.
            if (l.usable && l.weight > best[k]) {
                best[k] = l.weight;
                from[k] = c;
            }
        }
    }
    return true;
}

// These two must keep the same order as RigState::lenses, which the bundle's projection reads by
// index.
std::array<double, 8> lensArray(const Lens& l) { return {l.fx, l.fy, l.cx, l.cy, l.k1, l.k2, l.p1, l.p2}; }
Lens lensFrom(const std::array<double, 8>& a) { return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]}; }

struct Camera {
    Rigid cameraFromWorld;
    Lens lens;
    // The point that maps to zero in the camera: r * c + t = 0.
    Eigen::Vector3d centre() const { return -cameraFromWorld.r.transpose() * cameraFromWorld.t; }
    // Removes the distortion, then turns the direction into the world. It must have unit length,
    // as account() takes a cross product with it as a distance.
    Eigen::Vector3d ray(const TsBoardPoint& p) const {
        return (cameraFromWorld.r.transpose() * lens.normalizedFromPixel({p.x, p.y}).homogeneous())
            .normalized();
    }
};

// Each sighting pairs a camera index with a pixel. The result is false when intersectRays finds no
// point for the rays.
bool locate(const std::vector<Camera>& cams, const std::vector<std::pair<int, TsBoardPoint>>& sightings,
            Eigen::Vector3d* point) {
    std::vector<Eigen::Vector3d> centres, dirs;
    for (const auto& s : sightings) {
        centres.push_back(cams[s.first].centre());
        dirs.push_back(cams[s.first].ray(s.second));
    }
    return intersectRays(centres, dirs, point);
}

// The first position and direction of every wand sample, and pose of every board sample.
void initialPoints(const Work& w, const std::vector<Camera>& cams, const std::vector<Rigid>& cameraFromWorld,
                   RigState* st) {
    // Both lists keep one entry per observed sample, used or not, so that an index means the same
    // sample in obs and in the state. Entries that could not be placed stay zero and are skipped
    // through their flags.
    st->wand.assign(w.obs.wand.size(), {});
    st->wandUsed.assign(w.obs.wand.size(), false);
    for (size_t s = 0; s < w.obs.wand.size(); ++s) {
        const auto& sg = w.obs.wand[s].sightings;
        if (sg.size() < 2) continue;
        std::vector<std::pair<int, TsBoardPoint>> a, b;
        for (const WandSighting& v : sg) {
            a.emplace_back(v.camera, v.a);
            b.emplace_back(v.camera, v.b);
        }
        Eigen::Vector3d pa, pb;
        // Coinciding ends would give no direction, and normalising it would not yield the unit
        // vector the sphere manifold needs.
        if (!locate(cams, a, &pa) || !locate(cams, b, &pb) || !((pb - pa).norm() > 0)) continue;
        // For ball a at (0, 0, 1000) and b at (480, 0, 1000) this stores the centre (240, 0, 1000)
        // and direction (1, 0, 0). The 480 is dropped: the state has one length for all samples.
        const Eigen::Vector3d c = 0.5 * (pa + pb), d = (pb - pa).normalized();
        st->wand[s] = {c.x(), c.y(), c.z(), d.x(), d.y(), d.z()};
        st->wandUsed[s] = true;
    }
    st->boards.assign(w.obs.boards.size(), {});
    st->boardUsed.assign(w.obs.boards.size(), false);
    // One camera is enough to place a board, and the first whose pose is found decides; the
    // adjustment then uses the sightings of all cameras.
    for (size_t s = 0; s < w.obs.boards.size(); ++s)
        for (const BoardSighting& v : w.obs.boards[s].sightings) {
            Rigid cFromB;
            if (!boardPose(w, v, &cFromB)) continue;
            st->boards[s] = toParams(cameraFromWorld[v.camera].inverse() * cFromB);
            st->boardUsed[s] = true;
            break;
        }
}

// World frame of a floor step: the plane through the floor points, origin at point 0, x towards point 1.
bool floorFrame(const Work& w, const std::vector<Camera>& cams, Rigid* worldFromFloor, std::string* error) {
    // The result maps floor coordinates to the frame the cameras are in at the time of the call;
    // calibrateRig takes it as oldFromNew. One floor point that cannot be located fails the whole
    // step.
    std::vector<Eigen::Vector3d> pts;
    for (size_t k = 0; k < w.obs.floor.size(); ++k) {
        std::vector<std::pair<int, TsBoardPoint>> s;
        for (const PointSighting& v : w.obs.floor[k].sightings) s.emplace_back(v.camera, v.p);
        Eigen::Vector3d p;
        if (!locate(cams, s, &p)) {
            *error = format(
                "floor point %zu is not seen by two cameras from different directions: show each "
                "floor point to two or more cameras",
                k);
            return false;
        }
        pts.push_back(p);
    }
    if (pts.size() < 3) {
        *error =
            "the floor step needs three or more points on the floor (for example the wand laid down in "
            "two places)";
        return false;
    }
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& p : pts) mean += p;
    mean /= static_cast<double>(pts.size());
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (const auto& p : pts) cov += (p - mean) * (p - mean).transpose();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
    // Eigenvalues come in increasing order: the first is the spread across the plane, the other
    // two along it. They are variances, so 1e-6 means the points must spread sideways by more than
    // a thousandth of their spread along the line.
    if (!(eig.eigenvalues()(1) > 1e-6 * eig.eigenvalues()(2))) {
        *error = "the floor points lie on one line: lay them out as a triangle (the wand in two directions)";
        return false;
    }
    Eigen::Vector3d z = eig.eigenvectors().col(0);
    Eigen::Vector3d up = Eigen::Vector3d::Zero();
    // An eigenvector's sign is arbitrary. Summing the vectors from the floor to the cameras picks
    // the side they are on, so z points up as long as the cameras are mainly above the floor.
    for (const Camera& c : cams) up += c.centre() - mean;
    if (z.dot(up) < 0) z = -z;
    // Point 0 is moved along z onto the fitted plane, so the origin lies in the plane even if that
    // point was measured a little off it.
    const Eigen::Vector3d origin = pts[0] - z * z.dot(pts[0] - mean);
    Eigen::Vector3d x = pts[1] - pts[0];
    // Removing the part along z keeps the x axis in the plane and at right angles to z.
    x -= z * z.dot(x);
    if (!(x.norm() > 0)) {
        *error = "floor points 0 and 1 coincide: they set the x axis and must lie apart";
        return false;
    }
    x.normalize();
    worldFromFloor->r.col(0) = x;
    // z cross x completes a right-handed frame; the columns are the new axes seen from the old
    // frame.
    worldFromFloor->r.col(1) = z.cross(x);
    worldFromFloor->r.col(2) = z;
    worldFromFloor->t = origin;
    return true;
}

}  // namespace

// Comparisons are written as !(x > 0) so that NaN fails them. The text goes to error only on
// failure.
bool RigCalibrationOptions::check(std::string* error) const {
    auto bad = [&](const char* what) {
        *error = std::string("bad options: ") + what;
        return false;
    };
    if (!(wandLength > 0) || !std::isfinite(wandLength))
        return bad("the wand length must be a positive number");
    // The priors are divisors in the bundle's LensPrior, which is added only when intrinsics are
    // refined; otherwise their values do not matter.
    if (refineIntrinsics && (!(focalPrior > 0) || !(principalPriorPx > 0) || !(distortionPrior > 0)))
        return bad("the priors of refined intrinsics must be positive");
    if (!(robustLossPx > 0) || !(ransacThresholdPx > 0))
        return bad("the loss and inlier bounds must be positive");
    // The lower bound also feeds linkFromWand, which accepts half this number of triangulated
    // lengths.
    if (minPairSamples < 8 || minCameraSamples < 1) return bad("at least 8 shared samples per camera pair");
    if (ransacIterations < 1 || maxIterations < 1) return bad("the iteration counts must be positive");
    if (!(minVolumeShare >= 0) || !(maxWandSpread > 0) || !(wandLengthTolerance > 0) || !(maxRmsPx > 0))
        return bad("the limits must be positive");
    // Whether the sample exists depends on the observations, so the upper bound is tested in
    // calibrateRig.
    if (world == RigWorld::Board && worldBoard < 0) return bad("the world board must be a board sample");
    return true;
}

const char* rigStatusName(RigStatus status) {
    switch (status) {
        case RigStatus::Ok:
            return "ok";
        case RigStatus::BadArgument:
            return "bad argument";
        case RigStatus::TooFewSamples:
            return "too few samples";
        case RigStatus::Disconnected:
            return "disconnected";
        case RigStatus::PlanarSamples:
            return "samples in one plane";
        case RigStatus::WandLengthMismatch:
            return "wand length does not fit";
        case RigStatus::Undetermined:
            return "undetermined";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

// Gives a default CameraInfo for an index out of range and, since a refusal clears the poses, for
// any index of a refused result.
CameraInfo RigCalibrationResult::cameraInfo(int i) const {
    if (i < 0 || i >= static_cast<int>(poses.size())) return CameraInfo{};
    const Pose& p = poses[i];
    Eigen::Matrix3d r;
    // The rotation is stored row by row, as calibrateRig writes it.
    for (int k = 0; k < 9; ++k) r(k / 3, k % 3) = p.rotation[k];
    return packCameraInfo(r, Eigen::Vector3d(p.translation[0], p.translation[1], p.translation[2]),
                          Lens::fromIntrinsics(p.intrinsics));
}

// Runs in a fixed order: input checks, sample counts, links between pairs, chained first poses,
// first points, one joint adjustment, change of world frame, figures, and last the limits on those
// figures. A failing step fills status and message and returns without poses. Until the world
// frame is chosen, everything is expressed in the frame of camera 0.
RigCalibrationResult calibrateRig(const std::vector<RigCamera>& cameras, const RigObservations& obs,
                                  const RigCalibrationOptions& opt) {
    RigCalibrationResult res;
    Work w{cameras, obs, opt, {}, res, static_cast<int>(cameras.size())};
    for (const RigCamera& c : cameras) w.lenses.push_back(Lens::fromIntrinsics(c.intrinsics));
    std::string error;
    if (!checkInput(w, &error)) {
        refuse(res, RigStatus::BadArgument, error);
        return res;
    }
    auto fail = [&res](RigStatus status, std::string message) {
        refuse(res, status, std::move(message));
        return res;
    };
    const int n = w.n;
    res.cameras.assign(n, {});
    countObservations(w);

    // Enough data, rig and cameras.
    int wandMulti = 0, boardMulti = 0;
    // Adds 1 for each sample seen by two or more cameras, as the rest cannot tie cameras together.
    for (const WandSample& s : obs.wand) wandMulti += s.sightings.size() >= 2;
    for (const BoardSample& s : obs.boards) boardMulti += s.sightings.size() >= 2;
    if (wandMulti < opt.minPairSamples && boardMulti == 0) {
        refuse(
            res, RigStatus::TooFewSamples,
            format("only %d wand sample(s) seen by two or more cameras and no board seen by two at once (at "
                   "least %d needed): wave the wand longer, through the whole volume",
                   wandMulti, opt.minPairSamples));
        return res;
    }
    {
        std::vector<int> short_;
        for (int c = 0; c < n; ++c) {
            const RigCameraReport& r = res.cameras[c];
            // A camera that saw no wand at all is not listed here; it has no links, so chainPoses
            // reports it as disconnected.
            if (r.boardViews == 0 && r.wandSamples > 0 && r.wandSamples < opt.minCameraSamples)
                short_.push_back(c);
        }
        if (!short_.empty()) {
            res.unconnected = short_;
            refuse(
                res, RigStatus::TooFewSamples,
                format("%s saw the wand too rarely (%d sample(s); at least %d needed): wave it longer where "
                       "%s see%s it",
                       cameraList(cameras, short_).c_str(), res.cameras[short_[0]].wandSamples,
                       opt.minCameraSamples, short_.size() == 1 ? "that camera" : "those cameras",
                       short_.size() == 1 ? "s" : ""));
            return res;
        }
    }

    // Links between every two cameras.
    std::vector<std::vector<Link>> links(n, std::vector<Link>(n));
    // Sightings may come in any order, so both orders of a pair are visited and the comparison
    // keeps the one that fits the links' lower-index-first layout.
    for (size_t s = 0; s < obs.boards.size(); ++s) {
        const auto& sg = obs.boards[s].sightings;
        for (size_t a = 0; a < sg.size(); ++a)
            for (size_t b = 0; b < sg.size(); ++b)
                if (sg[a].camera < sg[b].camera)
                    links[sg[a].camera][sg[b].camera].boardsShared.push_back(static_cast<int>(s));
    }
    std::vector<double> spreads;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            Link& l = links[i][j];
            // A pair tied by a board skips the wand, so its wandShared stays 0 and it adds nothing
            // to spreads.
            if (!l.boardsShared.empty() && linkFromBoards(w, i, j, &l)) continue;
            if (!obs.wand.empty()) linkFromWand(w, i, j, &l);
            if (l.usable && l.wandShared > 0) spreads.push_back(l.lengthSpread);
        }
    std::vector<Rigid> poses;
    if (!chainPoses(w, links, &poses)) return res;
    // The median over the pairs means a single poor pair does not condemn the wand.
    if (!spreads.empty() && median(spreads) > opt.maxWandSpread) {
        refuse(
            res, RigStatus::WandLengthMismatch,
            format("the distance between the wand's balls varies by %.1f %% from sample to sample (at most "
                   "%.1f %% allowed): fix the balls firmly to the wand, and check that the cameras take "
                   "their frames at the same moments and that each ball is identified alike in every camera",
                   100 * median(spreads), 100 * opt.maxWandSpread));
        return res;
    }

    // First points, then a check that the wand filled a volume.
    RigState st;
    std::vector<Camera> cams(n);
    for (int c = 0; c < n; ++c) {
        cams[c] = {poses[c], w.lenses[c]};
        st.cameras.push_back(toParams(poses[c]));
        st.lenses.push_back(lensArray(w.lenses[c]));
    }
    st.wandLength = opt.wandLength;
    initialPoints(w, cams, poses, &st);
    // With a board seen by two cameras at once, the wand need not fill a volume, so the test is
    // skipped.
    if (boardMulti == 0) {
        std::vector<Eigen::Vector3d> pts;
        for (size_t s = 0; s < st.wand.size(); ++s)
            if (st.wandUsed[s]) pts.emplace_back(st.wand[s][0], st.wand[s][1], st.wand[s][2]);
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const auto& p : pts) mean += p;
        // The lower bound of 1 avoids dividing by zero when no sample was placed; the size test
        // below then refuses.
        mean /= std::max<double>(1, static_cast<double>(pts.size()));
        Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
        for (const auto& p : pts) cov += (p - mean) * (p - mean).transpose();
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
        // The root turns variances into lengths: 400 across and 1000000 along give sqrt(0.0004) =
        // 0.02, or 2 %. Rounding can make the smallest eigenvalue slightly negative, hence the
        // clamp before the root, and the tiny divisor covers points that all coincide.
        const double thin =
            std::sqrt(std::max(0.0, eig.eigenvalues()(0) / std::max(1e-300, eig.eigenvalues()(2))));
        if (pts.size() < 3 || thin < opt.minVolumeShare)
            return fail(RigStatus::PlanarSamples,
                        format("the wand's positions lie in one plane (their spread across it is %.1f %% of "
                               "their spread along it; at least %.0f %% needed): wave the wand through the "
                               "whole volume, high and low, near and far",
                               100 * thin, 100 * opt.minVolumeShare));
    }

    // One adjustment of everything. Boards seen from two cameras set the scale; the wand is then measured.
    detail::BundleSettings bs;
    bs.referenceCamera = 0;
    // Exactly one thing may set the scale. With shared boards it is the square size and the wand's
    // length is solved for; otherwise the given length is held fixed.
    bs.wandLengthFree = boardMulti > 0;
    bs.refineIntrinsics = opt.refineIntrinsics;
    bs.focalPrior = opt.focalPrior;
    bs.principalPriorPx = opt.principalPriorPx;
    bs.distortionPrior = opt.distortionPrior;
    bs.robustLossPx = opt.robustLossPx;
    bs.maxIterations = opt.maxIterations;
    bs.innerCorners = opt.boardInnerCorners;
    bs.squareSize = opt.squareSize;
    const detail::BundleSummary summary = detail::adjustRig(obs, bs, &st);
    res.iterations = summary.iterations;
    res.wandLengthMeasured = st.wandLength;
    // Rebuilds the working cameras from the refined state; without this the figures below would
    // describe the first poses.
    for (int c = 0; c < n; ++c) cams[c] = {fromParams(st.cameras[c]), lensFrom(st.lenses[c])};

    // World frame.
    RigWorld world = opt.world;
    // Auto prefers a board, then the floor points, then the first camera.
    if (world == RigWorld::Auto)
        world = !obs.boards.empty()  ? RigWorld::Board
                : !obs.floor.empty() ? RigWorld::Floor
                                     : RigWorld::FirstCamera;
    Rigid oldFromNew;  // x_old = r x_new + t
    if (world == RigWorld::Board) {
        // A board is usable here only if initialPoints found its pose in some camera.
        if (opt.worldBoard >= static_cast<int>(obs.boards.size()) || !st.boardUsed[opt.worldBoard])
            return fail(RigStatus::BadArgument,
                        format("board sample %d, which was to set the world frame, is not there or no camera "
                               "found the whole board in it",
                               opt.worldBoard));
        oldFromNew = fromParams(st.boards[opt.worldBoard]);
    } else if (world == RigWorld::Floor) {
        if (!floorFrame(w, cams, &oldFromNew, &error)) return fail(RigStatus::BadArgument, error);
    } else {
        // Camera 0 starts at the identity and the adjustment holds it fixed, so this choice leaves
        // the frame as it was.
        oldFromNew = cams[0].cameraFromWorld.inverse();
    }
    res.world = world;
    // Cameras, wand samples and boards must all change frame together, or the figures below would
    // compare points and cameras of different worlds. Cameras take oldFromNew on the right, since
    // they map from the world; points and boards take its inverse on the left.
    for (int c = 0; c < n; ++c) {
        cams[c].cameraFromWorld = cams[c].cameraFromWorld * oldFromNew;
        st.cameras[c] = toParams(cams[c].cameraFromWorld);
    }
    const Rigid newFromOld = oldFromNew.inverse();
    for (auto& wd : st.wand) {
        const Eigen::Vector3d c = newFromOld(Eigen::Vector3d(wd[0], wd[1], wd[2]));
        // A direction is only rotated; adding the translation would break its unit length.
        const Eigen::Vector3d d = newFromOld.r * Eigen::Vector3d(wd[3], wd[4], wd[5]);
        wd = {c.x(), c.y(), c.z(), d.x(), d.y(), d.z()};
    }
    for (auto& b : st.boards) b = toParams(newFromOld * fromParams(b));

    // Figures per camera: reprojection errors and ray distances of every observation.
    std::vector<double> sum2(n, 0), rays(n, 0);
    std::vector<int> count(n, 0);
    // Adds one observation to the figures of camera c, given its point x in the new world frame
    // and the measured pixel p.
    auto account = [&](int c, const Eigen::Vector3d& x, const TsBoardPoint& p) {
        double px[2];
        if (!detail::projectPoint(st.cameras[c], st.lenses[c], x.data(), px)) {
            // A point behind its camera has no image. The far-off pixel makes the error so large
            // that the camera stands out in the RMS check.
            px[0] = px[1] = 1e6;
        }
        const double e2 = (px[0] - p.x) * (px[0] - p.x) + (px[1] - p.y) * (px[1] - p.y);
        sum2[c] += e2;
        res.cameras[c].maxPx = std::max(res.cameras[c].maxPx, std::sqrt(e2));
        // With a unit ray, the length of the cross product is the distance from the point to the
        // ray's line: offset (10, 3, 4) and ray (1, 0, 0) give 5.
        rays[c] += (x - cams[c].centre()).cross(cams[c].ray(p)).norm();
        ++count[c];
    };
    std::vector<double> wandErrors;
    for (size_t s = 0; s < obs.wand.size(); ++s) {
        if (!st.wandUsed[s]) continue;
        const auto& wd = st.wand[s];
        const Eigen::Vector3d c(wd[0], wd[1], wd[2]), d(wd[3], wd[4], wd[5]);
        std::vector<std::pair<int, TsBoardPoint>> a, b;
        for (const WandSighting& v : obs.wand[s].sightings) {
            account(v.camera, c - 0.5 * st.wandLength * d, v.a);
            account(v.camera, c + 0.5 * st.wandLength * d, v.b);
            a.emplace_back(v.camera, v.a);
            b.emplace_back(v.camera, v.b);
        }
        Eigen::Vector3d pa, pb;
        // The balls are triangulated afresh, each without regard to the wand's length, so the
        // difference shows how well the rig measures and not how well the constraint was kept. It
        // is taken against the given length, even when the adjustment measured another.
        if (locate(cams, a, &pa) && locate(cams, b, &pb))
            wandErrors.push_back((pa - pb).norm() - opt.wandLength);
    }
    // Without boards the width may be zero; the loop then does nothing, but iw stays a valid
    // divisor.
    const int iw = std::max(1, opt.boardInnerCorners.width);
    for (size_t s = 0; s < obs.boards.size(); ++s) {
        if (!st.boardUsed[s]) continue;
        const Rigid worldFromBoard = fromParams(st.boards[s]);
        for (const BoardSighting& v : obs.boards[s].sightings)
            for (size_t k = 0; k < v.corners.size(); ++k)
                account(v.camera,
                        worldFromBoard(Eigen::Vector3d(static_cast<double>(k % iw) * opt.squareSize,
                                                       static_cast<double>(k / iw) * opt.squareSize, 0)),
                        v.corners[k]);
    }
    for (int c = 0; c < n; ++c)
        if (count[c]) {
            // The mean is over observations, not over x and y apart: errors of 3 px and 4 px give
            // sqrt(25 / 2), about 3.54.
            res.cameras[c].rmsPx = std::sqrt(sum2[c] / count[c]);
            res.cameras[c].rayDistance = rays[c] / count[c];
        }
    // Errors of +1, -1 and +3 give a mean of 1, which shows a scale bias, a spread of sqrt(8 / 3),
    // about 1.63, and a median size of 1.
    if (!wandErrors.empty()) {
        double m = 0, v = 0;
        for (double e : wandErrors) m += e;
        m /= static_cast<double>(wandErrors.size());
        for (double e : wandErrors) v += (e - m) * (e - m);
        res.wandErrorMean = m;
        res.wandErrorSpread = std::sqrt(v / static_cast<double>(wandErrors.size()));
        std::vector<double> abs;
        for (double e : wandErrors) abs.push_back(std::abs(e));
        res.wandErrorMedian = median(abs);
    }

    // Refusals that need the adjusted rig.
    if (bs.wandLengthFree && !obs.wand.empty() &&
        std::abs(st.wandLength / opt.wandLength - 1) > opt.wandLengthTolerance)
        return fail(
            RigStatus::WandLengthMismatch,
            format("the board's squares make the wand %.4g long, not %.4g as given (%.1f %% apart; at "
                   "most %.1f %% allowed): measure the distance between the balls' centres again, "
                   "and the square size in the same unit",
                   st.wandLength, opt.wandLength, 100 * std::abs(st.wandLength / opt.wandLength - 1),
                   100 * opt.wandLengthTolerance));
    // The comparison is negated so that an RMS of NaN counts as poor.
    std::vector<int> poor;
    for (int c = 0; c < n; ++c)
        if (!(res.cameras[c].rmsPx <= opt.maxRmsPx)) poor.push_back(c);
    if (!summary.converged || !poor.empty())
        return fail(
            RigStatus::Undetermined,
            !summary.converged
                ? std::string("the adjustment did not converge: check the intrinsics files and that "
                              "the cameras' frames are taken at the same moments")
                : format("the rig does not explain what %s saw (%.2f px RMS; at most %.2f px "
                         "allowed): check that camera's intrinsics file, that it did not move, and "
                         "that its frames are taken at the same moments as the others'",
                         cameraList(cameras, poor).c_str(), res.cameras[poor[0]].rmsPx, opt.maxRmsPx));

    // Poses are filled only after every check has passed, so a result that has poses is an
    // accepted one.
    res.poses.resize(n);
    for (int c = 0; c < n; ++c) {
        RigCalibrationResult::Pose& p = res.poses[c];
        const Rigid& r = cams[c].cameraFromWorld;
        for (int k = 0; k < 9; ++k) p.rotation[k] = r.r(k / 3, k % 3);
        for (int k = 0; k < 3; ++k) p.translation[k] = r.t(k);
        const Eigen::Vector3d centre = cams[c].centre();
        for (int k = 0; k < 3; ++k) p.centre[k] = centre(k);
        // These are the adjusted lenses, equal to the given ones unless intrinsics were refined,
        // and narrowed to float for the public type.
        const Lens& l = cams[c].lens;
        p.intrinsics.focalLength[0] = static_cast<float>(l.fx);
        p.intrinsics.focalLength[1] = static_cast<float>(l.fy);
        p.intrinsics.principalPoint[0] = static_cast<float>(l.cx);
        p.intrinsics.principalPoint[1] = static_cast<float>(l.cy);
        p.intrinsics.distortion[0] = static_cast<float>(l.k1);
        p.intrinsics.distortion[1] = static_cast<float>(l.k2);
        p.intrinsics.distortion[2] = static_cast<float>(l.p1);
        p.intrinsics.distortion[3] = static_cast<float>(l.p2);
    }
    res.status = RigStatus::Ok;
    res.message.clear();
    return res;
}

}  // namespace tarsel
