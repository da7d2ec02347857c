// Fuzz target: the stored intrinsics file list, as read from the registry. Whatever it accepts must
// save and parse back to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "intrinsics/filenames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names;
    if (!ParseIntrinsicsFilenames(reinterpret_cast<const char*>(data), size, names)) return 0;
    std::string stored;
    for (const std::string& n : names) stored += n + '\0';
    stored.push_back('\0');
    std::vector<std::string> back;
    if (stored.size() <= kIntrinsicsListMaxBytes &&
        (!ParseIntrinsicsFilenames(stored.data(), stored.size(), back) || back != names))
        std::abort();
    return 0;
}
