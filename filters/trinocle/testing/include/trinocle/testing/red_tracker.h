// A 2D tracker for end-to-end tests: reports the centroid of the red pixels as object 0 (in buffer rows,
// as trackers do), so that location is measured apart from any colour tracker's behaviour.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "trinocle/testing/doubles.h"

namespace trinocle::test {

class RedBallTracker final : public TestObject<ITracker> {
  public:
    STDMETHODIMP CheckFormat(const PxlImage* format) override {
        return format->nChannels == 3 ? S_OK : E_FAIL;
    }
    STDMETHODIMP SetFormat(const PxlImage*) override { return S_OK; }
    STDMETHODIMP Process(PxlImage* image) override {
        double sx = 0, sy = 0;
        long n = 0;
        for (int y = 0; y < image->height; ++y) {
            const unsigned char* row = image->imageData + static_cast<std::ptrdiff_t>(y) * image->widthStep;
            for (int x = 0; x < image->width; ++x) {
                const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
                if (r > 50 && r * 10 > std::max(g, b) * 25) {
                    sx += x;
                    sy += y;
                    ++n;
                }
            }
        }
        m_objects.clear();
        if (n >= m_minPixels)
            m_objects.push_back(
                {0, static_cast<int>(std::lround(sx / n)), static_cast<int>(std::lround(sy / n))});
        return S_OK;
    }
    STDMETHODIMP GetTrackedObjects(std::vector<TrackedObject2d>* objects) override {
        *objects = m_objects;
        return S_OK;
    }
    STDMETHODIMP GetPropertyPage(GUID*) override { return E_NOTIMPL; }
    // Fewer red pixels than this report nothing.
    void setMinPixels(long n) { m_minPixels = n; }

  private:
    std::vector<TrackedObject2d> m_objects;
    long m_minPixels = 20;
};

}  // namespace trinocle::test
