// Feeds arbitrary bytes to the scene overlay as a scene file: a scene that does not load is reported
// with its file's name; one that loads gives a board outline (none without a board) and finite paths
// for every ball.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "overlay.h"

namespace {

std::string g_path;

bool finite(const trinoplot::Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/trinoplot_overlay_fuzzer_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    g_path = name;
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::FILE* f = std::fopen(g_path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    trinoplot::SceneOverlay overlay;
    std::string error;
    if (!trinoplot::loadOverlay(g_path, &overlay, &error)) {
        if (error.find(g_path) == std::string::npos) std::abort();
        return 0;
    }
    // The board's four outer corners, or none for a scene without a board.
    if (!overlay.boardOutline.empty() && overlay.boardOutline.size() != 4) std::abort();
    for (const auto& path : overlay.ballPaths)
        for (const trinoplot::Point3& p : path)
            if (!finite(p)) std::abort();
    return 0;
}
