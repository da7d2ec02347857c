// quensa-sim-render's command line, before any scene is read: the words, the --intrinsics name, the
// scene time and the output format.
#pragma once

#include <string>
#include <vector>

namespace simrender {

enum class Format { Png, Ppm, Unknown };

// The format an output name's extension asks for (case does not matter).
Format formatOf(const std::string& path);

struct RenderCommand {
    std::string scene;
    bool allCameras = false;  // SCENE --intrinsics DIR: every camera's intrinsics file, nothing rendered
    std::string camera;       // an index or a camera's name, as the scene will say
    double time = 0;          // seconds, finite
    std::string output;
    Format format = Format::Unknown;
    bool haveIntrinsics = false;
    std::string intrinsics;  // the file (or, with allCameras, the folder)
};

enum class Usage { Ok, UnknownOption, Bad };

// Parses args (without the program's name). Ok fills *command; UnknownOption puts the option in
// *message, Bad a sentence saying what is wrong.
Usage parseRenderCommand(const std::vector<std::string>& args, RenderCommand* command, std::string* message);

}  // namespace simrender
