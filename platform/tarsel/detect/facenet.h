// The built-in face detector: a small convolutional network (a 3x3 convolution, five depthwise-
// separable convolutions with max pooling, a 1x1 convolution to five anchor boxes per cell of a
// 32-pixel grid) run by our own kernels on the embedded weights. See docs/face-detector.md.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facenet_tensor.h"
#include "thread_pool.h"

namespace tarsel::facenet {

struct Kernels;

// Weights in the kernels' layouts (see kernels.h).
struct Weights {
    std::vector<float> conv0;      // [ky][kx][cin 3][16]
    std::vector<float> conv0Bias;  // [16]
    std::vector<float> dw[5];      // [ky][kx][C]
    std::vector<float> pw[5];      // [Cout / 16][Cin][16]
    std::vector<float> pwBias[5];  // [Cout]
    std::vector<float> out;        // [2][512][16], 25 real outputs
    std::vector<float> outBias;    // [32]
};

// The shared, read-only weights (dequantised once, on first use).
const Weights& weights();

enum class KernelSet { Generic, Avx2, Avx512 };
// What the CPU runs best: Avx512 when it has AVX-512 F and VL, else Avx2 when it has AVX2 and FMA
// (and the build has the kernels), else Generic.
KernelSet bestKernelSet();

struct Box {
    float x0, y0, x1, y1;  // network input pixels
    float score;
};

// One network: its work buffers, kept between runs and grown as needed. Not thread-safe.
class Network {
  public:
    explicit Network(KernelSet kernels = bestKernelSet());
    explicit Network(const Kernels& table);  // a table of one's own (tests)
    ~Network();

    // Sizes the buffers for an input of w x h pixels (at least 3 x 3) and zeroes them when the size
    // changes. The caller then writes the input (R, G, B floats, normalised) and calls run, which
    // returns every anchor box whose score is at least minScore, in network input pixels. pool may be
    // null (one thread). With shiftedGrid the last layers also run on the grid moved by half a cell
    // (16 input pixels right and down), as if on the input cropped by 16 pixels but with the context
    // that the crop would lose: a face's score depends on where it falls on the 32-pixel grid, and the
    // two grids share everything up to the last pooling but one. The shifted grid's cells are
    // evaluated only where a cell of the first grid that they overlap, or one next to those, has an
    // anchor scoring at least shiftedGate (0: every cell): a face the first grid scores low is still
    // seen there, and most of the picture is not looked at twice.
    void prepare(int w, int h);
    float* input() { return m_in.data; }  // w x h x 3 floats (row stride rowStride, see inputRowStride)
    long inputRowStride() const { return m_in.rowStride; }
    // Scratch floats for whoever writes the input (kept between runs, like the other buffers).
    std::vector<float>& inputScratch() { return m_inputScratch; }
    std::vector<Box> run(float minScore, ThreadPool* pool, bool shiftedGrid = false,
                         float shiftedGate = 0.0f);
    KernelSet kernelSet() const { return m_kernels; }

  private:
    const Kernels& kernels() const;
    // Layer `layer`'s depthwise convolution of in into m_dw (resized to in); returns that view.
    Tensor depthwise(const Tensor& in, int layer, ThreadPool* pool);
    // Layer 5 and the output on one grid (pool4 = layer 4's pooled output); appends the boxes, moved
    // by offset input pixels. With cells (one flag per output cell, row-major), only the flagged cells
    // are computed and decoded.
    void decode(const Tensor& pool4, float offset, float minScore, ThreadPool* pool, std::vector<Box>* boxes,
                const std::vector<char>* cells = nullptr);
    // The shifted grid's cells to evaluate: those near a first-grid cell (in m_out) with an anchor
    // whose score logit is at least gateLogit.
    std::vector<char> shiftedCells(float gateLogit) const;

    KernelSet m_kernels;
    const Kernels* m_table;
    int m_w = 0, m_h = 0;
    Tensor m_in;            // network input, 3 channels (c = 3 here, not padded)
    Tensor m_pool[6];       // pooled outputs of layers 0..5
    Tensor m_dw;            // depthwise output (largest size)
    Tensor m_act5;          // layer 5 pointwise output before its stride-1 pooling
    Tensor m_out;           // final 32-channel grid
    Tensor m_act4;          // layer 4 pointwise output before pooling (both grids)
    Tensor m_pool4Shifted;  // layer 4 pooled on the shifted grid
    std::vector<float> m_storage;
    std::vector<float> m_inputScratch;
};

}  // namespace tarsel::facenet
