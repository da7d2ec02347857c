// quensa-calibrate's live window (FLTK): the camera picture with the detected corners, the views kept,
// the coverage map and a progress bar towards enough views.
#pragma once

#include "calibrate_tool.h"

namespace calibrate {

// Runs the window until the user closes it. Collection runs on a worker thread; it calibrates when
// enough views are kept, when the source ends, or when the user presses "Calibrate now". Returns the
// exit status as runHeadless does.
int runWindow(const Options& options);

}  // namespace calibrate
