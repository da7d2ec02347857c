// Feeds arbitrary bytes to the file reader as a video file: the frame listing at open, then seeks
// (to the end, the middle, the start) and reads around them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarsel/video_reader.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/tarsel_file_reader_fuzzer_XXXXXX";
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
    tarsel::FileReader reader;
    if (!reader.open(g_path)) return 0;
    const std::int64_t frames = reader.frameCount();
    // Frames of an input are kept small by libFuzzer's input size; refuse absurd ones anyway.
    const std::int64_t pixels = std::int64_t(reader.width()) * reader.height();
    if (pixels <= 0 || pixels > 4096 * 4096) return 0;
    std::vector<std::uint8_t> bgr(std::size_t(pixels) * 3);
    const std::ptrdiff_t step = std::ptrdiff_t(reader.width()) * 3;
    for (const std::int64_t at : {frames, frames / 2, std::int64_t(0), frames + 1, std::int64_t(-1)}) {
        reader.seekToFrame(at);
        reader.frameTime100ns(at);
        for (int i = 0; i < 2 && reader.readFrame(bgr.data(), step); ++i) {
        }
    }
    return 0;
}
