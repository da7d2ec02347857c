// Feeds arbitrary text to Trinoview's command line, split as the program splits it, with every
// complaint answered OK: nothing crashes, every complaint is one "Trinocle Test" box naming what is
// wrong, and a refusal comes only after a box. Lines with -l are left out, since the option creates
// the file it names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "arguments.h"
#include "ui/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = trinoview::splitCommandLine(line.c_str());
    for (const std::string& a : args)
        if (a.rfind("-l", 0) == 0) return 0;
    // The first byte decides how many complaints are answered OK before one is cancelled.
    ui::AnswerScript script;
    const int oks = size > 0 ? data[0] % 8 : 0;
    for (int i = 0; i < oks; ++i) script.answerMessageBox("Trinocle Test", "", IDOK);
    ui::setAnswerScript(&script);
    trinoview::StartupSettings settings;
    const bool accepted = trinoview::parseArguments(args, settings);
    ui::setAnswerScript(nullptr);
    for (const ui::ShownMessageBox& box : script.messageBoxes())
        if (box.caption != "Trinocle Test" || box.text.empty()) std::abort();
    if (!accepted && script.messageBoxes().empty()) std::abort();
    if (settings.intrinsicsFilenames.empty() == settings.calibrateAtStart) std::abort();
    return 0;
}
