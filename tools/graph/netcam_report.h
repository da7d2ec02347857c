// What the network cameras of a graph saw during a run (INetworkCameraStatus).
#pragma once

#include <cstdio>

struct IGraphBuilder;

// Prints one line per network camera source of graph: its state, frames, late, unstamped and dropped
// frames, reconnects, the capture-to-arrival spread, the clock offset and any note on the stamps.
// Prints nothing for a graph without one.
void printNetworkCameraStatistics(IGraphBuilder* graph, std::FILE* out);
