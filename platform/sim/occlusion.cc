#include "sim/occlusion.h"

#include <algorithm>
#include <cmath>

namespace sim {

double discOverlap(double r1, double r2, double d) {
    if (r1 <= 0 || r2 <= 0 || d >= r1 + r2) return 0;
    const double small = std::min(r1, r2);
    if (d <= std::abs(r1 - r2)) return M_PI * small * small;
    // Two circular segments, one cut from each disc by the common chord.
    const double a1 = std::acos(std::clamp((d * d + r1 * r1 - r2 * r2) / (2 * d * r1), -1.0, 1.0));
    const double a2 = std::acos(std::clamp((d * d + r2 * r2 - r1 * r1) / (2 * d * r2), -1.0, 1.0));
    return r1 * r1 * (a1 - std::sin(2 * a1) / 2) + r2 * r2 * (a2 - std::sin(2 * a2) / 2);
}

}  // namespace sim
