// A recording's manifest (docs/formats/recording.md): the cameras, their video files and every frame's
// start time on the graph clock, the graph it was made from, the intrinsics files and calibration in
// use, and the wall time of the start. Written line by line while recording, so that a recording cut
// off by a kill or a full disk keeps every frame whose line reached the file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace recording {

// The manifest's file name inside a recording folder.
inline constexpr const char* kManifestName = "recording.manifest";

struct RecordedCamera {
    std::string name;  // the camera's device name (as the 3D tracker knows it)
    int width = 0;     // frame size
    int height = 0;
    std::string file;                           // video file, relative to the recording folder
    int graphFilter = -1;                       // index of the camera's filter in the saved graph; -1: none
    std::string intrinsics;                     // intrinsics file, relative to the folder; empty: none
    std::vector<std::int64_t> frameTimes100ns;  // start times on the graph clock, increasing
};

struct Manifest {
    double startedUnixSeconds = 0;  // wall time at which the graph started running
    std::string graph;              // saved graph, relative to the folder; empty: none
    std::string calibration;        // calibration file, relative to the folder; empty: none
    std::vector<RecordedCamera> cameras;
    // Every frame as (camera, index), in the order of its line: the order the recorder passed the
    // frames on, which the 3D tracker received them in.
    std::vector<std::pair<int, std::int64_t>> frameOrder;
    bool complete = false;  // the recorder ended it cleanly ("end" line)
};

// Parses a manifest. False on the first fault, with "line N: ..." in *error; a last line without its
// line end is a cut-off write and is ignored. Limits: 64 cameras, sizes up to 16384, names up to 4096
// bytes, 10^8 frames in all.
bool parseManifest(const std::string& text, Manifest& manifest, std::string* error);
// Reads folder/recording.manifest (or a manifest file named directly); *error names the file.
bool readManifest(const std::string& path, Manifest& manifest, std::string* error);
// The header lines (everything but frames) of manifest, as writeManifestHeader writes them.
std::string manifestHeaderText(const Manifest& manifest);
// Quotes a name as the manifest does ("...", with \" \\ \n escapes).
std::string quoteName(const std::string& name);

// Appends lines to a manifest file with one write(2) per line, so every whole line is in the file
// once the call returns. Not thread-safe: the recorder serialises its cameras' calls.
class ManifestWriter {
  public:
    ManifestWriter() = default;
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // Creates path (replacing nothing: an existing file is an error) and writes the header lines.
    bool open(const std::string& path, const Manifest& header, std::string* error);
    // One "frame" line. False when the write failed (a full disk); nothing more is written then.
    bool appendFrame(int camera, std::int64_t index, std::int64_t start100ns);
    // Any other whole line (text without its line end).
    bool appendLine(const std::string& line) { return writeAll(line + "\n"); }
    // The "end" line, then fsync and close.
    bool finish();
    bool failed() const { return m_failed; }

  private:
    bool writeAll(const std::string& text);
    int m_fd = -1;
    bool m_failed = false;
};

}  // namespace recording
