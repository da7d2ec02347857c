// What the media platform's own codes mean, added to com::errorText when the library is loaded.
#include "com/errortext.h"
#include "media/errors.h"

namespace media {
namespace {

// Holds the same codes and wording as the table in media::errorText, so a new or changed entry
// belongs in both. The array has static storage, so its address stays valid as long as the library
// is loaded.
constexpr com::ErrorText kMediaTexts[] = {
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

// The variable exists only for its initializer, which runs the registration during static
// initialization. Code that runs earlier in that phase does not get these texts yet.
const bool g_added = [] {
    com::addErrorTexts(kMediaTexts, sizeof kMediaTexts / sizeof kMediaTexts[0]);
    return true;
}();

}  // namespace
}  // namespace media
