// What the 3D tracker filters of a graph measured during a run (ITrinocleAccuracy).
#pragma once

#include <cstdio>

struct IGraphBuilder;

// Prints, for every filter of graph that answers ITrinocleAccuracy, its sets per second, the spread of
// frame times within sets, the frames each camera lost to the frame-set rule and what robust location
// left out. Prints nothing for a graph without such a filter.
void printTrinocleStatistics(IGraphBuilder* graph, std::FILE* out);

// Prints, for every 3D tracker filter of graph whose camera inputs are not all connected, which are not
// and why that stalls the graph: "quensa-graph: 3d Tracker: Input 2 (camera 2 of 3) is not connected,
// and a set needs a frame from every camera: nothing will be rendered (set cameras=2 or connect it)".
// Returns the number of such filters.
int reportUnconnectedTrackerInputs(IGraphBuilder* graph, std::FILE* out);
