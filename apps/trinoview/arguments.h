// Trinoview's command line: the argument list and the start-up settings parsed from it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace trinoview {

// Splits one command-line string (the text after the program's name) into the argument list:
// "Unknown", then the tokens. Tokens are separated by spaces and tabs; a token that starts with a
// double quote or an apostrophe runs to the next same quote (or the end of the line) and may be empty.
// There is no escape character. A null line gives the list with "Unknown" only.
std::vector<std::string> splitCommandLine(const char* line);

// The argument list of a program started with argv: "Unknown", then argv[1..] as given (the system
// has split them already).
std::vector<std::string> argumentList(int argc, const char* const* argv);

// The longest graph file name, in UTF-16 code units; longer names are cut.
constexpr std::size_t kMaxGraphFileName = 259;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

// What the command line sets, with the defaults that apply without it.
struct StartupSettings {
    int numberOfObjects = 1;                       // -n, entry 1004
    int threshold = 100;                           // -t, entry 1006
    int minimumSize = 3;                           // -m, entry 1011
    int boardWidth = 6;                            // -s W,H, entry 1016
    int boardHeight = 4;                           // entry 1018
    bool calibrateAtStart = false;                 // -c or -C
    bool continuousCalibration = false;            // -C
    bool multiObjectTrackers = false;              // -b
    bool logCameras = false;                       // -l
    bool logObjects = false;                       // -l
    std::u16string graphFile;                      // the last argument that does not begin with '-'
    std::vector<std::string> intrinsicsFilenames;  // one -c / -C per camera, in camera order
    LogFile logFile;                               // -l, when it could be opened
    std::string csvFile;                           // --csv FILE (or --csv=FILE): results as tidy CSV
    bool badUsageCancelled = false;                // Cancel was pressed on an argument error report
};

// Reads a signed integer as the "%d" scan does: leading blanks, a sign, digits; text after the
// number is ignored. Values beyond int are clamped. False when no number starts the text.
bool scanInt(const char* text, int* value, const char** end = nullptr);
// "%d,%d": a number, a comma right after it, a number.
bool scanIntPair(const char* text, int* first, int* second);

// Applies args[1..] to settings in order. Every bad option is reported in an OK/Cancel box captioned
// "Trinocle Test" (UI thread; under an answer script in tests): OK ignores the option, Cancel (or a
// box that cannot be shown) abandons the start-up, and the function returns false.
bool parseArguments(const std::vector<std::string>& args, StartupSettings& settings);

}  // namespace trinoview
