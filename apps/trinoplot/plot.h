// The plot: a top view (x, y) and a side view (x, z) of the board's frame, in squares, with the
// cameras, the objects and their trails, and optionally the scene's board and true ball paths.
#pragma once

#include <FL/Fl_Widget.H>

#include <string>

#include "overlay.h"
#include "trinolog.h"

namespace trinoplot {

class PlotWidget : public Fl_Widget {
  public:
    // log and overlay (null: none) are borrowed for the widget's life.
    PlotWidget(int x, int y, int w, int h, const LogReader* log, const SceneOverlay* overlay);
    void setStatus(std::string status) { m_status = std::move(status); }
    void draw() override;

  private:
    // One panel: axis a (0 x, 1 y, 2 z) across, axis b up.
    void drawPanel(int px, int py, int pw, int ph, int a, int b, const char* title);
    void drawLegend(int x, int y);
    // An object's colour: with a scene, the colour of the ball whose path it follows.
    Fl_Color colourOf(int id) const;
    const LogReader* m_log;
    const SceneOverlay* m_overlay;
    std::string m_status;
};

}  // namespace trinoplot
