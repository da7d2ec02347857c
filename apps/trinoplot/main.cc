// trinoplot [--scene FILE] [--trail N] LOG: follows a Trinoview results log as it grows (or reads a
// finished one) and plots the cameras and objects it holds, seen from above and from the side.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/number.h"
#include "overlay.h"
#include "plot.h"
#include "quensa/cli.h"
#include "trinolog.h"

namespace {

using namespace trinoplot;

// Remembers how far the log has been read, so that a poll feeds the reader just the new bytes.
// plot must be set before the first poll, which uses it unchecked. main passes the address of
// reader to the plot widget, so a Follower must stay in place while the widget is in use.
struct Follower {
    std::string path;
    LogReader reader;
    long offset = 0;
    ino_t inode = 0;
    PlotWidget* plot = nullptr;

    // Reads what was added since the last look; a file that shrank or was replaced starts afresh.
    void poll() {
        struct stat st {};
        std::string status;
        if (stat(path.c_str(), &st) != 0) {
            // The reader, offset and inode are kept while the file is missing, so the last state
            // stays available to the plot.
            status = path + ": waiting for the file";
        } else {
            // A new inode means another file under the same path; a size below offset means the
            // file was cut, say to 1200 bytes after 5000 were read. Either way the old position is
            // meaningless, and the reader must forget the old content before the new is fed from
            // the start.
            if (st.st_ino != inode || st.st_size < offset) {
                reader.reset();
                offset = 0;
                inode = st.st_ino;
            }
            if (st.st_size > offset) {
                // If the file cannot be opened, offset stays as it was and the next poll tries the
                // same bytes again.
                if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
                    std::fseek(f, offset, SEEK_SET);
                    char buffer[65536];
                    std::size_t n;
                    // Reads to the end of the file, not to st_size, so bytes appended since the
                    // stat are taken too. A block may end in the middle of a line; feed accepts
                    // text in pieces.
                    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
                        reader.feed(std::string_view(buffer, n));
                        // Counts the bytes really read, so the next poll neither repeats nor skips
                        // any.
                        offset += static_cast<long>(n);
                    }
                    std::fclose(f);
                }
            }
            int valid = 0;
            for (const auto& c : reader.cameras()) valid += c.valid ? 1 : 0;
            char text[256];
            std::snprintf(text, sizeof text, "%s: frame %d, %d of %zu cameras calibrated, %zu objects",
                          path.c_str(), reader.frame(), valid, reader.cameras().size(),
                          reader.objects().size());
            status = text;
            // Added to the string, not the fixed buffer, so a long path cannot cut this note off.
            if (reader.badLines() > 0)
                status +=
                    "; " + std::to_string(reader.badLines()) + " lines not read (not of the log's format)";
        }
        plot->setStatus(status);
        plot->redraw();
    }
};

void onTimer(void* data) {
    static_cast<Follower*>(data)->poll();
    // An FLTK timeout fires once, so it has to be set again here for polling to go on.
    Fl::repeat_timeout(0.2, onTimer, data);
}

void usage(std::FILE* out) {
    std::fputs(
        "usage: trinoplot [--scene SCENE] [--trail N] [FLTK options such as -geometry WxH+X+Y] LOG\n"
        "  follows a Trinoview log (trinoview -l LOG) and plots its cameras and objects in the\n"
        "  board's frame (squares); --scene overlays the scene's board and true ball paths;\n"
        "  --trail keeps the last N positions of each object (300)\n",
        out);
}

// Globals because the callback of Fl::args has no parameter for user data; main reads them once
// parsing is over.
std::string g_scene, g_log;
long g_trail = 300;
bool g_badArgument = false;

// Our own arguments, for Fl::args (which takes FLTK's: -geometry, -display, ...).
int takeArgument(int argc, char** argv, int& i) {
    if (!std::strcmp(argv[i], "--scene") && i + 1 < argc) {
        g_scene = argv[i + 1];
        i += 2;
        return 2;
    }
    if (!std::strcmp(argv[i], "--trail") && i + 1 < argc) {
        // A bad count is noted but still consumed, so parsing goes on and main can report it with
        // its own message.
        if (!com::parseNumber(argv[i + 1], &g_trail) || g_trail < 1) g_badArgument = true;
        i += 2;
        return 2;
    }
    // Takes the first plain argument as the log. A second one gets 0 below, which leaves it
    // unclaimed for main to report.
    if (argv[i][0] != '-' && g_log.empty()) {
        g_log = argv[i];
        i += 1;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A result of 0 or more means the request was answered and is the exit status; a negative one
    // lets the program go on.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, "trinoplot", usage); status >= 0)
        return status;
    int next = 1;
    if (!Fl::args(argc, argv, next, takeArgument) || next < argc) {
        if (next < argc && argv[next][0] == '-') return quensa::cli::unknownOption("trinoplot", argv[next]);
        const std::string what = next < argc ? "takes one LOG, not also '" + std::string(argv[next]) + "'"
                                             : "an option lacks its value";
        return quensa::cli::badUsage("trinoplot", what.c_str());
    }
    if (g_badArgument) return quensa::cli::badUsage("trinoplot", "--trail takes a count of 1 or more");
    const std::string scene = g_scene, log = g_log;
    const long trail = g_trail;
    if (log.empty()) return quensa::cli::badUsage("trinoplot", "needs the LOG to follow");
    SceneOverlay overlay;
    // Loaded before any window exists, so a bad scene ends in a message and status 1.
    if (!scene.empty()) {
        std::string error;
        if (!loadOverlay(scene, &overlay, &error)) {
            std::fprintf(stderr, "trinoplot: %s\n", error.c_str());
            return 1;
        }
    }
    Follower follower;
    follower.path = log;
    follower.reader = LogReader(static_cast<std::size_t>(trail));
    // FLTK keeps the pointer to a window's label without copying the text, so this string must
    // outlive the window.
    const std::string title = "Trinoplot - " + log;
    Fl_Double_Window window(1100, 560, title.c_str());
    PlotWidget plot(0, 0, 1100, 560, &follower.reader, scene.empty() ? nullptr : &overlay);
    follower.plot = &plot;
    window.resizable(&plot);
    // Widgets made between the window's constructor and end() become its children, which is how
    // plot gets into it.
    window.end();
    window.xclass("trinoplot");
    // The plot scales with the window, which never starts larger than the screen's work area.
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh);
    // On a work area of 1024 x 560 the window becomes 1024 x 520. The test for more than 40 keeps
    // the height positive.
    if (sw > 0 && sh > 40 && (window.w() > sw || window.h() > sh - 40))
        window.size(std::min(window.w(), sw), std::min(window.h(), sh - 40));
    // The first poll comes before show, so the first drawing already has the log's content and a
    // status.
    follower.poll();
    // Passing the arguments lets show apply the FLTK options parsed above, such as -geometry.
    window.show(argc, argv);
    Fl::add_timeout(0.2, onTimer, &follower);
    return Fl::run();
}
