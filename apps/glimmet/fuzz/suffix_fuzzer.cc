// Feeds arbitrary file names to Glimmet's start-and-count suffix parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "glimmet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    // The parser reads a C string, so the name ends at its first NUL; without one, find gives npos
    // and substr keeps the whole input.
    name = name.substr(0, name.find('\0'));
    const glimmet::PlaySuffix s = glimmet::parsePlaySuffix(name.data());
    if (s.startFrame < 0 || s.frameCount < 0 ||
        (!s.error.empty() && (s.startFrame || s.frameCount || s.loop)))
        __builtin_trap();
    return 0;
}
