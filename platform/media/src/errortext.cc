/*
 * Turns an HRESULT into readable text: the media codes in a local table come out as the
 * hexadecimal code, a comma and the meaning, and every other code is passed on to com::errorText.
 */
#include "media/errortext.h"

#include <cstdio>

#include "media/errors.h"

namespace media {

std::string errorText(HRESULT hr) {
    struct Known {
        HRESULT hr;
        const char* text;
    };
    static const Known known[] = {
        {VFW_E_NO_ACCEPTABLE_TYPES, "no media type both pins accept"},
        {VFW_E_CANNOT_CONNECT, "no combination of filters connects them"},
        {VFW_E_CANNOT_RENDER, "no renderer takes this output"},
        {VFW_E_ALREADY_CONNECTED, "already connected"},
        {VFW_E_NOT_CONNECTED, "not connected"},
        {VFW_E_NOT_FOUND, "not found"},
        {VFW_E_UNKNOWN_FILE_TYPE, "no source filter reads this file"},
        {VFW_E_INVALID_FILE_FORMAT, "invalid saved state"},
        {VFW_E_INVALID_FILE_VERSION, "unsupported graph file version"},
        {VFW_E_CORRUPT_GRAPH_FILE, "damaged graph file"},
        {VFW_E_NO_CAPTURE_HARDWARE, "capture device not present"},
        {VFW_E_TYPE_NOT_ACCEPTED, "media type not accepted"},
        {VFW_E_INVALIDMEDIATYPE, "invalid media type"},
        {VFW_E_NOT_STOPPED, "the graph is not stopped"},
    };
    for (const Known& k : known) {
        if (k.hr != hr) continue;
        char code[16];
        // The text is "0x" and eight digits, so 10 characters and the terminator fit into the 16.
        // The unsigned cast prints failure codes, which are negative as HRESULT, as their plain
        // bit pattern.
        std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
        return std::string(code) + ", " + k.text;
    }
    return com::errorText(hr);
}

}  // namespace media
