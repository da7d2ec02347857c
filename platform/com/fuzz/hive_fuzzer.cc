// Hive text: the parser never crashes, and whatever it accepts writes back to text that parses to
// the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    com::detail::RegNode root;
    com::detail::HiveParseError err;
    if (!com::detail::parseHive(text, root, err)) {
        if (!root.children.empty() || !root.values.empty()) std::abort();
        return 0;
    }
    const std::string once = com::detail::serializeHive(root);
    com::detail::RegNode again;
    if (!com::detail::parseHive(once, again, err)) std::abort();
    if (com::detail::serializeHive(again) != once) std::abort();
    return 0;
}
