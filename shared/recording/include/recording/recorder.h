// Recording every camera of a graph: a pass-through tap after each camera source writes its frames,
// with their start times on the graph clock, to a timed Matroska file of its own, and one manifest
// lists them (recording/manifest.h). The graph goes on working as before (the 3D tracker sees every
// frame, untouched); the taps encode on the cameras' streaming threads before passing a frame on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "media/interfaces.h"
#include "recording/manifest.h"
#include "tarsel/video_reader.h"

namespace recording {

struct RecordOptions {
    tarsel::RecordingCodec codec = tarsel::RecordingCodec::Ffv1;
    std::string graphFile;  // the saved graph the cameras come from (copied in); may be empty
    std::vector<std::string> intrinsicsFiles;  // one per camera in tracker order, copied in when readable
};

// Per camera, while recording (any thread).
struct CameraProgress {
    std::int64_t written = 0;  // frames on disk
    std::int64_t gaps = 0;     // frames the camera skipped (gaps in its start times)
};

class Recorder {
  public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Inserts a tap after every camera source of the stopped graph (a filter without input pins whose
    // output carries RGB24 or RGB32 video), in graph order, creates folder (which must not exist or be
    // empty), copies the graph and intrinsics files in and writes the manifest's header with the wall
    // time now. A camera whose output was unconnected gets a null renderer after its tap. A failure
    // says why in *error and leaves the graph's connections as they were where it can.
    HRESULT attach(IGraphBuilder* graph, const std::string& folder, const RecordOptions& options,
                   std::string* error);
    // Adds the calibration file (already written into the folder) to the manifest.
    bool noteCalibration(const std::string& nameInFolder);
    // Ends the manifest and closes the files (after the graph stopped). False when anything failed.
    bool finish(std::string* error);

    int cameraCount() const;
    CameraProgress progress(int camera) const;
    // A write failed (full disk, size limit): the recording ends at its last whole frame.
    bool failed() const;
    std::string folder() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> m_shared;
    std::vector<ComPtr<IBaseFilter>> m_taps;
};

}  // namespace recording
