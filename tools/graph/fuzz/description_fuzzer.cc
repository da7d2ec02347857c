// Fuzz target: the graph description parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<graphtool::Statement> statements;
    std::string error;
    graphtool::parseDescription(std::string_view(reinterpret_cast<const char*>(data), size), &statements,
                                &error);
    return 0;
}
