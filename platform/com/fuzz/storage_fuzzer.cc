// Storage container: the parser never crashes, and whatever it accepts writes back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage_format.h"

namespace {

void check(std::string_view bytes) {
    com::detail::StorageImage image;
    const HRESULT hr = com::detail::parseStorage(bytes, image);
    if (FAILED(hr)) {
        if (hr != STG_E_INVALIDHEADER && hr != STG_E_DOCFILECORRUPT) std::abort();
        return;
    }
    if (com::detail::serializeStorage(image) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    // Most mutations break the checksum; mend it so the stream table behind it is exercised too.
    if (size >= 4) {
        std::string mended(bytes);
        const std::uint32_t crc = com::detail::storageChecksum(bytes.substr(0, size - 4));
        for (int i = 0; i < 4; ++i) mended[size - 4 + i] = char((crc >> (8 * i)) & 0xFF);
        check(mended);
    }
    return 0;
}
