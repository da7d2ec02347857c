// Settings of a filter given in a graph description (`t = filter:"3d Tracker" cameras=3
// tracker=Hueward size=320x240`), applied through the filter's own interfaces as it is added.
#pragma once

#include <string>
#include <vector>

#include "description.h"

struct IBaseFilter;

namespace graphtool {

// Applies the settings in the order the filter needs them (for the 3D tracker: size, tracker class,
// then the camera count, which creates the pins and a tracker per camera). False with *error naming
// the key or value at fault (an unknown key, a bad value, a tracker class that is not registered, a
// filter that takes no settings); the filter may then be half set, and the caller discards it.
bool applySettings(IBaseFilter* filter, const std::vector<Setting>& settings, std::string* error);

// The settings a graph description can give filter, one "key=VALUES  what" line each, with the values it
// has now; empty for a filter that takes none.
std::vector<std::string> describeSettings(IBaseFilter* filter);

}  // namespace graphtool
