// quensa-graph's command line, parsed apart from what it does (and fuzzed on its own).
#pragma once

#include <string>
#include <vector>

namespace graphtool {

// How `run` (and `build`, for --null-renderer) treats the graph.
struct RunOptions {
    bool nullRenderer = false;
    bool noClock = false;
    std::string properties;  // the filter whose property frame opens while the graph runs
    long frames = -1;        // -1: no frame limit
    double seconds = -1;     // -1: no time limit
};

enum class Command { Help, Version, List, Inspect, Build, Run };

struct CommandLine {
    Command command = Command::Help;
    std::string list;                // list: "", "filters" or "devices"
    std::string inspect;             // inspect: the filter
    std::string output;              // build -o
    std::string file;                // -f (a description file, "-" for standard input)
    std::string expression;          // run -e
    std::string target;              // run: GRAPH.grf or MEDIAFILE
    std::vector<std::string> words;  // build: the description
    RunOptions run;
};

// Parses the arguments after the program's name. False for bad usage, with one line in *error that
// says what was wrong (without the program's name); *line is then unspecified.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error);

}  // namespace graphtool
