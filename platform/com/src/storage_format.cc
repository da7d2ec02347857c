// Storage container: signature, version, class id, named streams, CRC-32 trailer; little-endian.
#include "storage_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace com::detail {

namespace {

// The CR LF pair and the single LF change when line ends are converted, so a file altered that way
// no longer matches. The length has to stay equal to kStorageSignatureSize.
constexpr char kSignature[8] = {'Q', 'S', 'T', 'G', '\r', '\n', '\x1a', '\n'};
constexpr std::uint32_t kVersion = 1;

std::uint32_t crc32(std::string_view data);

}  // namespace

std::uint32_t storageChecksum(std::string_view bytes) { return crc32(bytes); }

namespace {

// Handles one byte per step with a 256-entry table, built on the first call, for the reflected
// polynomial 0xEDB88320. Start value and final XOR are all ones; the text "123456789" gives
// 0xCBF43926.
std::uint32_t crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Shifts fix the byte order whatever the host uses: 0x0102 is written as 02 01.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// A cursor over little-endian fields. get does not check bounds, so need has to come first, and
// pos must not pass the end, or the subtraction in need would wrap to a huge number.
struct Reader {
    std::string_view s;
    std::size_t pos = 0;
    bool need(std::size_t n) const { return s.size() - pos >= n; }
    std::uint64_t get(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(s[pos + i])) << (8 * i);
        pos += std::size_t(bytes);
        return v;
    }
};

// Folds ASCII letters only, so names that differ in the case of an accented letter count as
// different.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

}  // namespace

bool validStreamName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxStreamNameLength) return false;
    for (char16_t c : name)
        if (c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    return true;
}

bool streamNameEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string serializeStorage(const StorageImage& image) {
    std::string out(kSignature, sizeof(kSignature));
    put32(out, kVersion);
    put32(out, 0);  // flags
    put32(out, image.clsid.Data1);
    put16(out, image.clsid.Data2);
    put16(out, image.clsid.Data3);
    out.append(reinterpret_cast<const char*>(image.clsid.Data4), 8);
    put32(out, std::uint32_t(image.streams.size()));
    // The name length counts UTF-16 units in 16 bits and the data length counts bytes in 64 bits.
    // Names must already satisfy validStreamName, or parseStorage will refuse the result.
    for (const auto& [name, data] : image.streams) {
        put16(out, std::uint16_t(name.size()));
        for (char16_t c : name) put16(out, std::uint16_t(c));
        put64(out, data.size());
        out += data;
    }
    // The checksum is computed before its own four bytes are appended, so it covers everything
    // from the signature to the last stream.
    put32(out, crc32(out));
    return out;
}

bool startsLikeStorage(std::string_view prefix) {
    // Only the bytes present are compared, so a matching prefix of 3 bytes counts as a possible
    // storage.
    return std::memcmp(prefix.data(), kSignature, std::min(prefix.size(), sizeof(kSignature))) == 0;
}

HRESULT parseStorage(std::string_view bytes, StorageImage& out) {
    // Cleared first and filled only at the very end, so a failed parse leaves an empty image and
    // never half of one.
    out = StorageImage{};
    const std::size_t sig = sizeof(kSignature);
    if (bytes.size() < sig) {
        // A cut-off signature is a truncated storage file; anything else is not one.
        return std::memcmp(bytes.data(), kSignature, bytes.size()) == 0 ? STG_E_DOCFILECORRUPT
                                                                        : STG_E_INVALIDHEADER;
    }
    if (std::memcmp(bytes.data(), kSignature, sig) != 0) return STG_E_INVALIDHEADER;
    Reader r{bytes, sig};
    if (!r.need(8)) return STG_E_DOCFILECORRUPT;
    // An unknown version counts as a file of another kind, not as a damaged one, and is reported
    // before the checksum is looked at.
    if (r.get(4) != kVersion) return STG_E_INVALIDHEADER;
    if (r.get(4) != 0) return STG_E_DOCFILECORRUPT;  // no flags are defined
    // The trailer covers everything before it, so check it before trusting any length field.
    if (bytes.size() < r.pos + 16 + 4 + 4) return STG_E_DOCFILECORRUPT;
    // At least 40 bytes are present here: 16 of header, 16 of class id, 4 of count and 4 of
    // trailer. The class id and the count can therefore be read without asking need.
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    Reader trailer{bytes, bytes.size() - 4};
    if (trailer.get(4) != crc32(body)) return STG_E_DOCFILECORRUPT;
    Reader b{body, r.pos};
    StorageImage image;
    image.clsid.Data1 = std::uint32_t(b.get(4));
    image.clsid.Data2 = std::uint16_t(b.get(2));
    image.clsid.Data3 = std::uint16_t(b.get(2));
    std::memcpy(image.clsid.Data4, body.data() + b.pos, 8);
    b.pos += 8;
    // The count is not used to reserve memory. Each stream takes at least 10 bytes, so a count too
    // large for the body ends in one of the need checks.
    const std::uint64_t count = b.get(4);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!b.need(2)) return STG_E_DOCFILECORRUPT;
        const std::size_t len = std::size_t(b.get(2));
        // Covers the name and the 8-byte data size together: a name of 5 units needs 18 bytes.
        if (!b.need(len * 2 + 8)) return STG_E_DOCFILECORRUPT;
        std::u16string name(len, u'\0');
        for (std::size_t k = 0; k < len; ++k) name[k] = char16_t(b.get(2));
        if (!validStreamName(name)) return STG_E_DOCFILECORRUPT;
        for (const auto& s : image.streams)
            if (streamNameEqual(s.first, name)) return STG_E_DOCFILECORRUPT;
        const std::uint64_t size = b.get(8);
        if (!b.need(1) && size > 0) return STG_E_DOCFILECORRUPT;
        // Compared with what is left instead of adding size to the position, since a 64-bit size
        // could make that sum wrap.
        if (size > body.size() - b.pos) return STG_E_DOCFILECORRUPT;
        image.streams.emplace_back(std::move(name), std::string(body.substr(b.pos, std::size_t(size))));
        b.pos += std::size_t(size);
    }
    // Bytes left over after the last stream mean that the count and the content disagree.
    if (b.pos != body.size()) return STG_E_DOCFILECORRUPT;
    out = std::move(image);
    return S_OK;
}

}  // namespace com::detail
