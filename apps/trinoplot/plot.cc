/*
 * Paints the log and the optional scene as two flat projections of the same 3D points, with a
 * legend below. draw calls drawPanel once for each pair of axes and then drawLegend. Log and
 * overlay are read afresh on each draw, and a panel derives its scale from the data it finds, so
 * the view zooms out as points spread. colourOf serves trails, discs and legend alike, which keeps
 * an object's colour the same in all three.
 */
#include "plot.h"

#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trinoplot {

namespace {

double axis(const Point3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

const Fl_Color kCameraColour = fl_rgb_color(40, 90, 200);
const Fl_Color kTrueColour = fl_rgb_color(150, 150, 150);
const Fl_Color kBoardColour = fl_rgb_color(60, 60, 60);

// The cast keeps the index in range for negative ids: -1 becomes 4294967295, which picks entry 3.
Fl_Color objectColour(int id) {
    static const Fl_Color colours[] = {fl_rgb_color(220, 30, 60), fl_rgb_color(20, 150, 60),
                                       fl_rgb_color(230, 140, 0), fl_rgb_color(140, 40, 180)};
    return colours[static_cast<unsigned>(id) % 4];
}

// A tick step of 1, 2 or 5 times a power of ten giving about six ticks over range.
double tickStep(double range) {
    // The range must be positive for the logarithm. A range of 12 gives raw 2 and a step of 2; a
    // range of 40 gives raw 6.67, above 5, so the step falls through to 10.
    const double raw = range / 6;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

Point3 normalised(Point3 d) {
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A zero vector has no direction and comes back as zero, which avoids a division by zero and
    // draws a line of no length.
    if (n <= 0) return {};
    return {d.x / n, d.y / n, d.z / n};
}

}  // namespace

PlotWidget::PlotWidget(int x, int y, int w, int h, const LogReader* log, const SceneOverlay* overlay)
    : Fl_Widget(x, y, w, h), m_log(log), m_overlay(overlay) {}

// The newest trail position picks the ball, so an object's colour can change as it moves. The id
// palette steps in when there is no scene, trail or matching ball. Each call walks through all
// path samples, and one draw makes several calls per object.
Fl_Color PlotWidget::colourOf(int id) const {
    if (!m_overlay || m_overlay->ballColours.empty()) return objectColour(id);
    const auto trail = m_log->trails().find(id);
    if (trail == m_log->trails().end() || trail->second.empty()) return objectColour(id);
    const int ball = nearestBall(*m_overlay, trail->second.back(), nullptr);
    if (ball < 0 || ball >= static_cast<int>(m_overlay->ballColours.size())) return objectColour(id);
    // Each cast keeps the low eight bits, so 0xe01040 splits into e0, 10 and 40.
    const std::uint32_t c = m_overlay->ballColours[ball];
    return fl_rgb_color(static_cast<uchar>(c >> 16), static_cast<uchar>(c >> 8), static_cast<uchar>(c));
}

void PlotWidget::draw() {
    fl_push_clip(x(), y(), w(), h());
    fl_color(FL_WHITE);
    fl_rectf(x(), y(), w(), h());
    const int legendHeight = 46;
    // The 30 pixels are three gaps of 10: left, between the panels and right. A widget 830 wide
    // gets panels of 400.
    const int pw = (w() - 30) / 2, ph = h() - legendHeight - 20;
    // A scene without a board: the rig was calibrated from a wand and the floor, in the scene's unit.
    const bool sceneUnits = m_overlay && m_overlay->boardOutline.empty();
    drawPanel(x() + 10, y() + 10, pw, ph, 0, 1,
              sceneUnits ? "Top view: x, y (scene units)" : "Top view: x, y (board squares)");
    // Both panels have x across, but each fits its own extent, so their scales can differ.
    drawPanel(x() + 20 + pw, y() + 10, pw, ph, 0, 2,
              sceneUnits ? "Side view: x, z (scene units)" : "Side view: x, z (board squares)");
    drawLegend(x() + 10, y() + h() - legendHeight + 4);
    fl_pop_clip();
}

void PlotWidget::drawPanel(int px, int py, int pw, int ph, int a, int b, const char* title) {
    // The extent of everything drawn, so that nothing falls outside.
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    // The limits start out reversed, so the first point included sets both ends on each axis.
    auto include = [&](const Point3& p) {
        const double v[2] = {axis(p, a), axis(p, b)};
        for (int i = 0; i < 2; ++i) {
            lo[i] = std::min(lo[i], v[i]);
            hi[i] = std::max(hi[i], v[i]);
        }
    };
    const auto& cameras = m_log->cameras();
    for (const auto& c : cameras)
        if (c.valid) include(c.centre());
    // The reader appends each object position to its trail, so the trails bring the current
    // positions into the extent too.
    for (const auto& [id, trail] : m_log->trails())
        for (const Point3& p : trail) include(p);
    if (m_overlay) {
        for (const Point3& p : m_overlay->boardOutline) include(p);
        for (const auto& path : m_overlay->ballPaths)
            for (const Point3& p : path) include(p);
        for (const Point3& p : m_overlay->cameraCentres) include(p);
    }
    include({-1, -1, 0});  // the board's corner region is always in view
    include({5, 3, 0});
    const int titleH = 18, margin = 34;
    // Leaves room for the tick numbers on the left and for the numbers and axis name below.
    const int ax = px + margin, ay = py + titleH, aw = pw - margin - 8, ah = ph - titleH - 24;
    // The floor of 1 matters in the side view, where all z may be 0 and the span would vanish. The
    // factor leaves a border: a span of 6 becomes 7.5.
    const double spanX = std::max(hi[0] - lo[0], 1.0) * 1.25, spanY = std::max(hi[1] - lo[1], 1.0) * 1.25;
    // The tighter axis decides. An area of 358 x 300 pixels for 7.5 x 5 units allows 47.7 and 60
    // pixels per unit, so 47.7 is used.
    const double scale = std::min(aw / spanX, ah / spanY);  // equal scale on both axes
    const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
    auto sx = [&](double v) { return static_cast<int>(std::lround(ax + aw / 2.0 + (v - cx) * scale)); };
    // Screen y grows downwards, so the value is subtracted to make larger values appear higher.
    auto sy = [&](double v) { return static_cast<int>(std::lround(ay + ah / 2.0 - (v - cy) * scale)); };

    fl_color(FL_BLACK);
    fl_font(FL_HELVETICA_BOLD, 13);
    fl_draw(title, px + 4, py + 13);
    fl_color(fl_rgb_color(245, 245, 245));
    fl_rectf(ax, ay, aw, ah);
    fl_push_clip(ax, ay, aw, ah);
    // Grid and tick labels.
    fl_font(FL_HELVETICA, 11);
    // Inverts the mapping at the edges of the area. On the axis that did not set the scale, this
    // range is wider than the extent computed above.
    const double vx0 = cx - aw / 2.0 / scale, vx1 = cx + aw / 2.0 / scale;
    const double vy0 = cy - ah / 2.0 / scale, vy1 = cy + ah / 2.0 / scale;
    // One step serves both axes, which makes the grid cells square.
    const double step = tickStep(std::max(vx1 - vx0, vy1 - vy0));
    fl_color(fl_rgb_color(220, 220, 220));
    // Rounding up starts at the first multiple of step inside the area: a left edge at -1.75 with
    // step 2 starts at 0.
    for (double t = std::ceil(vx0 / step) * step; t <= vx1; t += step) fl_line(sx(t), ay, sx(t), ay + ah);
    for (double t = std::ceil(vy0 / step) * step; t <= vy1; t += step) fl_line(ax, sy(t), ax + aw, sy(t));
    fl_color(fl_rgb_color(160, 160, 160));
    fl_line(sx(0), ay, sx(0), ay + ah);
    fl_line(ax, sy(0), ax + aw, sy(0));
    // The scene: board and true paths.
    if (m_overlay) {
        fl_color(kBoardColour);
        // The style is set after the colour because on Windows FLTK loses the line style when the
        // colour changes later.
        fl_line_style(FL_SOLID, 2);
        const auto& o = m_overlay->boardOutline;
        // The modulo closes the outline by joining the last corner to the first. With an empty
        // outline the loop body never runs, so there is no modulo by zero.
        for (std::size_t i = 0; i < o.size(); ++i) {
            const Point3& p = o[i];
            const Point3& q = o[(i + 1) % o.size()];
            fl_line(sx(axis(p, a)), sy(axis(p, b)), sx(axis(q, a)), sy(axis(q, b)));
        }
        fl_color(kTrueColour);
        fl_line_style(FL_DASH, 1);
        for (const auto& path : m_overlay->ballPaths)
            for (std::size_t i = 1; i < path.size(); ++i)
                fl_line(sx(axis(path[i - 1], a)), sy(axis(path[i - 1], b)), sx(axis(path[i], a)),
                        sy(axis(path[i], b)));
        fl_line_style(FL_SOLID, 1);
        for (const Point3& c : m_overlay->cameraCentres) {
            const int X = sx(axis(c, a)), Y = sy(axis(c, b));
            fl_line(X - 5, Y - 5, X + 5, Y + 5);
            fl_line(X - 5, Y + 5, X + 5, Y - 5);
        }
    }
    fl_line_style(FL_SOLID, 1);
    // Cameras: centre, viewing direction, index.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Skipped cameras still use up their index, so the labels keep the list's numbering: with
        // camera 1 not valid, the third one is still "cam 2".
        if (!cameras[i].valid) continue;
        const Point3 c = cameras[i].centre(), d = normalised(cameras[i].direction());
        const double length = 4.0;
        const int X = sx(axis(c, a)), Y = sy(axis(c, b));
        fl_color(kCameraColour);
        fl_line_style(FL_SOLID, 2);
        // The line is 4 units long in space and then projected, so it looks shorter the more the
        // camera faces along the hidden axis. A camera looking straight down shows no line in the
        // top view.
        fl_line(X, Y, sx(axis(c, a) + length * axis(d, a)), sy(axis(c, b) + length * axis(d, b)));
        fl_line_style(FL_SOLID, 1);
        fl_pie(X - 5, Y - 5, 11, 11, 0, 360);
        char label[32];
        std::snprintf(label, sizeof label, "cam %zu", i);
        fl_draw(label, X + 8, Y - 6);
    }
    // Objects: trails, then the current position.
    for (const auto& [id, trail] : m_log->trails()) {
        fl_color(colourOf(id));
        for (std::size_t i = 1; i < trail.size(); ++i)
            fl_line(sx(axis(trail[i - 1], a)), sy(axis(trail[i - 1], b)), sx(axis(trail[i], a)),
                    sy(axis(trail[i], b)));
    }
    // Discs come after all trails so that they lie on top. After "no objects" this list is empty
    // while the trails are still drawn.
    for (const LoggedObject& o : m_log->objects()) {
        fl_color(colourOf(o.id));
        const int X = sx(axis(o.position, a)), Y = sy(axis(o.position, b));
        fl_pie(X - 6, Y - 6, 13, 13, 0, 360);
        fl_color(FL_BLACK);
        fl_arc(X - 6, Y - 6, 13, 13, 0, 360);
    }
    // The inner clip must end here, since the labels below lie outside the plot area and would be
    // cut off.
    fl_pop_clip();
    // Frame and tick labels outside the plot area.
    fl_color(FL_BLACK);
    fl_rect(ax, ay, aw, ah);
    char text[32];
    // Must step exactly as the grid loop does, or the numbers would not stand at their lines.
    for (double t = std::ceil(vx0 / step) * step; t <= vx1; t += step) {
        // Rounding up a small negative quotient gives minus zero, which %g would print as "-0".
        std::snprintf(text, sizeof text, "%g", std::fabs(t) < 1e-9 ? 0.0 : t);
        fl_draw(text, sx(t) - static_cast<int>(fl_width(text) / 2), ay + ah + 13);
    }
    for (double t = std::ceil(vy0 / step) * step; t <= vy1; t += step) {
        std::snprintf(text, sizeof text, "%g", std::fabs(t) < 1e-9 ? 0.0 : t);
        fl_draw(text, ax - 4 - static_cast<int>(fl_width(text)), sy(t) + 4);
    }
    const char* names = "xyz";
    // Axis numbers index the string directly, so a and b must lie between 0 and 2.
    const char across[2] = {names[a], 0}, up[2] = {names[b], 0};
    fl_font(FL_HELVETICA_BOLD, 12);
    fl_draw(across, ax + aw - 10, ay + ah + 22);
    fl_draw(up, ax - 28, ay + 10);
}

void PlotWidget::drawLegend(int lx, int ly) {
    fl_font(FL_HELVETICA, 12);
    int x = lx;
    // Draws one symbol and its text, then moves x on for the next entry. The kinds are 0 disc, 1
    // dashed line, 2 box and 3 cross. A text 100 pixels wide advances x by 148. Entries do not
    // wrap; what runs past the widget is cut by the clip set in draw. The local x hides the
    // widget's x().
    auto entry = [&](Fl_Color colour, const char* text, int kind) {
        fl_color(colour);
        if (kind == 0) fl_pie(x, ly + 2, 11, 11, 0, 360);
        if (kind == 1) {
            fl_line_style(FL_DASH, 1);
            fl_line(x, ly + 8, x + 22, ly + 8);
            fl_line_style(FL_SOLID, 1);
        }
        if (kind == 2) {
            fl_line_style(FL_SOLID, 2);
            fl_rect(x, ly + 2, 16, 11);
            fl_line_style(FL_SOLID, 1);
        }
        if (kind == 3) {
            fl_line(x, ly + 3, x + 10, ly + 13);
            fl_line(x, ly + 13, x + 10, ly + 3);
        }
        fl_color(FL_BLACK);
        fl_draw(text, x + 26, ly + 12);
        x += 26 + static_cast<int>(fl_width(text)) + 22;
    };
    entry(kCameraColour, "camera (centre, viewing direction)", 0);
    for (const auto& [id, trail] : m_log->trails()) {
        char text[96];
        // With a scene: how far the object's newest position lies from its ball's true path.
        double off = 0;
        // A scene without balls yields -1, so the infinite distance is never printed and the plain
        // text is used.
        if (m_overlay && !trail.empty() && nearestBall(*m_overlay, trail.back(), &off) >= 0)
            std::snprintf(text, sizeof text, "object %d (%.2f off its path)", id, off);
        else
            std::snprintf(text, sizeof text, "object %d (trail)", id);
        entry(colourOf(id), text, 0);
    }
    if (m_overlay) {
        entry(kBoardColour, "board", 2);
        entry(kTrueColour, "true path", 1);
        entry(kTrueColour, "true camera", 3);
    }
    fl_color(fl_rgb_color(80, 80, 80));
    // The status has the second row to itself, below the entries.
    fl_draw(m_status.c_str(), lx, ly + 32);
}

}  // namespace trinoplot
