// Synthetic frames for the CamShift tests and benchmarks: a coloured disc (or ellipse) over a
// background, rendered into B,G,R images of either origin, with the true centre known.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tarsel/core.h"

namespace hueward_scene {

struct Bgr {
    int b, g, r;
};

// Orange: hue about 13 (of 180), saturation 233, value 230.
constexpr Bgr kDisc = {20, 110, 230};

class Scene {
  public:
    enum class Backdrop { Textured, PaleOrange };

    Scene(int w, int h, Backdrop backdrop, unsigned seed = 3)
        : m_w(w), m_h(h), m_rng(seed), m_back(w * h * 3) {
        std::uniform_int_distribution<int> any(0, 255), noise(-2, 2);
        // Textured: 8x8 blocks of greens, blues and purples (hue 60..150), never the disc's hue.
        std::vector<Bgr> blocks((w / 8 + 1) * (h / 8 + 1));
        for (Bgr& c : blocks) {
            c.b = std::uniform_int_distribution<int>(60, 255)(m_rng);
            c.g = any(m_rng);
            c.r = std::uniform_int_distribution<int>(0, c.b / 2)(m_rng);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = &m_back[(y * w + x) * 3];
                if (backdrop == Backdrop::Textured) {
                    const Bgr& c = blocks[(y / 8) * (w / 8 + 1) + x / 8];
                    p[0] = clamp(c.b + 3 * noise(m_rng));
                    p[1] = clamp(c.g + 3 * noise(m_rng));
                    p[2] = clamp(c.r + 3 * noise(m_rng));
                } else {
                    // The disc's hue at a saturation of at most 14: greys that a saturation limit rejects.
                    p[0] = clamp(128 + noise(m_rng));
                    p[1] = clamp(129 + noise(m_rng));
                    p[2] = clamp(131 + noise(m_rng));
                }
            }
    }

    // Renders the backdrop and an ellipse centred at picture position (cx, cy) (x right, y down),
    // semi-axes a, b, turned by angleDeg from the x axis towards y. Pixel noise on the disc colour.
    void render(PxlImage* img, double cx, double cy, double a, double b = -1, double angleDeg = 0) {
        if (b < 0) b = a;
        const double t = angleDeg * M_PI / 180, ct = std::cos(t), st = std::sin(t);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int y = 0; y < m_h; ++y) {
            const int row = img->origin == TS_ORIGIN_BL ? m_h - 1 - y : y;
            unsigned char* dst = img->imageData + row * img->widthStep;
            const unsigned char* src = &m_back[y * m_w * 3];
            for (int x = 0; x < m_w; ++x) {
                const double dx = x - cx, dy = y - cy;
                const double u = (dx * ct + dy * st) / a, v = (-dx * st + dy * ct) / b;
                if (u * u + v * v <= 1.0) {
                    dst[3 * x] = clamp(kDisc.b + noise(m_rng));
                    dst[3 * x + 1] = clamp(kDisc.g + noise(m_rng));
                    dst[3 * x + 2] = clamp(kDisc.r + noise(m_rng));
                } else {
                    dst[3 * x] = src[3 * x];
                    dst[3 * x + 1] = src[3 * x + 1];
                    dst[3 * x + 2] = src[3 * x + 2];
                }
            }
        }
    }

  private:
    static unsigned char clamp(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }
    int m_w, m_h;
    std::mt19937 m_rng;
    std::vector<unsigned char> m_back;
};

}  // namespace hueward_scene
