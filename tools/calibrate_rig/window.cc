/*
 * Collects calibration samples on a worker thread while an FLTK window shows their progress. The
 * worker takes one frame from every camera, offers the set to the Collector and copies pictures,
 * finds and counts into Shared under its mutex; the tiles paint from that copy on the UI thread.
 * Pressing the button, or a refresh that sees the worker has ended, leads to finish(), which joins
 * the worker before it calibrates, so cameras and collector are used by one thread at a time.
 * start() has to succeed before the window is refreshed.
 */
#include "window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calibrig {
namespace {

// Must match the layout of the Collector's coverage vector, which is read row by row as gy * 16 +
// gx. On a full 240 x 180 tile a cell is 15 pixels square.
constexpr int kGridW = 16, kGridH = 12;
constexpr int kTileW = 240, kTileH = 180;

// What the collecting thread hands to the UI thread, per camera.
struct View {
    // A width of 0 means that no frame has arrived yet; the tile then stays black.
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // the newest frame shrunk to the tile, R,G,B
    // Tile pixels per image pixel, the same in both directions. A 1280 x 720 frame gets
    // min(0.1875, 0.25) = 0.1875 and is shown as 240 x 135.
    double scale = 1;
    Collector::Finds finds;
    std::vector<unsigned char> coverage;
    int wandSamples = 0, boardViews = 0;
};

struct Shared {
    std::mutex lock;  // guards everything below
    std::vector<View> views;
    long frameSets = 0;
    size_t wandSamples = 0, boardSamples = 0;
    // Set once, when the worker leaves its loop, whether a source ran out, the time limit was
    // reached or a stop was asked for.
    bool ended = false;
    std::string sourceError;
};

// One camera's tile: its picture, the balls and board found in it, the cells its samples cover.
class CameraTile : public Fl_Box {
  public:
    // The 18 pixels below the picture hold the caption line.
    CameraTile(int x, int y, Shared* s, int camera)
        : Fl_Box(x, y, kTileW, kTileH + 18), m_s(s), m_camera(camera) {}
    void draw() override {
        fl_rectf(x(), y(), w(), h(), FL_BLACK);
        // Held for the whole paint, so the picture, the marks and the counts come from the same
        // frame set. The worker waits here if it wants to publish the next one.
        std::lock_guard<std::mutex> g(m_s->lock);
        const View& v = m_s->views[m_camera];
        if (v.width <= 0) return;
        const int dw = static_cast<int>(v.width * v.scale), dh = static_cast<int>(v.height * v.scale);
        fl_draw_image(v.rgb.data(), x(), y(), dw, dh, 3);
        // Covered cells tinted in green outlines.
        fl_color(fl_rgb_color(60, 200, 90));
        // Multiplying before dividing keeps the cells spread over the picture: at a height of 135,
        // row 11 starts at 11 * 135 / 12 = 123, where 11 * (135 / 12) would give 121.
        for (int gy = 0; gy < kGridH; ++gy)
            for (int gx = 0; gx < kGridW; ++gx)
                if (v.coverage[static_cast<size_t>(gy) * kGridW + gx])
                    fl_rect(x() + gx * dw / kGridW, y() + gy * dh / kGridH, dw / kGridW, dh / kGridH);
        // Whole coordinates mean pixel centres, hence the half pixel before scaling: at scale
        // 0.1875, x = 639.5 lands on tile column 120.
        auto px = [&](const TsBoardPoint& p) { return x() + static_cast<int>((p.x + 0.5) * v.scale); };
        auto py = [&](const TsBoardPoint& p) { return y() + static_cast<int>((p.y + 0.5) * v.scale); };
        if (v.finds.wand) {
            fl_color(FL_YELLOW);
            fl_line_style(FL_SOLID, 2);
            fl_line(px(v.finds.a), py(v.finds.a), px(v.finds.b), py(v.finds.b));
            fl_circle(px(v.finds.a), py(v.finds.a), 5);
            fl_circle(px(v.finds.b), py(v.finds.b), 5);
            // Line style is global drawing state; without the reset, whatever is drawn next would
            // get the 2-pixel lines.
            fl_line_style(0);
        }
        fl_color(FL_CYAN);
        for (const TsBoardPoint& p : v.finds.board) fl_circle(px(p), py(p), 2);
        fl_color(FL_WHITE);
        fl_font(FL_HELVETICA, 12);
        char line[120];
        std::snprintf(line, sizeof line, "camera %d: %d wand, %d board", m_camera, v.wandSamples,
                      v.boardViews);
        fl_draw(line, x() + 2, y() + kTileH + 14);
    }

  private:
    Shared* m_s;
    int m_camera;
};

}  // namespace

struct RigWindow::Impl {
    Options options;
    Shared shared;
    std::vector<Camera> cameras;
    std::unique_ptr<Collector> collector;
    std::thread worker;
    std::atomic<bool> stop{false};
    bool calibrated = false;
    // Stays 1 until a calibration replaces it, so a window closed early reports failure.
    int status = 1;
    Fl_Double_Window* window = nullptr;
    std::vector<CameraTile*> tiles;
    Fl_Box* counts = nullptr;
    Fl_Button* calibrateButton = nullptr;
    Fl_Multiline_Output* report = nullptr;
    std::string countsText, reportText;

    // Destroying a thread that is still joinable terminates the program, and the worker uses the
    // other members, so it is stopped and joined first.
    ~Impl() {
        stop = true;
        if (worker.joinable()) worker.join();
    }

    void run() {
        std::string error;
        // A time limit becomes a count of frame sets, 46.5 s at 10 per second giving 465; -1 means
        // no limit.
        const long limit = options.seconds > 0 ? static_cast<long>(options.seconds * options.fps) : -1;
        std::vector<const PxlImage*> frames(cameras.size());
        while (!stop && (limit < 0 || collector->frameSets() < limit)) {
            bool ended = false;
            // A set is used only when every camera delivered a frame. One ended source ends the
            // collection for all of them.
            for (size_t c = 0; c < cameras.size(); ++c) {
                frames[c] = cameras[c].source->next(&error);
                ended = ended || !frames[c];
            }
            if (ended) break;
            for (size_t c = 0; c < cameras.size(); ++c)
                cameras[c].rig.imageSize = {frames[c]->width, frames[c]->height};
            // Runs outside the lock, so the UI thread can paint meanwhile. Only the worker touches
            // cameras and collector until it is joined.
            collector->offer(frames);
            std::lock_guard<std::mutex> g(shared.lock);
            for (size_t c = 0; c < cameras.size(); ++c) {
                View& v = shared.views[c];
                const PxlImage* f = frames[c];
                v.width = f->width;
                v.height = f->height;
                v.scale =
                    std::min(static_cast<double>(kTileW) / f->width, static_cast<double>(kTileH) / f->height);
                const int dw = static_cast<int>(f->width * v.scale),
                          dh = static_cast<int>(f->height * v.scale);
                v.rgb.resize(static_cast<size_t>(dw) * dh * 3);
                for (int j = 0; j < dh; ++j) {
                    // Picks the nearest source row for tile row j, stepping by widthStep because
                    // rows may be padded. The min keeps a rounded-up index inside the image.
                    const auto* src =
                        reinterpret_cast<const unsigned char*>(f->imageData) +
                        static_cast<size_t>(std::min(f->height - 1, static_cast<int>(j / v.scale))) *
                            f->widthStep;
                    for (int i = 0; i < dw; ++i) {
                        const unsigned char* p =
                            src + std::min(f->width - 1, static_cast<int>(i / v.scale)) * f->nChannels;
                        unsigned char* d = &v.rgb[(static_cast<size_t>(j) * dw + i) * 3];
                        // The source pixel has blue first, while fl_draw_image expects red first.
                        d[0] = p[2];
                        d[1] = p[1];
                        d[2] = p[0];
                    }
                }
                v.finds = collector->last()[c];
                v.coverage = collector->coverage(static_cast<int>(c));
                v.wandSamples = collector->wandSamples(static_cast<int>(c));
                v.boardViews = collector->boardViews(static_cast<int>(c));
            }
            shared.frameSets = collector->frameSets();
            shared.wandSamples = collector->observations().wand.size();
            shared.boardSamples = collector->observations().boards.size();
            // Wakes the UI thread out of Fl::wait. No widget is touched from this thread.
            Fl::awake();
        }
        std::lock_guard<std::mutex> g(shared.lock);
        shared.ended = true;
        shared.sourceError = error;
        Fl::awake();
    }

    void refresh() {
        bool ended;
        {
            std::lock_guard<std::mutex> g(shared.lock);
            countsText = std::to_string(shared.frameSets) +
                         " frame sets: " + std::to_string(shared.wandSamples) + " wand samples, " +
                         std::to_string(shared.boardSamples) + " board samples";
            // Copied out so that the label, the redraws and finish() run without the lock.
            ended = shared.ended;
        }
        // The label keeps this pointer and not a copy, so the text is a member, and the pointer is
        // set again after each change because the string may have moved.
        counts->label(countsText.c_str());
        for (CameraTile* t : tiles) t->redraw();
        if (ended && !calibrated) finish();
    }

    // Runs on the UI thread, which is blocked until the worker has completed its current frame set
    // and the calibration is done.
    void finish() {
        stop = true;
        if (worker.joinable()) worker.join();
        calibrated = true;
        calibrateButton->deactivate();
        char* buf = nullptr;
        size_t len = 0;
        std::FILE* mem = open_memstream(&buf, &len);
        // Both streams are the same buffer, so results and refusals stay in the order they were
        // written.
        status = calibrateAndWrite(options, cameras, *collector, mem, mem);
        std::fclose(mem);
        reportText.assign(buf, len);
        std::free(buf);
        std::fputs(reportText.c_str(), status == 0 ? stdout : stderr);
        std::fflush(status == 0 ? stdout : stderr);
        // The terminal got the text unwrapped; the widget gets it wrapped to its width. With four
        // columns the report is 984 pixels wide, which gives (984 - 16) / 7 = 138 characters.
        reportText =
            calibrate::wrapped(reportText, static_cast<size_t>(std::max(40, (report->w() - 16) / 7)));
        report->value(reportText.c_str());
    }
};

RigWindow::RigWindow() : m_impl(std::make_unique<Impl>()) {}

// The worker is joined first. Deleting the window also deletes its child widgets, which is why the
// tiles and buttons are plain pointers.
RigWindow::~RigWindow() {
    m_impl->stop = true;
    if (m_impl->worker.joinable()) m_impl->worker.join();
    delete m_impl->window;
}

bool RigWindow::start(const Options& options, std::string* error) {
    Impl& app = *m_impl;
    app.options = options;
    if (!openCameras(options, true, &app.cameras, error)) return false;
    const int n = static_cast<int>(app.cameras.size());
    app.collector = std::make_unique<Collector>(options, n);
    app.shared.views.resize(n);
    // Turns on FLTK's thread support, which the worker's Fl::awake calls rely on.
    Fl::lock();
    // Rows round up: 6 cameras give 4 columns and (6 + 3) / 4 = 2 rows.
    const int columns = std::min(n, 4), rows = (n + columns - 1) / columns;
    const int W = std::max(640, columns * (kTileW + 8) + 8), H = rows * (kTileH + 26) + 230;
    // Widgets created from here to end() become children of this window.
    app.window = new Fl_Double_Window(W, H, "Rig calibration");
    for (int c = 0; c < n; ++c)
        app.tiles.push_back(new CameraTile(8 + (c % columns) * (kTileW + 8),
                                           8 + (c / columns) * (kTileH + 26), &app.shared, c));
    const int y0 = rows * (kTileH + 26) + 8;
    app.counts = new Fl_Box(8, y0, W - 340, 24);
    app.counts->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    app.calibrateButton = new Fl_Button(W - 328, y0, 160, 28, "Calibrate now");
    app.calibrateButton->callback([](Fl_Widget*, void* a) { static_cast<Impl*>(a)->finish(); }, &app);
    auto* close = new Fl_Button(W - 160, y0, 152, 28, "Close");
    // Hiding is enough: the loop in runWindow ends once the window is no longer shown.
    close->callback([](Fl_Widget* w, void*) { w->window()->hide(); });
    auto* legend =
        new Fl_Box(8, y0 + 30, W - 16, 20,
                   "Yellow: the wand found in this frame. Green cells: picture covered by samples. "
                   "Cyan: the board.");
    legend->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    legend->labelsize(12);
    app.report = new Fl_Multiline_Output(8, y0 + 54, W - 16, H - y0 - 62);
    app.report->textfont(FL_COURIER);
    app.report->textsize(12);
    app.window->end();
    app.window->show();
    app.refresh();
    // Started last, since the worker uses the collector and the sized views from its first frame
    // set on.
    app.worker = std::thread([&app] { app.run(); });
    return true;
}

void RigWindow::refresh() { m_impl->refresh(); }
bool RigWindow::finished() const { return m_impl->calibrated; }
int RigWindow::status() const { return m_impl->status; }
std::string RigWindow::report() const { return m_impl->reportText; }
long RigWindow::frameSets() const {
    // The worker writes this count, so it is read under the lock; the other getters return state
    // that belongs to the UI thread.
    std::lock_guard<std::mutex> g(m_impl->shared.lock);
    return m_impl->shared.frameSets;
}
Fl_Double_Window* RigWindow::window() const { return m_impl->window; }
Fl_Button* RigWindow::calibrateButton() const { return m_impl->calibrateButton; }

int runWindow(const Options& options) {
    RigWindow w;
    std::string error;
    if (!w.start(options, &error)) {
        std::fprintf(stderr, "quensa-calibrate-rig: %s\n", error.c_str());
        return 1;
    }
    while (w.window()->shown()) {
        // Returns after 0.1 s even without events, so the end of the sources is noticed in any
        // case.
        Fl::wait(0.1);
        w.refresh();
    }
    if (!w.finished())
        std::fprintf(stderr, "quensa-calibrate-rig: closed before calibrating; nothing written\n");
    return w.status();
}

}  // namespace calibrig
