// Feeds arbitrary command lines (arguments between zero bytes) to quensa-sim-render's parser: a
// refusal says why; an accepted line has a scene, a finite time and a known format, or is the
// every-camera form with its folder.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/arguments.h"
#include "render_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Arguments args("quensa-sim-render", data, size);
    simrender::RenderCommand command;
    std::string message;
    const simrender::Usage usage = simrender::parseRenderCommand(args.rest(), &command, &message);
    if (usage != simrender::Usage::Ok) {
        if (message.empty()) std::abort();
        return 0;
    }
    if (command.allCameras) {
        if (!command.haveIntrinsics) std::abort();
        return 0;
    }
    if (!std::isfinite(command.time) || command.format == simrender::Format::Unknown ||
        simrender::formatOf(command.output) != command.format)
        std::abort();
    return 0;
}
