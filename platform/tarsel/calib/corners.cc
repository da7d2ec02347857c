// Checkerboard inner-corner detector.
//
// 1. Grey picture (rows top-down), Gaussian smoothing (sigma 1.2).
// 2. Saddle response Ixy² - Ixx·Iyy of the smoothed image; its local maxima are candidates. At an
//    X-junction of two straight edges the Hessian's eigenvectors bisect the edges and its eigenvalues
//    give the angle between them, so each candidate also gets its two edge directions.
// 3. From the strongest candidates, a seed with neighbours along both edge directions starts a grid
//    that grows cell by cell: each new corner is predicted from its row or column (quadratic
//    extrapolation, so perspective is followed), taken from the nearest candidate or the strongest
//    response near the prediction, and accepted only when a ring of samples around it shows four
//    alternating, point-symmetric sectors (an X-junction, not the L- or T-junctions of the board's
//    border or of other objects).
// 4. The grown grid must be exactly w × h; the squares between its corners must alternate in colour.
// 5. Each corner is refined to the saddle point of a local quadratic fit (see saddleRefine).
// 6. The grid is ordered by the rule of docs/camera-model.md.
#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tarsel/calib.h"

namespace tarsel {
namespace {

struct Vec2 {
    float x = 0, y = 0;
};
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(float s, Vec2 a) { return {s * a.x, s * a.y}; }
float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
float length(Vec2 a) { return std::sqrt(dot(a, a)); }

struct Plane {
    int w = 0, h = 0;
    std::vector<float> v;
    void resize(int width, int height) {
        w = width;
        h = height;
        v.assign(static_cast<size_t>(w) * h, 0.0f);
    }
    float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
    float sample(float x, float y) const {
        x = std::clamp(x, 0.0f, w - 1.001f);
        y = std::clamp(y, 0.0f, h - 1.001f);
        int ix = static_cast<int>(x), iy = static_cast<int>(y);
        float fx = x - ix, fy = y - iy;
        const float* p = &v[static_cast<size_t>(iy) * w + ix];
        float top = p[0] + fx * (p[1] - p[0]), bottom = p[w] + fx * (p[w + 1] - p[w]);
        return top + fy * (bottom - top);
    }
};

bool imageUsable(const PxlImage* img) {
    if (!img || !img->imageData || img->depth != TS_DEPTH_8U) return false;
    const int ch = img->nChannels;
    if (ch != 1 && ch != 3 && ch != 4) return false;
    return img->width >= 16 && img->height >= 16 && img->widthStep >= img->width * ch;
}

// Grey value of picture row y (top-down whatever the origin).
void greyRow(const PxlImage* img, int y, float* out) {
    const int ch = img->nChannels, w = img->width;
    const int row = img->origin == TS_ORIGIN_BL ? img->height - 1 - y : y;
    const unsigned char* p = img->imageData + static_cast<std::ptrdiff_t>(row) * img->widthStep;
    if (ch == 1) {
        for (int x = 0; x < w; ++x) out[x] = p[x];
    } else {
        for (int x = 0; x < w; ++x, p += ch)
            out[x] = static_cast<float>(29 * p[0] + 150 * p[1] + 77 * p[2]) * (1.0f / 256);
    }
}

// Grey conversion and separable Gaussian in one pass: a ring of converted rows feeds the vertical
// pass, one output row at a time, so no full-size temporary is needed.
void smoothGrey(const PxlImage* img, float sigma, Plane& out) {
    const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    const int taps = 2 * r + 1;
    std::vector<float> k(taps);
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5f * i * i / (sigma * sigma));
    for (float& v : k) v /= sum;
    const int w = img->width, h = img->height;
    out.resize(w, h);
    std::vector<float> ring(static_cast<size_t>(taps) * w);
    std::vector<int> ringRow(taps, -1);
    std::vector<float> row(w + 2 * r);
    for (int y = 0; y < h; ++y) {
        float* acc = &row[r];
        std::fill(row.begin(), row.end(), 0.0f);
        for (int i = 0; i < taps; ++i) {
            const int sy = std::clamp(y + i - r, 0, h - 1);
            float* src = &ring[static_cast<size_t>(sy % taps) * w];
            if (ringRow[sy % taps] != sy) {
                greyRow(img, sy, src);
                ringRow[sy % taps] = sy;
            }
            const float kv = k[i];
            for (int x = 0; x < w; ++x) acc[x] += kv * src[x];
        }
        for (int i = 0; i < r; ++i) {
            row[i] = acc[0];
            row[w + r + i] = acc[w - 1];
        }
        float* dst = &out.v[static_cast<size_t>(y) * w];
        for (int i = 0; i < taps; ++i) {
            const float kv = k[i];
            const float* src = &row[i];
            for (int x = 0; x < w; ++x) dst[x] += kv * src[x];
        }
    }
}

struct Candidate {
    Vec2 p;
    float response;  // sqrt of the saddle response, in grey levels per pixel²
    Vec2 d1, d2;     // unit edge directions
};

struct Hessian {
    float xx, yy, xy;
};
Hessian hessianAt(const Plane& s, int x, int y) {
    auto at = [&](int xx, int yy) { return s.at(std::clamp(xx, 0, s.w - 1), std::clamp(yy, 0, s.h - 1)); };
    Hessian h{};
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int px = x + dx, py = y + dy;
            float wgt = (dx == 0 ? 2.0f : 1.0f) * (dy == 0 ? 2.0f : 1.0f) / 16.0f;
            h.xx += wgt * (at(px + 1, py) - 2 * at(px, py) + at(px - 1, py));
            h.yy += wgt * (at(px, py + 1) - 2 * at(px, py) + at(px, py - 1));
            h.xy += wgt * 0.25f *
                    (at(px + 1, py + 1) - at(px + 1, py - 1) - at(px - 1, py + 1) + at(px - 1, py - 1));
        }
    }
    return h;
}

// Edge directions of an X-junction from its Hessian: eigenvalues c(cos t ± 1) for edges whose normals
// make the angle t, the eigenvectors along the normals' sum and difference.
void edgeDirections(const Hessian& h, Vec2* d1, Vec2* d2) {
    float tr = h.xx + h.yy, df = h.xx - h.yy;
    float disc = std::sqrt(df * df + 4 * h.xy * h.xy);
    float l1 = 0.5f * (tr + disc), l2 = 0.5f * (tr - disc);
    float ang = 0.5f * std::atan2(2 * h.xy, df);  // direction of the eigenvector of l1
    Vec2 e1{std::cos(ang), std::sin(ang)}, e2{-e1.y, e1.x};
    float c = (l1 - l2) > 1e-12f ? std::clamp((l1 + l2) / (l1 - l2), -1.0f, 1.0f) : 0.0f;
    float half = 0.5f * std::acos(c);
    Vec2 n1 = std::cos(half) * e1 + std::sin(half) * e2, n2 = std::cos(half) * e1 - std::sin(half) * e2;
    *d1 = {-n1.y, n1.x};
    *d2 = {-n2.y, n2.x};
}

class SpatialIndex {
  public:
    SpatialIndex(int w, int h, const std::vector<Candidate>& c) : m_cand(c) {
        m_cols = w / kCell + 1;
        m_rows = h / kCell + 1;
        m_cells.resize(static_cast<size_t>(m_cols) * m_rows);
        for (int i = 0; i < static_cast<int>(c.size()); ++i) m_cells[cellOf(c[i].p)].push_back(i);
    }
    // Nearest candidate to p within radius, or -1.
    int nearest(Vec2 p, float radius) const {
        int x0 = std::max(0, static_cast<int>((p.x - radius) / kCell)),
            x1 = std::min(m_cols - 1, static_cast<int>((p.x + radius) / kCell));
        int y0 = std::max(0, static_cast<int>((p.y - radius) / kCell)),
            y1 = std::min(m_rows - 1, static_cast<int>((p.y + radius) / kCell));
        int best = -1;
        float bestD = radius * radius;
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx)
                for (int i : m_cells[static_cast<size_t>(cy) * m_cols + cx]) {
                    Vec2 d = m_cand[i].p - p;
                    float d2 = dot(d, d);
                    if (d2 <= bestD) {
                        bestD = d2;
                        best = i;
                    }
                }
        return best;
    }
    template <class F>
    void forEachWithin(Vec2 p, float radius, F f) const {
        int x0 = std::max(0, static_cast<int>((p.x - radius) / kCell)),
            x1 = std::min(m_cols - 1, static_cast<int>((p.x + radius) / kCell));
        int y0 = std::max(0, static_cast<int>((p.y - radius) / kCell)),
            y1 = std::min(m_rows - 1, static_cast<int>((p.y + radius) / kCell));
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx)
                for (int i : m_cells[static_cast<size_t>(cy) * m_cols + cx]) f(i);
    }

  private:
    static constexpr int kCell = 16;
    size_t cellOf(Vec2 p) const {
        int cx = std::clamp(static_cast<int>(p.x / kCell), 0, m_cols - 1),
            cy = std::clamp(static_cast<int>(p.y / kCell), 0, m_rows - 1);
        return static_cast<size_t>(cy) * m_cols + cx;
    }
    const std::vector<Candidate>& m_cand;
    int m_cols, m_rows;
    std::vector<std::vector<int>> m_cells;
};

constexpr float kMinContrast = 10.0f;

// True when a ring around p shows an X-junction: four sectors alternating dark and light, point
// symmetric, with enough contrast.
bool ringIsXAt(const Plane& s, Vec2 p, float radius) {
    constexpr int n = 24;
    static const std::array<Vec2, n> dirs = [] {
        std::array<Vec2, n> d;
        for (int k = 0; k < n; ++k)
            d[k] = {std::cos(2 * float(M_PI) * k / n), std::sin(2 * float(M_PI) * k / n)};
        return d;
    }();
    float v[n], mean = 0;
    for (int k = 0; k < n; ++k) mean += v[k] = s.sample(p.x + radius * dirs[k].x, p.y + radius * dirs[k].y);
    mean /= n;
    int changes = 0, hiN = 0, loN = 0;
    float hi = 0, lo = 0, asym = 0;
    for (int k = 0; k < n; ++k) {
        bool a = v[k] > mean, b = v[(k + 1) % n] > mean;
        changes += a != b;
        if (a) {
            hi += v[k];
            ++hiN;
        } else {
            lo += v[k];
            ++loN;
        }
        asym += std::abs(v[k] - v[(k + n / 2) % n]);
    }
    if (changes != 4 || !hiN || !loN) return false;
    float contrast = hi / hiN - lo / loN;
    return contrast >= kMinContrast && asym / n < 0.3f * contrast;
}

// The steps of a perspective grid differ along its two axes; a ring that fits the longer one may
// reach past the squares of the shorter one, so a second, smaller ring is tried.
bool ringIsX(const Plane& s, Vec2 p, float radius) {
    return ringIsXAt(s, p, radius) || (radius > 3 && ringIsXAt(s, p, std::max(2.0f, 0.5f * radius)));
}

// Sub-pixel corner: the saddle point of a quadratic fitted to a (2k+1)² window of the smoothed image,
// re-centred until it stays put. A point-symmetric junction has its saddle exactly at the crossing, and
// unlike gradient-orthogonality methods the fit hardly moves under a light gradient across the board.
bool saddleRefine(const Plane& s, Vec2 start, int k, Vec2* out) {
    // Least squares f = a x² + b xy + c y² + d x + e y + g over integer offsets; the normal matrix
    // depends only on k.
    Eigen::Matrix<double, 6, 6> ata = Eigen::Matrix<double, 6, 6>::Zero();
    for (int dy = -k; dy <= k; ++dy)
        for (int dx = -k; dx <= k; ++dx) {
            Eigen::Matrix<double, 6, 1> m;
            m << dx * dx, dx * dy, dy * dy, dx, dy, 1;
            ata += m * m.transpose();
        }
    const Eigen::Matrix<double, 6, 6> inv = ata.inverse();
    Vec2 q = start;
    for (int it = 0; it < 8; ++it) {
        Eigen::Matrix<double, 6, 1> atb = Eigen::Matrix<double, 6, 1>::Zero();
        for (int dy = -k; dy <= k; ++dy)
            for (int dx = -k; dx <= k; ++dx) {
                double v = s.sample(q.x + dx, q.y + dy);
                Eigen::Matrix<double, 6, 1> m;
                m << dx * dx, dx * dy, dy * dy, dx, dy, 1;
                atb += v * m;
            }
        Eigen::Matrix<double, 6, 1> c = inv * atb;
        double hxx = 2 * c(0), hxy = c(1), hyy = 2 * c(2);
        double det = hxx * hyy - hxy * hxy;
        if (!(det < 0)) return false;
        double ox = -(hyy * c(3) - hxy * c(4)) / det, oy = -(hxx * c(4) - hxy * c(3)) / det;
        if (std::abs(ox) > k || std::abs(oy) > k) return false;
        q = {static_cast<float>(q.x + ox), static_cast<float>(q.y + oy)};
        if (length(q - start) > 2 * k + 1) return false;
        if (std::abs(ox) + std::abs(oy) < 0.002) break;
    }
    *out = q;
    return true;
}

struct Grid {
    std::unordered_map<long long, int> cells;  // (i, j) → node index
    struct Node {
        int i, j;
        Vec2 p;
    };
    std::vector<Node> nodes;
    int iMin = 0, iMax = 0, jMin = 0, jMax = 0;
    static long long key(int i, int j) {
        return (static_cast<long long>(i) << 32) ^ static_cast<unsigned>(j);
    }
    const Node* find(int i, int j) const {
        auto it = cells.find(key(i, j));
        return it == cells.end() ? nullptr : &nodes[it->second];
    }
    void add(int i, int j, Vec2 p) {
        if (nodes.empty()) {
            iMin = iMax = i;
            jMin = jMax = j;
        }
        cells[key(i, j)] = static_cast<int>(nodes.size());
        nodes.push_back({i, j, p});
        iMin = std::min(iMin, i);
        iMax = std::max(iMax, i);
        jMin = std::min(jMin, j);
        jMax = std::max(jMax, j);
    }
};

class Detector {
  public:
    Detector(const Plane& s, int w, int h) : m_s(s), m_w(w), m_h(h) {}

    bool run(std::vector<Vec2>* out);

  private:
    void findCandidates();
    int pointNear(Vec2 pred, float radius, const std::vector<char>& inGrid);
    bool grow(int seed, Grid* grid, std::vector<char>* inGrid);
    bool checkSquares(const std::vector<Vec2>& pts, int w, int h) const;

    const Plane& m_s;
    const int m_w, m_h;  // inner corners wanted
    Plane m_resp;        // sqrt of the saddle response, 0 where not a saddle
    float m_lowThreshold = 0;
    std::vector<Candidate> m_cand;
    std::unique_ptr<SpatialIndex> m_index;
};

void Detector::findCandidates() {
    const int w = m_s.w, h = m_s.h;
    m_resp.resize(w, h);
    float maxR = 0;
    for (int y = 2; y < h - 2; ++y) {
        const float* r0 = &m_s.v[static_cast<size_t>(y - 1) * w];
        const float* r1 = r0 + w;
        const float* r2 = r1 + w;
        float* o = &m_resp.v[static_cast<size_t>(y) * w];
        for (int x = 2; x < w - 2; ++x) {  // branch-free so that it vectorises
            float ixx = r1[x + 1] - 2 * r1[x] + r1[x - 1];
            float iyy = r2[x] - 2 * r1[x] + r0[x];
            float ixy = 0.25f * (r2[x + 1] - r0[x + 1] - r2[x - 1] + r0[x - 1]);
            o[x] = std::sqrt(std::max(ixy * ixy - ixx * iyy, 0.0f));
        }
        float rowMax = 0;
        for (int x = 2; x < w - 2; ++x) rowMax = o[x] > rowMax ? o[x] : rowMax;
        maxR = std::max(maxR, rowMax);
    }
    const float threshold = std::max(1.0f, 0.05f * maxR);
    m_lowThreshold = 0.5f * threshold;
    for (int y = 3; y < h - 3; ++y) {
        for (int x = 3; x < w - 3; ++x) {
            float c = m_resp.at(x, y);
            if (c < threshold) continue;
            const float* up = &m_resp.v[static_cast<size_t>(y - 1) * w + x];
            const float* mid = up + w;
            const float* dn = mid + w;
            if (!(c > up[-1] && c > up[0] && c > up[1] && c > mid[-1] && c >= mid[1] && c >= dn[-1] &&
                  c >= dn[0] && c >= dn[1]))
                continue;
            float dx = 0, dy = 0, den = 2 * c - mid[-1] - mid[1];
            if (den > 0) dx = std::clamp(0.5f * (mid[1] - mid[-1]) / den, -0.5f, 0.5f);
            den = 2 * c - up[0] - dn[0];
            if (den > 0) dy = std::clamp(0.5f * (dn[0] - up[0]) / den, -0.5f, 0.5f);
            Candidate cand;
            cand.p = {x + dx, y + dy};
            cand.response = c;
            edgeDirections(hessianAt(m_s, x, y), &cand.d1, &cand.d2);
            m_cand.push_back(cand);
        }
    }
    std::sort(m_cand.begin(), m_cand.end(),
              [](const Candidate& a, const Candidate& b) { return a.response > b.response; });
    if (m_cand.size() > 3000) m_cand.resize(3000);
    m_index = std::make_unique<SpatialIndex>(w, h, m_cand);
}

// A corner near pred: the strongest free candidate, else the strongest response maximum in the window.
// Returns its candidate index (new candidates are appended, not indexed), or -1.
int Detector::pointNear(Vec2 pred, float radius, const std::vector<char>& inGrid) {
    int best = -1;
    float bestR = 0;
    m_index->forEachWithin(pred, radius, [&](int i) {
        Vec2 d = m_cand[i].p - pred;
        if (dot(d, d) <= radius * radius && !inGrid[i] && m_cand[i].response > bestR) {
            bestR = m_cand[i].response;
            best = i;
        }
    });
    if (best >= 0) return best;
    const int x0 = std::max(3, static_cast<int>(std::floor(pred.x - radius)));
    const int x1 = std::min(m_s.w - 4, static_cast<int>(std::ceil(pred.x + radius)));
    const int y0 = std::max(3, static_cast<int>(std::floor(pred.y - radius)));
    const int y1 = std::min(m_s.h - 4, static_cast<int>(std::ceil(pred.y + radius)));
    bestR = m_lowThreshold;
    int bx = -1, by = -1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float r = m_resp.at(x, y);
            if (r > bestR && (x - pred.x) * (x - pred.x) + (y - pred.y) * (y - pred.y) <= radius * radius) {
                bestR = r;
                bx = x;
                by = y;
            }
        }
    if (bx < 0) return -1;
    float c = m_resp.at(bx, by);
    float dx = 0, dy = 0, den = 2 * c - m_resp.at(bx - 1, by) - m_resp.at(bx + 1, by);
    if (den > 0) dx = std::clamp(0.5f * (m_resp.at(bx + 1, by) - m_resp.at(bx - 1, by)) / den, -0.5f, 0.5f);
    den = 2 * c - m_resp.at(bx, by - 1) - m_resp.at(bx, by + 1);
    if (den > 0) dy = std::clamp(0.5f * (m_resp.at(bx, by + 1) - m_resp.at(bx, by - 1)) / den, -0.5f, 0.5f);
    Candidate cand;
    cand.p = {bx + dx, by + dy};
    cand.response = c;
    edgeDirections(hessianAt(m_s, bx, by), &cand.d1, &cand.d2);
    m_cand.push_back(cand);
    return static_cast<int>(m_cand.size()) - 1;
}

float ringRadius(float step) { return std::clamp(0.3f * step, 2.0f, 12.0f); }

bool Detector::grow(int seed, Grid* grid, std::vector<char>* inGridPtr) {
    std::vector<char>& inGrid = *inGridPtr;
    const Candidate c = m_cand[seed];
    // Neighbours along both directions of each edge.
    int nb[4] = {-1, -1, -1, -1};
    const Vec2 dirs[4] = {c.d1, -1.0f * c.d1, c.d2, -1.0f * c.d2};
    const float maxStep = 0.3f * std::max(m_s.w, m_s.h);
    const float cosTol = std::cos(15.0f * float(M_PI) / 180), lineTol = std::cos(25.0f * float(M_PI) / 180);
    // Texture seeds mostly fail a small ring at once.
    if (!ringIsX(m_s, c.p, 4.0f)) return false;
    // Nearest candidate per direction that lies on the edge line and is an X-junction itself: one pass
    // over a small neighbourhood, then one over a large one for the directions still missing.
    struct Option {
        float len;
        int index;
    };
    std::vector<Option> options[4];
    float inner = 0;
    for (float radius : {40.0f, maxStep}) {
        if (radius > maxStep) radius = maxStep;
        for (auto& o : options) o.clear();
        m_index->forEachWithin(c.p, radius, [&](int i) {
            if (i == seed || inGrid[i] || m_cand[i].response < 0.3f * c.response) return;
            Vec2 d = m_cand[i].p - c.p;
            float len = length(d);
            if (len < 4 || len <= inner || len > radius) return;
            Vec2 u = (1 / len) * d;
            float a1 = std::abs(dot(u, m_cand[i].d1)), a2 = std::abs(dot(u, m_cand[i].d2));
            if (std::max(a1, a2) < lineTol) return;  // the neighbour must share this edge line
            for (int k = 0; k < 4; ++k)
                if (nb[k] < 0 && dot(u, dirs[k]) >= cosTol) options[k].push_back({len, i});
        });
        for (int k = 0; k < 4; ++k) {
            std::sort(options[k].begin(), options[k].end(),
                      [](const Option& a, const Option& b) { return a.len < b.len; });
            for (const Option& o : options[k])
                if (ringIsX(m_s, m_cand[o.index].p, ringRadius(o.len))) {
                    nb[k] = o.index;
                    break;
                }
        }
        if (nb[0] >= 0 && nb[1] >= 0 && nb[2] >= 0 && nb[3] >= 0) break;
        inner = radius;
    }
    if ((nb[0] < 0 && nb[1] < 0) || (nb[2] < 0 && nb[3] < 0)) return false;
    float step = 1e9f;
    for (int k = 0; k < 4; ++k)
        if (nb[k] >= 0) step = std::min(step, length(m_cand[nb[k]].p - c.p));
    if (!ringIsX(m_s, c.p, ringRadius(step))) return false;
    grid->add(0, 0, c.p);
    inGrid[seed] = 1;
    const int off[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int k = 0; k < 4; ++k) {
        if (nb[k] < 0 || inGrid[nb[k]]) continue;
        float len = length(m_cand[nb[k]].p - c.p);
        if (!ringIsX(m_s, m_cand[nb[k]].p, ringRadius(len))) continue;
        grid->add(off[k][0], off[k][1], m_cand[nb[k]].p);
        inGrid[nb[k]] = 1;
    }
    const int limit = std::max(m_w, m_h);
    const int maxNodes = m_w * m_h;
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t n = 0; n < grid->nodes.size(); ++n) {
            for (const auto& o : off) {
                const Grid::Node node = grid->nodes[n];
                int ti = node.i + o[0], tj = node.j + o[1];
                if (grid->find(ti, tj)) continue;
                Vec2 pred, stepVec;
                const Grid::Node* back = grid->find(node.i - o[0], node.j - o[1]);
                if (back) {
                    stepVec = node.p - back->p;
                    pred = node.p + stepVec;
                    if (const Grid::Node* back2 = grid->find(node.i - 2 * o[0], node.j - 2 * o[1]))
                        pred = pred + (stepVec - (back->p - back2->p));
                } else {
                    // From a parallel neighbour row or column.
                    const Grid::Node* side = nullptr;
                    const Grid::Node* sideT = nullptr;
                    for (int s : {1, -1}) {
                        int si = node.i + s * o[1], sj = node.j + s * o[0];
                        const Grid::Node* a = grid->find(si, sj);
                        const Grid::Node* b = grid->find(si + o[0], sj + o[1]);
                        if (a && b) {
                            side = a;
                            sideT = b;
                            break;
                        }
                    }
                    if (!side) continue;
                    stepVec = sideT->p - side->p;
                    pred = node.p + stepVec;
                }
                float len = length(stepVec);
                if (len < 3) continue;
                int idx = pointNear(pred, std::max(1.5f, 0.3f * len), inGrid);
                if (idx < 0) continue;
                if (idx >= static_cast<int>(inGrid.size())) inGrid.resize(m_cand.size(), 0);
                Vec2 p = m_cand[idx].p;
                float d = length(p - node.p);
                if (d < 0.5f * len || d > 1.6f * len) continue;
                if (!ringIsX(m_s, p, ringRadius(std::min(d, len)))) continue;
                grid->add(ti, tj, p);
                inGrid[idx] = 1;
                changed = true;
                if (static_cast<int>(grid->nodes.size()) > maxNodes || grid->iMax - grid->iMin + 1 > limit ||
                    grid->jMax - grid->jMin + 1 > limit)
                    return false;
            }
        }
    }
    return true;
}

// The squares between the corners alternate: each square's centre differs from its neighbours'
// in the sign its parity predicts.
bool Detector::checkSquares(const std::vector<Vec2>& pts, int w, int h) const {
    if (w < 2 || h < 2) return true;
    std::vector<float> v(static_cast<size_t>(w - 1) * (h - 1));
    for (int j = 0; j + 1 < h; ++j)
        for (int i = 0; i + 1 < w; ++i) {
            Vec2 c = 0.25f *
                     (pts[j * w + i] + pts[j * w + i + 1] + pts[(j + 1) * w + i] + pts[(j + 1) * w + i + 1]);
            v[j * (w - 1) + i] = m_s.sample(c.x, c.y);
        }
    int sign = 0;
    for (int j = 0; j + 1 < h; ++j)
        for (int i = 0; i + 1 < w; ++i) {
            float me = v[j * (w - 1) + i];
            for (auto [di, dj] : {std::pair{1, 0}, std::pair{0, 1}}) {
                int ni = i + di, nj = j + dj;
                if (ni + 1 >= w || nj + 1 >= h) continue;
                float diff = me - v[nj * (w - 1) + ni];
                if (std::abs(diff) < kMinContrast) return false;
                int s = ((diff > 0) ? 1 : -1) * (((i + j) & 1) ? -1 : 1);
                if (sign == 0) sign = s;
                if (s != sign) return false;
            }
        }
    return true;
}

bool Detector::run(std::vector<Vec2>* out) {
    findCandidates();
    std::vector<char> used(m_cand.size(), 0);
    const size_t seeds = std::min<size_t>(m_cand.size(), 40);
    for (size_t seed = 0; seed < seeds; ++seed) {
        // Board corners respond alike (within the light's unevenness); weak seeds are texture.
        if (m_cand[seed].response < 0.2f * m_cand[0].response) break;
        if (used[seed]) continue;
        Grid grid;
        std::vector<char> inGrid(m_cand.size(), 0);
        for (size_t i = 0; i < used.size(); ++i) inGrid[i] = used[i];
        bool ok = grow(static_cast<int>(seed), &grid, &inGrid);
        for (size_t i = 0; i < used.size() && i < inGrid.size(); ++i) used[i] = inGrid[i];
        used[seed] = 1;
        if (!ok) continue;
        int gw = grid.iMax - grid.iMin + 1, gh = grid.jMax - grid.jMin + 1;
        if (static_cast<int>(grid.nodes.size()) != m_w * m_h) continue;
        bool straight = gw == m_w && gh == m_h, turned = gw == m_h && gh == m_w;
        if (!straight && !turned) continue;
        // Lay the grid out as gw × gh, row-major, then transpose when it came out turned.
        std::vector<Vec2> pts(static_cast<size_t>(m_w) * m_h);
        for (const auto& node : grid.nodes) {
            int i = node.i - grid.iMin, j = node.j - grid.jMin;
            if (straight)
                pts[j * m_w + i] = node.p;
            else
                pts[i * m_w + j] = node.p;
        }
        if (!checkSquares(pts, m_w, m_h)) continue;
        *out = std::move(pts);
        return true;
    }
    return false;
}

// Grid orderings of a w × h grid: index maps (i, j) → source index.
struct Ordering {
    bool transpose;
    bool flipI, flipJ;
};

Vec2 at(const std::vector<Vec2>& pts, int w, int h, const Ordering& o, int i, int j) {
    // pts is w × h row-major; a transposed ordering needs w == h.
    int si = o.flipI ? w - 1 - i : i, sj = o.flipJ ? h - 1 - j : j;
    if (o.transpose) std::swap(si, sj);
    return pts[sj * w + si];
}

// Applies the ordering rule of docs/camera-model.md to a w × h grid.
std::vector<Vec2> orderGrid(const std::vector<Vec2>& pts, int w, int h, const Plane& s) {
    std::vector<Ordering> options;
    for (int t = 0; t < (w == h ? 2 : 1); ++t)
        for (int fi = 0; fi < 2; ++fi)
            for (int fj = 0; fj < 2; ++fj) options.push_back({t == 1, fi == 1, fj == 1});
    // Colour of the square diagonally outside corner 0, from the corner's own quadrants.
    auto outerIsDark = [&](const Ordering& o) {
        Vec2 c = at(pts, w, h, o, 0, 0), a = at(pts, w, h, o, 1, 0) - c, b = at(pts, w, h, o, 0, 1) - c;
        float outside = s.sample(c.x - 0.3f * (a.x + b.x), c.y - 0.3f * (a.y + b.y));
        float inside = s.sample(c.x + 0.3f * (a.x + b.x), c.y + 0.3f * (a.y + b.y));
        float side1 = s.sample(c.x + 0.3f * (a.x - b.x), c.y + 0.3f * (a.y - b.y));
        float side2 = s.sample(c.x - 0.3f * (a.x - b.x), c.y - 0.3f * (a.y - b.y));
        return outside + inside < side1 + side2;
    };
    const bool coloursTell = ((w + h) & 1) == 1 || (w == h && (w & 1) == 1);
    const Ordering* best = nullptr;
    float bestScore = -1e9f;
    for (const Ordering& o : options) {
        Vec2 o0 = at(pts, w, h, o, 0, 0);
        Vec2 xAxis = at(pts, w, h, o, w - 1, 0) - o0, yAxis = at(pts, w, h, o, 0, h - 1) - o0;
        // Seen from the camera, y is 90° counter-clockwise from x (picture y points down).
        if (cross(xAxis, yAxis) >= 0) continue;
        if (coloursTell && !outerIsDark(o)) continue;
        float score = xAxis.x / std::max(length(xAxis), 1e-6f);
        if (score > bestScore) {
            bestScore = score;
            best = &o;
        }
    }
    std::vector<Vec2> outPts(pts.size());
    if (!best) return {};
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) outPts[j * w + i] = at(pts, w, h, *best, i, j);
    return outPts;
}

}  // namespace
}  // namespace tarsel

bool tsFindCheckerboardCorners(const PxlImage* image, TsSize innerCorners, TsBoardPoint* corners,
                               int* cornerCount) {
    using namespace tarsel;
    if (cornerCount) *cornerCount = 0;
    const int w = innerCorners.width, h = innerCorners.height;
    if (!corners || w < 2 || h < 2 || w > 64 || h > 64) return false;
    if (!imageUsable(image)) return false;
    Plane smooth;
    smoothGrey(image, 1.2f, smooth);
    Detector detector(smooth, w, h);
    std::vector<Vec2> pts;
    if (!detector.run(&pts)) return false;
    pts = orderGrid(pts, w, h, smooth);
    if (pts.empty()) return false;
    std::vector<Vec2> refined(pts.size());
    for (size_t k = 0; k < pts.size(); ++k)
        if (!saddleRefine(smooth, pts[k], 2, &refined[k])) return false;
    for (size_t k = 0; k < refined.size(); ++k) corners[k] = {refined[k].x, refined[k].y};
    if (cornerCount) *cornerCount = w * h;
    return true;
}
