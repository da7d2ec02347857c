// Timed Matroska recordings: every B,G,R byte and every frame time survives FFV1, and a file cut off at
// any byte of its last frame reads up to the frame before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tarsel/video_reader.h"

namespace fs = std::filesystem;

namespace {

// Records frames of pseudo-random bytes with uneven times, then reads the files back and compares.
// Both the picture and the time are pure functions of the frame index, so the tests recompute what
// they expect instead of storing it. The fixture's write method produces the file for all the
// tests and also checks which frames the writer refuses. One test cuts the file at sizes noted
// during writing, which relies on each frame being on disk when writeAt returns.
constexpr int kWidth = 161, kHeight = 97, kFrames = 12;  // odd sizes on purpose

std::vector<std::uint8_t> frame(int n) {
    std::vector<std::uint8_t> bgr(std::size_t(kWidth) * kHeight * 3);
    // A fixed seed per frame makes the bytes repeatable, and noise differs between frames, so a
    // frame returned in the wrong place fails the comparison.
    std::mt19937 random(static_cast<unsigned>(n) + 7);
    for (auto& b : bgr) b = static_cast<std::uint8_t>(random());
    return bgr;
}

// Irregular capture times, as a camera that drops a frame gives them.
std::int64_t timeOf(int n) { return 1234567 + n * 333333 + (n > 6 ? 333333 : 0) + (n % 3) * 1111; }

struct RecordingFile : ::testing::Test {
    // The process id keeps test processes that run side by side out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("tarsel-rec-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(tarsel::RecordingCodec codec, std::vector<std::uintmax_t>* sizes = nullptr) {
        const fs::path path = dir / "camera.mkv";
        tarsel::VideoWriter writer;
        std::string error;
        EXPECT_TRUE(writer.openRecording(path.string(), codec, kWidth, kHeight, &error)) << error;
        for (int n = 0; n < kFrames; ++n) {
            auto bgr = frame(n);
            EXPECT_TRUE(writer.writeAt(timeOf(n), bgr.data(), kWidth * 3, kWidth, kHeight));
            if (sizes) sizes->push_back(fs::file_size(path));  // on disk once writeAt returned
        }
        // Repeats the time of the last frame written, the boundary case of a time that must rise.
        EXPECT_FALSE(writer.writeAt(timeOf(kFrames - 1), frame(0).data(), kWidth * 3, kWidth, kHeight))
            << "a time that does not move on must be refused";
        EXPECT_FALSE(writer.write(frame(0).data(), kWidth * 3, kWidth, kHeight)) << "untimed frame";
        EXPECT_TRUE(writer.close());
        return path;
    }
};

TEST_F(RecordingFile, FfvOneKeepsEveryByteAndEveryTimeToTheMillisecond) {
    const fs::path path = write(tarsel::RecordingCodec::Ffv1);
    tarsel::FileReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path.string(), &error)) << error;
    // The two refused frames must not have left anything in the file, so the count is exactly 12.
    ASSERT_EQ(reader.frameCount(), kFrames);
    ASSERT_EQ(reader.width(), kWidth);
    std::vector<std::uint8_t> got(std::size_t(kWidth) * kHeight * 3);
    for (int n = 0; n < kFrames; ++n) {
        tarsel::FrameInfo info;
        ASSERT_TRUE(reader.readFrame(got.data(), kWidth * 3, &info));
        EXPECT_EQ(got, frame(n)) << "frame " << n;
        const std::int64_t fromFirst = timeOf(n) - timeOf(0);
        // The reader counts time from the first frame. The tolerance of 10000 units of 100 ns is
        // one millisecond.
        EXPECT_NEAR(double(info.time100ns), double(fromFirst), 10000.0) << "frame " << n;
    }
}

TEST_F(RecordingFile, MotionJpegRecordingReadsBack) {
    const fs::path path = write(tarsel::RecordingCodec::MotionJpeg);
    tarsel::FileReader reader;
    ASSERT_TRUE(reader.open(path.string()));
    // Motion-JPEG is lossy, so the bytes are not compared here.
    EXPECT_EQ(reader.frameCount(), kFrames);
    EXPECT_EQ(reader.codecName(), "mjpeg");
}

TEST_F(RecordingFile, FileCutInsideItsLastFrameReadsUpToTheFrameBefore) {
    std::vector<std::uintmax_t> sizes;
    const fs::path whole = write(tarsel::RecordingCodec::Ffv1, &sizes);
    std::vector<char> bytes(fs::file_size(whole));
    std::ifstream(whole, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    // Cuts: just after frame 9, in the middle of frame 10, one byte short of frame 10's end.
    const std::uintmax_t after9 = sizes[9], after10 = sizes[10];
    for (std::uintmax_t cut : {after9, (after9 + after10) / 2, after10 - 1}) {
        const fs::path path = dir / "cut.mkv";
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(cut));
        tarsel::FileReader reader;
        ASSERT_TRUE(reader.open(path.string())) << "cut at " << cut;
        std::vector<std::uint8_t> got(std::size_t(kWidth) * kHeight * 3);
        int n = 0;
        while (n < 10 && reader.readFrame(got.data(), kWidth * 3)) {
            EXPECT_EQ(got, frame(n)) << "cut at " << cut << ", frame " << n;
            ++n;
        }
        EXPECT_EQ(n, 10) << "cut at " << cut;
    }
}

}  // namespace
