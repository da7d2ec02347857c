// Feeds arbitrary command lines (arguments between zero bytes) to quensa-calibrate's parser: a refusal
// says why, and an accepted line holds only values the tool can use.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calibrate_tool.h"
#include "fuzz/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Arguments args("quensa-calibrate", data, size);
    calibrate::Options options;
    std::string error;
    if (!calibrate::parseArgs(args.argc(), args.argv(), &options, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (options.help) return 0;
    const bool boardOk = options.squares.width >= 3 && options.squares.width <= 64 &&
                         options.squares.height >= 3 && options.squares.height <= 64;
    const bool sourceOk = options.source.empty() != options.images.empty();
    if (!boardOk || !sourceOk || !(options.squareSize > 0) || !std::isfinite(options.squareSize) ||
        options.views < 3 || options.maxFrames == 0 || options.maxFrames < -1 || options.output.empty())
        std::abort();
    return 0;
}
