// What the 3D tracker filters of a graph measured during a run (ITrinocleAccuracy).
#pragma once

#include <cstdio>

struct IGraphBuilder;

// Prints, for every filter of graph that answers ITrinocleAccuracy, its sets per second, the spread of
// frame times within sets, the frames each camera lost to the frame-set rule and what robust location
// left out. Prints nothing for a graph without such a filter.
void printTrinocleStatistics(IGraphBuilder* graph, std::FILE* out);
