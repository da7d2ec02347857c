// The one whole-text number parser: what every file format, setting and command line of ours uses to
// read a number. Header only, on the C++ library alone (quensa_files' include folder).
#pragma once

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace com {

// The whole of text as a T, in the "C" locale's syntax whatever the process locale: an optional '-'
// (for signed and floating types), digits in base (integers) or a decimal number with an optional
// exponent (floating point). No white space, no '+', nothing after the number; a floating value must be
// finite ("inf", "nan" and overflow are refused) and an integer must fit T. False, with *out
// unchanged, otherwise.
template <typename T>
bool parseNumber(std::string_view text, T* out, int base = 10) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    T value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(first, last, value, std::chars_format::general);
    else
        r = std::from_chars(first, last, value, base);
    if (text.empty() || r.ec != std::errc() || r.ptr != last) return false;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) return false;
    *out = value;
    return true;
}

}  // namespace com
