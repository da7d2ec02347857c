// Scene rendering and ground truth.
//
// Each camera keeps a table of world rays (one per pixel centre, through the inverse lens model) and
// its static background (floor, backdrop, sky), built once. A frame is that background, then the balls
// on the far side of the board's plane, the board, and the balls on the camera's side, each group far
// to near, over their projected bounding boxes: one sample per pixel where the footprint lies inside
// one colour, a Fibonacci lattice of 21 samples where it crosses an edge. What does not move (the
// background with the board) is drawn once per camera and copied into every frame in which no ball
// lies behind the board. A camera with an exposure time or a rolling shutter averages such pictures
// drawn at the instants of each band's exposure (camera_effects.cc); vignetting and the drifting gains,
// blur and noise follow (the noise added as pre-scaled integers with saturation, 16 bytes at a time),
// and Motion-JPEG coding comes last.
#include <emmintrin.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "com/files.h"
#include "effects_internal.h"
#include "intrinsics_file/intrinsics_file.h"
#include "sim/camera_effects.h"
#include "sim/occlusion.h"
#include "sim/scene.h"

namespace sim {
namespace {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of turning into NaN.
Vec3 normalized(Vec3 a) {
    double n = std::sqrt(dot(a, a));
    return n > 0 ? (1.0 / n) * a : a;
}

// Channels are on the 0..255 scale but unrounded and unclamped, so samples can be summed before
// toByte. The field order follows the bytes of a pixel.
struct Rgb {
    float b = 0, g = 0, r = 0;
};
// Reads 0xRRGGBB: 0x102030 gives r = 16, g = 32, b = 48.
Rgb rgbOf(std::uint32_t c) {
    return {static_cast<float>(c & 0xff), static_cast<float>((c >> 8) & 0xff),
            static_cast<float>((c >> 16) & 0xff)};
}
Rgb scaled(Rgb c, float f) { return {c.b * f, c.g * f, c.r * f}; }
Rgb mix(Rgb a, Rgb b, float t) {
    return {a.b + (b.b - a.b) * t, a.g + (b.g - a.g) * t, a.r + (b.r - a.r) * t};
}

std::uint8_t toByte(float v) {
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    return static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
}

constexpr int kLattice = 21;  // Fibonacci lattice (21, 13): offsets in (-0.5, 0.5)
// 13 and 21 share no factor, so k * 13 % 21 visits each of the 21 levels once: no two samples
// share an x or a y offset. For k = 1 the offsets are about (-0.429, 0.143).
struct LatticeTable {
    float x[kLattice], y[kLattice];
    LatticeTable() {
        for (int k = 0; k < kLattice; ++k) {
            x[k] = (k + 0.5f) / kLattice - 0.5f;
            y[k] = ((k * 13) % kLattice + 0.5f) / kLattice - 0.5f;
        }
    }
};
const LatticeTable kSamples;

// Advances the caller's state, so successive calls give a sequence, and the same start gives the
// same sequence.
std::uint64_t splitmix(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
// Uses the top 53 bits, as many as a double holds. The added half keeps the result above zero, so
// the logarithm in noiseTable stays finite.
double uniform01(std::uint64_t& s) { return ((splitmix(s) >> 11) + 0.5) * (1.0 / 9007199254740992.0); }

// Standard normal values from a fixed seed, shared by every camera; rows read it at random offsets.
constexpr int kNoiseTable = 1 << 17;
const std::vector<float>& noiseTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kNoiseTable);
        std::uint64_t s = 12345;
        // Box-Muller: two uniform values give a radius and an angle, whose cosine and sine parts
        // are two independent normal values. The table length is even, so i + 1 stays inside it.
        for (int i = 0; i < kNoiseTable; i += 2) {
            double r = std::sqrt(-2.0 * std::log(uniform01(s))), a = 2 * M_PI * uniform01(s);
            t[i] = static_cast<float>(r * std::cos(a));
            t[i + 1] = static_cast<float>(r * std::sin(a));
        }
        return t;
    }();
    return table;
}

// Smooth value noise in [0, 1].
double hash2(int x, int y) {
    // The casts through 32 bits give negative cells their own bit patterns without sign extension
    // spilling into the other half. The result depends on the cell alone, so a pattern stays put
    // from one ray to the next.
    std::uint64_t s = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) ^
                      static_cast<std::uint32_t>(y) ^ 0x5bd1e995u;
    return (splitmix(s) >> 11) * (1.0 / 9007199254740992.0);
}
double valueNoise(double x, double y) {
    // Floor rather than truncation keeps the fractions in [0, 1) for negative coordinates as well;
    // truncation would mirror the pattern around zero.
    double fx = std::floor(x), fy = std::floor(y);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double tx = x - fx, ty = y - fy;
    // Smoothstep has zero slope at both ends, so neighbouring cells join without a crease: 0.25
    // becomes 0.0625 * 2.5 = 0.156.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = hash2(ix, iy), b = hash2(ix + 1, iy), c = hash2(ix, iy + 1), d = hash2(ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}
// A second layer at about twice the frequency adds finer detail. The weights 2 and 1 divided by 3
// keep the sum in [0, 1], and the odd factor and offsets keep the two grids from lining up.
double fbm(double x, double y) {
    return (valueNoise(x, y) * 2 + valueNoise(2.03 * x + 17, 2.03 * y + 5)) / 3;
}

// The argument order matters for NaN: the inner min then returns limit, so a NaN coordinate comes
// out as a finite number.
double clampedCoord(double v, double limit) { return std::max(-limit, std::min(limit, v)); }

}  // namespace

// Camera pose and lens model, resolved from a CameraDesc.
struct CameraModel {
    // Borrowed: the description must outlive the model. The cached models point into the
    // simulator's own scene.
    const CameraDesc* d = nullptr;
    Vec3 c, xAxis, yAxis, zAxis;  // centre and the camera axes in world coordinates (rows of R)

    explicit CameraModel(const CameraDesc& desc) : d(&desc), c(desc.position) {
        // z looks along the view, x points right and y points down in the picture. Looking along
        // (0, 1, 0) with up (0, 0, 1) gives x = (1, 0, 0) and y = (0, 0, -1). up must not be
        // parallel to the view, or the cross product is zero and x has no direction.
        zAxis = normalized(desc.lookAt - desc.position);
        xAxis = normalized(cross(zAxis, desc.up));
        yAxis = cross(zAxis, xAxis);
    }
    // Takes and returns coordinates on the plane at z = 1, before focal length and centre are
    // applied. ray must use the same formula, or the rays and the projected truth drift apart.
    void distort(double x, double y, double* xd, double* yd) const {
        double r2 = x * x + y * y, radial = 1 + r2 * (d->k1 + r2 * d->k2);
        *xd = x * radial + 2 * d->p1 * x * y + d->p2 * (r2 + 2 * x * x);
        *yd = y * radial + d->p1 * (r2 + 2 * y * y) + 2 * d->p2 * x * y;
    }
    bool project(const Vec3& w, double* u, double* v) const {
        Vec3 p = w - c;
        double z = dot(p, zAxis);
        // A point at or behind the camera's plane has no picture. u and v are then left untouched,
        // so callers keep whatever they put there.
        if (z <= 1e-12) return false;
        double xd, yd;
        distort(dot(p, xAxis) / z, dot(p, yAxis) / z, &xd, &yd);
        *u = d->fx * xd + d->cx;
        *v = d->fy * yd + d->cy;
        return true;
    }
    // Unit world ray through picture point (u, v).
    Vec3 ray(double u, double v) const {
        double xd = (u - d->cx) / d->fx, yd = (v - d->cy) / d->fy, x = xd, y = yd;
        // The polynomial has no simple inverse, so each pass solves for x and y with the
        // distortion taken at the previous guess. Without distortion the first pass is already
        // exact. The count is fixed and no convergence is tested; the clamp keeps a diverging
        // guess finite.
        for (int i = 0; i < 20; ++i) {
            double r2 = x * x + y * y, radial = 1 + r2 * (d->k1 + r2 * d->k2);
            double dx = 2 * d->p1 * x * y + d->p2 * (r2 + 2 * x * x);
            double dy = d->p1 * (r2 + 2 * y * y) + 2 * d->p2 * x * y;
            x = clampedCoord((xd - dx) / radial, 1e3);
            y = clampedCoord((yd - dy) / radial, 1e3);
        }
        return normalized(x * xAxis + y * yAxis + zAxis);
    }
};

// Everything derived from one camera. Each once_flag guards the fields filled under it, which are
// not changed afterwards, so several threads can read them without a lock. The static layer has
// its own flag because it starts from the finished background.
struct CameraCache {
    std::once_flag once;
    std::unique_ptr<CameraModel> model;
    std::vector<float> rays;               // x, y, z per pixel, row-major in picture order
    std::vector<std::uint8_t> background;  // B, G, R per pixel, picture order
    double pixelAngle = 0;                 // rough angle subtended by one pixel at the image centre
    // Stays empty for a camera without noise.
    std::vector<std::int16_t> noise;       // the noise table times the camera's sigma, rounded
    // What does not move, drawn once: the background with the (static) board on it, for the frames in
    // which the board is the farthest object. Built on first use.
    std::once_flag staticOnce;
    std::vector<std::uint8_t> staticLayer;  // B, G, R per pixel, picture order
};

namespace {

// Board coordinates count squares, with the first inner corner at (0, 0), which is the board's
// position. With nx = 9 the squares run from -1 to 8 and the inner corners from 0 to 7; truth
// lists its corners by the same integers.
struct Board {
    Vec3 origin, ex, ey, n;
    double s;
    double xMin, xMax, yMin, yMax;  // extent including the margin, square units
    int nx, ny;
    Rgb dark, light;
    double shadeX, shadeY;
    bool printedOnly;  // seen from behind (against n), the board shows its backing, no squares
    Rgb backing;

    explicit Board(const BoardDesc& b) : origin(b.position), s(b.squareSize), nx(b.squaresX), ny(b.squaresY) {
        double ax = b.rotationDeg.x * M_PI / 180, ay = b.rotationDeg.y * M_PI / 180,
               az = b.rotationDeg.z * M_PI / 180;
        // R = Rz(az) · Ry(ay) · Rx(ax); its columns are the board axes in world coordinates.
        double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
               sz = std::sin(az);
        double r[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                          {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                          {-sy, cy * sx, cy * cx}};
        ex = {r[0][0], r[1][0], r[2][0]};
        ey = {r[0][1], r[1][1], r[2][1]};
        n = {r[0][2], r[1][2], r[2][2]};
        // The outermost squares end at -1 and nx - 1; the margin widens the board beyond them on
        // each side.
        xMin = -1 - b.margin;
        yMin = -1 - b.margin;
        xMax = nx - 1 + b.margin;
        yMax = ny - 1 + b.margin;
        dark = rgbOf(b.dark);
        light = rgbOf(b.light);
        shadeX = b.shadeX;
        shadeY = b.shadeY;
        printedOnly = b.oneSided;
        backing = rgbOf(b.backing);
    }
    // Whether a camera at eye sees the printed side.
    bool printedSideFrom(const Vec3& eye) const { return !printedOnly || dot(eye - origin, n) > 0; }
    // Inverse of the mapping in drawBoard, which turns points on the plane back into square units.
    Vec3 point(double sx, double sy) const { return origin + (sx * s) * ex + (sy * s) * ey; }
    Vec3 centre() const { return point((xMin + xMax) / 2, (yMin + yMax) / 2); }
    // Colour at board coordinates (square units) seen from the printed side or, when front is false, from
    // behind; false outside the board.
    bool colour(double sx, double sy, Rgb* out, bool front = true) const {
        // Written as a negated conjunction so that NaN counts as outside. The upper bounds are
        // exclusive.
        if (!(sx >= xMin && sx < xMax && sy >= yMin && sy < yMax)) return false;
        if (!front) {
            *out = backing;
            return true;
        }
        Rgb c = light;
        if (sx >= -1 && sx < nx - 1 && sy >= -1 && sy < ny - 1) {
            // The shift by one makes the first square (0, 0), and squares with an even sum are
            // dark: (-0.5, -0.5) gives 0 + 0, dark, and (0.5, -0.5) gives 1 + 0, light. Outside
            // the squares the margin keeps the light colour.
            int a = static_cast<int>(std::floor(sx)) + 1, b = static_cast<int>(std::floor(sy)) + 1;
            if (((a + b) & 1) == 0) c = dark;
        }
        // A linear brightness ramp centred on the squares: it changes by shadeX from the left edge
        // to the right one, from 1 - shadeX / 2 to 1 + shadeX / 2. The backing returned above is
        // not shaded.
        double f = 1 + shadeX * ((sx + 1) / nx - 0.5) + shadeY * ((sy + 1) / ny - 0.5);
        *out = scaled(c, static_cast<float>(std::max(0.0, f)));
        return true;
    }
};

struct Box {
    int x0, y0, x1, y1;  // inclusive
    bool empty() const { return x1 < x0 || y1 < y0; }
};

// Bounding box of projected outline points, with a margin; the whole image when any lies behind.
Box boundingBox(const CameraModel& m, const std::vector<Vec3>& outline) {
    const int w = m.d->width, h = m.d->height;
    // Start values beyond any picture, so the first projected point replaces all four.
    double minU = 1e300, minV = 1e300, maxU = -1e300, maxV = -1e300;
    for (const Vec3& p : outline) {
        double u, v;
        if (!m.project(p, &u, &v)) return {0, 0, w - 1, h - 1};
        // Points far outside the field of view project unreliably through the distortion polynomial.
        Vec3 rel = p - m.c;
        double z = dot(rel, m.zAxis), x = dot(rel, m.xAxis) / z, y = dot(rel, m.yAxis) / z;
        // 4 is the square of 2, so this catches points more than about 63 degrees off the axis.
        // Falling back to the whole image costs time but loses no pixels.
        if (x * x + y * y > 4) return {0, 0, w - 1, h - 1};
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
    }
    if (!std::isfinite(minU) || !std::isfinite(maxU) || !std::isfinite(minV) || !std::isfinite(maxV))
        return {0, 0, w - 1, h - 1};
    // Clamped on both sides before the conversion: projections of any size give a box in the image
    // (empty when it lies wholly outside), never an index beyond it.
    Box b;
    // The lower bounds may reach w or h and the upper ones -1, which is what makes an outside box
    // empty. With w = 640 and all points right of u = 650, x0 is 640 and x1 is 639. The margin of
    // 2 covers pixels whose footprint touches the outline.
    b.x0 = static_cast<int>(std::clamp(std::floor(minU) - 2, 0.0, double(w)));
    b.y0 = static_cast<int>(std::clamp(std::floor(minV) - 2, 0.0, double(h)));
    b.x1 = static_cast<int>(std::clamp(std::ceil(maxU) + 2, -1.0, double(w - 1)));
    b.y1 = static_cast<int>(std::clamp(std::ceil(maxV) + 2, -1.0, double(h - 1)));
    return b;
}

// A view of the caller's pixels that owns nothing. Callers count y from the top of the picture and
// row maps it to memory, so the drawing code is the same for both row orders: with 480 rows,
// bottomUp puts y = 0 in row 479.
class Frame {
  public:
    Frame(std::uint8_t* pixels, int step, bool bottomUp, int channels, int height)
        : m_pixels(pixels), m_step(step), m_bottomUp(bottomUp), m_ch(channels), m_h(height) {}
    std::uint8_t* row(int y) const {
        // Widened before the multiplication, so the byte offset of a large picture does not
        // overflow int.
        return m_pixels + static_cast<std::ptrdiff_t>(m_bottomUp ? m_h - 1 - y : y) * m_step;
    }
    std::uint8_t* at(int x, int y) const { return row(y) + x * m_ch; }
    int channels() const { return m_ch; }
    // c must already be weighted by coverage; only the old pixel is scaled here. With 10 of 21
    // samples hitting a colour of 210, c is 100, and over a pixel of 42 the result is 100 + 11 /
    // 21 * 42 = 122. A fourth channel is left as it was.
    void blend(int x, int y, Rgb c, float coverage) const {
        std::uint8_t* p = at(x, y);
        if (coverage >= 1) {
            p[0] = toByte(c.b);
            p[1] = toByte(c.g);
            p[2] = toByte(c.r);
            return;
        }
        float k = 1 - coverage;
        p[0] = toByte(c.b + k * p[0]);
        p[1] = toByte(c.g + k * p[1]);
        p[2] = toByte(c.r + k * p[2]);
    }

  private:
    std::uint8_t* m_pixels;
    int m_step;
    bool m_bottomUp;
    int m_ch;
    int m_h;
};

Vec3 rayAt(const CameraCache& cache, int w, int x, int y) {
    const float* r = &cache.rays[(static_cast<size_t>(y) * w + x) * 3];
    return {r[0], r[1], r[2]};
}

// Works backwards from the pixels: each cached ray is cut with the board's plane, and the
// differences between neighbouring hits describe the pixel's footprint on the board. This follows
// the lens exactly, since the rays already contain the distortion.
void drawBoard(const CameraCache& cache, const Board& board, const Frame& frame) {
    const CameraModel& m = *cache.model;
    const bool front = board.printedSideFrom(m.c);
    const int w = m.d->width, h = m.d->height;
    std::vector<Vec3> outline;
    // 17 points along each side, not just the corners, because lens distortion bends the edges and
    // they can bulge past the corners.
    for (int k = 0; k <= 16; ++k) {
        double f = k / 16.0;
        outline.push_back(board.point(board.xMin + f * (board.xMax - board.xMin), board.yMin));
        outline.push_back(board.point(board.xMin + f * (board.xMax - board.xMin), board.yMax));
        outline.push_back(board.point(board.xMin, board.yMin + f * (board.yMax - board.yMin)));
        outline.push_back(board.point(board.xMax, board.yMin + f * (board.yMax - board.yMin)));
    }
    Box box = boundingBox(m, outline);
    if (box.empty()) return;

    // A ray c + t * d meets the plane at t = num / dot(d, n). num and the two offsets below are
    // the same for all pixels, so they are worked out once.
    const double num = dot(board.origin - m.c, board.n);
    const double coX = dot(m.c - board.origin, board.ex), coY = dot(m.c - board.origin, board.ey);
    const double inv = 1.0 / board.s;
    if (std::abs(num) < 1e-12) return;  // the camera lies in the board's plane
    // Board coordinates of the pixel centres of one row; NaN where the ray misses the plane.
    const int cols = box.x1 - box.x0 + 2;
    auto coordsRow = [&](int y, std::vector<double>& out) {
        for (int i = 0; i < cols; ++i) {
            int x = std::min(box.x0 + i, w - 1);
            Vec3 d = rayAt(cache, w, x, y);
            double dn = dot(d, board.n), t = num / dn;
            // The negated test also catches NaN. A t of zero or less means that the plane lies
            // behind the camera along this ray.
            if (!(t > 0) || !std::isfinite(t)) {
                out[2 * i] = out[2 * i + 1] = NAN;
                continue;
            }
            out[2 * i] = (coX + t * dot(d, board.ex)) * inv;
            out[2 * i + 1] = (coY + t * dot(d, board.ey)) * inv;
        }
        // Replaces the repeated last column, which would give a difference of zero: values 3.0 and
        // 3.1 continue to 3.2. With a single pixel column there is nothing to continue from, and
        // the value is repeated.
        if (box.x1 == w - 1) {  // the last column has no right neighbour: extrapolate
            int i = cols - 1;
            out[2 * i] = 2 * out[2 * i - 2] - (cols >= 3 ? out[2 * i - 4] : out[2 * i - 2]);
            out[2 * i + 1] = 2 * out[2 * i - 1] - (cols >= 3 ? out[2 * i - 3] : out[2 * i - 1]);
        }
    };
    // Three rows roll through these buffers: the swaps at the end of the loop move next to cur and
    // cur to prev, so each row of coordinates is computed once.
    std::vector<double> cur(2 * cols), next(2 * cols), prev(2 * cols);
    coordsRow(box.y0, cur);
    for (int y = box.y0; y <= box.y1; ++y) {
        bool haveNext = y + 1 < h;
        if (haveNext) coordsRow(y + 1, next);
        for (int i = 0; i + 1 < cols; ++i) {
            int x = box.x0 + i;
            double sx = cur[2 * i], sy = cur[2 * i + 1];
            if (std::isnan(sx)) continue;
            double dux = cur[2 * i + 2] - sx, duy = cur[2 * i + 3] - sy;
            double dvx, dvy;
            if (haveNext) {
                dvx = next[2 * i] - sx;
                dvy = next[2 * i + 1] - sy;
            } else {
                // The bottom row of the picture has no row below it, so the step down is taken
                // from the row above.
                dvx = sx - prev[2 * i];
                dvy = sy - prev[2 * i + 1];
            }
            // A neighbour missed the plane, so the footprint has no usable size; the pixel is left
            // as it is.
            if (!std::isfinite(dux + duy + dvx + dvy)) continue;
            // Half the size of the box around the pixel's footprint, a parallelogram spanned by
            // the two differences. The tiny addition keeps it from having zero size.
            double hx = 0.5 * (std::abs(dux) + std::abs(dvx)) + 1e-9;
            double hy = 0.5 * (std::abs(duy) + std::abs(dvy)) + 1e-9;
            double lx = sx - hx, ux = sx + hx, ly = sy - hy, uy = sy + hy;
            if (ux < board.xMin || lx >= board.xMax || uy < board.yMin || ly >= board.yMax) continue;
            // Square borders lie at whole numbers, so differing floors mean that a border runs
            // through the footprint: sx = 2.98 with hx = 0.05 covers 2.93 to 3.03, floors 2 and 3.
            // Otherwise one sample at the centre is enough.
            bool edge = std::floor(lx) != std::floor(ux) || std::floor(ly) != std::floor(uy) ||
                        lx < board.xMin || ux >= board.xMax || ly < board.yMin || uy >= board.yMax;
            if (!edge) {
                Rgb c;
                if (board.colour(sx, sy, &c, front)) frame.blend(x, y, c, 1);
                continue;
            }
            Rgb acc;
            int hits = 0;
            for (int k = 0; k < kLattice; ++k) {
                // The lattice offsets, each within half a pixel, are carried onto the board by the
                // two differences, so the samples spread over the real footprint even when it is
                // slanted.
                double px = sx + kSamples.x[k] * dux + kSamples.y[k] * dvx;
                double py = sy + kSamples.x[k] * duy + kSamples.y[k] * dvy;
                Rgb c;
                if (board.colour(px, py, &c, front)) {
                    acc.b += c.b;
                    acc.g += c.g;
                    acc.r += c.r;
                    ++hits;
                }
            }
            // Divided by all samples, not by the hits, which gives the coverage-weighted colour
            // that blend expects.
            if (hits) frame.blend(x, y, scaled(acc, 1.0f / kLattice), static_cast<float>(hits) / kLattice);
        }
        std::swap(prev, cur);
        std::swap(cur, next);
    }
}

// Tests each ray in the ball's bounding box against the sphere. Pixels well inside take one shaded
// sample, those near the rim take the lattice, and the rest are skipped. There is no depth test,
// so the caller must draw in the right order.
void drawBall(const CameraCache& cache, const Vec3& centre, double r, Rgb colour, Vec3 light,
              const Frame& frame) {
    const CameraModel& m = *cache.model;
    const int w = m.d->width, h = m.d->height;
    Vec3 L = centre - m.c;
    double dist2 = dot(L, L);
    // With the camera inside or on the sphere there is no outline, and the square roots below
    // would have no real value.
    if (dist2 <= r * r) return;
    double dist = std::sqrt(dist2);
    Vec3 axis = (1.0 / dist) * L;
    // The helper vector is changed when the axis is close to x, since the cross product of nearly
    // parallel vectors loses its direction.
    Vec3 e1 = normalized(cross(axis, std::abs(axis.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    Vec3 e2 = cross(axis, e1);
    // Centre and radius of the circle where the view cone touches the sphere, which is smaller and
    // nearer than a great circle. At distance 5 with radius 3 it lies 0.64 * 5 = 3.2 away and has
    // radius 3 * 0.8 = 2.4.
    Vec3 cc = m.c + (1 - r * r / dist2) * L;
    double rho = r * std::sqrt(1 - r * r / dist2);
    std::vector<Vec3> outline;
    for (int k = 0; k < 24; ++k) {
        double a = 2 * M_PI * k / 24;
        // 1.05: the polygon lies inside the circle; widen it a little.
        outline.push_back(cc + (1.05 * rho * std::cos(a)) * e1 + (1.05 * rho * std::sin(a)) * e2);
    }
    Box box = boundingBox(m, outline);
    if (box.empty()) return;
    light = normalized(light);
    auto shade = [&](const Vec3& d, double tca, double d2) {
        // The nearer of the two intersections, half a chord before the closest point tca. The max
        // guards rays that pass just outside the rim. The light vector points towards the light,
        // and 0.35 is what remains on the unlit side.
        double t = tca - std::sqrt(std::max(0.0, r * r - d2));
        Vec3 nrm = (1.0 / r) * ((m.c + t * d) - centre);
        double lam = std::max(0.0, dot(nrm, light));
        return scaled(colour, static_cast<float>(0.35 + 0.65 * lam));
    };
    for (int y = box.y0; y <= box.y1; ++y) {
        for (int x = box.x0; x <= box.x1; ++x) {
            Vec3 d = rayAt(cache, w, x, y);
            double tca = dot(L, d);
            if (tca <= 0) continue;
            // Squared distance of the ray from the centre by Pythagoras, which holds only for a
            // unit ray. That is why the lattice samples below are normalised again.
            double d2 = dist2 - tca * tca;
            double dd = std::sqrt(std::max(0.0, d2));
            // The size of a pixel at the ball's distance, widened by half. It decides which pixels
            // count as rim; for a ball smaller than this, r - foot is negative and all its pixels
            // are sampled.
            double foot = tca * cache.pixelAngle * 1.5;
            if (dd > r + foot) continue;
            if (dd < r - foot) {
                frame.blend(x, y, shade(d, tca, d2), 1);
                continue;
            }
            // The last column and row have no next ray, so they take the difference from the
            // previous one.
            Vec3 du = x + 1 < w ? rayAt(cache, w, x + 1, y) - d : d - rayAt(cache, w, x - 1, y);
            Vec3 dv = y + 1 < h ? rayAt(cache, w, x, y + 1) - d : d - rayAt(cache, w, x, y - 1);
            Rgb acc;
            int hits = 0;
            for (int k = 0; k < kLattice; ++k) {
                Vec3 ds = normalized(d + kSamples.x[k] * du + kSamples.y[k] * dv);
                double t = dot(L, ds), q2 = dist2 - t * t;
                if (t <= 0 || q2 > r * r) continue;
                Rgb c = shade(ds, t, q2);
                acc.b += c.b;
                acc.g += c.g;
                acc.r += c.r;
                ++hits;
            }
            if (hits) frame.blend(x, y, scaled(acc, 1.0f / kLattice), static_cast<float>(hits) / kLattice);
        }
    }
}

// Follows one ray to the nearer of floor and backdrop, with the sky if it meets neither. d need
// not have unit length: both hits measure t along the same d, so they compare correctly.
Rgb backgroundColour(const SceneDesc& s, const Vec3& c, const Vec3& d) {
    double best = std::numeric_limits<double>::infinity();
    Rgb out = rgbOf(s.sky);
    if (s.floor.present && std::abs(d.z) > 1e-12) {
        double t = (s.floor.height - c.z) / d.z;
        if (t > 0 && t < best) {
            best = t;
            Vec3 p = c + t * d;
            // Positions in tile units: the whole part names the tile and the fraction the place in
            // it. The joint takes the first 4 percent along both axes, so each tile carries the
            // joint on its low sides.
            double ts = s.floor.tileSize, gx = p.x / ts, gy = p.y / ts;
            double fx = gx - std::floor(gx), fy = gy - std::floor(gy);
            const double grout = 0.04;
            if (fx < grout || fy < grout) {
                out = rgbOf(s.floor.grout);
            } else {
                int tx = static_cast<int>(std::floor(gx)), ty = static_cast<int>(std::floor(gy));
                // The first factor gives each tile its own brightness, 0.88 to 1.12, and the
                // second mottles its surface by 0.92 to 1.08. Both depend on the position alone,
                // so the floor looks the same from every camera.
                double f = (0.88 + 0.24 * hash2(tx, ty)) * (0.92 + 0.16 * valueNoise(gx * 6, gy * 6));
                out = scaled(rgbOf(s.floor.tile), static_cast<float>(f));
            }
        }
    }
    if (s.backdrop.present) {
        Vec3 n = normalized(s.backdrop.normal);
        double dn = dot(d, n);
        if (std::abs(dn) > 1e-12) {
            // The sign of the normal cancels in this quotient, so the backdrop is visible from
            // either side.
            double t = dot(s.backdrop.position - c, n) / dn;
            if (t > 0 && t < best) {
                best = t;
                Vec3 p = c + t * d - s.backdrop.position;
                // Two axes in the backdrop's plane. The helper changes when the normal is nearly
                // vertical, where the cross product with z would vanish.
                Vec3 e1 = normalized(cross(n, std::abs(n.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
                Vec3 e2 = cross(n, e1);
                double a = dot(p, e1) / s.backdrop.scale, b = dot(p, e2) / s.backdrop.scale;
                out = mix(rgbOf(s.backdrop.color1), rgbOf(s.backdrop.color2), static_cast<float>(fbm(a, b)));
            }
        }
    }
    return out;
}

// The order matters: the rays come from the model, and the background reads the finished ray
// table, including the neighbours to the right and below.
void buildCache(const SceneDesc& s, const CameraDesc& d, CameraCache& cache) {
    cache.model = std::make_unique<CameraModel>(d);
    const CameraModel& m = *cache.model;
    const int w = d.width, h = d.height;
    cache.rays.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Whole numbers are pixel centres in picture coordinates, so no half pixel is added.
            Vec3 r = m.ray(x, y);
            float* p = &cache.rays[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<float>(r.x);
            p[1] = static_cast<float>(r.y);
            p[2] = static_cast<float>(r.z);
        }
    }
    // Measured to the diagonal neighbour, so it is about the diagonal of a pixel, the larger
    // extent.
    Vec3 a = m.ray(d.cx, d.cy), b = m.ray(d.cx + 1, d.cy + 1);
    cache.pixelAngle = std::sqrt(dot(b - a, b - a));
    cache.background.resize(static_cast<size_t>(w) * h * 3);
    // A rotated grid: the four samples have four different x and four different y offsets, which
    // smooths near-horizontal and near-vertical edges better than a square 2 × 2 pattern.
    static const float off[4][2] = {
        {-0.375f, -0.125f}, {0.125f, -0.375f}, {0.375f, 0.125f}, {-0.125f, 0.375f}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Vec3 r = rayAt(cache, w, x, y);
            Vec3 du = x + 1 < w ? rayAt(cache, w, x + 1, y) - r : r - rayAt(cache, w, x - 1, y);
            Vec3 dv = y + 1 < h ? rayAt(cache, w, x, y + 1) - r : r - rayAt(cache, w, x, y - 1);
            Rgb acc;
            for (const auto& o : off) {
                Rgb c = backgroundColour(s, m.c, r + o[0] * du + o[1] * dv);
                acc.b += c.b / 4;
                acc.g += c.g / 4;
                acc.r += c.r / 4;
            }
            std::uint8_t* p = &cache.background[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = toByte(acc.b);
            p[1] = toByte(acc.g);
            p[2] = toByte(acc.r);
        }
    }
}

// Separable Gaussian blur of the picture, in place.
void blurFrame(const Frame& frame, int w, int h, double sigma) {
    // Three sigma holds nearly all of the weight: sigma 0.5 gives radius 2 and 5 weights. sigma
    // must be positive, since the weights divide by its square.
    int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> k(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    // The weights must sum to 1, or the blur would change the brightness.
    for (float& v : k) v /= sum;
    const int ch = frame.channels();
    std::vector<float> tmp(static_cast<size_t>(w) * h * 3);
    std::vector<float> pad(static_cast<size_t>(w + 2 * radius) * 3);  // one row, edges repeated
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = frame.row(y);
        for (int x = -radius; x < w + radius; ++x) {
            const std::uint8_t* p = row + std::clamp(x, 0, w - 1) * ch;
            for (int c = 0; c < 3; ++c) pad[(x + radius) * 3 + c] = p[c];
        }
        float* out = &tmp[static_cast<size_t>(y) * w * 3];
        // Each weight adds a shifted copy of the whole padded row: pad pixel i + x is picture
        // pixel x + i - radius. The padding takes care of the edges, so the inner loop needs no
        // clamping.
        for (int i = 0; i <= 2 * radius; ++i) {
            const float kv = k[i];
            const float* src = &pad[i * 3];
            for (int j = 0; j < w * 3; ++j) out[j] += kv * src[j];
        }
    }
    std::vector<float> acc(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        // The vertical pass reads the rows in tmp, so writing results into the frame does not
        // disturb later rows. Rows beyond the picture repeat the first or last one.
        for (int i = -radius; i <= radius; ++i) {
            const float* src = &tmp[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w * 3];
            float kv = k[i + radius];
            for (int j = 0; j < w * 3; ++j) acc[j] += kv * src[j];
        }
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[x * ch + c] = toByte(acc[x * 3 + c]);
    }
}

// The noise table scaled by sigma and rounded: adding it to a pixel and saturating gives exactly the
// rounded, clamped sum of the pixel and sigma times the table (the pixel is an integer).
std::vector<std::int16_t> scaledNoise(double sigma) {
    const std::vector<float>& table = noiseTable();
    std::vector<std::int16_t> out(table.size());
    const float s = static_cast<float>(sigma);
    // The bound of 512 keeps the value within 16 bits and changes no result: an offset beyond 255
    // already saturates any pixel.
    for (std::size_t i = 0; i < table.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::clamp(std::floor(s * table[i] + 0.5f), -512.0f, 512.0f));
    return out;
}

// row[i] = saturate(row[i] + noise[i]) for n bytes, 16 at a time.
void addSaturated(std::uint8_t* row, const std::int16_t* noise, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        // Bytes are widened to 16 bits by interleaving zeros, so the signed sum has room, at most
        // 255 + 512 = 767. Packing then clamps to 0..255: 250 + 20 gives 255, and 3 - 8 gives 0.
        // The loads are unaligned because the noise starts at an arbitrary table offset.
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(px, zero),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + i)));
        const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(px, zero),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + i + 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Finishes the last n % 16 bytes, or the whole row without SSE2, with the same result.
    for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(std::clamp(row[i] + noise[i], 0, 255));
}

void addNoise(const Frame& frame, int w, int h, const std::vector<std::int16_t>& table, std::uint64_t seed) {
    const int ch = frame.channels();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = frame.row(y);
        // Each row starts at a new random place. The modulus leaves room for w * 3 values before
        // the table's end, so w * 3 must be less than kNoiseTable.
        const std::int16_t* z = &table[splitmix(seed) % (kNoiseTable - w * 3)];
        if (ch == 3) {
            addSaturated(row, z, w * 3);
        } else {
            // Takes three values per pixel and skips the fourth byte, so the same seed gives the
            // same noise for 3 and 4 channels.
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c, ++z)
                    row[x * ch + c] = static_cast<std::uint8_t>(std::clamp(row[x * ch + c] + *z, 0, 255));
        }
    }
}

// Copies a B,G,R layer in picture order into the frame (3 or 4 channels).
void copyLayer(const std::vector<std::uint8_t>& layer, const Frame& frame, int w, int h) {
    const int ch = frame.channels();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = &layer[static_cast<size_t>(y) * w * 3];
        std::uint8_t* dst = frame.row(y);
        if (ch == 3) {
            std::memcpy(dst, src, static_cast<size_t>(w) * 3);
        } else {
            for (int x = 0; x < w; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                // The drawing that follows does not write the fourth byte, so it is made opaque
                // here.
                dst[4 * x + 3] = 255;
            }
        }
    }
}

}  // namespace

Simulator::Simulator(SceneDesc scene) : m_scene(std::move(scene)) {
    // A negative centre stands for the middle of the picture: width 640 gives 319.5, since pixel
    // centres run from 0 to 639. This must happen before any model is built. The caches start
    // empty, one per camera in the same order, and sit behind pointers because a once_flag cannot
    // be moved.
    for (CameraDesc& c : m_scene.cameras) {
        if (c.cx < 0) c.cx = (c.width - 1) / 2.0;
        if (c.cy < 0) c.cy = (c.height - 1) / 2.0;
        m_caches.push_back(std::make_unique<CameraCache>());
    }
}

Simulator::~Simulator() = default;

std::unique_ptr<Simulator> Simulator::load(const std::string& path, std::string* error) {
    SceneDesc s;
    if (!loadScene(path, &s, error)) return nullptr;
    return std::make_unique<Simulator>(std::move(s));
}

std::unique_ptr<Simulator> Simulator::fromEnvironment(std::string* error) {
    const char* path = std::getenv(kSceneVariable);
    // An empty variable is treated like an unset one. error may be null.
    if (!path || !*path) {
        if (error) *error = std::string("$") + kSceneVariable + " names no scene file";
        return nullptr;
    }
    return load(path, error);
}

const CameraCache& Simulator::cache(int camera) const {
    CameraCache& c = *m_caches[camera];
    // Concurrent first callers wait here until one of them has built the tables. The noise is
    // scaled under the same flag, so a returned cache is complete apart from its static layer. The
    // index is not checked here; callers do that.
    std::call_once(c.once, [&] {
        buildCache(m_scene, m_scene.cameras[camera], c);
        if (m_scene.cameras[camera].noise > 0) c.noise = scaledNoise(m_scene.cameras[camera].noise);
    });
    return c;
}

// Does the costly first-use work ahead of time, both the ray tables and the static layer. An index
// out of range is ignored.
void Simulator::prepare(int camera) const {
    if (camera >= 0 && camera < cameraCount()) staticLayer(camera);
}

const std::vector<std::uint8_t>& Simulator::staticLayer(int camera) const {
    CameraCache& c = *m_caches[camera];
    // Must come first: the static layer copies the background, and drawBoard needs the model and
    // the rays.
    cache(camera);
    std::call_once(c.staticOnce, [&] {
        const CameraDesc& d = m_scene.cameras[camera];
        c.staticLayer = c.background;
        const Frame layer(c.staticLayer.data(), d.width * 3, false, 3, d.height);
        // Uses the board's resting pose, not boardAt, so this layer is right just for a board
        // without pose keys; drawScene checks that before using it.
        drawBoard(c, Board(m_scene.board), layer);
    });
    return c.staticLayer;
}

double Simulator::frameTime(int camera, std::int64_t frame) const {
    const CameraDesc& c = m_scene.cameras[camera];
    return c.timeOffset + static_cast<double>(frame) / c.fps;
}

std::int64_t Simulator::frameTime100ns(int camera, std::int64_t frame) const {
    // In ticks of 100 ns, rounded: 1/30 s becomes 333333.
    return std::llround(frameTime(camera, frame) * 1e7);
}

Vec3 Simulator::ballPosition(int ball, double t) const {
    const Trajectory& tr = m_scene.balls[ball].path;
    switch (tr.kind) {
        case Trajectory::Kind::Fixed:
            return tr.a;
        case Trajectory::Kind::Line: {
            // Subtracting the floor keeps the phase in 0..1 for negative times too. With period 4,
            // t = 1 gives phase 0.25 and f = 0.5 on the way out, and t = 3 gives 0.75 and again
            // 0.5 on the way back.
            double ph = t / tr.period - std::floor(t / tr.period);  // 0..1: there and back
            double f = ph < 0.5 ? 2 * ph : 2 - 2 * ph;
            return tr.a + f * (tr.b - tr.a);
        }
        case Trajectory::Kind::Circle: {
            // For a circle, b holds the normal of its plane and a its centre. The helper changes
            // for a nearly vertical normal, where the cross product with z would vanish.
            Vec3 n = normalized(tr.b);
            Vec3 e1 = normalized(cross(std::abs(n.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{0, 1, 0}, n));
            Vec3 e2 = cross(n, e1);
            double a = 2 * M_PI * t / tr.period;
            return tr.a + (tr.radius * std::cos(a)) * e1 + (tr.radius * std::sin(a)) * e2;
        }
        case Trajectory::Kind::Wand:
            return wandBallPosition(m_scene.wands[tr.wand], tr.wandSide, t);
        case Trajectory::Kind::Keys: {
            const auto& k = tr.keys;
            // A NaN loopFrom means no loop. Otherwise times after the last key wrap into the
            // stretch from loopFrom: with a last key at 10 and loopFrom 4, t = 13 becomes 4 +
            // fmod(9, 6) = 7.
            if (!std::isnan(tr.loopFrom) && t > k.back().t) {
                double span = k.back().t - tr.loopFrom;
                t = tr.loopFrom + std::fmod(t - tr.loopFrom, span);
            }
            // Outside the keys the ball rests at the first or last one. These two returns also
            // guarantee that the search below finds a key with another before it. The keys must be
            // present and sorted by time.
            if (t <= k.front().t) return k.front().p;
            if (t >= k.back().t) return k.back().p;
            auto it = std::upper_bound(k.begin(), k.end(), t,
                                       [](double v, const Trajectory::Key& key) { return v < key.t; });
            const auto& b = *it;
            const auto& a = *(it - 1);
            // Here a.t <= t < b.t holds, so the divisor is positive even when two keys share a
            // time.
            return a.p + ((t - a.t) / (b.t - a.t)) * (b.p - a.p);
        }
    }
    return tr.a;
}

// Returns a copy of the scene's board with its pose at time t; without pose keys it is the resting
// pose. Before the first and after the last key the pose is held.
BoardDesc Simulator::boardAt(double t) const {
    BoardDesc b = m_scene.board;
    const auto& k = b.poses;
    if (k.empty()) return b;
    if (t <= k.front().t) {
        b.position = k.front().position;
        b.rotationDeg = k.front().rotationDeg;
    } else if (t >= k.back().t) {
        b.position = k.back().position;
        b.rotationDeg = k.back().rotationDeg;
    } else {
        auto it = std::upper_bound(k.begin(), k.end(), t,
                                   [](double v, const BoardDesc::PoseKey& key) { return v < key.t; });
        const auto& q = *it;
        const auto& p = *(it - 1);
        const double f = (t - p.t) / (q.t - p.t);
        b.position = p.position + f * (q.position - p.position);
        // Each angle is interpolated on its own as a plain number: halfway from 350 to 10 is 180,
        // not 0. Keys meant to take the short way must be written as 350 and 370.
        b.rotationDeg = p.rotationDeg + f * (q.rotationDeg - p.rotationDeg);
    }
    return b;
}

bool Simulator::render(int camera, double t, std::uint8_t* pixels, int rowStep, bool bottomUp,
                       int channels) const {
    if (camera < 0 || camera >= cameraCount() || !pixels || (channels != 3 && channels != 4)) return false;
    const CameraDesc& d = m_scene.cameras[camera];
    if (rowStep < d.width * channels) return false;
    const int w = d.width, h = d.height;
    // A timed exposure calls drawScene at several instants, each into a tightly packed top-down B,
    // G, R picture, and exposeFrame writes the combination to the caller's buffer in its own
    // layout.
    if (d.effects.timed())
        detail::exposeFrame(
            d, t, [&](double at, std::uint8_t* bgr) { drawScene(camera, at, bgr, w * 3, false, 3); }, pixels,
            rowStep, bottomUp, channels);
    else
        drawScene(camera, t, pixels, rowStep, bottomUp, channels);
    // The remaining effects act on the finished picture in a fixed order. Noise follows the blur,
    // or it would be smoothed away, and JPEG coding is last because it must code the noise as
    // well.
    detail::applyGains(d, t, pixels, rowStep, bottomUp, channels);
    const CameraCache& c = cache(camera);
    Frame frame(pixels, rowStep, bottomUp, channels, h);
    if (d.blur > 0) blurFrame(frame, w, h, d.blur);
    if (d.noise > 0) {
        // The seed depends on the time in 100 ns ticks and the camera alone: rendering the same
        // instant again gives the same noise, while the cameras differ from each other.
        std::uint64_t seed = static_cast<std::uint64_t>(std::llround(t * 1e7)) * 0x9e3779b97f4a7c15ull +
                             static_cast<std::uint64_t>(camera) * 0x632be59bd9b4e019ull;
        addNoise(frame, w, h, c.noise, seed);
    }
    // A bottom-up picture is passed from its last row in memory with a negative step, so the coder
    // sees it from the top. Its blocks then start at the same picture row in both layouts.
    if (d.effects.jpegQuality > 0)
        jpegRoundTrip(d.effects.jpegQuality,
                      bottomUp ? pixels + static_cast<std::ptrdiff_t>(h - 1) * rowStep : pixels, w, h,
                      bottomUp ? -rowStep : rowStep, channels);
    return true;
}

void Simulator::drawScene(int camera, double t, std::uint8_t* pixels, int rowStep, bool bottomUp,
                          int channels) const {
    const CameraDesc& d = m_scene.cameras[camera];
    const CameraCache& c = cache(camera);
    const int w = d.width, h = d.height;
    Frame frame(pixels, rowStep, bottomUp, channels, h);
    // Balls far to near by the distance of their centres. The board is a plane: the balls on the far
    // side of it from the camera are drawn before it, those on the camera's side after it.
    struct Item {
        double dist;
        int ball;
        bool behindBoard;
    };
    std::vector<Item> items;
    const Vec3 eye = d.position;
    const bool boardShown = m_scene.hasBoard && t >= m_scene.board.shownFrom && t <= m_scene.board.shownUntil;
    std::unique_ptr<Board> board;
    if (boardShown) board = std::make_unique<Board>(boardAt(t));
    // Which side of the board the camera is on, by sign. A ball whose own value has the opposite
    // sign gives a negative product and lies behind. Without a board no ball does.
    const double cameraSide = board ? dot(eye - board->origin, board->n) : 0;
    std::vector<Vec3> ballPos;
    bool anyBehind = false;
    for (int i = 0; i < static_cast<int>(m_scene.balls.size()); ++i) {
        ballPos.push_back(ballPosition(i, t));
        const Vec3 v = ballPos.back() - eye;
        const bool behind = board && dot(ballPos.back() - board->origin, board->n) * cameraSide < 0;
        anyBehind = anyBehind || behind;
        // The squared distance sorts in the same order as the distance, so no root is needed. The
        // index is kept because sorting moves the items, while ballPos stays in ball order.
        items.push_back({dot(v, v), i, behind});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.dist > b.dist; });
    const auto drawBalls = [&](bool behind) {
        for (const Item& it : items) {
            if (it.behindBoard != behind) continue;
            const BallDesc& b = m_scene.balls[it.ball];
            drawBall(c, ballPos[it.ball], b.radius, rgbOf(b.color), m_scene.light, frame);
        }
    };
    // A board that stands still with no ball behind it comes from the static layer: the same pixels as
    // drawing it on the background, without the cost.
    if (board && !anyBehind && m_scene.board.poses.empty()) {
        copyLayer(staticLayer(camera), frame, w, h);
    } else {
        copyLayer(c.background, frame, w, h);
        if (board) {
            drawBalls(true);
            drawBoard(c, *board, frame);
        }
    }
    drawBalls(false);
}

bool Simulator::render100ns(int camera, std::int64_t time100ns, std::uint8_t* pixels, int rowStep,
                            bool bottomUp, int channels) const {
    // Ticks of 100 ns to seconds: 333333 becomes 0.0333333.
    return render(camera, time100ns * 1e-7, pixels, rowStep, bottomUp, channels);
}

bool Simulator::project(int camera, const Vec3& world, double* x, double* y) const {
    if (camera < 0 || camera >= cameraCount()) return false;
    // Builds a small model for the call instead of using the cache, so projecting a point does not
    // trigger the ray tables. The index check keeps x and y untouched for an unknown camera.
    return CameraModel(m_scene.cameras[camera]).project(world, x, y);
}

namespace {

// Centre of the area inside the outline of a sphere's image: the circle where the cone from the camera
// touches the sphere, projected through the lens point by point, as a polygon (its area centroid).
// False when the sphere holds the camera or part of the circle lies behind it.
bool outlineCentre(const CameraModel& m, const Vec3& centre, double r, double* x, double* y) {
    const Vec3 L = centre - m.c;
    const double dist2 = dot(L, L);
    if (dist2 <= r * r) return false;
    const Vec3 axis = (1.0 / std::sqrt(dist2)) * L;
    const Vec3 e1 = normalized(cross(axis, std::abs(axis.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    const Vec3 e2 = cross(axis, e1);
    // The same tangent circle as in drawBall, but without its widening, since here the exact
    // outline counts. Its image is not centred on the projected centre of the ball, which is why
    // truth reports both.
    const Vec3 cc = m.c + (1 - r * r / dist2) * L;
    const double rho = r * std::sqrt(1 - r * r / dist2);
    constexpr int kPoints = 720;
    double u[kPoints], v[kPoints];
    for (int k = 0; k < kPoints; ++k) {
        const double a = 2 * M_PI * k / kPoints;
        if (!m.project(cc + (rho * std::cos(a)) * e1 + (rho * std::sin(a)) * e2, &u[k], &v[k])) return false;
    }
    // Shoelace sums about the first point, which keeps them well conditioned.
    double area = 0, sx = 0, sy = 0;
    for (int k = 0; k < kPoints; ++k) {
        // The last point joins back to the first and closes the polygon.
        const int n = (k + 1) % kPoints;
        const double x0 = u[k] - u[0], y0 = v[k] - v[0], x1 = u[n] - u[0], y1 = v[n] - v[0];
        const double c = x0 * y1 - x1 * y0;
        // The sum is twice the signed area, so the usual divisor of six areas becomes 3 * area.
        // The sign cancels in the quotient, so the direction of travel does not matter.
        area += c;
        sx += (x0 + x1) * c;
        sy += (y0 + y1) * c;
    }
    // Rejects an outline with practically no area, and NaN as well, before dividing by it.
    if (!(std::abs(area) > 1e-12)) return false;
    *x = u[0] + sx / (3 * area);
    *y = v[0] + sy / (3 * area);
    return true;
}

}  // namespace

// Uses the same positions, board pose and lens model as the rendering, for a single instant t. An
// unknown camera gets a default result.
FrameTruth Simulator::truth(int camera, double t) const {
    FrameTruth out;
    if (camera < 0 || camera >= cameraCount()) return out;
    const CameraDesc& d = m_scene.cameras[camera];
    CameraModel m(d);
    auto inside = [&](double x, double y) {
        // The bounds are the centres of the outermost pixels, not their outer edges.
        return x >= 0 && y >= 0 && x <= d.width - 1 && y <= d.height - 1;
    };
    for (int i = 0; i < static_cast<int>(m_scene.balls.size()); ++i) {
        BallTruth b{};
        b.id = i;
        b.world = ballPosition(i, t);
        b.inFront = m.project(b.world, &b.x, &b.y);
        b.inImage = b.inFront && inside(b.x, b.y);
        // Where no outline can be formed, the projected centre stands in for it.
        if (!b.inFront || !outlineCentre(m, b.world, m_scene.balls[i].radius, &b.outlineX, &b.outlineY)) {
            b.outlineX = b.x;
            b.outlineY = b.y;
        }
        out.balls.push_back(b);
    }
    // Projected discs for what hides what.
    std::vector<double> distance, disc;
    for (const BallTruth& b : out.balls) {
        const Vec3 v = b.world - d.position;
        distance.push_back(std::sqrt(dot(v, v)));
        // Approximate radius in pixels, taking the image as a circle: fx = 1000, radius 0.02 and
        // distance 2 give 10. The lower bound on the distance prevents a division by zero.
        disc.push_back(d.fx * m_scene.balls[static_cast<size_t>(b.id)].radius /
                       std::max(distance.back(), 1e-9));
    }
    for (size_t i = 0; i < out.balls.size(); ++i) {
        BallTruth& b = out.balls[i];
        if (!b.inFront) continue;
        double hidden = 0;
        // Only nearer balls in front of the camera can hide this one. Their overlaps are added up,
        // so where two of them cover the same part it counts twice; the clamp below keeps the
        // fraction from going negative.
        for (size_t j = 0; j < out.balls.size(); ++j)
            if (j != i && out.balls[j].inFront && distance[j] < distance[i])
                hidden +=
                    discOverlap(disc[i], disc[j], std::hypot(b.x - out.balls[j].x, b.y - out.balls[j].y));
        b.visible = std::clamp(1 - hidden / (M_PI * disc[i] * disc[i]), 0.0, 1.0);
    }
    if (m_scene.hasBoard) {
        const BoardDesc bd = boardAt(t);
        Board board(bd);
        out.boardShown = t >= bd.shownFrom && t <= bd.shownUntil;
        bool all = true;
        // Corners are listed row by row as x, y pairs with i running fastest. A corner behind the
        // camera is stored as NaN rather than left out, so positions in the list keep their
        // meaning. They are filled in even at times when the board is not shown.
        for (int j = 0; j < bd.squaresY - 1; ++j) {
            for (int i = 0; i < bd.squaresX - 1; ++i) {
                double x = NAN, y = NAN;
                bool ok = m.project(board.point(i, j), &x, &y);
                all = all && ok && inside(x, y);
                out.corners.push_back(x);
                out.corners.push_back(y);
            }
        }
        // Requires the board to be shown, all inner corners to be inside the picture and the
        // printed side to face the camera. Balls in front of the board are not considered.
        out.boardInImage = out.boardShown && all && board.printedSideFrom(d.position);
    }
    return out;
}

namespace {

// The values are passed by position, so their order must follow the lens type.
intrinsics_file::Lens lensOf(const CameraDesc& d) { return {d.fx, d.fy, d.cx, d.cy, d.k1, d.k2, d.p1, d.p2}; }

// Shared by intrinsicsText and writeIntrinsics, so the text and the file carry the same heading.
std::string intrinsicsHeading(const CameraDesc& d) {
    return "Intrinsics of simulated camera " + d.name + ", " + std::to_string(d.width) + "x" +
           std::to_string(d.height);
}

}  // namespace

std::string Simulator::intrinsicsText(int camera) const {
    // An unknown camera gives an empty text, without an error message.
    if (camera < 0 || camera >= cameraCount()) return {};
    return intrinsics_file::text(lensOf(m_scene.cameras[camera]),
                                 {intrinsicsHeading(m_scene.cameras[camera])});
}

bool Simulator::writeIntrinsics(int camera, const std::string& path, std::string* error) const {
    if (camera < 0 || camera >= cameraCount()) {
        if (error) *error = "no camera " + std::to_string(camera);
        return false;
    }
    const CameraDesc& d = m_scene.cameras[camera];
    return intrinsics_file::write(path, lensOf(d), {intrinsicsHeading(d)}, {}, error);
}

}  // namespace sim
