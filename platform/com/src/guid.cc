// GUID text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "com/guid.h"

#include "com/runtime.h"

namespace com {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes char32_t so that a UTF-16 unit is compared whole. Narrowed to 8 bits, U+0130 would become
// 0x30 and pass for the digit 0.
int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// Byte order of the 16 bytes as they appear in the text, as (field, index) pairs folded into offsets of
// the canonical big-endian reading: Data1 (4 bytes), Data2 (2), Data3 (2), Data4[0..7].
template <class CharT>
std::optional<GUID> parse(std::basic_string_view<CharT> t) {
    // 38 is two braces, 32 digits and four dashes.
    if (t.size() != 38 || t[0] != '{' || t[37] != '}') return std::nullopt;
    // The groups have 8, 4, 4, 4 and 12 digits: the first dash is at 1 + 8 = 9, the next at 9 + 1
    // + 4 = 14, then 19 and 24.
    static constexpr int kDashes[] = {9, 14, 19, 24};
    for (int d : kDashes)
        if (t[d] != '-') return std::nullopt;
    std::uint8_t bytes[16];
    int n = 0;
    for (std::size_t i = 1; i < 37;) {
        if (t[i] == '-') {
            ++i;
            continue;
        }
        int hi = hexValue(t[i]), lo = hexValue(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = std::uint8_t(hi << 4 | lo);
        i += 2;
    }
    GUID g;
    // Built with shifts, so the result does not depend on the host's byte order: the text 00112233
    // gives Data1 = 0x00112233.
    g.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
              bytes[3];
    g.Data2 = std::uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = std::uint16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

// Writes the 38 characters of the braced form into out.
template <class CharT>
void format(const GUID& g, CharT* out) {
    int p = 0;
    // Writes the highest digit first and pads with zeros: put(0x2A, 4) writes 002A.
    auto put = [&](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) out[p++] = CharT(kHex[(v >> (4 * i)) & 0xF]);
    };
    out[p++] = '{';
    put(g.Data1, 8);
    out[p++] = '-';
    put(g.Data2, 4);
    out[p++] = '-';
    put(g.Data3, 4);
    out[p++] = '-';
    // The first two bytes of Data4 form the fourth group, the other six the last one.
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out[p++] = '-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    out[p++] = '}';
}

}  // namespace

std::string guidToString(const GUID& guid) {
    // Sized beforehand because format writes exactly 38 characters through the pointer and adds no
    // terminator.
    std::string s(38, '\0');
    format(guid, s.data());
    return s;
}

std::u16string guidToWideString(const GUID& guid) {
    std::u16string s(38, u'\0');
    format(guid, s.data());
    return s;
}

std::optional<GUID> guidFromString(std::string_view text) { return parse(text); }
std::optional<GUID> guidFromString(std::u16string_view text) { return parse(text); }

}  // namespace com

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // cchMax counts characters with the NUL, so 39 is the least that fits. A smaller buffer is
    // left untouched.
    if (!lpsz || cchMax < 39) return 0;
    com::format(rguid, lpsz);
    lpsz[38] = 0;
    return 39;
}

// On success the caller owns the string and frees it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*lplpsz) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, 39);
    return S_OK;
}

// The target is written only after the whole text has parsed, so a failure leaves *pclsid as it
// was.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
    if (!lpsz || !pclsid) return E_INVALIDARG;
    std::u16string_view text(lpsz);
    auto g = com::guidFromString(text);
    if (!g) return CO_E_CLASSSTRING;
    *pclsid = *g;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
    HRESULT hr = CLSIDFromString(lpsz, piid);
    // Bad text has its own code for a CLSID but counts as an invalid argument for an IID.
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}
