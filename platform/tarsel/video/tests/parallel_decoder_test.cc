// The worker-thread decoder of intra-only streams: frames come back in packet order, and a reset
// (a seek) while packets are being decoded never lets a stale frame through. Run under
// ThreadSanitizer as a streaming test.
#include "parallel_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarsel/video.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace {

// Encodes a frame's number into its own picture, so that the decoder's order can be checked after
// lossy compression. The fixture writes a short AVI clip to a temporary directory, reads it back
// as packets that it owns, and lets a test submit them by index. The tests then read the number
// out of the decoded frame, so a swapped, lost or stale frame shows up as a wrong integer. Six
// blocks give six bits, enough for numbers up to 63 where kFrames needs 39.
constexpr int kFrames = 40, kBlock = 16;

class MotionJpegPackets : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/tarsel_parallel_XXXXXX";
        m_dir = mkdtemp(name);
        const std::string path = (m_dir / "clip.avi").string();
        TsVideoWriter* writer = tsCreateAVIWriter(path.c_str(), TS_FOURCC_DEFAULT, 25, tsSize(320, 240));
        ASSERT_NE(writer, nullptr);
        PxlImage* image = tsCreateImage(tsSize(320, 240), TS_DEPTH_8U, 3);
        for (int n = 0; n < kFrames; ++n) {
            tsSet(image, 128);
            // Bit n of the number becomes the 16 x 16 block at x = 16n: 0xF0 grey for one, 0x10
            // for zero. Both lie far from the threshold of 128, so compression loss cannot flip a
            // bit.
            for (int bit = 0; bit < 6; ++bit)
                tsRectangle(image, tsPoint(bit * kBlock, 0), tsPoint(bit * kBlock + kBlock - 1, kBlock - 1),
                            (n >> bit) & 1 ? 0xF0F0F0 : 0x101010, -1);
            ASSERT_EQ(tsWriteToAVI(writer, image), 1);
        }
        tsReleaseImage(&image);
        tsReleaseAVIWriter(&writer);

        ASSERT_GE(avformat_open_input(&m_format, path.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(m_format, nullptr), 0);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(m_format, packet) >= 0) {
            // The clone holds its own reference to the data, so it outlives the unref that readies
            // the packet for the next read.
            m_packets.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        ASSERT_EQ(m_packets.size(), static_cast<std::size_t>(kFrames));
    }
    void TearDown() override {
        for (AVPacket*& p : m_packets) av_packet_free(&p);
        avformat_close_input(&m_format);
        fs::remove_all(m_dir);
    }
    void submit(tarsel::detail::ParallelDecoder& decoder, int index) {
        // Submitting a clone leaves the fixture's packet intact, so a test can send the same index
        // again after a reset.
        AVPacket* copy = av_packet_clone(m_packets[static_cast<std::size_t>(index)]);
        decoder.submit(copy);
        av_packet_free(&copy);
    }
    static int frameNumber(const AVFrame* frame) {
        int n = 0;
        // Samples the middle of each block in the first plane: row 8, columns 8, 24, 40 and so on.
        // Frame 5 is bright at columns 8 and 40, which gives 1 + 4 = 5.
        for (int bit = 0; bit < 6; ++bit)
            if (frame->data[0][(kBlock / 2) * frame->linesize[0] + bit * kBlock + kBlock / 2] > 128)
                n |= 1 << bit;
        return n;
    }

    fs::path m_dir;
    AVFormatContext* m_format = nullptr;
    std::vector<AVPacket*> m_packets;
};

TEST_F(MotionJpegPackets, FramesComeBackInPacketOrder) {
    ASSERT_TRUE(tarsel::detail::ParallelDecoder::suits(m_format->streams[0]->codecpar));
    tarsel::detail::ParallelDecoder decoder;
    ASSERT_TRUE(decoder.start(m_format->streams[0]->codecpar, m_format->streams[0]->time_base, 4));
    for (int i = 0; i < kFrames; ++i) submit(decoder, i);
    AVFrame* frame = av_frame_alloc();
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(decoder.receive(frame));
        EXPECT_EQ(frameNumber(frame), i);
        av_frame_unref(frame);
    }
    EXPECT_FALSE(decoder.receive(frame)) << "nothing queued";
    av_frame_free(&frame);
}

TEST_F(MotionJpegPackets, ResetWhileDecodingDropsEveryStaleFrame) {
    tarsel::detail::ParallelDecoder decoder;
    ASSERT_TRUE(decoder.start(m_format->streams[0]->codecpar, m_format->streams[0]->time_base, 4));
    AVFrame* frame = av_frame_alloc();
    for (int round = 0; round < 20; ++round) {
        // Keeps from at 31 or less, so from + 7 stays inside the 40 packets.
        const int from = (round * 7) % (kFrames - 8);
        for (int i = 0; i < 8; ++i) submit(decoder, from + i);
        ASSERT_TRUE(decoder.receive(frame));
        EXPECT_EQ(frameNumber(frame), from);
        av_frame_unref(frame);
        decoder.reset();  // seven packets still queued or being decoded
        // The new position is from + 13 or, after wrapping, from - 25. Neither it nor its
        // successor falls in from + 1 to from + 7, so a stale frame cannot pass for the expected
        // one.
        const int to = (from + 13) % (kFrames - 2);
        submit(decoder, to);
        submit(decoder, to + 1);
        ASSERT_TRUE(decoder.receive(frame));
        EXPECT_EQ(frameNumber(frame), to) << "round " << round;
        av_frame_unref(frame);
        ASSERT_TRUE(decoder.receive(frame));
        EXPECT_EQ(frameNumber(frame), to + 1);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    decoder.stop();
    // A second stop must be harmless.
    decoder.stop();
}

}  // namespace
