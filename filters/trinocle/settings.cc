/*
 * Converts Settings to a small byte block in a stream and back. Writing assembles the block in a
 * local buffer first, while reading takes a three-byte head whose version and length decide what
 * else is read. Both directions check their values before handing anything over, so a rejected
 * write puts nothing in the stream and a failed read leaves the caller's Settings as they were.
 */
#include "settings.h"

#include <cstring>

#include "quensa/trinocle.h"

namespace trinocle {

namespace {

// A stream can report success and still deliver fewer bytes, so the count is checked as well as
// the result.
HRESULT readExactly(IStream* stream, void* data, ULONG size) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(data, size, &got);
    if (FAILED(hr)) return hr;
    return got == size ? S_OK : E_FAIL;
}

// Versions 1 and 2 carry a counted block that nothing uses any more.
HRESULT skipCountedBlock(IStream* stream) {
    BYTE n = 0;
    if (HRESULT hr = readExactly(stream, &n, 1); FAILED(hr)) return hr;
    // A one-byte count cannot exceed 255, so this buffer holds the largest block.
    BYTE skipped[255];
    return n ? readExactly(stream, skipped, n) : S_OK;
}

}  // namespace

HRESULT writeSettings(IStream* stream, const Settings& settings) {
    if (!stream) return E_POINTER;
    // An absent size code is stored as 0 and reads back as a present 0, since version 3 has no way
    // to mark it missing.
    const int sizeCode = settings.sizeCode.value_or(0);
    if (settings.cameraCount < 0 || settings.cameraCount > TRINOCLE_MAX_CAMERAS || sizeCode < 0 ||
        sizeCode > 2)
        return E_INVALIDARG;
    const GUID clsid = settings.trackerClsid.value_or(GUID_NULL);
    BYTE bytes[kSettingsSizeMax];
    ULONG length = 3;
    bytes[0] = 3;
    // The range check above keeps a negative count or size code from setting bits of the other
    // field. Two cameras with size code 1 give 2 | 64 = 66; reading takes 66 & 0x3F = 2 and 66 >>
    // 6 = 1.
    bytes[2] = static_cast<BYTE>(settings.cameraCount | (sizeCode << 6));
    if (clsid != GUID_NULL) {
        std::memcpy(bytes + 3, &clsid, sizeof clsid);
        length = kSettingsSizeMax;
    }
    bytes[1] = static_cast<BYTE>(length);
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, length, &written);
    if (FAILED(hr)) return hr;
    return written == length ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT readSettings(IStream* stream, Settings& settings) {
    if (!stream) return E_POINTER;
    BYTE head[3];
    if (HRESULT hr = readExactly(stream, head, 3); FAILED(hr)) return hr;
    // Filled separately and copied out only at the end, so every error return leaves settings
    // untouched.
    Settings read;
    const int version = head[0], length = head[1];
    switch (version) {
        case 0:
            if (length != 3) return E_FAIL;
            read.cameraCount = head[2];
            break;
        case 1:
            if (length != 4) return E_FAIL;
            read.cameraCount = head[2];
            if (HRESULT hr = skipCountedBlock(stream); FAILED(hr)) return hr;
            break;
        case 2:
        case 3:
            if (version == 2 ? length != 4 : (length != 3 && length != 19)) return E_FAIL;
            read.cameraCount = head[2] & 0x3F;
            read.sizeCode = head[2] >> 6;
            // Two bits can hold 3, which is not a size code the writer accepts.
            if (*read.sizeCode > 2) return E_FAIL;
            if (version == 2) {
                if (HRESULT hr = skipCountedBlock(stream); FAILED(hr)) return hr;
            } else {
                GUID clsid = GUID_NULL;
                if (length == 19)
                    if (HRESULT hr = readExactly(stream, &clsid, sizeof clsid); FAILED(hr)) return hr;
                // Set even for length 3, where it is GUID_NULL: version 3 states that there is no
                // class, while older versions leave the optional empty.
                read.trackerClsid = clsid;
            }
            break;
        default:
            return E_FAIL;
    }
    // Versions 0 and 1 kept a whole byte: more cameras than the filter takes make a damaged file.
    if (read.cameraCount > TRINOCLE_MAX_CAMERAS) return E_FAIL;
    settings = read;
    return S_OK;
}

}  // namespace trinocle
