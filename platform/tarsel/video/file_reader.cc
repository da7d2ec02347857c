// FFmpeg file reader. At open the frames' presentation times and the key frames are listed, from the
// container's index where it is complete, else by demuxing every packet once (no decoding); frame
// index n is then the n-th presentation time, and a seek goes to the key frame at or before it and
// decodes forward, dropping earlier frames.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "converter.h"
#include "ffmpeg_util.h"
#include "parallel_decoder.h"
#include "tarsel/internal/core.h"
#include "tarsel/picture_converter.h"
#include "tarsel/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
}

namespace tarsel {

using detail::avErrorText;

struct FileReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    detail::Converter converter;
    int stream = -1;
    int width = 0;
    int height = 0;
    double fps = 0;
    AVRational timeBase{1, 1};

    std::vector<std::int64_t> framePts;  // sorted presentation times, one per frame
    std::vector<std::int64_t> keyPts;    // sorted presentation times of key frames

    std::int64_t next = 0;                     // index of the frame the next read returns
    bool framePending = false;                 // `frame` holds the decoded frame `next`, not yet delivered
    bool inputEnded = false;                   // demuxer at end, decoder drained with a null packet
    bool decoderEnded = false;                 // decoder has given its last frame
    std::int64_t seekTarget = AV_NOPTS_VALUE;  // drop decoded frames before this time
    std::size_t seekKey = 0;                   // key frame the last seek went to (for stepping further back)
    bool timed = true;       // packets carry timestamps; else a frame's time is its decode order
    bool restarted = false;  // the last seek was redone from the start of the file
    std::string path;
    std::int64_t decoded = 0;  // frames decoded since the last seek (the time of untimed frames)
    std::unique_ptr<detail::ParallelDecoder> parallel;  // intra-only streams: decoders on worker threads

    ~Impl() { release(); }

    void release() {
        parallel.reset();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        framePts.clear();
        keyPts.clear();
        stream = -1;
        width = height = 0;
        fps = 0;
        next = 0;
        framePending = inputEnded = decoderEnded = false;
        seekTarget = AV_NOPTS_VALUE;
    }

    // Opens the container and picks the video stream; false with *why set on failure.
    bool openInput(const AVCodec** decoder, std::string* why) {
        int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (rc < 0) {
            *why = avErrorText(rc);
            return false;
        }
        rc = avformat_find_stream_info(format, nullptr);
        if (rc < 0) {
            *why = "cannot read stream information: " + avErrorText(rc);
            return false;
        }
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, decoder, 0);
        if (stream == AVERROR_DECODER_NOT_FOUND) {
            *why = "no decoder for its video stream";
            return false;
        }
        if (stream < 0) {
            *why = "no video stream";
            return false;
        }
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
        return true;
    }

    // Goes back to the first packet when a timestamp seek did not get there (some demuxers report
    // success and then give nothing): a byte seek, else the file opened again. Frames before the
    // one asked for are dropped as after any seek.
    bool restartFromStart() {
        flushDecoder();
        framePending = inputEnded = decoderEnded = false;
        decoded = 0;
        restarted = true;
        if (seekTarget == AV_NOPTS_VALUE && timed) seekTarget = framePts[static_cast<std::size_t>(next)];
        if (!timed) seekTarget = next;
        seekKey = 0;
        if (av_seek_frame(format, stream, 0, AVSEEK_FLAG_BYTE) >= 0) {
            if (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream) sendPacket(packet);
                av_packet_unref(packet);
                return true;
            }
        }
        // Opening again frees every AVStream of the old context: callers must not hold one across
        // a fetch. The decoder stays, so the same stream must come back.
        const int oldStream = stream;
        const AVCodecID oldCodec = format->streams[stream]->codecpar->codec_id;
        avformat_close_input(&format);
        const AVCodec* decoder = nullptr;
        std::string why;
        if (openInput(&decoder, &why) && stream == oldStream &&
            format->streams[stream]->codecpar->codec_id == oldCodec)
            return true;
        avformat_close_input(&format);
        return false;
    }

    AVStream* videoStream() const { return format->streams[stream]; }

    static std::int64_t packetTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

    // Takes the frame list from the container's own index where that index is known to list every
    // frame with its presentation time: AVI and MP4/MOV, for intra-only codecs (no reordering, so
    // index times are presentation times). Saves reading the whole file at open.
    bool listFromIndex() {
        AVStream* st = format->streams[stream];
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
        const std::string container = format->iformat->name;
        if (!descriptor || !(descriptor->props & AV_CODEC_PROP_INTRA_ONLY) ||
            (container != "avi" && container.rfind("mov,", 0) != 0))
            return false;
        // An index that the demuxer is still building (a file without one, cut short) is no list.
        const int entries = avformat_index_get_entries_count(st);
        if (entries <= 0 || st->nb_frames != entries) return false;
        std::vector<std::int64_t> times;
        times.reserve(static_cast<std::size_t>(entries));
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            if (!e || e->timestamp == AV_NOPTS_VALUE) return false;
            if (e->flags & AVINDEX_DISCARD_FRAME) continue;
            times.push_back(e->timestamp);
        }
        std::sort(times.begin(), times.end());
        if (std::adjacent_find(times.begin(), times.end()) != times.end()) return false;
        framePts = times;
        keyPts = std::move(times);  // every frame of an intra-only stream is a key frame
        return !framePts.empty();
    }

    // Lists the stream's frames by demuxing it once; false when packets come without timestamps.
    bool scan() {
        std::int64_t order = 0;
        bool allTimed = true;
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                const std::int64_t t = packetTime(packet);
                if (t == AV_NOPTS_VALUE) allTimed = false;
                framePts.push_back(t);
                if (packet->flags & AV_PKT_FLAG_KEY) keyPts.push_back(t);
                ++order;
            }
            av_packet_unref(packet);
        }
        if (!allTimed) {
            for (std::int64_t i = 0; i < order; ++i) framePts[static_cast<std::size_t>(i)] = i;
            keyPts.assign(1, 0);
            return false;
        }
        std::sort(framePts.begin(), framePts.end());
        framePts.erase(std::unique(framePts.begin(), framePts.end()), framePts.end());
        std::sort(keyPts.begin(), keyPts.end());
        if (keyPts.empty() && !framePts.empty()) keyPts.push_back(framePts.front());
        return allTimed;
    }

    bool rewind() {
        flushDecoder();
        framePending = inputEnded = decoderEnded = false;
        decoded = 0;
        restarted = false;
        if (timed && av_seek_frame(format, stream, framePts.front(), AVSEEK_FLAG_BACKWARD) >= 0) return true;
        return av_seek_frame(format, stream, 0, AVSEEK_FLAG_BYTE) >= 0;
    }

    void flushDecoder() {
        if (parallel)
            parallel->reset();
        else
            avcodec_flush_buffers(codec);
    }

    void sendPacket(AVPacket* p) {
        if (parallel)
            parallel->submit(p);
        else
            avcodec_send_packet(codec, p);
    }

    bool decodeNextParallel() {
        while (true) {
            // Ramp up after a seek, so that a caller seeking again does not pay for frames ahead.
            const int ahead = static_cast<int>(std::min<std::int64_t>(parallel->depth(), 1 + decoded));
            while (!inputEnded && parallel->queued() < ahead) {
                if (av_read_frame(format, packet) < 0) {
                    inputEnded = true;
                    break;
                }
                if (packet->stream_index == stream)
                    parallel->submit(packet);
                else
                    av_packet_unref(packet);
            }
            if (parallel->receive(frame)) {
                ++decoded;
                return true;
            }
            if (inputEnded) {
                decoderEnded = true;
                return false;
            }
        }
    }

    // Decodes the next frame into `frame`. False at the end of the stream.
    bool decodeNext() {
        if (parallel) return decodeNextParallel();
        while (true) {
            int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                ++decoded;
                return true;
            }
            if (rc == AVERROR_EOF) {
                decoderEnded = true;
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                decoderEnded = true;
                return false;
            }
            if (inputEnded) {
                decoderEnded = true;
                return false;
            }
            rc = av_read_frame(format, packet);
            if (rc < 0) {
                inputEnded = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                // A packet that does not decode is skipped; the next key frame recovers.
                avcodec_send_packet(codec, packet);
            }
            av_packet_unref(packet);
        }
    }

    std::int64_t frameTime(const AVFrame* f) const {
        if (!timed) return decoded - 1;
        std::int64_t t = f->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE) t = f->pts;
        return t;
    }

    std::int64_t indexOfTime(std::int64_t t) const {
        auto it = std::lower_bound(framePts.begin(), framePts.end(), t);
        return static_cast<std::int64_t>(it - framePts.begin());
    }

    // Seeks the demuxer to key frame k and arms the drop of frames before `target`.
    bool seekToKey(std::size_t k, std::int64_t target) {
        flushDecoder();
        framePending = inputEnded = decoderEnded = false;
        seekKey = k;
        seekTarget = target;
        decoded = 0;
        restarted = false;
        if (timed && av_seek_frame(format, stream, keyPts[k], AVSEEK_FLAG_BACKWARD) >= 0) return true;
        return av_seek_frame(format, stream, 0, AVSEEK_FLAG_BYTE) >= 0;
    }

    // Brings the frame `next` into `frame`. False at the end.
    bool fetch() {
        if (framePending) return true;
        if (next >= static_cast<std::int64_t>(framePts.size())) return false;
        while (true) {
            if (decoderEnded || !decodeNext()) {
                if (decoded == 0 && !restarted && restartFromStart()) continue;
                return false;
            }
            const std::int64_t t = frameTime(frame);
            if (seekTarget != AV_NOPTS_VALUE) {
                if (t != AV_NOPTS_VALUE && t > seekTarget && seekKey > 0) {
                    // Landed after the frame asked for: the demuxer's key frame was too late; go back one.
                    av_frame_unref(frame);
                    if (!seekToKey(seekKey - 1, seekTarget)) return false;
                    continue;
                }
                if (t != AV_NOPTS_VALUE && t < seekTarget) {
                    av_frame_unref(frame);
                    continue;
                }
                seekTarget = AV_NOPTS_VALUE;
            }
            if (t != AV_NOPTS_VALUE) next = std::min<std::int64_t>(indexOfTime(t), framePts.size() - 1);
            framePending = true;
            return true;
        }
    }

    bool convert(std::uint8_t* bgr, std::ptrdiff_t step) {
        PictureFormat to;
        std::uint8_t* start = nullptr;
        const std::size_t bytes = PictureConverter::bgrDestination(width, height, bgr, step, &to, &start);
        if (!bytes) return false;
        detail::SourcePlanes source;
        source.fullRange = frame->color_range == AVCOL_RANGE_JPEG;
        source.format =
            detail::plainPixelFormat(static_cast<AVPixelFormat>(frame->format), &source.fullRange);
        source.width = frame->width;
        source.height = frame->height;
        for (int p = 0; p < 4; ++p) {
            source.data[p] = frame->data[p];
            source.linesize[p] = frame->linesize[p];
        }
        return converter.convert(source, to, start, bytes);
    }
};

FileReader::FileReader() : m_impl(std::make_unique<Impl>()) {}
FileReader::~FileReader() = default;

bool FileReader::open(const std::string& path, std::string* error) {
    detail::initFfmpegLogging();
    Impl& d = *m_impl;
    d.release();
    auto fail = [&](const std::string& why) {
        if (error) *error = "'" + path + "': " + why;
        d.release();
        return false;
    };
    d.path = path;
    const AVCodec* decoder = nullptr;
    std::string why;
    if (!d.openInput(&decoder, &why)) return fail(why);
    AVStream* st = d.format->streams[d.stream];
    d.timeBase = st->time_base;

    d.codec = avcodec_alloc_context3(decoder);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.codec || !d.packet || !d.frame) return fail("out of memory");
    int rc = avcodec_parameters_to_context(d.codec, st->codecpar);
    if (rc < 0) return fail(avErrorText(rc));
    d.codec->pkt_timebase = st->time_base;
    // Frame threads raise throughput; a few are enough for any stream size we play.
    d.codec->thread_count = static_cast<int>(std::clamp(usableCores(), 1u, 4u));
    d.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(d.codec, decoder, nullptr);
    if (rc < 0) return fail("cannot open decoder " + std::string(decoder->name) + ": " + avErrorText(rc));

    d.timed = d.listFromIndex() || d.scan();  // untimed streams seek by decoding from the start
    if (d.framePts.empty()) return fail("no video frames");
    if (!d.rewind() && !d.restartFromStart()) return fail("cannot seek back to the start");
    if (!d.fetch()) return fail("its first frame does not decode");
    // Both the rewind and the fetch may have opened the input again: take the stream afresh.
    st = d.videoStream();
    d.width = st->codecpar->width > 0 && st->codecpar->height > 0 ? st->codecpar->width : d.frame->width;
    d.height = st->codecpar->width > 0 && st->codecpar->height > 0 ? st->codecpar->height : d.frame->height;
    AVRational rate = av_guess_frame_rate(d.format, st, nullptr);
    d.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    d.next = 0;

    // The first frame decoded: the stream is sound. Intra-only streams now move to worker threads
    // and start again from the top.
    const unsigned cores = usableCores();
    if (cores >= 2 && detail::ParallelDecoder::suits(st->codecpar)) {
        auto parallel = std::make_unique<detail::ParallelDecoder>();
        if (parallel->start(st->codecpar, st->time_base, static_cast<int>(std::min(cores, 4u)))) {
            av_frame_unref(d.frame);
            d.framePending = false;
            d.parallel = std::move(parallel);
            if (!d.rewind() && !d.restartFromStart()) return fail("cannot seek back to the start");
        }
    }
    return true;
}

void FileReader::close() { m_impl->release(); }
bool FileReader::isOpen() const { return m_impl->format != nullptr; }
int FileReader::width() const { return m_impl->width; }
int FileReader::height() const { return m_impl->height; }
double FileReader::fps() const { return m_impl->fps; }
std::int64_t FileReader::frameCount() const { return static_cast<std::int64_t>(m_impl->framePts.size()); }
std::int64_t FileReader::nextFrameIndex() const { return m_impl->next; }
std::string FileReader::codecName() const { return m_impl->codec ? m_impl->codec->codec->name : ""; }

std::int64_t FileReader::frameTime100ns(std::int64_t index) const {
    const Impl& d = *m_impl;
    if (index < 0 || index >= static_cast<std::int64_t>(d.framePts.size())) return -1;
    if (!d.timed) return d.fps > 0 ? static_cast<std::int64_t>(index * 1e7 / d.fps) : 0;
    return av_rescale_q(d.framePts[static_cast<std::size_t>(index)] - d.framePts.front(), d.timeBase,
                        AVRational{1, 10000000});
}

bool FileReader::readFrame(std::uint8_t* bgr, std::ptrdiff_t step, FrameInfo* info) {
    Impl& d = *m_impl;
    if (!d.format || !bgr || !d.fetch()) return false;
    const bool converted = d.convert(bgr, step);
    if (info) {
        info->index = d.next;
        const std::int64_t t = d.framePts[static_cast<std::size_t>(d.next)] - d.framePts.front();
        info->time100ns = av_rescale_q(t, d.timeBase, AVRational{1, 10000000});
    }
    av_frame_unref(d.frame);
    d.framePending = false;
    ++d.next;
    return converted;
}

bool FileReader::seekToFrame(std::int64_t index) {
    Impl& d = *m_impl;
    const auto count = static_cast<std::int64_t>(d.framePts.size());
    if (!d.format || index < 0 || index > count) return false;
    if (index == d.next) return true;
    if (index == count) {
        av_frame_unref(d.frame);
        d.framePending = false;
        d.next = count;
        return true;
    }
    // Forward by a few frames within the same key-frame run: decoding on is cheaper than a seek.
    const std::int64_t target = d.framePts[static_cast<std::size_t>(index)];
    auto key = std::upper_bound(d.keyPts.begin(), d.keyPts.end(), target);
    const std::size_t k = key == d.keyPts.begin() ? 0 : static_cast<std::size_t>(key - d.keyPts.begin() - 1);
    const bool sameRun = index > d.next && d.next < count &&
                         d.keyPts[k] <= d.framePts[static_cast<std::size_t>(d.next)] && index - d.next <= 32;
    if (sameRun && d.seekTarget == AV_NOPTS_VALUE) {
        av_frame_unref(d.frame);
        d.framePending = false;
        d.seekTarget = target;
        d.seekKey = k;
        d.next = index;
        return true;
    }
    av_frame_unref(d.frame);
    if (!d.seekToKey(k, target)) return false;
    d.next = index;
    return true;
}

}  // namespace tarsel
