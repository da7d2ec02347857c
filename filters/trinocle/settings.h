// The filter's persisted settings inside saved graphs (docs/trinocle.md, "Persisted settings").
//
//   byte 0      version, written as 3
//   byte 1      total length: 3, or 19 when a tracker class id follows
//   byte 2      camera count in bits 0-5, image size code in bits 6-7
//   bytes 3-18  tracker class id (memory order), only when not GUID_NULL
//
// Older versions are read too: 0 (length 3, byte 2 = count), 1 (length 4, count, then a byte n and n
// skipped bytes), 2 (as 1, with the size code in bits 6-7 and the count in bits 0-5).
#pragma once

#include <optional>

#include "com/guid.h"
#include "com/stream.h"

namespace trinocle {

struct Settings {
    int cameraCount = 0;
    std::optional<int> sizeCode;       // absent for versions 0 and 1: keep the current code
    std::optional<GUID> trackerClsid;  // absent for versions 0 to 2: keep the current class
};

constexpr ULONG kSettingsSizeMax = 19;

// Writes the version 3 form in one write. E_INVALIDARG when the count does not fit in 6 bits or the
// size code in 2 (the format cannot hold them); the stream's error, or STG_E_MEDIUMFULL on a short write.
HRESULT writeSettings(IStream* stream, const Settings& settings);
// Reads one settings block. The stream's error on a failed read; E_FAIL on a short read, an unknown
// version, a length that does not match its version, or a size code above 2.
HRESULT readSettings(IStream* stream, Settings& settings);

}  // namespace trinocle
