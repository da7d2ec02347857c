// Round trips through the AVI writer and the file reader, seeking, and files that must not open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarsel/video.h"
#include "tarsel/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fs = std::filesystem;

namespace {

// Each test picture is computed from its frame number, so a decoded frame can be checked without
// stored reference files. The tests write such pictures through the AVI writer, read them back and
// compare order, orientation and colour error. A writer must be released before its file is opened
// or measured, since the release completes it. Frames returned by a query are not released by the
// tests, while created images are. Files live in a temporary directory that goes away with its
// owner.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 60;
// Six bits count from 0 to 63, so kFrames must not exceed 64 or two frames of a clip would carry
// the same number.
constexpr int kBits = 6;  // frame number in 6 blocks of 16 x 16 along the top
constexpr int kBlock = 16;

// Smooth colour gradients that move with the frame, with the frame number written as black and white
// blocks, so a frame read back can be told apart from its neighbours even after lossy coding.
std::uint8_t patternAt(int frame, int x, int y, int channel) {
    // The blocks cover x 0 to 95 and y 0 to 15, lowest bit leftmost. Frame 9 is binary 001001, so
    // blocks 0 and 3 are white and the others black.
    if (y < kBlock && x < kBits * kBlock) {
        const int bit = x / kBlock;
        return (frame >> bit) & 1 ? 235 : 20;
    }
    // The ranges are chosen to fit a byte: channel 0 peaks at 40 + 437 * 160 / 440 = 198 in frame
    // 59, channel 1 runs from 40 to 209, and the sine stays within 48 to 208. Channel 1 depends on
    // y alone, which lets a test tell top from bottom.
    switch (channel) {
        case 0:
            return static_cast<std::uint8_t>(40 + (x + 2 * frame) * 160 / (kWidth + 2 * kFrames));
        case 1:
            return static_cast<std::uint8_t>(40 + y * 170 / kHeight);
        default:
            return static_cast<std::uint8_t>(128 + 80 * std::sin((x + y + 3 * frame) * 0.02));
    }
}

// Draws the same visible picture for either origin; the caller releases the image.
PxlImage* makeFrame(int frame, int origin = TS_ORIGIN_TL) {
    PxlImage* image = tsCreateImage(tsSize(kWidth, kHeight), TS_DEPTH_8U, 3);
    image->origin = origin;
    for (int y = 0; y < kHeight; ++y) {
        // With a bottom-left origin the top picture row goes into the last memory row: y 0 lands
        // in row 239.
        const int row = origin == TS_ORIGIN_BL ? kHeight - 1 - y : y;
        // Rows are addressed through widthStep, because a row in memory may be longer than its
        // pixels.
        std::uint8_t* p = image->imageData + row * image->widthStep;
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) p[3 * x + c] = patternAt(frame, x, y, c);
    }
    return image;
}

// The frame number read from the blocks (each block's centre pixel, green channel).
int frameNumberOf(const PxlImage* image) {
    // The origin field is ignored: memory row 8 is taken as picture row 8. A full-size frame
    // stored upside down has picture row 231 there, whose green is 203, so all six bits read as 1
    // and the result is 63, which no frame of a 60-frame clip carries. The image must not be null
    // and must be at least 96 pixels wide.
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const std::uint8_t* p =
            image->imageData + (kBlock / 2) * image->widthStep + 3 * (bit * kBlock + kBlock / 2);
        // Halfway between the levels 20 and 235, so lossy coding can shift a block a long way
        // before its bit flips.
        if (p[1] > 128) n |= 1 << bit;
    }
    return n;
}

struct ErrorStats {
    double meanAbs = 0;
    int maxAbs = 0;
};

// Error of a decoded frame against the pattern, away from the frame-number blocks.
ErrorStats errorAgainstPattern(const PxlImage* image, int frame) {
    // Picture coordinates are compared one to one, so the image may also be an unscaled crop,
    // provided it starts at the top-left corner. It must be taller than kBlock, or there are no
    // samples to divide by.
    ErrorStats s;
    double sum = 0;
    long count = 0;
    // Whole rows 0 to 15 are left out, the part to the right of the blocks included. The hard
    // black and white edges would otherwise dominate the error of a lossy codec.
    for (int y = kBlock; y < image->height; ++y) {
        const std::uint8_t* p = image->imageData + y * image->widthStep;
        for (int x = 0; x < image->width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Both samples are widened to int first, so that the difference can be negative
                // before its absolute value is taken.
                const int e = std::abs(int(p[3 * x + c]) - int(patternAt(frame, x, y, c)));
                sum += e;
                s.maxAbs = std::max(s.maxAbs, e);
                ++count;
            }
    }
    s.meanAbs = sum / count;
    return s;
}

// Owns a directory for one test and deletes it with its contents on destruction.
class TempDir {
  public:
    TempDir() {
        // This has to be a writable array, since mkdtemp replaces the X characters in place.
        char name[] = "/tmp/tarsel_video_XXXXXX";
        m_path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(m_path); }
    // Builds a path and creates nothing. An empty name gives the path of the directory itself,
    // which the bad-file test uses.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    fs::path m_path;
};

// Writes frames 0 to frames - 1 at 25 fps, stopping at the first one refused. False means that no
// writer was made or that a frame was not accepted.
bool writeClip(const std::string& path, int codec, int frames = kFrames, int origin = TS_ORIGIN_TL) {
    TsVideoWriter* writer = tsCreateAVIWriter(path.c_str(), codec, 25.0, tsSize(kWidth, kHeight));
    if (!writer) return false;
    bool ok = true;
    for (int i = 0; i < frames && ok; ++i) {
        PxlImage* image = makeFrame(i, origin);
        ok = tsWriteToAVI(writer, image) == 1;
        tsReleaseImage(&image);
    }
    // Reached after a refused frame too, so the writer is released on both outcomes.
    tsReleaseAVIWriter(&writer);
    EXPECT_EQ(writer, nullptr);
    return ok;
}

// A file that cannot be opened gives an empty vector, so callers check the size before indexing.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is cast before the shift, because a value of 128 or more shifted by 24 does not
    // fit a signed int. Bytes 40 01 00 00 in hexadecimal give 64 + 256 = 320.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The error bounds are in 8-bit sample steps and apply to the worst frame of a clip, not to the
// average over the clip.
struct CodecCase {
    const char* name;
    int fourcc;
    AVCodecID encoder;  // skipped when this encoder is missing
    double maxMeanError;
    int maxError;
};

// Writes a fresh clip for each test and codec, so the tests share no file or position.
class AviRoundTrip : public ::testing::TestWithParam<CodecCase> {
  protected:
    void SetUp() override {
        // The check comes before writing, so a codec missing from this FFmpeg build is a skip and
        // not a failure. A skip in SetUp also keeps the test body from running.
        if (!avcodec_find_encoder(GetParam().encoder)) GTEST_SKIP() << "no encoder here";
        path = dir.file(std::string(GetParam().name) + ".avi");
        ASSERT_TRUE(writeClip(path, GetParam().fourcc));
    }
    TempDir dir;
    std::string path;
};

TEST_P(AviRoundTrip, ReadsBackEveryFrameInOrderWithinErrorBounds) {
    TsCapture* capture = tsCaptureFromAVI(path.c_str());
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_FRAME_COUNT), kFrames);
    EXPECT_DOUBLE_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_FPS), 25.0);
    int frames = 0;
    double worstMean = 0;
    int worstMax = 0;
    // The returned image belongs to the capture and is not released here; null ends the loop.
    while (PxlImage* frame = tsQueryFrame(capture)) {
        ASSERT_EQ(frame->width, kWidth);
        ASSERT_EQ(frame->height, kHeight);
        ASSERT_EQ(frame->nChannels, 3);
        ASSERT_EQ(frame->origin, TS_ORIGIN_TL);
        // Asserted before the error is measured, since comparing with the pattern of another frame
        // number would give meaningless figures.
        ASSERT_EQ(frameNumberOf(frame), frames) << "frames out of order or upside down";
        const ErrorStats e = errorAgainstPattern(frame, frames);
        worstMean = std::max(worstMean, e.meanAbs);
        worstMax = std::max(worstMax, e.maxAbs);
        ++frames;
        // The position names the next frame to be read, so it is 1 after frame 0 and 60 after the
        // last one.
        EXPECT_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES), frames);
    }
    EXPECT_EQ(frames, kFrames);
    EXPECT_DOUBLE_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_POS_AVI_RATIO), 1.0);
    EXPECT_EQ(tsQueryFrame(capture), nullptr) << "the end stays the end";
    EXPECT_LE(worstMean, GetParam().maxMeanError);
    EXPECT_LE(worstMax, GetParam().maxError);
    tsReleaseCapture(&capture);
    EXPECT_EQ(capture, nullptr);
}

TEST_P(AviRoundTrip, SeeksToTheFrameAskedFor) {
    TsCapture* capture = tsCaptureFromAVI(path.c_str());
    ASSERT_NE(capture, nullptr);
    // Forward past key frames, back, to a ratio, to the start, to the end and out of range.
    for (int i = 0; i < 3; ++i) ASSERT_NE(tsQueryFrame(capture), nullptr);
    // Setting the position hands over no frame: it reads back as 17, the next query returns frame
    // 17, and the one after that 18.
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, 17), 1);
    EXPECT_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES), 17);
    PxlImage* frame = tsQueryFrame(capture);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frameNumberOf(frame), 17);
    EXPECT_EQ(frameNumberOf(tsQueryFrame(capture)), 18);

    // Half of 60 frames is position 30.
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_AVI_RATIO, 0.5), 1);
    EXPECT_DOUBLE_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_POS_AVI_RATIO), 0.5);
    EXPECT_EQ(frameNumberOf(tsQueryFrame(capture)), 30);

    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, 5), 1);
    EXPECT_EQ(frameNumberOf(tsQueryFrame(capture)), 5) << "seeking backwards";
    // Frame 5 has just been read, so the position is 6 and this seek skips a single frame.
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, 7), 1);
    EXPECT_EQ(frameNumberOf(tsQueryFrame(capture)), 7) << "a short step forwards";
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, kFrames - 1), 1);
    EXPECT_EQ(frameNumberOf(tsQueryFrame(capture)), kFrames - 1);
    EXPECT_EQ(tsQueryFrame(capture), nullptr);
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_AVI_RATIO, 0.0), 1);
    EXPECT_EQ(frameNumberOf(tsQueryFrame(capture)), 0) << "back to the start after the end";
    // Ratio 1.0 is position 60, one past the last frame, so the seek succeeds but the next query
    // gives null.
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_AVI_RATIO, 1.0), 1);
    EXPECT_EQ(tsQueryFrame(capture), nullptr);
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, 1e9), 1) << "clamped to the end";
    EXPECT_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES), kFrames);
    // NaN cannot be clamped to either end, so it is refused with 0, unlike the oversized number
    // above.
    EXPECT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, NAN), 0);
    EXPECT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_FPS, 10), 0) << "read-only property";
    tsReleaseCapture(&capture);
}

TEST_P(AviRoundTrip, ReleasedWriterLeavesACompleteAviHeaderAndIndex) {
    const std::vector<std::uint8_t> bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), 64u);
    ASSERT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    ASSERT_EQ(std::memcmp(bytes.data() + 8, "AVI ", 4), 0);
    // The RIFF size counts what follows it, leaving out the four-byte tag and the four-byte size
    // field itself.
    EXPECT_EQ(le32(bytes.data() + 4), bytes.size() - 8) << "RIFF size not patched at close";
    // Gives the offset of the first match, or -1. Writing the bound as i + 4 avoids an unsigned
    // subtraction that would wrap on short input.
    const auto at = [&](const char* tag) {
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (std::memcmp(bytes.data() + i, tag, 4) == 0) return static_cast<long>(i);
        return -1L;
    };
    const long avih = at("avih");
    ASSERT_GE(avih, 0);
    // The tag and the chunk size take 8 bytes, and then the header structure starts: total frames
    // at offset 16, width at 32 and height at 36.
    EXPECT_EQ(le32(bytes.data() + avih + 8 + 16), static_cast<std::uint32_t>(kFrames)) << "dwTotalFrames";
    EXPECT_EQ(le32(bytes.data() + avih + 8 + 32), static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(le32(bytes.data() + avih + 8 + 36), static_cast<std::uint32_t>(kHeight));
    EXPECT_GE(at("idx1"), 0) << "no index: players cannot seek";
}

// The uncompressed case allows no error at all, while the lossy codecs get bounds of their own.
// The names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AviRoundTrip,
    ::testing::Values(CodecCase{"MotionJpeg", TS_FOURCC_DEFAULT, AV_CODEC_ID_MJPEG, 2.0, 24},
                      CodecCase{"RawDib", 0, AV_CODEC_ID_RAWVIDEO, 0.0, 0},
                      CodecCase{"Mpeg4", TS_FOURCC('F', 'M', 'P', '4'), AV_CODEC_ID_MPEG4, 3.0, 48},
                      CodecCase{"H264", TS_FOURCC('H', '2', '6', '4'), AV_CODEC_ID_H264, 3.0, 48}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(AviWriter, BottomLeftOriginAndRegionOfInterestAreWrittenUpright) {
    TempDir dir;
    const std::string path = dir.file("origin.avi");
    // The file is a quarter of the picture's area and uncompressed, so a region of that size can
    // be compared exactly, while a whole frame has to be scaled.
    TsVideoWriter* writer = tsCreateAVIWriter(path.c_str(), 0, 10.0, tsSize(kWidth / 2, kHeight / 2));
    ASSERT_NE(writer, nullptr);
    PxlImage* bottomUp = makeFrame(9, TS_ORIGIN_BL);
    PxlImage* whole = makeFrame(9);
    tsSetImageROI(bottomUp, tsRect(0, 0, kWidth / 2, kHeight / 2));
    tsSetImageROI(whole, tsRect(0, 0, kWidth / 2, kHeight / 2));
    EXPECT_EQ(tsWriteToAVI(writer, whole), 1);
    tsResetImageROI(bottomUp);
    tsReleaseImage(&bottomUp);
    // A new image carries no region, so the whole picture is written this time.
    bottomUp = makeFrame(9, TS_ORIGIN_BL);
    EXPECT_EQ(tsWriteToAVI(writer, bottomUp), 1) << "a whole bottom-up frame, scaled to the file's size";
    tsReleaseAVIWriter(&writer);

    TsCapture* capture = tsCaptureFromAVI(path.c_str());
    ASSERT_NE(capture, nullptr);
    PxlImage* first = tsQueryFrame(capture);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->width, kWidth / 2);
    // The region (top-left quarter of the picture) is exact in an uncompressed file.
    EXPECT_EQ(frameNumberOf(first), 9);
    // The region starts at (0, 0), so its coordinates match those of the pattern.
    EXPECT_EQ(errorAgainstPattern(first, 9).maxAbs, 0);
    PxlImage* second = tsQueryFrame(capture);
    ASSERT_NE(second, nullptr);
    // Scaled by half: the top rows must still be the top of the picture.
    const std::uint8_t* top = second->imageData + 2 * second->widthStep + 3 * 80;
    // Column 80 of the half-size picture comes from about column 160, clear of the blocks that end
    // at 96. Rows 2 and 117 come from about rows 4 and 234, where green is near 42 and 205; a
    // flipped picture would swap them.
    const std::uint8_t* bottom = second->imageData + (second->height - 3) * second->widthStep + 3 * 80;
    EXPECT_LT(top[1], bottom[1]) << "green grows downwards in the pattern";
    tsReleaseImage(&bottomUp);
    tsReleaseImage(&whole);
    tsReleaseCapture(&capture);
}

TEST(AviWriter, RefusesWhatItCannotWriteAndLeavesNoFile) {
    TempDir dir;
    const std::string path = dir.file("bad.avi");
    EXPECT_EQ(tsCreateAVIWriter(path.c_str(), TS_FOURCC('Z', 'Z', 'Z', 'Z'), 15, tsSize(64, 48)), nullptr);
    EXPECT_EQ(tsCreateAVIWriter(path.c_str(), -1, 0.0, tsSize(64, 48)), nullptr);
    EXPECT_EQ(tsCreateAVIWriter(path.c_str(), -1, 15, tsSize(0, 48)), nullptr);
    // Checked before the valid writer below creates a file at this same path.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(tsCreateAVIWriter(dir.file("no/such/folder/x.avi").c_str(), -1, 15, tsSize(64, 48)), nullptr);
    EXPECT_EQ(tsCreateAVIWriter(nullptr, -1, 15, tsSize(64, 48)), nullptr);

    TsVideoWriter* writer = tsCreateAVIWriter(path.c_str(), -1, 15, tsSize(64, 48));
    ASSERT_NE(writer, nullptr);
    // Two channels are not a layout the writer takes. The refusal is reported as 0, and the writer
    // is still released in the usual way.
    PxlImage* two = tsCreateImage(tsSize(64, 48), TS_DEPTH_8U, 2);
    EXPECT_EQ(tsWriteToAVI(writer, two), 0);
    EXPECT_EQ(tsWriteToAVI(writer, nullptr), 0);
    tsReleaseImage(&two);
    tsReleaseAVIWriter(&writer);
}

TEST(VideoCalls, NullHandlesDoNothing) {
    EXPECT_EQ(tsQueryFrame(nullptr), nullptr);
    EXPECT_EQ(tsGetCaptureProperty(nullptr, TS_CAP_PROP_POS_FRAMES), 0.0);
    EXPECT_EQ(tsSetCaptureProperty(nullptr, TS_CAP_PROP_POS_FRAMES, 3), 0);
    EXPECT_EQ(tsWriteToAVI(nullptr, nullptr), 0);
    // The release calls are tried both with a null argument and with the address of a null handle.
    tsReleaseCapture(nullptr);
    TsCapture* capture = nullptr;
    tsReleaseCapture(&capture);
    tsReleaseAVIWriter(nullptr);
    TsVideoWriter* writer = nullptr;
    tsReleaseAVIWriter(&writer);
}

TEST(AviReader, FilesThatDoNotExistOrDoNotDecodeGiveNull) {
    TempDir dir;
    const std::string good = dir.file("good.avi");
    ASSERT_TRUE(writeClip(good, -1, 4));
    const std::vector<std::uint8_t> bytes = fileBytes(good);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is returned.
    const auto make = [&](const std::string& name, const std::vector<std::uint8_t>& content) {
        std::ofstream(dir.file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return dir.file(name);
    };
    std::vector<std::uint8_t> garbled = bytes;
    // The first 600 bytes stay intact, so the file still begins as an AVI and has to be turned
    // down for what follows.
    for (std::size_t i = 600; i < garbled.size(); ++i) garbled[i] = static_cast<std::uint8_t>(i * 7);
    const std::string text = "this is not a video\n";
    // The last entry is the directory itself, and the 300-byte prefix relies on the good clip
    // being longer than that.
    const std::vector<std::string> bad = {
        dir.file("missing.avi"),
        make("empty.avi", {}),
        make("text.avi", std::vector<std::uint8_t>(text.begin(), text.end())),
        make("header-only.avi", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 300)),
        make("garbled.avi", garbled),
        dir.file(""),
    };
    for (const std::string& path : bad) EXPECT_EQ(tsCaptureFromAVI(path.c_str()), nullptr) << path;
    EXPECT_EQ(tsCaptureFromAVI(nullptr), nullptr);
    EXPECT_EQ(tsCaptureFromAVI(""), nullptr);
}

TEST(AviReader, FileCutShortListsAndSeeksTheFramesItStillHas) {
    TempDir dir;
    const std::string good = dir.file("good.avi");
    ASSERT_TRUE(writeClip(good, TS_FOURCC_DEFAULT));
    std::vector<std::uint8_t> bytes = fileBytes(good);
    // The index stands at the end of the file, so the cut removes it and the reader has to find
    // the frames without it.
    bytes.resize(bytes.size() * 6 / 10);  // no index, half the frames: a recording that was cut off
    const std::string cut = dir.file("cut.avi");
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    TsCapture* capture = tsCaptureFromAVI(cut.c_str());
    ASSERT_NE(capture, nullptr);
    // Bounds are used instead of an exact count, because where the cut falls depends on the sizes
    // of the compressed frames.
    const int count = static_cast<int>(tsGetCaptureProperty(capture, TS_CAP_PROP_FRAME_COUNT));
    EXPECT_GT(count, kFrames / 3);
    EXPECT_LT(count, kFrames);
    int read = 0;
    while (PxlImage* frame = tsQueryFrame(capture)) EXPECT_EQ(frameNumberOf(frame), read++);
    EXPECT_GE(read, count - 1) << "a last frame cut in half may not decode";
    EXPECT_LE(read, count);
    // Seeking must also work without the index: with a count of 35 this asks for frame 17.
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, count / 2), 1);
    PxlImage* middle = tsQueryFrame(capture);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(frameNumberOf(middle), count / 2);
    tsReleaseCapture(&capture);
}

TEST(FileReader, WritesBottomUpRowsWithANegativeStepAndReportsTimes) {
    TempDir dir;
    const std::string path = dir.file("raw.avi");
    ASSERT_TRUE(writeClip(path, 0, 3));
    tarsel::FileReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, &error)) << error;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kWidth) * 3 * kHeight);
    // Signed, because the first read passes it negated.
    const std::ptrdiff_t step = kWidth * 3;
    tarsel::FrameInfo info;
    // The pointer is the start of the last buffer row, byte 229440, and each picture row goes 960
    // bytes lower, so picture row 239 ends at byte 0.
    ASSERT_TRUE(reader.readFrame(buffer.data() + (kHeight - 1) * step, -step, &info));
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(info.time100ns, 0);
    // Bottom-up: the last buffer row is the top picture row.
    const std::uint8_t* topRow = buffer.data() + (kHeight - 1) * step;
    // This pixel lies in block 0, which is black in frame 0. Exact equality holds because the clip
    // is uncompressed.
    EXPECT_EQ(topRow[3 * (kBlock / 2)], patternAt(0, kBlock / 2, 0, 0));
    EXPECT_EQ(buffer[0], patternAt(0, 0, kHeight - 1, 0));
    ASSERT_TRUE(reader.readFrame(buffer.data(), step, &info));
    EXPECT_EQ(info.index, 1);
    EXPECT_EQ(info.time100ns, 400000) << "frame 1 of a 25 fps file is 40 ms in";
    // Times can be asked for frames not read yet: frame 2 is at 80 ms. The clip has frames 0 to 2,
    // so 3 gives -1.
    EXPECT_EQ(reader.frameTime100ns(2), 800000);
    EXPECT_EQ(reader.frameTime100ns(3), -1);
    // A failed open also drops the file that was open before, so the reader ends up closed and
    // further reads fail.
    EXPECT_FALSE(reader.open(dir.file("missing.avi"), &error));
    EXPECT_NE(error.find("missing.avi"), std::string::npos) << error;
    EXPECT_FALSE(reader.isOpen());
    EXPECT_FALSE(reader.readFrame(buffer.data(), step));
}

// A fuzzed AVI whose first frame decodes to nothing, so the reader opens the input again while it
// looks for one; what it read of the old input before that must not be used afterwards.
TEST(FileReader, InputOpenedAgainForTheFirstFrameLeavesNothingStale) {
    const std::string path = QUENSA_SOURCE_DIR
        "/platform/tarsel/video/fuzz/corpus/tarsel_file_reader_fuzzer/"
        "first-frame-empty-reopens-input.avi";
    ASSERT_TRUE(fs::exists(path)) << path;
    tarsel::FileReader reader;
    std::string error;
    // Either outcome is accepted for this input, but a refusal has to name the file.
    if (!reader.open(path, &error)) {
        EXPECT_NE(error.find(path), std::string::npos) << error;
        return;
    }
    ASSERT_GT(reader.width(), 0);
    ASSERT_GT(reader.height(), 0);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(reader.width()) * 3 * reader.height());
    // Reads one frame more than reported and ignores the results, since damaged frames may fail;
    // running past the end is part of the exercise.
    for (std::int64_t i = 0; i < reader.frameCount() + 1; ++i)
        reader.readFrame(buffer.data(), reader.width() * 3);
    // Returning to the start must still work after the reads above.
    EXPECT_TRUE(reader.seekToFrame(0));
}

}  // namespace
