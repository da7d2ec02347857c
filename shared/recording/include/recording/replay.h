// Replaying a recording as a graph: the recording's saved graph with every recorded camera replaced
// by the file source of its video, which gives each frame the start time the camera gave it and hands
// the frames out in the recorded order, so the 3D tracker forms the frame sets it formed live. The
// recorded calibration is loaded into the 3D tracker.
#pragma once

#include <memory>
#include <string>

#include "media/interfaces.h"
#include "recording/manifest.h"

namespace recording {

struct ReplayOptions {
    // true: frames leave at their recorded times on the graph clock; false: as fast as the filters go
    // (the graph runs without a clock).
    bool paced = false;
};

// True when path is a recording folder (it holds recording.manifest) or a manifest file.
bool isRecording(const std::string& path);

// Builds the replay into an empty graph. Errors say which file or camera is at fault:
// VFW_E_INVALID_FILE_FORMAT for a bad manifest, VFW_E_NOT_FOUND for a recording without a saved graph
// or a camera filter missing from it, the file source's error for a video that does not open, and the
// graph's error for a graph that does not load or connect. A failure leaves the graph empty.
HRESULT openRecordingGraph(IGraphBuilder* graph, const std::string& path, const ReplayOptions& options,
                           std::string* error, Manifest* manifest = nullptr);

}  // namespace recording
