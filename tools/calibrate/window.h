// quensa-calibrate's live window (FLTK): the camera picture with the detected corners, the views kept,
// the coverage map and a progress bar towards enough views.
#pragma once

#include <memory>
#include <string>

#include "calibrate_tool.h"

class Fl_Double_Window;

namespace calibrate {

// The window and its collection worker. Collection runs on a worker thread; the window calibrates
// when enough views of a camera are kept, when a file or scene ends, or when the user presses
// "Calibrate now". All members are called on the UI thread.
class CalibrationWindow {
  public:
    CalibrationWindow();
    ~CalibrationWindow();  // stops and joins the worker
    CalibrationWindow(const CalibrationWindow&) = delete;
    CalibrationWindow& operator=(const CalibrationWindow&) = delete;

    // Opens the source (paced like a camera), shows the window and starts collecting. False with
    // *error set when the source does not open.
    bool start(const Options& options, std::string* error);
    // Handles what arrived from the worker: figures, the picture, and the calibration once the
    // collection has ended. Call after each turn of FLTK's loop.
    void refresh();
    // True once the calibration ran (or the source failed); status() is then the exit status.
    bool finished() const;
    int status() const;
    // Views kept so far, as the window shows them.
    int keptViews() const;
    // The report or refusal shown in the window.
    std::string report() const;
    Fl_Double_Window* window() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

// Runs the window until the user closes it; returns the exit status as runHeadless does.
int runWindow(const Options& options);

}  // namespace calibrate
