// Fuzz target: quensa-graph's command line, the input split at NUL bytes into arguments. A refusal is
// one line that says something; an acceptance is a command line the program can act on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    graphtool::CommandLine line;
    std::string error;
    if (!graphtool::parseCommandLine(args, &line, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    using graphtool::Command;
    const graphtool::RunOptions& run = line.run;
    if (run.frames < -1 || run.seconds < -1 || !std::isfinite(run.seconds)) __builtin_trap();
    if (line.command == Command::Run &&
        (!line.target.empty()) + (!line.expression.empty()) + (!line.file.empty()) != 1)
        __builtin_trap();
    if (line.command == Command::Build && line.file.empty() == line.words.empty()) __builtin_trap();
    if (line.command == Command::List && !line.list.empty() && line.list != "filters" &&
        line.list != "devices")
        __builtin_trap();
    return 0;
}
