// Glimmet's window (FLTK) and entry point.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "glimmet.h"
#include "quensa/version.h"

namespace {

// The video area: draws nothing itself; frames are painted into the window by the frame step.
class VideoBox : public Fl_Box {
  public:
    VideoBox(int x, int y, int w, int h, const char* label = nullptr) : Fl_Box(x, y, w, h, label) {}
    // Left empty so that a redraw by FLTK does not paint a box over the last video frame.
    void draw() override {}
};

class FltkView final : public glimmet::GlimmetView {
  public:
    Fl_Window* window = nullptr;
    VideoBox* display = nullptr;
    Fl_Button* playButton = nullptr;
    Fl_Button* stopButton = nullptr;
    Fl_Button* openButton = nullptr;
    Fl_Button* cameraButton = nullptr;
    Fl_Value_Slider* position = nullptr;
    Fl_Button* recordButton = nullptr;
    Fl_Box* frameRate = nullptr;
    Fl_Box* message = nullptr;
    std::vector<std::uint8_t> scaled;  // a frame shrunk to the display when it is larger

    // The callers use the result without a null check, so a new Control value needs a case here.
    // The return after the switch is reached just for a value outside the enumeration.
    Fl_Widget* widget(glimmet::Control control) const {
        switch (control) {
            case glimmet::Control::PlayPause:
                return playButton;
            case glimmet::Control::Stop:
                return stopButton;
            case glimmet::Control::OpenFile:
                return openButton;
            case glimmet::Control::Camera:
                return cameraButton;
            case glimmet::Control::Record:
                return recordButton;
            case glimmet::Control::Display:
                return display;
            case glimmet::Control::FrameRate:
                return frameRate;
        }
        return nullptr;
    }

    void setActive(glimmet::Control control, bool active) override {
        if (active)
            widget(control)->activate();
        else
            widget(control)->deactivate();
    }
    void setPlayLabel(const char* label) override { playButton->label(label); }
    void setRecordPressed(bool pressed) override { recordButton->box(pressed ? FL_DOWN_BOX : FL_UP_BOX); }
    void redraw(glimmet::Control control) override { widget(control)->redraw(); }
    double sliderValue() override { return position->value(); }
    void setSliderValue(double value) override { position->value(value); }
    void setFrameRateLabel(const char* text) override { frameRate->label(text); }
    void showMessage(const char* text) override {
        message->label(text);
        message->redraw();
    }
    void displaySize(int* width, int* height) override {
        *width = display->w();
        *height = display->h();
    }
    // Grows the window for a larger frame, but never past the screen's work area, so that the buttons
    // stay reachable; a frame that still does not fit is shown scaled down.
    void resizeWindow(int width, int height) override {
        int sx = 0, sy = 0, sw = 0, sh = 0;
        Fl::screen_work_area(sx, sy, sw, sh, window->x(), window->y());
        // The window manager's title bar sits above the client area and must stay on the screen.
        const int titleBar = std::max(0, window->decorated_h() - window->h());
        const int borders = std::max(40, titleBar + 8);
        width = std::min(width, sw);
        height = std::min(height, sh - borders);
        const int x = std::clamp(window->x(), sx, std::max(sx, sx + sw - width));
        const int y = std::clamp(window->y(), sy + titleBar,
                                 std::max(sy + titleBar, sy + sh - height - borders + titleBar));
        if (width != window->w() || height != window->h() || x != window->x() || y != window->y())
            window->resize(x, y, width, height);
    }
    void showFrame(const std::uint8_t* rgb, int step, int width, int height) override {
        if (!window->shown()) return;
        window->make_current();
        const int dw = display->w(), dh = display->h();
        if (width <= dw && height <= dh) {
            fl_draw_image(rgb, display->x(), display->y(), width, height, 3, step);
            return;
        }
        // Nearest-neighbour shrink, keeping the aspect ratio; what is processed and recorded is unchanged.
        const double scale = std::min(double(dw) / width, double(dh) / height);
        const int sw = std::max(1, int(width * scale)), sh = std::max(1, int(height * scale));
        scaled.resize(std::size_t(sw) * sh * 3);
        for (int y = 0; y < sh; ++y) {
            const std::uint8_t* src = rgb + std::ptrdiff_t(std::min(height - 1, int(y / scale))) * step;
            std::uint8_t* dst = &scaled[std::size_t(y) * sw * 3];
            for (int x = 0; x < sw; ++x) {
                const std::uint8_t* p = src + 3 * std::min(width - 1, int(x / scale));
                dst[3 * x] = p[0];
                dst[3 * x + 1] = p[1];
                dst[3 * x + 2] = p[2];
            }
        }
        fl_draw_image(scaled.data(), display->x(), display->y(), sw, sh, 3, sw * 3);
    }
    void scheduleTick(double seconds) override;
    const char* chooseFile() override { return fl_file_chooser("Open File?", "*", "", 0); }
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void exitProgram(int status) override { std::exit(status); }
};

FltkView g_view;
// Must stay below g_view: objects in one file are built in order and destroyed in reverse, so the
// view outlives the instance that refers to it.
glimmet::Glimmet g_instance(g_view);  // the program's state, made before main runs
glimmet::Glimmet* const g_app = &g_instance;

void frameTick(void*) { g_app->frameTick(); }
void openFromCommandLine(void* name) { g_app->openFromCommandLine(static_cast<char*>(name)); }
void onPlayPause(Fl_Widget*, void*) { g_app->onPlayPause(); }
void onStop(Fl_Widget*, void*) { g_app->onStop(); }
void onOpenFile(Fl_Widget*, void*) { g_app->onOpenFile(); }
void onCamera(Fl_Widget*, void*) { g_app->onCamera(); }
void onRecord(Fl_Widget*, void*) { g_app->onRecord(); }
void onSeek(Fl_Widget*, void*) { g_app->onSeek(); }
// Escape does not end the program (docs/ui.md); closing the window does.
void onClose(Fl_Widget* window, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    window->hide();
}
// FLTK's fatal errors as one line of ours; the only one a user meets is a display that cannot open.
void onFatal(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (std::strncmp(text, "Can't open display", 18) == 0)
        std::fprintf(stderr, "glimmet: no display ($DISPLAY is not set or its X server does not answer)\n");
    else
        std::fprintf(stderr, "glimmet: %s\n", text);
    std::exit(1);
}

// Our own options among FLTK's: the number of arguments taken at argv[i].
int takeOwnOption(int, char** argv, int& i) {
    if (std::strcmp(argv[i], "--fast") == 0) {
        ++i;
        return 1;
    }
    return 0;
}

// One tick chain only: a tick left pending by a pause is replaced when playing starts again.
void FltkView::scheduleTick(double seconds) {
    Fl::remove_timeout(frameTick);
    Fl::add_timeout(seconds, frameTick, nullptr);
}

void buildWindow(FltkView& view, int argc, char** argv) {
    view.window = new Fl_Window(400, 400);
    auto* tabs = new Fl_Tabs(10, 10, 380, 300);
    auto* page = new Fl_Group(10, 30, 380, 290, "Face Detection");
    view.display = new VideoBox(15, 35, 370, 280);
    view.display->box(FL_BORDER_BOX);
    view.display->color(0);
    page->end();
    tabs->end();

    view.playButton = new Fl_Button(10, 365, 30, 30, "@>");
    view.playButton->deactivate();
    view.playButton->callback(onPlayPause, nullptr);
    view.stopButton = new Fl_Button(40, 365, 30, 30, "@square");
    view.stopButton->deactivate();
    view.stopButton->callback(onStop, nullptr);
    view.openButton = new Fl_Button(70, 365, 30, 30, "...");
    view.openButton->callback(onOpenFile, nullptr);
    view.cameraButton = new Fl_Button(100, 365, 30, 30, "[o]");
    view.cameraButton->callback(onCamera, nullptr);
    view.position = new Fl_Value_Slider(140, 365, 200, 20, "Position");
    view.position->type(FL_HOR_NICE_SLIDER);
    view.position->callback(onSeek, nullptr);
    view.recordButton = new Fl_Button(360, 365, 30, 30, "@circle");
    view.recordButton->labelcolor(FL_RED);
    view.recordButton->deactivate();
    view.recordButton->callback(onRecord, nullptr);
    view.frameRate = new Fl_Box(10, 325, 120, 30, "<No data>");
    view.frameRate->box(FL_DOWN_BOX);
    view.message = new Fl_Box(135, 320, 255, 40);
    view.message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
    view.message->labelsize(11);
    view.message->labelcolor(FL_DARK_RED);
    view.window->end();
    view.window->resizable(tabs);

    Fl::visual(FL_RGB);
    view.window->label("Glimmet");  // else FLTK titles it "FLTK"
    view.window->xclass("glimmet");
    view.window->callback(onClose, nullptr);
    view.window->show(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    const glimmet::CommandLine line = glimmet::parseCommandLine(argc, argv);
    // Recognised before FLTK sees the arguments.
    if (line.help) {
        std::fputs(glimmet::usageText(argv[0]).c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("glimmet (Quensa) %s\n", QUENSA_VERSION);
        return 0;
    }
    if (line.fileName) {
        std::string name = line.fileName;
        if (const glimmet::PlaySuffix s = glimmet::parsePlaySuffix(name.data()); !s.error.empty()) {
            std::fprintf(stderr, "glimmet: %s: start and count refused: %s\n", line.fileName,
                         s.error.c_str());
            return 2;
        }
    }
    // FLTK's options are checked before anything starts: an unknown one is refused like any
    // program's (FLTK itself would print its list and go on).
    int next = 1;
    if (Fl::args(line.argc, argv, next, takeOwnOption) == 0 || next < line.argc) {
        std::fprintf(stderr, "glimmet: unknown option or argument '%s' (glimmet --help lists them)\n",
                     next < line.argc ? argv[next] : argv[line.argc - 1]);
        return 2;
    }
    Fl::fatal = onFatal;
    glimmet::Glimmet& app = *g_app;
    app.setPaceToSource(!line.fast);
    if (!app.loadCascade(line.facebase)) {
        std::fprintf(stderr,
                     "Could not locate face classifier base at %s\n"
                     "Use --facebase=<classifier base path> option to specify the base\n",
                     line.facebase ? line.facebase : "(null)");
        return -1;
    }
    std::printf("Tick frequency (*10^-6): %g\n", tsGetTickFrequency());
    std::fflush(stdout);
    buildWindow(g_view, line.argc, argv);
    if (line.fileName) Fl::add_timeout(0.1, openFromCommandLine, line.fileName);
    Fl::run();
    app.releaseAndExit();
    return 0;
}
