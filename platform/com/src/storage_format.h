// The storage container format (docs/formats/storage.md). Internal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/guid.h"
#include "com/hresult.h"

namespace com::detail {

struct StorageImage {
    CLSID clsid = GUID_NULL;
    std::vector<std::pair<std::u16string, std::string>> streams;  // names unique without regard to case
};

constexpr std::size_t kMaxStreamNameLength = 31;

// True for a stream name this format can hold: 1 to 31 UTF-16 units, none of NUL / \ : !
bool validStreamName(std::u16string_view name);
bool streamNameEqual(std::u16string_view a, std::u16string_view b);

// A storage file starts with this many bytes of signature.
constexpr std::size_t kStorageSignatureSize = 8;
// The largest storage file read; larger ones are refused before they are read into memory.
constexpr std::size_t kMaxStorageFileBytes = std::size_t(64) << 20;
// True when prefix (at most kStorageSignatureSize bytes) could start a storage file.
bool startsLikeStorage(std::string_view prefix);

// S_OK, STG_E_INVALIDHEADER (not a storage file) or STG_E_DOCFILECORRUPT (truncated or damaged).
HRESULT parseStorage(std::string_view bytes, StorageImage& out);
std::string serializeStorage(const StorageImage& image);
// The trailer's checksum (CRC-32, IEEE) of bytes.
std::uint32_t storageChecksum(std::string_view bytes);

}  // namespace com::detail
