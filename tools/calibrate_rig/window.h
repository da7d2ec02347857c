// The live window of quensa-calibrate-rig: every camera's picture with the wand and board found in it,
// the picture cells its samples cover and its sample counts; "Calibrate now" (or the end of the sources)
// ends the collection, calibrates and shows the report.
#pragma once

#include <memory>
#include <string>

#include "rig_tool.h"

class Fl_Double_Window;
class Fl_Button;

namespace calibrig {

class RigWindow {
  public:
    RigWindow();
    ~RigWindow();
    // Opens the cameras and the window and starts collecting (simulated cameras keep their frame rate).
    bool start(const Options& options, std::string* error);
    // On the UI thread, after events: redraws; calibrates once the sources have ended.
    void refresh();
    bool finished() const;
    int status() const;
    std::string report() const;
    long frameSets() const;
    Fl_Double_Window* window() const;
    Fl_Button* calibrateButton() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Runs the window until it is closed; returns the exit status as runHeadless does.
int runWindow(const Options& options);

}  // namespace calibrig
