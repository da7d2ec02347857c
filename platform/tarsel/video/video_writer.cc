// AVI writer over FFmpeg's muxer and encoders.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "converter.h"
#include "ffmpeg_util.h"
#include "tarsel/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace tarsel {

using detail::avErrorText;

namespace {

constexpr int kMotionJpegQuality = 3;  // qscale: 2 (best) .. 31; 3 keeps round-trip errors small

// Bgr24 leaves the switch by break and meets the final return, so a value outside the enumeration
// is also read as three-byte pixels.
AVPixelFormat sourceFormat(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Bgra32:
            return AV_PIX_FMT_BGRA;
        case PixelLayout::Gray8:
            return AV_PIX_FMT_GRAY8;
        case PixelLayout::Bgr24:
            break;
    }
    return AV_PIX_FMT_BGR24;
}

// The encoder's pixel format: the first it lists among the common ones, else its first.
AVPixelFormat encoderFormat(const AVCodec* encoder) {
    // Raw video is settled before the list is looked at, so its pictures stay B,G,R and lose
    // nothing to chroma subsampling.
    if (encoder->id == AV_CODEC_ID_RAWVIDEO) return AV_PIX_FMT_BGR24;
    // A null list means the encoder does not state its formats, and the loops below would
    // dereference it.
    if (!encoder->pix_fmts) return AV_PIX_FMT_YUV420P;
    static const AVPixelFormat preferred[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24};
    // The wanted formats form the outer loop, so this order wins over the encoder's own: one that
    // lists YUV420P before YUVJ420P still gets YUVJ420P.
    for (AVPixelFormat want : preferred)
        for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            if (*f == want) return want;
    return encoder->pix_fmts[0];
}

}  // namespace

struct VideoWriter::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    // Owned by format, which frees it; release() therefore only clears this pointer.
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    detail::Converter source;  // the caller's lines, padded for swscale's over-read
    // The pixel format handed to the scaler. It is derived from the encoder's format in start(),
    // with the sample range split off into fullRange.
    AVPixelFormat plainFormat = AV_PIX_FMT_NONE;
    bool fullRange = false;
    // Serves as the open state: write(), writeAt() and isOpen() test it, and close() uses it to
    // choose between finishing the file and discarding it.
    bool headerWritten = false;
    bool timed = false;  // a recording: times from writeAt, a cluster per frame
    // The starting value lets the first frame of a recording carry a zero or negative time.
    std::int64_t lastTime100ns = INT64_MIN;
    // In a file made by open() this count is also the next frame's pts, in units of one frame
    // period.
    std::int64_t written = 0;
    // Empty until avio_open has succeeded, so a failure before that point cannot delete a file
    // this writer did not open.
    std::string path;

    ~Impl() { release(false); }

    // Frees everything; removes the file when it was never finished.
    void release(bool keepFile) {
        // avformat_free_context does not close the output, so it has to be closed first. The file
        // is then also closed before it is removed, which some systems insist on.
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
        stream = nullptr;
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        scaler = nullptr;
        if (!keepFile && !path.empty()) std::remove(path.c_str());
        path.clear();
        headerWritten = false;
        timed = false;
        lastTime100ns = INT64_MIN;
        written = 0;
    }

    // Scales one frame into the encoder's picture and encodes it at pts.
    bool encodePicture(std::int64_t pts, const std::uint8_t* pixels, std::ptrdiff_t step, int width,
                       int height, PixelLayout layout) {
        // The encoder may still hold a reference to the picture sent last. This gives the frame a
        // buffer of its own in that case, so scaling does not overwrite a queued picture.
        if (av_frame_make_writable(frame) < 0) return false;
        // The input size and layout may change from call to call; the output keeps the size fixed
        // when the file was opened.
        scaler = detail::cachedScaler(scaler, width, height, sourceFormat(layout), true, codec->width,
                                      codec->height, plainFormat, fullRange,
                                      SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP);
        if (!scaler) return false;
        // swscale reads whole vector blocks past a line's end; the caller's buffer may end with the line.
        detail::SourcePlanes lines;
        lines.format = sourceFormat(layout);
        lines.width = width;
        lines.height = height;
        lines.data[0] = pixels;
        lines.linesize[0] = static_cast<int>(step);
        // Bytes of real pixels in a line, without padding: 640 pixels of Bgr24 make 1920.
        const std::size_t line = static_cast<std::size_t>(width) * (layout == PixelLayout::Bgr24    ? 3
                                                                    : layout == PixelLayout::Bgra32 ? 4
                                                                                                    : 1);
        // A negative step describes a bottom-up image, so its magnitude is compared. A step of
        // zero fails here too.
        if (static_cast<std::size_t>(step < 0 ? -step : step) < line) return false;
        // One past the last byte that may be read. With 640x480 Bgr24 and a step of 1920 that is
        // 479 * 1920 + 1920 = 921600 bytes after pixels. With a negative step the first line lies
        // highest in memory, so the end is just one line after pixels.
        lines.end = step > 0 ? pixels + static_cast<std::ptrdiff_t>(height - 1) * step + line : pixels + line;
        lines = source.readable(lines);
        if (sws_scale(scaler, lines.data, lines.linesize, 0, height, frame->data, frame->linesize) < 0)
            return false;
        frame->pts = pts;
        return encode(frame);
    }

    // The muxer, its stream, the encoder's context and the frame and packet; "" or why not.
    std::string allocate(const char* muxer, const std::string& file, const AVCodec* encoder) {
        // The container is chosen by the muxer name, not by the extension of the file name.
        const int rc = avformat_alloc_output_context2(&format, nullptr, muxer, file.c_str());
        if (rc < 0 || !format) return std::string("cannot make a ") + muxer + " muxer: " + avErrorText(rc);
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(encoder);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        // One test covers the four allocations; whatever did succeed is freed by release() when
        // the caller reports the failure.
        if (!stream || !codec || !frame || !packet) return "out of memory";
        return {};
    }

    // With the encoder's settings made: opens it, creates the file and writes the header; "" or why
    // not. From the file's creation on, release(false) removes it.
    std::string start(const std::string& file, const AVCodec* encoder, AVDictionary** muxerOptions) {
        // The colour range and the global-header flag must be set before avcodec_open2, because
        // the encoder reads them while opening.
        plainFormat = detail::plainPixelFormat(codec->pix_fmt, &fullRange);
        if (fullRange) codec->color_range = AVCOL_RANGE_JPEG;
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(codec, encoder, nullptr);
        if (rc < 0) return std::string("cannot open encoder ") + encoder->name + ": " + avErrorText(rc);
        // Copied only after the encoder is open, since opening may produce the extradata that the
        // muxer puts into the header.
        rc = avcodec_parameters_from_context(stream->codecpar, codec);
        if (rc < 0) return avErrorText(rc);
        // This is only a request: avformat_write_header may replace it with a time base that suits
        // the container, which is why encode() rescales each packet.
        stream->time_base = codec->time_base;
        frame->format = codec->pix_fmt;
        frame->width = codec->width;
        frame->height = codec->height;
        frame->color_range = codec->color_range;
        // av_frame_get_buffer sizes the planes from the format, width and height set above.
        rc = av_frame_get_buffer(frame, 0);
        if (rc < 0) return avErrorText(rc);
        rc = avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) return "cannot create the file: " + avErrorText(rc);
        // From here on the file on disk belongs to this writer, and an unfinished one is removed.
        path = file;
        rc = avformat_write_header(format, muxerOptions);
        if (rc < 0) return "cannot write the header: " + avErrorText(rc);
        // The header may still sit in the I/O buffer. Flushing it makes a full disk show up while
        // opening instead of at some later frame.
        avio_flush(format->pb);
        if (format->pb->error < 0) return "cannot write the header: " + avErrorText(format->pb->error);
        headerWritten = true;
        return {};
    }

    // Sends a frame (or null to drain) and writes every packet that comes out.
    bool encode(AVFrame* f) {
        if (avcodec_send_frame(codec, f) < 0) return false;
        // One frame may yield no packet or several. EAGAIN means the encoder wants more input and
        // EOF that it is drained, so both end the loop as success.
        while (true) {
            int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            // For example, pts 333667 in 100 ns ticks becomes 33 if the muxer chose milliseconds.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the same
            // packet can be received into again.
            rc = av_interleaved_write_frame(format, packet);
            // A failed write of the buffered bytes (a full disk, a size limit) shows only in pb->error.
            if (rc < 0 || (format->pb && format->pb->error < 0)) return false;
        }
    }
};

VideoWriter::VideoWriter() : m_impl(std::make_unique<Impl>()) {}
// Finishes an open file, but the result is lost here; a caller who needs to know whether the end
// was written must call close() first.
VideoWriter::~VideoWriter() { close(); }

bool VideoWriter::open(const std::string& path, int code, double fps, int width, int height,
                       std::string* error) {
    detail::initFfmpegLogging();
    // A writer can be reused: a file still open is finished first, and the result of that is
    // dropped.
    close();
    Impl& d = *m_impl;
    // Failures below return through this, so the writer ends up closed, with its partial state
    // freed and an unfinished file removed.
    auto fail = [&](const std::string& why) {
        if (error) *error = "'" + path + "': " + why;
        d.release(false);
        return false;
    };
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return fail("frame size out of range");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(fps > 0 && fps <= 1000)) return fail("frame rate out of range");

    AVCodecID id = AV_CODEC_ID_NONE;
    // -1, four spaces and MJPG select Motion JPEG; 0 and 'DIB ' select raw video. Other codes are
    // looked up in FFmpeg's RIFF table, passed as a list that a null pointer ends.
    if (code == -1 || code == fourcc(' ', ' ', ' ', ' ') || code == fourcc('M', 'J', 'P', 'G'))
        id = AV_CODEC_ID_MJPEG;
    else if (code == 0 || code == fourcc('D', 'I', 'B', ' '))
        id = AV_CODEC_ID_RAWVIDEO;
    else
        id = av_codec_get_id(std::array<const AVCodecTag*, 2>{avformat_get_riff_video_tags(), nullptr}.data(),
                             static_cast<unsigned>(code));
    if (id == AV_CODEC_ID_NONE) return fail("no codec for this four-character code");
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder) return fail(std::string("no encoder for codec ") + avcodec_get_name(id));

    if (std::string why = d.allocate("avi", path, encoder); !why.empty()) return fail(why);

    // The bound on numerator and denominator leaves room for NTSC rates: 30000.0 / 1001 becomes
    // 30000/1001, and the time base 1001/30000.
    const AVRational rate = av_d2q(fps, 1001000);
    d.codec->width = width;
    d.codec->height = height;
    d.codec->time_base = av_inv_q(rate);
    d.codec->framerate = rate;
    d.codec->pix_fmt = encoderFormat(encoder);
    d.codec->max_b_frames = 0;  // AVI has no place for reordered frames
    d.codec->gop_size = 12;
    if (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MSMPEG4V3 ||
        id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO) {
        // These encoders run at constant quality instead of a bit rate. global_quality is in
        // lambda units, hence the factor on the qscale.
        d.codec->flags |= AV_CODEC_FLAG_QSCALE;
        d.codec->global_quality = FF_QP2LAMBDA * kMotionJpegQuality;
    } else if (id != AV_CODEC_ID_RAWVIDEO) {
        // A quarter of a bit per pixel: 1920x1080 at 30 frames per second gives 15552000 bit/s.
        // Rates above 60 count as 60. The cast makes the product 64-bit from the start.
        d.codec->bit_rate = static_cast<std::int64_t>(width) * height * std::min(fps, 60.0) / 4;
    }
    // Keeps the caller's own code in the file where several codes map to one codec. Motion JPEG
    // and raw video are left to the muxer, since they may have been chosen by placeholders such as
    // 0 or spaces.
    if (code != -1 && id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_RAWVIDEO)
        d.codec->codec_tag = static_cast<unsigned>(code);
    // Only encoders that have a preset option get one. The result is ignored, so an encoder that
    // does not know this value keeps its default.
    if (encoder->priv_class && av_opt_find(d.codec->priv_data, "preset", nullptr, 0, 0))
        av_opt_set(d.codec->priv_data, "preset", "veryfast", 0);

    d.stream->avg_frame_rate = rate;
    if (std::string why = d.start(path, encoder, nullptr); !why.empty()) return fail(why);
    return true;
}

bool VideoWriter::write(const std::uint8_t* pixels, std::ptrdiff_t step, int width, int height,
                        PixelLayout layout) {
    Impl& d = *m_impl;
    // Recordings are refused here because their times come from writeAt(); frame numbers would be
    // read as 100 ns ticks.
    if (!d.headerWritten || d.timed || !pixels || width <= 0 || height <= 0) return false;
    if (!d.encodePicture(d.written, pixels, step, width, height, layout)) return false;
    ++d.written;
    return true;
}

bool VideoWriter::openRecording(const std::string& path, RecordingCodec codec, int width, int height,
                                std::string* error) {
    detail::initFfmpegLogging();
    close();
    Impl& d = *m_impl;
    auto fail = [&](const std::string& why) {
        if (error) *error = "'" + path + "': " + why;
        d.release(false);
        return false;
    };
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return fail("frame size out of range");
    const AVCodecID id = codec == RecordingCodec::Ffv1 ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_MJPEG;
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder) return fail(std::string("no encoder for codec ") + avcodec_get_name(id));

    if (std::string why = d.allocate("matroska", path, encoder); !why.empty()) return fail(why);

    d.codec->width = width;
    d.codec->height = height;
    // Ticks of 100 ns, the unit of writeAt(), so its times serve as pts unchanged; one second is
    // 10000000.
    d.codec->time_base = AVRational{1, 10000000};
    d.codec->gop_size = 1;  // every frame stands alone: a cut-off file loses only its last frame
    d.codec->max_b_frames = 0;
    if (id == AV_CODEC_ID_FFV1) {
        d.codec->pix_fmt = AV_PIX_FMT_0RGB32;  // B,G,R,X in memory: lossless for B,G,R input
        // Version 3 of the FFV1 format is needed for the per-slice checksums enabled below.
        d.codec->level = 3;
        d.codec->thread_count = 1;
        av_opt_set_int(d.codec->priv_data, "slicecrc", 1, 0);  // a damaged frame is detected, not shown
    } else {
        // Full-resolution colour: with 4:2:0 a colour tracker's centre moves with the ball's blurred hue
        // edges.
        d.codec->pix_fmt = AV_PIX_FMT_YUVJ444P;
        d.codec->flags |= AV_CODEC_FLAG_QSCALE;
        d.codec->global_quality = FF_QP2LAMBDA * kMotionJpegQuality;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "flush_packets", "1", 0);
    // The result is kept until the dictionary is freed, because avformat_write_header leaves the
    // options it did not use in it, on success and on failure.
    std::string why = d.start(path, encoder, &options);
    av_dict_free(&options);
    if (!why.empty()) return fail(why);
    // Set last: until then the writer has no times to check, and a failed start() goes through
    // release(), which leaves it false.
    d.timed = true;
    return true;
}

bool VideoWriter::writeAt(std::int64_t time100ns, const std::uint8_t* pixels, std::ptrdiff_t step, int width,
                          int height, PixelLayout layout) {
    Impl& d = *m_impl;
    if (!d.headerWritten || !d.timed || !pixels || width <= 0 || height <= 0) return false;
    // Times must rise strictly, so a frame with the same time as the last one is refused before
    // anything is encoded.
    if (time100ns <= d.lastTime100ns) return false;
    if (!d.encodePicture(time100ns, pixels, step, width, height, layout)) return false;
    // Close the cluster and hand its bytes to the system now, not when the muxer's buffer fills.
    if (av_write_frame(d.format, nullptr) < 0) return false;
    avio_flush(d.format->pb);
    if (d.format->pb->error < 0) return false;
    // Moves on only after the bytes were handed over without error, so it holds the time of the
    // last frame that went out completely.
    d.lastTime100ns = time100ns;
    ++d.written;
    return true;
}

bool VideoWriter::close() {
    Impl& d = *m_impl;
    // Nothing was started, or the file is already closed. That counts as success, so calling
    // close() twice does no harm.
    if (!d.headerWritten) {
        d.release(false);
        return true;
    }
    // The order matters: delayed packets must come out before the trailer, and the trailer before
    // the file is closed. With ok on the right of each &&, a later step still runs after an
    // earlier one failed.
    bool ok = d.encode(nullptr);
    ok = av_write_trailer(d.format) >= 0 && ok;
    ok = avio_closep(&d.format->pb) >= 0 && ok;
    d.path.clear();  // finished: keep it
    d.release(true);
    return ok;
}

bool VideoWriter::isOpen() const { return m_impl->headerWritten; }
// Goes back to zero on close(), so read it while the file is still open.
std::int64_t VideoWriter::framesWritten() const { return m_impl->written; }

}  // namespace tarsel
