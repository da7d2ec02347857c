// Feeds arbitrary command lines (arguments between zero bytes) to Glimmet's parser and the file name
// it picks to the start-and-count suffix parser: what is left for FLTK is the first arguments, the
// file name is the last one and never an option, the cascade follows "--facebase=".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/arguments.h"
#include "glimmet.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Arguments args("glimmet", data, size);
    const int argc = args.argc();
    char** argv = args.argv();
    const glimmet::CommandLine line = glimmet::parseCommandLine(argc, argv);
    check(line.argc >= 1 && line.argc <= argc);
    int taken = argc - line.argc;
    if (line.fileName) {
        check(line.fileName == argv[argc - 1] && line.fileName[0] != '-');
        --taken;
    }
    if (line.facebase) {
        check(std::strncmp(line.facebase - std::strlen("--facebase="), "--facebase=", 11) == 0);
        --taken;
    }
    check(taken == 0);
    if (line.fileName) {
        std::string name = line.fileName;
        const glimmet::PlaySuffix s = glimmet::parsePlaySuffix(name.data());
        check(s.startFrame >= 0 && s.frameCount >= 0);
        check(std::strlen(name.c_str()) <= std::strlen(line.fileName));
    }
    return 0;
}
