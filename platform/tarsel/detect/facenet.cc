#include "facenet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "facenet_kernels.h"
#include "facenet_weights.h"

namespace tarsel::facenet {
namespace {

constexpr int kChannels[6] = {16, 32, 64, 128, 256, 512};
constexpr float kAnchors[5][2] = {
    {1.603231f, 2.094468f}, {6.041143f, 7.080126f}, {2.882459f, 3.518061f},
    {4.266906f, 5.178857f}, {9.041765f, 10.66308f},
};
constexpr float kCell = 32.0f;  // input pixels per output cell

std::vector<float> dequantize(int index) {
    const QuantizedTensor& t = kQuantizedTensors[index];
    std::vector<float> v(t.count);
    for (std::size_t i = 0; i < t.count; ++i)
        v[i] = static_cast<float>(kQuantizedBytes[t.offset + i] * t.scale + t.min);
    return v;
}

// [Cin][Cout] to [Cout / 16][Cin][16], output channels past cout set to zero.
std::vector<float> packPointwise(const std::vector<float>& src, int cin, int cout, int coutPadded) {
    std::vector<float> dst(static_cast<std::size_t>(cin) * coutPadded, 0.0f);
    for (int cb = 0; cb < coutPadded / 16; ++cb)
        for (int k = 0; k < cin; ++k)
            for (int j = 0; j < 16; ++j) {
                const int o = cb * 16 + j;
                if (o < cout)
                    dst[(static_cast<std::size_t>(cb) * cin + k) * 16 + j] =
                        src[static_cast<std::size_t>(k) * cout + o];
            }
    return dst;
}

Weights buildWeights() {
    Weights w;
    // Tensor order of the manifest: conv0 filters, bias; conv1..5 depthwise, pointwise, bias; conv8.
    w.conv0 = dequantize(0);
    w.conv0Bias = dequantize(1);
    for (int l = 0; l < 5; ++l) {
        w.dw[l] = dequantize(2 + 3 * l);
        w.pw[l] = packPointwise(dequantize(3 + 3 * l), kChannels[l], kChannels[l + 1], kChannels[l + 1]);
        w.pwBias[l] = dequantize(4 + 3 * l);
    }
    w.out = packPointwise(dequantize(17), 512, 25, 32);
    w.outBias = dequantize(18);
    w.outBias.resize(32, 0.0f);
    return w;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

int half(int n) { return (n + 1) / 2; }

// A view of t's storage for w x h x c (at most what t was carved for), its border in the same place.
Tensor resized(const Tensor& t, int w, int h, int c) {
    Tensor r = t;
    r.w = w, r.h = h, r.c = c;
    r.rowStride = static_cast<long>(w + 2) * c;
    r.data = t.data - t.rowStride - t.c + r.rowStride + c;
    return r;
}

// Each thread of a task set gets at least this many multiply-adds: a smaller share costs more in
// waking and waiting than it saves, so small task sets run on fewer threads (or the caller alone).
constexpr double kWorkPerThread = 2e6;

void parallel(ThreadPool* pool, int n, double workPerTask, const std::function<void(int)>& fn) {
    const int threadsThatPay = static_cast<int>(n * workPerTask / kWorkPerThread);
    if (pool && threadsThatPay >= 2) {
        pool->run(n, fn, threadsThatPay);
    } else {
        for (int i = 0; i < n; ++i) fn(i);
    }
}

}  // namespace

const Weights& weights() {
    static const Weights w = buildWeights();
    return w;
}

KernelSet bestKernelSet() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return KernelSet::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return KernelSet::Avx2;
#endif
    return KernelSet::Generic;
}

namespace {
const Kernels& tableOf(KernelSet set) {
#if defined(__x86_64__)
    if (set == KernelSet::Avx512) return kAvx512Kernels;
    if (set == KernelSet::Avx2) return kAvx2Kernels;
#endif
    (void)set;
    return kGenericKernels;
}
}  // namespace

Network::Network(KernelSet kernels) : m_kernels(kernels), m_table(&tableOf(kernels)) {
#if !defined(__x86_64__)
    m_kernels = KernelSet::Generic;
#endif
}

Network::Network(const Kernels& table) : m_kernels(KernelSet::Generic), m_table(&table) {}

Network::~Network() = default;

void Network::prepare(int w, int h) {
    w = std::max(w, 3), h = std::max(h, 3);  // the first convolution has no padding
    if (w == m_w && h == m_h) return;
    m_w = w;
    m_h = h;
    struct Dims {
        int w, h, c;
    };
    std::vector<Dims> dims;
    dims.push_back({w, h, 3});  // 0: input
    int pw = half(w - 2), ph = half(h - 2);
    dims.push_back({pw, ph, kChannels[0]});  // 1..6: pooled outputs 0..5
    for (int l = 1; l <= 4; ++l) {
        pw = half(pw), ph = half(ph);
        dims.push_back({pw, ph, kChannels[l]});
    }
    dims.push_back({pw, ph, kChannels[5]});  // 6: pooled 5 (stride 1)
    long dwSize = 0;
    for (int l = 1; l <= 5; ++l)
        dwSize = std::max(dwSize, static_cast<long>(dims[l].w + 2) * (dims[l].h + 2) * dims[l].c);
    auto size = [](const Dims& d) { return static_cast<long>(d.w + 2) * (d.h + 2) * d.c; };
    const Dims act5{pw, ph, 512}, out{pw, ph, 32};
    const Dims act4{dims[4].w, dims[4].h, kChannels[4]};
    const Dims pool4Shifted{half(dims[4].w - 1), half(dims[4].h - 1), kChannels[4]};
    long total = dwSize + size(act5) + size(out) + size(act4) + size(pool4Shifted);
    for (const Dims& d : dims) total += size(d);
    m_storage.assign(static_cast<std::size_t>(total) + 16, 0.0f);

    // Carve 32-byte aligned views, each with its one-pixel zero border.
    float* base = m_storage.data();
    while (reinterpret_cast<std::uintptr_t>(base) % 32) ++base;
    auto carve = [&](const Dims& d, long span) {
        Tensor t;
        t.w = d.w, t.h = d.h, t.c = d.c;
        t.rowStride = static_cast<long>(d.w + 2) * d.c;
        t.data = base + t.rowStride + d.c;
        base += (span + 7) / 8 * 8;
        return t;
    };
    m_in = carve(dims[0], size(dims[0]));
    for (int l = 0; l < 6; ++l) m_pool[l] = carve(dims[l + 1], size(dims[l + 1]));
    m_dw = carve(dims[1], dwSize);  // resized per layer in run
    m_act5 = carve(act5, size(act5));
    m_out = carve(out, size(out));
    m_act4 = carve(act4, size(act4));
    m_pool4Shifted = carve(pool4Shifted, size(pool4Shifted));
}

std::vector<Box> Network::run(float minScore, ThreadPool* pool, bool shiftedGrid, float shiftedGate) {
    const Weights& wt = weights();
    const Kernels& k = kernels();
    // Layer 0: the convolution fused with its pooling, one pooled row.
    const int convW = m_w - 2, convH = m_h - 2;
    auto conv0Row = [&](int r) {
        k.conv0Pool(m_in, m_pool[0], wt.conv0.data(), wt.conv0Bias.data(), convW, convH, r, r + 1);
    };
    // Layers 1 to 4, one pooled row: the two depthwise rows it needs, then the pointwise convolution
    // with pooling (stride 2) over them while they are in the cache (the depthwise output of the first
    // layers is larger than the cache).
    auto layerRow = [&](int l, int r) {
        const Tensor& in = m_pool[l - 1];
        const Tensor dw = resized(m_dw, in.w, in.h, in.c);
        k.depthwise(in, dw, wt.dw[l - 1].data(), 2 * r, std::min(2 * r + 2, in.h));
        for (int cb = 0; cb < kChannels[l] / 16; ++cb)
            k.pointwisePool(dw, m_pool[l], wt.pw[l - 1].data(), wt.pwBias[l - 1].data(), r, cb);
    };
    // With the second grid, layer 4 is pooled twice from one unpooled output (below).
    const int rowLayers = shiftedGrid ? 3 : 4;
    const int threads = pool ? pool->threads() : 1;
    int firstLayerByLayer = 1;
    if (threads == 1) {
        // One thread: all row layers in one sweep down the picture, each pooled row as soon as the rows
        // it reads are done, so that every layer reads what the layer before wrote a moment ago (from
        // the cache, not memory). The same kernels on the same rows as layer by layer: the same result.
        int done[5] = {0, 0, 0, 0, 0};  // rows finished per layer
        for (int r = 0; r < m_pool[0].h; ++r) {
            conv0Row(r);
            done[0] = r + 1;
            for (int l = 1; l <= rowLayers; ++l) {
                const int inH = m_pool[l - 1].h;
                while (done[l] < m_pool[l].h && (done[l - 1] == inH || done[l - 1] > 2 * done[l] + 2)) {
                    layerRow(l, done[l]);
                    ++done[l];
                }
            }
        }
        firstLayerByLayer = rowLayers + 1;
    } else {
        parallel(pool, m_pool[0].h, m_pool[0].w * 4.0 * 27 * 16, conv0Row);
    }
    for (int l = firstLayerByLayer; l <= 4; ++l) {
        const Tensor& in = m_pool[l - 1];
        const float* pw = wt.pw[l - 1].data();
        const float* bias = wt.pwBias[l - 1].data();
        const int blocks = kChannels[l] / 16;
        if (l <= rowLayers && m_pool[l].h >= 4 * threads) {
            // Rows are enough tasks for the threads here.
            parallel(pool, m_pool[l].h, m_pool[l].w * 4.0 * in.c * (kChannels[l] + 9),
                     [&](int r) { layerRow(l, r); });
            continue;
        }
        const Tensor dw = depthwise(in, l, pool);
        if (l < 4 || !shiftedGrid) {
            const Tensor& out = m_pool[l];
            parallel(pool, out.h * blocks, out.w * 4.0 * in.c * 16,
                     [&](int t) { k.pointwisePool(dw, out, pw, bias, t / blocks, t % blocks); });
        } else {
            // Both grids pool the same pointwise output, so it is computed once, unpooled.
            parallel(pool, dw.h * blocks, dw.w * 16.0 * in.c,
                     [&](int t) { k.pointwise(dw, m_act4, pw, bias, true, t / blocks, t % blocks); });
            parallel(pool, m_pool[4].h, m_pool[4].w * 4.0 * m_act4.c,
                     [&](int r) { k.maxPool2(m_act4, m_pool[4], r, 0); });
        }
    }
    std::vector<Box> boxes;
    decode(m_pool[4], 0.0f, minScore, pool, &boxes);
    if (shiftedGrid && m_pool4Shifted.w > 0 && m_pool4Shifted.h > 0) {
        parallel(pool, m_pool4Shifted.h, m_pool4Shifted.w * 4.0 * m_act4.c,
                 [&](int r) { k.maxPool2(m_act4, m_pool4Shifted, r, 1); });
        if (shiftedGate > 0.0f) {
            const std::vector<char> cells = shiftedCells(std::log(shiftedGate / (1.0f - shiftedGate)));
            decode(m_pool4Shifted, kCell / 2, minScore, pool, &boxes, &cells);
        } else {
            decode(m_pool4Shifted, kCell / 2, minScore, pool, &boxes);
        }
    }
    return boxes;
}

const Kernels& Network::kernels() const { return *m_table; }

Tensor Network::depthwise(const Tensor& in, int layer, ThreadPool* pool) {
    Tensor dw = resized(m_dw, in.w, in.h, in.c);
    const float* w = weights().dw[layer - 1].data();
    const Kernels& k = kernels();
    parallel(pool, in.h, in.w * 9.0 * in.c, [&](int r) { k.depthwise(in, dw, w, r, r + 1); });
    return dw;
}

std::vector<char> Network::shiftedCells(float gateLogit) const {
    // m_out still holds the first grid (it is decoded first); shifted cell (y, x) lies over first-grid
    // cells y..y+1, x..x+1, and a face's anchor may sit one cell further.
    const Tensor first = resized(m_out, m_pool[4].w, m_pool[4].h, 32);
    const int w = m_pool4Shifted.w, h = m_pool4Shifted.h;
    std::vector<char> strong(static_cast<std::size_t>(first.w) * first.h, 0);
    for (int y = 0; y < first.h; ++y)
        for (int x = 0; x < first.w; ++x) {
            const float* o = first.at(y, x);
            for (int a = 0; a < 5; ++a) strong[y * first.w + x] |= o[a * 5 + 4] >= gateLogit;
        }
    std::vector<char> cells(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool any = false;
            for (int fy = std::max(0, y - 1); fy <= std::min(first.h - 1, y + 2) && !any; ++fy)
                for (int fx = std::max(0, x - 1); fx <= std::min(first.w - 1, x + 2) && !any; ++fx)
                    any = strong[fy * first.w + fx];
            cells[y * w + x] = any;
        }
    return cells;
}

namespace {
// Columns [x0, x1) of t as a tensor of its own (same rows; the border reads are t's neighbours).
Tensor columns(const Tensor& t, int x0, int x1) {
    Tensor r = t;
    r.data = t.data + static_cast<long>(x0) * t.c;
    r.w = x1 - x0;
    return r;
}
// The span [first, last + 1) of the set flags in row y of a w-wide flag grid; empty as (0, 0).
std::pair<int, int> span(const std::vector<char>& flags, int w, int y) {
    int a = 0, b = w;
    while (a < w && !flags[y * w + a]) ++a;
    while (b > a && !flags[y * w + b - 1]) --b;
    return a < b ? std::pair<int, int>{a, b} : std::pair<int, int>{0, 0};
}
}  // namespace

void Network::decode(const Tensor& pool4, float offset, float minScore, ThreadPool* pool,
                     std::vector<Box>* boxes, const std::vector<char>* cells) {
    const Weights& wt = weights();
    const Kernels& k = kernels();
    const Tensor dw = resized(m_dw, pool4.w, pool4.h, pool4.c);
    const Tensor act5 = resized(m_act5, pool4.w, pool4.h, 512);
    const Tensor pool5 = resized(m_pool[5], pool4.w, pool4.h, 512);
    const Tensor out = resized(m_out, pool4.w, pool4.h, 32);
    const int w = pool4.w, h = pool4.h;
    // Per row, the columns to compute: output cells (need) and layer 5 cells (act: the output's 2x2
    // pooling reads cells y..y+1, x..x+1).
    std::vector<std::pair<int, int>> need(h, {0, w}), act(h, {0, w});
    if (cells) {
        std::vector<char> actCells(static_cast<std::size_t>(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((*cells)[y * w + x])
                    for (int dy = 0; dy < 2 && y + dy < h; ++dy)
                        for (int dx = 0; dx < 2 && x + dx < w; ++dx) actCells[(y + dy) * w + x + dx] = 1;
        for (int y = 0; y < h; ++y) need[y] = span(*cells, w, y), act[y] = span(actCells, w, y);
    }
    long actCount = 0, needCount = 0;
    for (int y = 0; y < h; ++y)
        actCount += act[y].second - act[y].first, needCount += need[y].second - need[y].first;
    if (needCount == 0) return;
    const double actShare = static_cast<double>(actCount) / (static_cast<double>(w) * h);
    const double needShare = static_cast<double>(needCount) / (static_cast<double>(w) * h);
    // Layer 5: depthwise, pointwise, then 2x2 pooling with stride 1, over the act columns.
    const float* dwWeights = wt.dw[4].data();
    parallel(pool, h, actShare * w * 9.0 * pool4.c, [&](int r) {
        if (act[r].first < act[r].second)
            k.depthwise(columns(pool4, act[r].first, act[r].second), columns(dw, act[r].first, act[r].second),
                        dwWeights, r, r + 1);
    });
    const int blocks = 512 / 16;
    parallel(pool, h * blocks, actShare * w * 16.0 * dw.c, [&](int t) {
        const int r = t / blocks;
        if (act[r].first < act[r].second)
            k.pointwise(columns(dw, act[r].first, act[r].second), columns(act5, act[r].first, act[r].second),
                        wt.pw[4].data(), wt.pwBias[4].data(), true, r, t % blocks);
    });
    // The pooling's last column must see the full width's edge: its input view runs one column past
    // the needed ones (computed above) where the picture goes on; the extra output is not used.
    parallel(pool, h, needShare * w * 4.0 * act5.c, [&](int r) {
        if (need[r].first < need[r].second) {
            const int x1 = std::min(need[r].second + 1, w);
            k.maxPool1(columns(act5, need[r].first, x1), columns(pool5, need[r].first, x1), r);
        }
    });
    // Output: 1x1 convolution to 5 anchors x (x, y, w, h, score).
    parallel(pool, h * 2, needShare * w * 16.0 * 512, [&](int t) {
        const int r = t / 2;
        if (need[r].first < need[r].second)
            k.pointwise(columns(pool5, need[r].first, need[r].second),
                        columns(out, need[r].first, need[r].second), wt.out.data(), wt.outBias.data(), false,
                        r, t % 2);
    });
    for (int gy = 0; gy < out.h; ++gy) {
        for (int gx = need[gy].first; gx < need[gy].second; ++gx) {
            if (cells && !(*cells)[gy * w + gx]) continue;
            const float* o = out.at(gy, gx);
            for (int a = 0; a < 5; ++a) {
                const float* v = o + a * 5;
                const float score = sigmoid(v[4]);
                if (!(score >= minScore)) continue;
                const float cx = (gx + sigmoid(v[0])) * kCell + offset,
                            cy = (gy + sigmoid(v[1])) * kCell + offset;
                const float bw = std::exp(v[2]) * kAnchors[a][0] * kCell,
                            bh = std::exp(v[3]) * kAnchors[a][1] * kCell;
                boxes->push_back({cx - bw / 2, cy - bh / 2, cx + bw / 2, cy + bh / 2, score});
            }
        }
    }
}

}  // namespace tarsel::facenet
