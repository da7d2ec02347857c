// Teaching by pointing in the graph tool's video windows: while a graph with the 3D tracker runs on a
// display, a drag over a camera's video window teaches that camera's tracker the object under it.
#pragma once

#include <memory>

#include "media/interfaces.h"

namespace graphtool {

class PointingSession {
  public:
    PointingSession();
    ~PointingSession();
    PointingSession(const PointingSession&) = delete;
    PointingSession& operator=(const PointingSession&) = delete;

    // Starts when the running graph has a 3D tracker whose outputs show in video windows (the window
    // system's UI thread is the renderers'); false, and nothing started, otherwise.
    bool start(IFilterGraph* graph);
    // Gives the windows' mouse back; before the graph's filters go. Harmless when not started.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace graphtool
