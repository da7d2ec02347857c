/*
 * Turns the argument list into a RenderCommand, first separating options from plain words and then
 * choosing between two command forms by the number of words. The result is built in a local and
 * moved out at the end, so a failed parse leaves the caller's command as it was. A minus followed
 * by a digit or dot stays a word, which lets a time like -0.5 through.
 */
#include "render_args.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace simrender {

Format formatOf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".png" ? Format::Png : ext == ".ppm" ? Format::Ppm : Format::Unknown;
}

Usage parseRenderCommand(const std::vector<std::string>& args, RenderCommand* command, std::string* message) {
    RenderCommand c;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--intrinsics") {
            if (i + 1 >= args.size()) {
                *message = "--intrinsics needs a file or folder name";
                return Usage::Bad;
            }
            c.intrinsics = args[++i];
            c.haveIntrinsics = true;
        } else if (a.size() > 1 && a[0] == '-' &&
                   !(std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.')) {
            *message = a;
            return Usage::UnknownOption;
        } else {
            words.push_back(a);
        }
    }
    // With --intrinsics, one word selects the folder form, while four words still render one
    // camera.
    c.allCameras = words.size() == 1 && c.haveIntrinsics;
    if (!c.allCameras && words.size() != 4) {
        *message =
            words.size() == 1 ? "give CAMERA TIME OUT, or --intrinsics DIR" : "takes SCENE CAMERA TIME OUT";
        return Usage::Bad;
    }
    c.scene = words[0];
    if (!c.allCameras) {
        c.camera = words[1];
        char* end = nullptr;
        c.time = std::strtod(words[2].c_str(), &end);
        // strtod stops at the first character it can't use, so '1.5s' leaves end on the s. An
        // empty word leaves end on the terminator and needs its own test.
        if (*end || words[2].empty() || !std::isfinite(c.time)) {
            *message = "TIME is in seconds, not '" + words[2] + "'";
            return Usage::Bad;
        }
        c.output = words[3];
        c.format = formatOf(c.output);
        if (c.format == Format::Unknown) {
            *message = "OUT must end in .png or .ppm, not '" + c.output + "'";
            return Usage::Bad;
        }
    }
    *command = std::move(c);
    return Usage::Ok;
}

}  // namespace simrender
