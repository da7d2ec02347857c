/*
 * Turns the command line into StartupSettings. splitCommandLine and argumentList both produce a
 * list whose entry 0 is a placeholder, and parseArguments walks it from entry 1. Invalid arguments
 * are reported in a message box: OK skips the argument, Cancel ends parsing with false. Settings
 * made before that point stay in place.
 */
#include "arguments.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "com/storage.h"
#include "com/utf.h"
#include "ui/win.h"

namespace trinoview {

namespace {

constexpr const char* kCaption = "Trinocle Test";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The argument error report; true for OK (go on), false for Cancel (abandon).
bool reportInvalid(const std::string& named) {
    const std::string text = "argument \"" + named + "\" invalid -- ignored";
    // Closing the box counts as Cancel, as Windows returns IDCANCEL for it.
    return MessageBox(nullptr, text.c_str(), kCaption, MB_OKCANCEL) == IDOK;
}

std::u16string graphFileName(const std::string& argument) {
    std::u16string name = com::utf8ToUtf16(argument);
    if (name.size() > kMaxGraphFileName) {
        // The limit counts UTF-16 units. A pair that straddles it is dropped whole, which leaves
        // the name one unit shorter than the limit.
        std::size_t cut = kMaxGraphFileName;
        // Never leave half of a surrogate pair at the end.
        if (name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
        name.resize(cut);
    }
    return name;
}

// -l: opens (creates or empties) the log; false when the user cancels after a failure.
bool openLog(const std::string& path, StartupSettings& s) {
    s.logFile.reset();  // a later -l replaces the earlier log, which stays empty
    s.logFile.reset(std::fopen(path.c_str(), "w"));
    if (!s.logFile) {
        const std::string text = "can't open logfile " + path;
        if (MessageBox(nullptr, text.c_str(), kCaption, MB_OKCANCEL) != IDOK) return false;
    }
    // Both flags are also set when opening failed and the user chose OK, so logFile can be null
    // while they are on.
    s.logCameras = true;
    s.logObjects = true;
    return true;
}

}  // namespace

// Expects a line without the program name: its first word becomes entry 1. A null line gives just
// the placeholder.
std::vector<std::string> splitCommandLine(const char* line) {
    std::vector<std::string> args{"Unknown"};
    if (!line) return args;
    const char* p = line;
    for (;;) {
        while (isBlank(*p)) ++p;
        if (!*p) break;
        // A quote counts only at the start of a word: -c"a b" splits into -c"a and b". There are
        // no escapes, the other kind of quote may stand inside, and an unclosed quote runs to the
        // end of the line. An empty pair gives an empty argument.
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            const char* start = p;
            while (*p && *p != quote) ++p;
            args.emplace_back(start, p);
            if (*p) ++p;  // resume right after the closing quote
        } else {
            const char* start = p;
            while (*p && !isBlank(*p)) ++p;
            args.emplace_back(start, p);
        }
    }
    return args;
}

std::vector<std::string> argumentList(int argc, const char* const* argv) {
    std::vector<std::string> args{"Unknown"};
    // A null entry becomes an empty string, so the arguments after it keep their positions.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

// Accepts text after the number and reports where it starts: "12px" gives 12 with *end at "px". On
// failure neither output is touched.
bool scanInt(const char* text, int* value, const char** end) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    // strtol returns 0 when it finds no digits, so their presence is checked first to tell that
    // from a real 0.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* stop = nullptr;
    long v = std::strtol(p, &stop, 10);
    // Clamps where long is wider than int: 3000000000 becomes 2147483647. Where both have the same
    // size, strtol has already limited the value.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *value = static_cast<int>(v);
    if (end) *end = stop;
    return true;
}

bool scanIntPair(const char* text, int* first, int* second) {
    const char* rest = nullptr;
    int a = 0, b = 0;
    // The comma must follow the first number directly, while blanks after it are skipped: "6, 4"
    // is read and "6 ,4" is not. Going through a and b leaves both outputs alone when either half
    // fails.
    if (!scanInt(text, &a, &rest) || *rest != ',' || !scanInt(rest + 1, &b)) return false;
    *first = a;
    *second = b;
    return true;
}

bool parseArguments(const std::vector<std::string>& args, StartupSettings& s) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The empty test must come first, as it guards arg[0]. An empty argument counts as a file
        // name too, and the last name given wins.
        if (arg.empty() || arg[0] != '-') {
            s.graphFile = graphFileName(arg);
            continue;
        }
        // Our own long option beside the one-letter ones: the results as CSV, written live.
        if (arg == "--csv" || arg.rfind("--csv=", 0) == 0) {
            // "--csv=" is six characters long, so only a longer argument carries its own value. A
            // bare "--csv=" takes the next argument, just as "--csv" does.
            if (arg.size() > 6) {
                s.csvFile = arg.substr(6);
            } else if (i + 1 < args.size()) {
                s.csvFile = args[++i];
            } else if (!reportInvalid(arg)) {
                return (s.badUsageCancelled = true, false);
            }
            continue;
        }
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        // The value is fetched before the letter is looked at, so "-m5" and "-m 5" are equal and
        // an unknown option also uses up the argument after it. The next argument is taken even
        // when it starts with a dash.
        std::string value;
        if (arg.size() > 2) {
            value = arg.substr(2);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            if (!reportInvalid(arg)) return (s.badUsageCancelled = true, false);
            continue;
        }
        // A value that does not scan is reported as the option text followed by the value.
        auto bad = [&](const char* option) { return reportInvalid(std::string(option) + value); };
        switch (letter) {
            case 'c':
            case 'C':
                // Each -c or -C adds a file, and a later -c does not switch continuous calibration
                // off again.
                s.intrinsicsFilenames.push_back(value);
                s.calibrateAtStart = true;
                if (letter == 'C') s.continuousCalibration = true;
                break;
            case 'b':
                // A value is needed here as for the other letters, but its content has no effect.
                s.multiObjectTrackers = true;
                break;
            case 'l':
                // Cancelling here leaves badUsageCancelled unset, which tells a failed log apart
                // from a bad argument.
                if (!openLog(value, s)) return false;
                break;
            case 'm':
            case 'n':
            case 't': {
                int v = 0;
                if (!scanInt(value.c_str(), &v)) {
                    const char* option = letter == 'm' ? "-m " : letter == 'n' ? "-n " : "-t ";
                    // After OK the setting keeps the value it had before.
                    if (!bad(option)) return (s.badUsageCancelled = true, false);
                    break;
                }
                (letter == 'm' ? s.minimumSize : letter == 'n' ? s.numberOfObjects : s.threshold) = v;
                break;
            }
            case 's':
                // The box appears only when the scan fails, thanks to the short circuit. "6,4"
                // sets width 6 and height 4.
                if (!scanIntPair(value.c_str(), &s.boardWidth, &s.boardHeight) && !bad("-s "))
                    return (s.badUsageCancelled = true, false);
                break;
            default:
                // Names the option as typed, without the value it may have taken from the next
                // argument.
                if (!reportInvalid(arg)) return (s.badUsageCancelled = true, false);
                break;
        }
    }
    return true;
}

}  // namespace trinoview
