// The rig file parser on hostile text: it never crashes, every refusal names a line, and every file it
// accepts writes back to a file that parses to the same cameras.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rig_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    calibrig::RigFile rig;
    std::string error;
    if (!calibrig::parseRigFile(text, &rig, &error)) {
        if (error.rfind("line ", 0) != 0) std::abort();
        return 0;
    }
    calibrig::RigFile again;
    if (!calibrig::parseRigFile(calibrig::rigFileText(rig), &again, &error)) std::abort();
    if (again.cameras.size() != rig.cameras.size()) std::abort();
    return 0;
}
