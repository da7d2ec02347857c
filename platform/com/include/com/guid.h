// GUID: 128-bit identifiers with the braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <array>
#include <compare>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "com/types.h"

// Defines the 16-byte value that names interfaces, classes and categories, with what is needed to
// compare, sort, hash and print it. The aliases below are all this one type, so the compiler does
// not notice a class identifier passed where an interface identifier is expected. It stays an
// aggregate so that QUENSA_GUID can fill it at compile time.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
    // Fields compare as numbers from first to last, which is also the order of the upper-case text
    // forms: a Data1 of 1 sorts before a Data1 of 2 whatever follows.
    friend constexpr std::strong_ordering operator<=>(const GUID& a, const GUID& b) {
        if (auto c = a.Data1 <=> b.Data1; c != 0) return c;
        if (auto c = a.Data2 <=> b.Data2; c != 0) return c;
        if (auto c = a.Data3 <=> b.Data3; c != 0) return c;
        for (int i = 0; i < 8; ++i)
            if (auto c = a.Data4[i] <=> b.Data4[i]; c != 0) return c;
        return std::strong_ordering::equal;
    }
};

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))
#define IsEqualCLSID(a, b) ((a) == (b))

namespace com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex.
std::string guidToString(const GUID& guid);
std::u16string guidToWideString(const GUID& guid);
// Accepts the braced form in either case; nullopt for anything else.
std::optional<GUID> guidFromString(std::string_view text);
std::optional<GUID> guidFromString(std::u16string_view text);

}  // namespace com

template <>
struct std::hash<GUID> {
    // The fields fill all 16 bytes without padding, so equal identifiers have equal bytes and
    // equal hashes; a member that added padding would break this.
    std::size_t operator()(const GUID& g) const noexcept {
        std::uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        // Multiplying one half by an odd number before the XOR loses no bits of it, and keeps
        // identifiers with two equal halves from all hashing as zero.
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

// Defines an identifier constant: QUENSA_GUID(IID_IFoo, 0x12345678, 0x1234, 0x1234, 0x12,0x34, ...).
#define QUENSA_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
