// The command-line conventions every program of ours shares: --help on standard output, --version
// from the project's version, and an unknown option refused with one line and status 2.
#pragma once

#include <cstdio>
#include <cstring>

#include "quensa/version.h"

namespace quensa::cli {

// Exit status for bad usage.
constexpr int kUsageStatus = 2;

inline void printVersion(const char* program) { std::printf("%s (Quensa) %s\n", program, QUENSA_VERSION); }

// Answers --help (usage(stdout)) and --version when either comes before "--"; they are looked at
// before anything else starts (a window, a display, component services). Returns the exit status
// (0) when it answered, -1 when the program carries on. usage is any callable taking a FILE*.
template <class Usage>
int answerStandardOptions(int argc, char** argv, const char* program, Usage&& usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            printVersion(program);
            return 0;
        }
    }
    return -1;
}

// The one line for bad usage ("PROGRAM: WHAT (try 'PROGRAM --help')"); returns kUsageStatus.
inline int badUsage(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", program, what, program);
    return kUsageStatus;
}

inline int unknownOption(const char* program, const char* option) {
    std::fprintf(stderr, "%s: unknown option %s (try '%s --help')\n", program, option, program);
    return kUsageStatus;
}

}  // namespace quensa::cli
