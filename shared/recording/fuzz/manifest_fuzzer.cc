// Manifests from outside: never a crash; every refusal names its line; every accepted manifest is
// consistent (sizes in range, times increasing, files inside the folder) and writes back to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "recording/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    recording::Manifest m;
    std::string error;
    if (!recording::parseManifest(text, m, &error)) {
        if (error.rfind("line ", 0) != 0) std::abort();
        return 0;
    }
    for (const auto& c : m.cameras) {
        if (c.width < 1 || c.height < 1 || c.file.empty() || c.file[0] == '/') std::abort();
        for (std::size_t i = 1; i < c.frameTimes100ns.size(); ++i)
            if (c.frameTimes100ns[i] <= c.frameTimes100ns[i - 1]) std::abort();
    }
    recording::Manifest again;
    if (!recording::parseManifest(recording::manifestHeaderText(m), again, &error)) std::abort();
    if (again.cameras.size() != m.cameras.size()) std::abort();
    for (std::size_t i = 0; i < m.cameras.size(); ++i)
        if (again.cameras[i].name != m.cameras[i].name || again.cameras[i].file != m.cameras[i].file)
            std::abort();
    return 0;
}
