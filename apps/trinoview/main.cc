// trinoview [options] GRAPH: loads a saved filter graph with cameras and the 3D tracker, calibrates,
// and shows and logs the 3D results. See README.md and docs/trinoview.md.
#include <FL/Fl.H>

#include <csignal>
#include <cstdio>

#include "com/runtime.h"
#include "media/media.h"
#include "quensa/cli.h"
#include "trinoview_dlg.h"
#include "ui/app.h"

namespace {

HWND g_dialog = nullptr;
volatile std::sig_atomic_t g_stopRequested = 0;

// Ctrl-C and SIGTERM close the dialog as Exit does, so the graph stops and the log is complete; a
// second signal ends the program at once.
void onStopSignal(int) {
    g_stopRequested = 1;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void pollStopRequest(void*) {
    if (g_stopRequested && IsWindow(g_dialog)) {
        SendMessage(g_dialog, WM_CLOSE, 0, 0);
        return;
    }
    Fl::repeat_timeout(0.1, pollStopRequest);
}

constexpr const char* kUsageLine =
    "usage: trinoview [-c|-C INTRINSICS]... [-s W,H] [-l LOG] [-n N] [-t T] [-m M] [-b X] GRAPH\n";

void usage(std::FILE* out) {
    std::fputs(kUsageLine, out);
    std::fputs(
        "  Loads GRAPH (a saved filter graph with cameras and the 3D tracker), calibrates the\n"
        "  cameras from the checkerboard and shows and logs the 3D positions of the objects.\n"
        "  -c FILE   the next camera's intrinsics file; calibrates at start\n"
        "  -C FILE   the same, and calibrates continuously\n"
        "  -s W,H    the board's squares (6,4)\n"
        "  -l LOG    logs the cameras and the objects' positions to LOG\n"
        "  -n N      the number of objects (1)     -t T  the tracker threshold (100)\n"
        "  -m M      the minimum object size (3)\n"
        "  -b X      the trackers are multi-object trackers (X is ignored: write -b1)\n"
        "  A bad option is reported in a box: OK ignores it, Cancel ends the program.\n"
        "  Keys: Enter or Exit ends, Ctrl+R re-learns the colours, Ctrl+T teaches every tracker\n"
        "  from where it is, Ctrl-C ends as Exit does. A drag over a camera's window teaches its\n"
        "  tracker the object under it.\n"
        "  See docs/trinoview.md and trinoview(1).\n",
        out);
}

// Ctrl+R re-learns the colours of every tracker (the dialog's command 1006); Ctrl+T teaches every
// tracker from where its window is.
int onShortcut(int event) {
    if (event != FL_SHORTCUT || !(Fl::event_state() & FL_CTRL) || !IsWindow(g_dialog)) return 0;
    const int key = Fl::event_key();
    if (key != 'r' && key != 't') return 0;
    const int command = key == 'r' ? trinoview::ID_RELEARN_COLOURS : trinoview::ID_TEACH_FROM_WINDOWS;
    SendMessage(g_dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
    return 1;
}

// The application object: component services around the dialog's life.
class CTrinoviewApp {
  public:
    int run(int argc, char** argv) {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            std::fprintf(stderr, "trinoview: component services do not start\n");
            return 1;
        }
        const int status = runDialog(argc, argv);
        CoUninitialize();
        return status;
    }

  private:
    static int runDialog(int argc, char** argv) {
        media::registerBuiltinClasses();
        ui::initialize();
        if (!ui::displayAvailable()) {
            std::fprintf(stderr,
                         "trinoview: no display ($DISPLAY is not set or its X server does not answer)\n");
            return 1;
        }
        trinoview::StartupFailure failure;
        auto dlg = trinoview::CTrinoviewDlg::create(trinoview::argumentList(argc, argv), &failure);
        if (!dlg) {
            if (!failure.what.empty()) {
                std::fprintf(stderr, "trinoview: %s\n", failure.what.c_str());
                std::fputs(kUsageLine, stderr);
            }
            // A bad option is bad usage (status 2) even when its report was a box; any other Cancel is
            // the user's choice to stop.
            return failure.badUsage ? 2 : failure.cancelled ? 0 : 1;
        }
        g_dialog = dlg->hwnd();
        Fl::add_handler(onShortcut);
        std::signal(SIGINT, onStopSignal);
        std::signal(SIGTERM, onStopSignal);
        Fl::add_timeout(0.1, pollStopRequest);
        const int code = ui::runMessageLoop();
        Fl::remove_timeout(pollStopRequest);
        Fl::remove_handler(onShortcut);
        g_dialog = nullptr;
        dlg.reset();  // the graph and the filter go before component services
        ui::shutdown();
        return code;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Answered before component services and the display start; the rest of the line is the dialog's.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, "trinoview", usage); status >= 0)
        return status;
    CTrinoviewApp app;
    return app.run(argc, argv);
}
