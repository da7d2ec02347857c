// Trinoview's results log: per results message, a camera section when the camera records changed
// and an object section when the objects moved, each under a "Frame N" header.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "quensa/trinoclequality.h"
#include "tarsel/tracker3d.h"

namespace trinoview {

// Cameras differ when the lengths differ, a valid flag differs, or a valid new camera's matrix moved:
// some value by more than 10 % of the new value, or three values by more than 2 %.
bool camerasDiffer(const std::vector<CameraInfo>& now, const std::vector<CameraInfo>& logged);
// Objects differ when the lengths, an id, an x or a y differ (z alone does not count).
bool objectsDiffer(const std::vector<TrackedObject3d>& now, const std::vector<TrackedObject3d>& logged);

// The change detection and the text; compares against what it wrote last, not the previous frame.
// UI thread only.
class ResultsLog {
  public:
    // file is borrowed; it stays open for the log's life.
    ResultsLog(std::FILE* file, bool logCameras, bool logObjects)
        : m_file(file), m_logCameras(logCameras), m_logObjects(logObjects) {}

    // Counts the message and writes what changed; a frame that wrote lines is flushed to the file.
    // False when that write failed (a full disk): the file is cut back to the end of the last whole
    // frame where it can be, error() says why, and nothing more is written. With the set's quality (and
    // objects logged), a change in which objects are lost is written as a comment line after the
    // sections, which readers of the log's format skip:
    //   "# frame 12: lost 0 (seen by 1 camera), 2 (seen by 0 cameras)" or "# frame 40: none lost"
    bool write(const std::vector<CameraInfo>& cameras, const std::vector<TrackedObject3d>& objects,
               const TrinocleSetQuality* quality = nullptr);
    int frame() const { return m_nFrame; }
    // Empty while every write succeeded; else the reason of the failed one.
    const std::string& error() const { return m_error; }

  private:
    std::FILE* m_file;
    bool m_logCameras;
    bool m_logObjects;
    int m_nFrame = 0;
    std::vector<CameraInfo> m_lastCameras;
    std::vector<TrackedObject3d> m_lastObjects;
    std::vector<std::int32_t> m_lastLost;  // ids in the last "lost" comment
    std::string m_error;
};

}  // namespace trinoview
