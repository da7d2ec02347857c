/*
 * Runs the live calibration window with two threads. The worker takes frames from the source,
 * offers each to the collector and copies the outcome into a locked struct; the UI thread polls
 * that struct, redraws the picture and updates the labels. The collector belongs to the worker
 * until the worker is joined, after which the UI thread calibrates from it. That happens when the
 * source ends or when the button is pressed, and both ways meet in one function. The window must
 * be started successfully before it is refreshed or polled.
 */
#include "window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calibrate {
namespace {

// The worker requests coverage on this grid and the picture box indexes it row by row with the
// same constants, so both must change together.
constexpr int kGridW = 16, kGridH = 12;

// What the worker hands to the UI thread.
struct Shared {
    std::mutex lock;  // guards everything below
    // Zero until the first frame arrives, which is how the picture box knows there is nothing to
    // draw.
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // the newest frame, R,G,B
    tarsel::BoardView corners;       // its board, empty when none was found
    bool kept = false;
    // A copy of the collector's views, so the UI thread need not touch the collector while the
    // worker uses it.
    std::vector<tarsel::BoardView> views;
    // One value per grid cell, row by row; empty until a view has been kept.
    std::vector<unsigned char> coverage;
    double progress = 0;  // towards enough views and coverage
    long frames = 0;
    bool ended = false;       // the source ended or failed
    std::string sourceError;  // when it failed
};

// Shrinks the picture to the box and draws it with the board and the kept views' outlines.
class PictureBox : public Fl_Box {
  public:
    PictureBox(int x, int y, int w, int h, Shared* s) : Fl_Box(x, y, w, h), m_s(s) {}
    void draw() override {
        fl_rectf(x(), y(), w(), h(), FL_BLACK);
        // Held for the whole draw, so pixels, corners and outlines come from one published state;
        // the worker waits here if it has a new frame.
        std::lock_guard<std::mutex> g(m_s->lock);
        if (m_s->width <= 0) {
            fl_color(FL_WHITE);
            fl_font(FL_HELVETICA, 14);
            fl_draw("waiting for the first frame", x() + 10, y() + 24);
            return;
        }
        // The smaller ratio keeps the picture's proportions: 1280 x 720 in a 640 x 480 box gives
        // min(0.5, 0.667) = 0.5, so 640 x 360 at the top left.
        const double scale =
            std::min(static_cast<double>(w()) / m_s->width, static_cast<double>(h()) / m_s->height);
        const int dw = static_cast<int>(m_s->width * scale), dh = static_cast<int>(m_s->height * scale);
        if (static_cast<int>(m_scaled.size()) != dw * dh * 3)
            m_scaled.assign(static_cast<size_t>(dw) * dh * 3, 0);
        for (int j = 0; j < dh; ++j) {
            // Nearest-pixel sampling; the clamp keeps a rounded quotient from reaching one row
            // past the end.
            const int sy = std::min(m_s->height - 1, static_cast<int>(j / scale));
            for (int i = 0; i < dw; ++i) {
                const int sx = std::min(m_s->width - 1, static_cast<int>(i / scale));
                std::memcpy(&m_scaled[(static_cast<size_t>(j) * dw + i) * 3],
                            &m_s->rgb[(static_cast<size_t>(sy) * m_s->width + sx) * 3], 3);
            }
        }
        fl_draw_image(m_scaled.data(), x(), y(), dw, dh, 3);
        // Corner coordinates have whole numbers at pixel centres, so half a pixel is added before
        // scaling: 100 at scale 0.5 becomes 50.25, drawn at 50.
        auto px = [&](const TsBoardPoint& p) { return x() + static_cast<int>((p.x + 0.5) * scale); };
        auto py = [&](const TsBoardPoint& p) { return y() + static_cast<int>((p.y + 0.5) * scale); };
        // Coverage: cells no kept view has reached yet are shaded.
        if (!m_s->coverage.empty()) {
            fl_color(fl_rgb_color(200, 60, 60));
            for (int gy = 0; gy < kGridH; ++gy)
                for (int gx = 0; gx < kGridW; ++gx)
                    if (!m_s->coverage[static_cast<size_t>(gy) * kGridW + gx]) {
                        // The cell's centre, multiplied before dividing to keep integer precision:
                        // with dw = 640, column 0 gives 20 and column 15 gives 31 * 640 / 32 =
                        // 620.
                        int cx = x() + (2 * gx + 1) * dw / (2 * kGridW),
                            cy = y() + (2 * gy + 1) * dh / (2 * kGridH);
                        fl_rectf(cx - 2, cy - 2, 5, 5);
                    }
        }
        // Kept views: their outlines, thin.
        fl_color(fl_rgb_color(90, 160, 255));
        fl_line_style(FL_SOLID, 1);
        for (const tarsel::BoardView& v : m_s->views) outline(v, px, py);
        // The board in this frame: the rows of corners, green when its view was kept, yellow otherwise.
        const tarsel::BoardView& c = m_s->corners;
        if (!c.empty()) {
            fl_color(m_s->kept ? FL_GREEN : FL_YELLOW);
            fl_line_style(FL_SOLID, 2);
            const int cw = m_width;
            // Corners are stored row after row, and an incomplete last row is not drawn. A 9 x 6
            // board has 8 corners per row and 40 in all, so rows start at 0, 8, 16, 24 and 32.
            for (size_t row = 0; row + cw <= c.size(); row += cw) {
                fl_begin_line();
                for (int i = 0; i < cw; ++i) fl_vertex(px(c[row + i]), py(c[row + i]));
                fl_end_line();
            }
            for (const TsBoardPoint& p : c) fl_circle(px(p), py(p), 3);
            fl_color(FL_RED);
            fl_pie(px(c[0]) - 5, py(c[0]) - 5, 11, 11, 0, 360);  // the board's origin
            fl_line_style(0);
        } else {
            fl_color(FL_YELLOW);
            fl_font(FL_HELVETICA_BOLD, 14);
            fl_draw("no board in view", x() + 10, y() + dh - 10);
        }
        // The line style is global drawing state in FLTK; left set, it would carry over into
        // widgets drawn later.
        fl_line_style(0);
    }
    // Must equal the row length given to the collector, or the rows and outlines join the wrong
    // corners; start() sets it from the board.
    int m_width = 5;  // inner corners per row

  private:
    template <class Fx, class Fy>
    void outline(const tarsel::BoardView& v, Fx px, Fy py) {
        const size_t n = v.size(), w = static_cast<size_t>(m_width);
        // With less than one row the unsigned n - w would wrap round to a huge index.
        if (n < w) return;
        const size_t idx[5] = {0, w - 1, n - 1, n - w, 0};
        fl_begin_loop();
        for (int i = 0; i < 4; ++i) fl_vertex(px(v[idx[i]]), py(v[idx[i]]));
        fl_end_loop();
    }
    Shared* m_s;
    // Kept between draws so that it is reallocated only when the drawn size changes.
    std::vector<unsigned char> m_scaled;
};

}  // namespace

struct CalibrationWindow::Impl {
    Options options;
    Shared shared;
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<ViewCollector> collector;
    std::thread worker;
    // Atomic because the UI thread sets it while the worker reads it without the lock.
    std::atomic<bool> stop{false};
    // Used on the UI thread only. Set once the outcome is settled, including a failed source, and
    // it keeps refresh() from calibrating twice.
    bool calibrated = false;
    // Stays 1 unless a calibration succeeds, so closing the window early or a failed source counts
    // as failure.
    int status = 1;

    // The worker uses the members, so it must end before they are destroyed; destroying a joinable
    // std::thread would also terminate the program.
    ~Impl() {
        stop = true;
        if (worker.joinable()) worker.join();
    }

    // Raw pointers because the window deletes its child widgets, and ~CalibrationWindow deletes
    // the window.
    Fl_Double_Window* window = nullptr;
    PictureBox* picture = nullptr;
    Fl_Progress* progress = nullptr;
    Fl_Box* counts = nullptr;
    Fl_Box* hint = nullptr;
    Fl_Button* calibrateButton = nullptr;
    Fl_Multiline_Output* report = nullptr;
    // FLTK's label() stores the pointer without copying the text, so the strings behind the labels
    // must live as long as the widgets.
    std::string countsText, hintText, reportText;

    // The worker's loop. It uses source and collector without the lock, which holds only while the
    // UI thread leaves them alone until this loop has ended. The stop flag is seen between frames,
    // so a join can wait for the current next() and offer().
    void run() {
        std::string error;
        while (!stop) {
            const PxlImage* frame = source->next(&error);
            if (!frame) break;
            // The board search runs outside the lock, so the UI can go on drawing the previous
            // frame meanwhile.
            ViewCollector::Offer offer = collector->offer(frame);
            {
                std::lock_guard<std::mutex> g(shared.lock);
                shared.width = frame->width;
                shared.height = frame->height;
                shared.rgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
                // Copied row by row because widthStep may include padding beyond 3 * width; the
                // inner loop swaps B,G,R into the R,G,B order that fl_draw_image takes.
                for (int j = 0; j < frame->height; ++j) {
                    const unsigned char* src = reinterpret_cast<const unsigned char*>(frame->imageData) +
                                               static_cast<size_t>(j) * frame->widthStep;
                    unsigned char* dst = &shared.rgb[static_cast<size_t>(j) * frame->width * 3];
                    for (int i = 0; i < frame->width; ++i) {
                        dst[3 * i] = src[3 * i + 2];
                        dst[3 * i + 1] = src[3 * i + 1];
                        dst[3 * i + 2] = src[3 * i];
                    }
                }
                shared.corners = offer.corners;
                shared.kept = offer.kept;
                // Without a newly kept view the UI keeps the earlier copies, which saves copying
                // them for each frame.
                if (offer.kept) {
                    shared.views = collector->views();
                    shared.coverage = collector->coverage(kGridW, kGridH);
                    shared.progress = collector->progress();
                }
                shared.frames = collector->frames();
            }
            // Wakes the UI thread from Fl::wait; called after the lock is released, so the refresh
            // it causes need not wait for it.
            Fl::awake();
            // A negative maxFrames means no limit; with 10 the loop ends after the tenth frame.
            if (options.maxFrames >= 0 && collector->frames() >= options.maxFrames) break;
            // A live source may never end, so it stops once there are enough views; other sources
            // are read on to their end.
            if (source->live() && collector->enough()) break;
        }
        // Published together, so a reader that sees ended also sees the error belonging to it.
        std::lock_guard<std::mutex> g(shared.lock);
        shared.ended = true;
        shared.sourceError = error;
        Fl::awake();
    }

    // On the UI thread: refresh the figures; calibrate once the worker has ended.
    void refresh() {
        size_t kept;
        long frames;
        bool ended;
        std::string sourceError;
        std::vector<unsigned char> map;
        double progressShare = 0;
        {
            // Takes a snapshot and releases the lock before any widget work or calibration, so the
            // worker is held up only for the copies.
            std::lock_guard<std::mutex> g(shared.lock);
            kept = shared.views.size();
            map = shared.coverage;
            progressShare = shared.progress;
            frames = shared.frames;
            ended = shared.ended;
            sourceError = shared.sourceError;
        }
        progress->value(static_cast<float>(progressShare));
        // With 6 views wanted, 6 kept reads "6 of 6 views kept" and 7 reads "7 views kept (6 are
        // enough)".
        countsText =
            (kept <= static_cast<size_t>(options.views)
                 ? std::to_string(kept) + " of " + std::to_string(options.views) + " views kept"
                 : std::to_string(kept) + " views kept (" + std::to_string(options.views) + " are enough)") +
            ", " + std::to_string(frames) + " frames";
        counts->label(countsText.c_str());
        calibrateButton->activate();
        // The button works from three kept views on, and never again once the outcome is settled.
        if (kept < 3 || calibrated) calibrateButton->deactivate();
        // After calibration the hint carries the result, which must not be overwritten.
        if (!calibrated) {
            int covered = 0;
            // The sum counts covered cells as long as a covered cell holds 1: 48 of the 192 cells
            // give 25 %.
            for (unsigned char c : map) covered += c;
            hintText =
                kept == 0
                    ? "Hold the whole board in view."
                    : "Tilt the board left, right, up and down; move it into the red-dotted areas (" +
                          std::to_string(map.empty() ? 0 : 100 * covered / static_cast<int>(map.size())) +
                          " % covered).";
            hint->label(hintText.c_str());
        }
        picture->redraw();
        if (ended && !calibrated) {
            // A file that fails to read is reported and not calibrated. A failed live source falls
            // through to finish(), which uses the views kept so far.
            if (!sourceError.empty() && !source->live()) {
                calibrated = true;
                reportText = "Not written: " + sourceError;
                std::fprintf(stderr, "quensa-calibrate: %s; nothing written\n", sourceError.c_str());
                report->value(reportText.c_str());
                return;
            }
            finish();
        }
    }

    // Runs on the UI thread, from the button or from refresh(). Call it without shared.lock: a
    // worker still running needs that lock before it can exit and be joined.
    void finish() {
        stop = true;
        if (worker.joinable()) worker.join();
        calibrated = true;
        calibrateButton->deactivate();
        // The report and the refusal go to the window (and the terminal).
        char* outBuf = nullptr;
        size_t outLen = 0;
        // The stream allocates its own buffer; outBuf and outLen are dependable only after fclose,
        // and the buffer must be released with free.
        std::FILE* mem = open_memstream(&outBuf, &outLen);
        // Reads the collector without the lock, which the join above makes possible. Both outputs
        // share one stream, so report and messages keep their order.
        status = calibrateAndWrite(options, *collector, source->name(), mem, mem);
        std::fclose(mem);
        reportText.assign(outBuf, outLen);
        std::free(outBuf);
        // The terminal gets the text before it is wrapped for the report box.
        std::fputs(reportText.c_str(), status == 0 ? stdout : stderr);
        std::fflush(status == 0 ? stdout : stderr);
        reportText = wrapped(reportText, 128);
        report->value(reportText.c_str());
        hintText = status == 0 ? "Done: close the window." : "Not written: see the message below.";
        hint->label(hintText.c_str());
    }
};

CalibrationWindow::CalibrationWindow() : m_impl(std::make_unique<Impl>()) {}

// The worker is joined first, then the window is deleted while Impl still exists, because the
// picture box points into its shared state. After a failed start the window is null and the delete
// does nothing.
CalibrationWindow::~CalibrationWindow() {
    m_impl->stop = true;
    if (m_impl->worker.joinable()) m_impl->worker.join();
    delete m_impl->window;
}

// Returns false with no window and no worker when the source cannot be opened, so window() is then
// null.
bool CalibrationWindow::start(const Options& options, std::string* error) {
    Impl& app = *m_impl;
    app.options = options;
    app.source = openSource(options, true, error);
    if (!app.source) return false;
    // The collector counts inner corners, one fewer than the squares each way: 9 x 6 squares give
    // 8 x 5 corners.
    app.collector = std::make_unique<ViewCollector>(
        tsSize(options.squares.width - 1, options.squares.height - 1), options.views);
    // Turns on FLTK's thread support, which the worker's Fl::awake needs; it must be called on the
    // UI thread before the worker starts.
    Fl::lock();
    const int W = 980, H = 620;
    // Widgets created from here until end() become children of this window.
    app.window = new Fl_Double_Window(W, H, "Camera calibration");
    app.picture = new PictureBox(10, 10, 640, 480, &app.shared);
    app.picture->m_width = options.squares.width - 1;
    auto* title = new Fl_Box(660, 10, 310, 24);
    // Copied because the joined string is a temporary that is gone after this statement.
    title->copy_label(("Source: " + app.source->name()).c_str());
    title->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    auto* board = new Fl_Box(660, 36, 310, 24);
    board->copy_label(("Board: " + std::to_string(options.squares.width) + " x " +
                       std::to_string(options.squares.height) + " squares")
                          .c_str());
    board->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    app.progress = new Fl_Progress(660, 70, 310, 24);
    app.progress->minimum(0);
    app.progress->maximum(1);
    app.progress->color(FL_WHITE);
    app.progress->selection_color(fl_rgb_color(60, 160, 80));
    app.counts = new Fl_Box(660, 96, 310, 24);
    app.counts->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    app.hint = new Fl_Box(660, 124, 310, 90);
    app.hint->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    auto* legend =
        new Fl_Box(660, 216, 310, 80,
                   "Green: the board, view kept. Yellow: the board, view like one kept. Blue: views kept. "
                   "Red dots: picture not yet covered.");
    legend->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    legend->labelsize(12);
    app.calibrateButton = new Fl_Button(660, 300, 150, 30, "Calibrate now");
    app.calibrateButton->callback([](Fl_Widget*, void* a) { static_cast<Impl*>(a)->finish(); }, &app);
    auto* quit = new Fl_Button(820, 300, 150, 30, "Close");
    // Hiding the window makes shown() false, which ends the loop in runWindow().
    quit->callback([](Fl_Widget* w, void*) { w->window()->hide(); });
    app.report = new Fl_Multiline_Output(10, 500, W - 20, H - 510);
    app.report->textfont(FL_COURIER);
    app.report->textsize(12);
    app.window->end();
    app.window->show();
    app.refresh();
    // Started last, since the worker uses the source and collector set up above. The reference
    // stays valid after start() returns because Impl is on the heap.
    app.worker = std::thread([&app] { app.run(); });
    return true;
}

void CalibrationWindow::refresh() { m_impl->refresh(); }
bool CalibrationWindow::finished() const { return m_impl->calibrated; }
int CalibrationWindow::keptViews() const {
    std::lock_guard<std::mutex> g(m_impl->shared.lock);
    return static_cast<int>(m_impl->shared.views.size());
}
int CalibrationWindow::status() const { return m_impl->status; }
std::string CalibrationWindow::report() const { return m_impl->reportText; }
Fl_Double_Window* CalibrationWindow::window() const { return m_impl->window; }

// Returns the exit status: 0 only after a successful calibration. The loop goes on after
// calibrating, so the report stays readable until the user closes the window.
int runWindow(const Options& options) {
    CalibrationWindow w;
    std::string error;
    if (!w.start(options, &error)) {
        std::fprintf(stderr, "quensa-calibrate: %s\n", error.c_str());
        return 1;
    }
    while (w.window()->shown()) {
        // Returns early on input or the worker's wake-up, and otherwise after 0.1 s, so the
        // figures keep moving.
        Fl::wait(0.1);
        w.refresh();
    }
    if (!w.finished()) std::fprintf(stderr, "quensa-calibrate: closed before calibrating; nothing written\n");
    return w.status();
}

}  // namespace calibrate
