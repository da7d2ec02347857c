// Feeds arbitrary command lines (arguments between zero bytes) to Pairview's parser: a refusal says
// why; an accepted line names two different cameras, a known view and limits of 0 or more (or none).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/arguments.h"
#include "pairview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Arguments args("pairview", data, size);
    pairview::Options options;
    bool help = false;
    std::string error;
    if (!pairview::parseOptions(args.rest(), &options, &help, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (help) return 0;
    const bool viewOk = options.view == pairview::View::None || options.view == pairview::View::Blend ||
                        options.view == pairview::View::Split;
    if (!viewOk || options.cameras[0] == options.cameras[1] || options.pairs < -1 ||
        !(options.seconds == -1 || (options.seconds >= 0 && std::isfinite(options.seconds))))
        std::abort();
    return 0;
}
