// The manifest: what the writer writes reads back whole, a cut-off last line is dropped, and each kind
// of damage is refused with its line.
#include "recording/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using recording::Manifest;

namespace {

// The first name holds spaces and quotes, so it survives only if the writer escapes it and the
// reader undoes that. The second camera has a filter index unlike its own number and an empty
// intrinsics name.
Manifest sample() {
    Manifest m;
    m.startedUnixSeconds = 1767225600.25;
    m.graph = "graph.grf";
    recording::RecordedCamera a, b;
    a.name = "sim:left \"A\"";
    a.width = 641;
    a.height = 479;
    a.file = "camera-0.mkv";
    a.graphFilter = 0;
    a.intrinsics = "intrinsics-0.txt";
    b = a;
    b.name = "v4l2:uvcvideo:HD Cam:usb-1";
    b.file = "camera-1.mkv";
    b.graphFilter = 2;
    b.intrinsics = "";
    m.cameras = {a, b};
    return m;
}

// Covers the whole path from header to end line, with the frames of two cameras interleaved as
// they would arrive.
TEST(RecordingManifest, WrittenManifestReadsBackWithEveryFrameTime) {
    const fs::path path = fs::temp_directory_path() / ("manifest-" + std::to_string(::getpid()));
    // The writer refuses an existing file, so a leftover from an earlier run would fail the open.
    fs::remove(path);
    {
        // The inner scope destroys the writer before the file is read back.
        recording::ManifestWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(path.string(), sample(), &error)) << error;
        EXPECT_FALSE(recording::ManifestWriter().open(path.string(), sample(), &error)) << "never replaces";
        // Frame numbers count from 0 for each camera separately, and each camera's times must
        // increase.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(writer.appendFrame(0, i, 1000 + 333333LL * i));
            ASSERT_TRUE(writer.appendFrame(1, i, 1500 + 333333LL * i));
        }
        ASSERT_TRUE(writer.appendLine("calibration \"calibration.txt\""));
        ASSERT_TRUE(writer.finish());
    }
    Manifest m;
    std::string error;
    ASSERT_TRUE(recording::readManifest(path.string(), m, &error)) << error;
    fs::remove(path);
    EXPECT_TRUE(m.complete);
    EXPECT_DOUBLE_EQ(m.startedUnixSeconds, 1767225600.25);
    EXPECT_EQ(m.calibration, "calibration.txt");
    ASSERT_EQ(m.cameras.size(), 2u);
    EXPECT_EQ(m.cameras[0].name, "sim:left \"A\"");
    EXPECT_EQ(m.cameras[0].width, 641);
    EXPECT_EQ(m.cameras[1].graphFilter, 2);
    EXPECT_EQ(m.cameras[1].intrinsics, "");
    ASSERT_EQ(m.cameras[1].frameTimes100ns.size(), 5u);
    EXPECT_EQ(m.cameras[1].frameTimes100ns[4], 1500 + 333333LL * 4);
}

TEST(RecordingManifest, CutOffLastLineIsDroppedAndTheRestKept) {
    // The last line has no newline, so its 3 may be the start of a longer number and cannot be
    // trusted. Camera 0 keeps only the time 100, and without an end line the manifest counts as
    // incomplete.
    std::string text = recording::manifestHeaderText(sample()) + "frame 0 0 100\nframe 1 0 200\nframe 0 1 3";
    Manifest m;
    std::string error;
    ASSERT_TRUE(recording::parseManifest(text, m, &error)) << error;
    EXPECT_FALSE(m.complete);
    EXPECT_EQ(m.cameras[0].frameTimes100ns, std::vector<std::int64_t>{100});
}

TEST(RecordingManifest, DamageIsRefusedWithItsLine) {
    const std::string head = recording::manifestHeaderText(sample());
    // Lines count from 1, so the first line after the header is its number of newlines plus one.
    const int frameLine = 1 + int(std::count(head.begin(), head.end(), '\n'));
    struct Case {
        std::string text;
        int line;
        std::string says;
    } cases[] = {
        {"", 1, "not a recording manifest"},
        {"QUENSA-RECORDING 2\n", 1, "version"},
        {"QUENSA-RECORDING 1\nstarted x\n", 2, "wall time"},
        {"QUENSA-RECORDING 1\nstarted 1\ncameras 65\n", 3, "1 to 64"},
        {"QUENSA-RECORDING 1\nstarted 1\ngraph \"../../etc/passwd\"\n", 3, "inside the recording folder"},
        {"QUENSA-RECORDING 1\nstarted 1\ncameras 1\ncamera 0 \"a\" 0 480 \"c.mkv\" 0 \"\"\n", 4, "size"},
        {"QUENSA-RECORDING 1\nstarted 1\ncameras 1\ncamera 0 \"a 640 480 \"c.mkv\" 0 \"\"\n", 4,
         "text right after"},
        {"QUENSA-RECORDING 1\nstarted 1\ncameras 2\ncamera 0 \"a\" 64 48 \"/tmp/c.mkv\" 0 \"\"\n", 4,
         "inside"},
        {"QUENSA-RECORDING 1\nstarted 1\ncameras 2\ncamera 0 \"a\" 64 48 \"c.mkv\" 0 \"\"\n", 5,
         "do not agree"},
        {head + "frame 2 0 5\n", frameLine, "unknown camera"},
        {head + "frame 0 1 5\n", frameLine, "out of order"},
        {head + "frame 0 0 5\nframe 0 1 5\n", frameLine + 1, "does not increase"},
        {head + "end\nframe 0 0 5\n", frameLine + 1, "after the end"},
        {head + "bogus\n", frameLine, "unknown line"},
    };
    for (const Case& c : cases) {
        Manifest m;
        std::string error;
        EXPECT_FALSE(recording::parseManifest(c.text, m, &error)) << c.text;
        EXPECT_NE(error.find("line " + std::to_string(c.line) + ":"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
