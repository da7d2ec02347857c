// Message text of the calibration modules.
#pragma once

#include <cstdio>
#include <string>

namespace tarsel {

// fmt (printf conversions for one or two doubles) with a and b.
inline std::string format(const char* fmt, double a, double b = 0) {
    char buf[300];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace tarsel
