/*
 * Turns the argument list into a CommandLine and touches nothing else: no file is opened and
 * nothing is printed. parseCommandLine clears the result, picks the command from the first
 * argument and checks the short commands itself, while build and run share parseBuildOrRun. Each
 * failure puts its reason in *error and returns false at once, so the first mistake found is the
 * one reported.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "com/number.h"

namespace graphtool {

namespace {

// A number of 0 or more, the whole text.
bool parseNonNegative(const std::string& text, double* out) {
    // Parses into a local, so *out keeps its old value when the text is refused.
    double v = 0;
    if (!com::parseNumber(text, &v) || v < 0) return false;
    *out = v;
    return true;
}

// Expects line->command to be set to Build or Run already, as it decides which options exist: -o
// given to run, or -e given to build, falls through to the unknown option error.
bool parseBuildOrRun(const std::vector<std::string>& args, CommandLine* line, std::string* error) {
    const bool run = line->command == Command::Run;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, so "-o -f" names a file "-f". Advancing
        // i keeps the loop from reading the value again.
        auto value = [&](const char* what, std::string* out) {
            if (i + 1 >= args.size()) {
                *error = a + " needs " + what;
                return false;
            }
            *out = args[++i];
            return true;
        };
        // Passes on the message of value() when the argument is missing and writes its own when
        // the text is no valid number.
        auto number = [&](const char* what, double* out) {
            std::string text;
            if (!value(what, &text)) return false;
            if (!parseNonNegative(text, out)) {
                *error = a + " takes a number of 0 or more, not '" + text + "'";
                return false;
            }
            return true;
        };
        double v = 0;
        if (!run && a == "-o") {
            if (!value("a file name", &line->output)) return false;
        } else if (a == "-f") {
            if (!value("a file name", &line->file)) return false;
        } else if (run && a == "-e") {
            if (!value("a description", &line->expression)) return false;
        } else if (run && a == "--frames") {
            if (!number("a count", &v)) return false;
            // Checked while still a double, because converting a value too large for long is
            // undefined, and long has only 32 bits on some platforms. A fraction is cut: 2.9 gives
            // 2 frames.
            if (v > 2147483647.0) {
                *error = "--frames takes a count up to 2147483647";
                return false;
            }
            line->run.frames = long(v);
        } else if (run && a == "--seconds") {
            if (!number("a time", &line->run.seconds)) return false;
        } else if (run && a == "--no-clock") {
            line->run.noClock = true;
        } else if (run && a == "--properties") {
            if (!value("a filter name", &line->run.properties)) return false;
        } else if (a == "--null-renderer") {
            // Not tied to `run`: build accepts it as well.
            line->run.nullRenderer = true;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a + " for " + args[0];
            return false;
        } else if (run) {
            if (!line->target.empty()) {
                *error = "run takes one graph, not '" + line->target + "' and '" + a + "'";
                return false;
            }
            line->target = a;
        } else {
            // Build collects its words in order, with options allowed between them.
            line->words.push_back(a);
        }
    }
    if (run) {
        // Each comparison adds 0 or 1. "run a.grf -e x" gives 2 and a bare "run" gives 0, and both
        // are refused. An empty value, as in -f "", counts as not given.
        const int sources = !line->target.empty() + !line->expression.empty() + !line->file.empty();
        if (sources != 1) {
            *error = "run takes exactly one of GRAPH.grf, MEDIAFILE, -e DESCRIPTION and -f FILE";
            return false;
        }
    } else if (line->file.empty() && line->words.empty()) {
        *error = "build needs a description (words or -f FILE)";
        return false;
    } else if (!line->file.empty() && !line->words.empty()) {
        *error = "build takes a description as words or as -f FILE, not both";
        return false;
    }
    return true;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error) {
    *line = CommandLine{};
    if (args.empty()) {
        *error = "needs a command: list, inspect, build or run";
        return false;
    }
    const std::string& command = args[0];
    // These count as Help only in first place; later arguments are not looked at.
    if (command == "-h" || command == "--help" || command == "help") {
        line->command = Command::Help;
        return true;
    }
    if (command == "--version") {
        line->command = Command::Version;
        return true;
    }
    // --help after a command is still the usage.
    for (const std::string& a : args)
        if (a == "--help") {
            // Found before the command's own checks, so "run --help" succeeds although it names no
            // graph, and so does an unknown command followed by --help.
            line->command = Command::Help;
            return true;
        }
    if (command == "list") {
        line->command = Command::List;
        // The size includes the command itself, so 2 means one argument. A plain "list" leaves
        // line->list empty.
        if (args.size() > 2) {
            *error = "list takes at most one of 'filters' and 'devices'";
            return false;
        }
        if (args.size() == 2) {
            line->list = args[1];
            if (line->list != "filters" && line->list != "devices") {
                *error = "list takes 'filters' or 'devices', not '" + line->list + "'";
                return false;
            }
        }
        return true;
    }
    if (command == "inspect") {
        line->command = Command::Inspect;
        if (args.size() != 2) {
            *error = "inspect takes one filter (a registered name, a class id or device:N)";
            return false;
        }
        line->inspect = args[1];
        return true;
    }
    if (command == "build" || command == "run") {
        // Must be set before the call, since parseBuildOrRun reads the command from `line`.
        line->command = command == "run" ? Command::Run : Command::Build;
        return parseBuildOrRun(args, line, error);
    }
    // Reached only when no command matched; the branch just chooses the wording, depending on
    // whether the text looks like an option.
    if (command.size() > 1 && command[0] == '-')
        *error = "unknown option " + command;
    else
        *error = "unknown command '" + command + "' (list, inspect, build or run)";
    return false;
}

}  // namespace graphtool
