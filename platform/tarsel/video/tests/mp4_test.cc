// MP4 with H.264 and B-frames: presentation order differs from decode order, so frame counting and
// seeking must go by presentation times. The clip is made here with FFmpeg's own muxer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarsel/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;

namespace {

// Makes a 60-frame clip whose pixels carry their own frame number, encodes it to MP4 with
// B-frames, then reads it back through the capture API and compares the numbers found with those
// expected. paint() writes the number as bright and dark blocks and frameNumber() recovers it, so
// both depend on kBlock and on six bits, which hold 0 to 63; kFrames has to stay within that.
// writeMp4() must finish the file before the test opens it. Reading straight through is checked
// first, then jumps by frame index and by ratio.
constexpr int kWidth = 320, kHeight = 240, kFrames = 60, kBlock = 16;

// Frame number as six blocks of luma along the top; the rest mid grey with a moving bar.
void paint(AVFrame* f, int n) {
    // The bars are 8 pixels wide, repeat every 64 and move 4 pixels left per frame, which gives
    // the encoder motion to predict.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int v = 128 + ((x + 4 * n) % 64 < 8 ? 60 : 0);
            // Block x / 16 shows that bit of n: frame 5 is binary 101, so blocks 0 and 2 get 235
            // and the other four 16.
            if (y < kBlock && x < 6 * kBlock) v = (n >> (x / kBlock)) & 1 ? 235 : 16;
            f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(v);
        }
    // Chroma is half size in both directions in 4:2:0. At 128 it is neutral, so blue, green and
    // red follow the luma alike.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x) f->data[p][y * f->linesize[p] + x] = 128;
}

// False when this FFmpeg has no H.264 encoder.
bool writeMp4(const std::string& path) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder) return false;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str());
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->width = kWidth;
    codec->height = kHeight;
    codec->time_base = {1, 25};
    codec->framerate = {25, 1};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // A key frame at least every 12 frames and up to two B-frames in a row give the seeks below
    // something to decode through.
    codec->gop_size = 12;
    codec->max_b_frames = 2;
    // MP4 keeps the parameter sets in its header and not in the packets. The flag has to be set
    // before the codec opens, and the parameters are copied to the stream afterwards.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    // Fixed key frame and B-frame placement: no extra key frames at scene cuts, no adaptive choice
    // of B-frames.
    av_opt_set(codec->priv_data, "x264-params", "scenecut=0:b-adapt=0", 0);
    bool ok = avcodec_open2(codec, encoder, nullptr) >= 0;
    ok = ok && avcodec_parameters_from_context(stream->codecpar, codec) >= 0;
    stream->time_base = codec->time_base;
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    frame->format = codec->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    // The encoder holds frames back while it reorders, so one call may write no packet or several.
    auto drain = [&] {
        while (avcodec_receive_packet(codec, packet) >= 0) {
            packet->duration = 1;  // else the edit list cuts the last frame
            // Writing the header may replace the stream's time base, so it is read here, per
            // packet, and not assumed to be 1/25.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = 0;
            av_interleaved_write_frame(format, packet);
        }
    };
    for (int i = 0; ok && i < kFrames; ++i) {
        // The encoder may still refer to the previous picture's buffer; painting over it without
        // this could change a frame not yet encoded.
        av_frame_make_writable(frame);
        paint(frame, i);
        frame->pts = i;
        ok = avcodec_send_frame(codec, frame) >= 0;
        drain();
    }
    // A null frame flushes the encoder; without it the frames it still holds would be missing from
    // the end of the clip.
    avcodec_send_frame(codec, nullptr);
    drain();
    // The trailer writes the index, without which the MP4 cannot be read.
    if (ok) av_write_trailer(format);
    avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_free_context(format);
    return ok;
}

// Samples the green byte at the centre of each block, away from edges blurred by compression. Bit
// 2 is read at row 8, column 40, byte 121 of the row.
int frameNumber(const PxlImage* image) {
    int n = 0;
    for (int bit = 0; bit < 6; ++bit)
        if (image->imageData[(kBlock / 2) * image->widthStep + 3 * (bit * kBlock + kBlock / 2) + 1] > 128)
            n |= 1 << bit;
    return n;
}

TEST(Mp4H264, CountsAndSeeksFramesInPresentationOrderDespiteBFrames) {
    char name[] = "/tmp/tarsel_mp4_XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable array.
    const fs::path dir = mkdtemp(name);
    const std::string path = (dir / "clip.mp4").string();
    if (!writeMp4(path)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "no H.264 encoder here";
    }
    TsCapture* capture = tsCaptureFromAVI(path.c_str());
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_FRAME_COUNT), kFrames);
    int n = 0;
    while (PxlImage* frame = tsQueryFrame(capture)) {
        ASSERT_EQ(frameNumber(frame), n) << "presentation order";
        ++n;
    }
    EXPECT_EQ(n, kFrames);
    // 17 lies after a B-frame pair following key frame 12; 30 and 5 need decoding from earlier keys.
    for (int target : {17, 30, 5, 59, 0, 13}) {
        // The targets mix forward and backward jumps and include both ends. With keys 12 apart, 30
        // is decoded from 24, and 59 from 48.
        ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES, target), 1);
        PxlImage* frame = tsQueryFrame(capture);
        ASSERT_NE(frame, nullptr) << target;
        EXPECT_EQ(frameNumber(frame), target);
        // The position names the next frame to be read, so it is one past the frame just returned.
        EXPECT_EQ(tsGetCaptureProperty(capture, TS_CAP_PROP_POS_FRAMES), target + 1);
    }
    // Half of 60 frames is frame 30.
    ASSERT_EQ(tsSetCaptureProperty(capture, TS_CAP_PROP_POS_AVI_RATIO, 0.5), 1);
    EXPECT_EQ(frameNumber(tsQueryFrame(capture)), 30);
    tsReleaseCapture(&capture);
    fs::remove_all(dir);
}

}  // namespace
