/*
 * Spreads the packets of a stream over worker threads and puts the frames back in packet order.
 * submit() numbers each packet and queues it, a free worker takes the oldest job and files its
 * result under that number, and receive() waits for the numbers in turn. A generation count marks
 * work from before a reset(), so late results are dropped. start() has to succeed before submit(),
 * because receive() blocks until a worker has filed the next number.
 */
#include "parallel_decoder.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

namespace tarsel::detail {

bool ParallelDecoder::suits(const AVCodecParameters* parameters) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) &&
           parameters->codec_id != AV_CODEC_ID_RAWVIDEO;
}

bool ParallelDecoder::start(const AVCodecParameters* parameters, AVRational timeBase, int workers) {
    stop();
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder || workers < 1) return false;
    for (int i = 0; i < workers; ++i) {
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, parameters) < 0) {
            avcodec_free_context(&codec);
            stop();
            return false;
        }
        codec->pkt_timebase = timeBase;
        // run() expects a packet's frame right after sending it; frame threading inside FFmpeg
        // would hold it back for some packets.
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) < 0) {
            avcodec_free_context(&codec);
            stop();
            return false;
        }
        m_codecs.push_back(codec);
    }
    // Threads start only once every decoder is open, so the failure paths above have none to join.
    m_stopping = false;
    for (AVCodecContext* codec : m_codecs) m_workers.emplace_back([this, codec] { run(codec); });
    return true;
}

void ParallelDecoder::stop() {
    {
        // Set under the lock, so a worker cannot test its wait condition just before the change
        // and then sleep through the notify.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_jobReady.notify_all();
    for (std::thread& t : m_workers) t.join();
    m_workers.clear();
    // The contexts go only after the join, since a worker uses its own until run() returns.
    for (AVCodecContext*& codec : m_codecs) avcodec_free_context(&codec);
    m_codecs.clear();
    reset();
}

void ParallelDecoder::submit(AVPacket* packet) {
    AVPacket* job = av_packet_alloc();
    if (!job) {
        av_packet_unref(packet);
        return;
    }
    av_packet_move_ref(job, packet);
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({m_generation, m_submitted, job});
    }
    ++m_submitted;
    m_jobReady.notify_one();
}

bool ParallelDecoder::receive(AVFrame* frame) {
    while (m_delivered < m_submitted) {
        Result result{};
        {
            std::unique_lock lock(m_mutex);
            m_resultReady.wait(lock, [&] { return m_results.count(m_delivered) != 0; });
            auto it = m_results.find(m_delivered);
            result = it->second;
            m_results.erase(it);
        }
        ++m_delivered;
        // A null frame marks a packet that did not decode; its number is used up and the loop
        // moves on to the next.
        if (result.frame) {
            av_frame_move_ref(frame, result.frame);
            av_frame_free(&result.frame);
            return true;
        }
    }
    return false;
}

void ParallelDecoder::reset() {
    std::lock_guard lock(m_mutex);
    ++m_generation;  // jobs being decoded now are dropped when they finish
    for (Job& job : m_jobs) av_packet_free(&job.packet);
    m_jobs.clear();
    for (auto& [sequence, result] : m_results) av_frame_free(&result.frame);
    m_results.clear();
    m_submitted = m_delivered = 0;
}

void ParallelDecoder::run(AVCodecContext* codec) {
    AVFrame* decoded = av_frame_alloc();
    while (true) {
        Job job{};
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) break;
            job = m_jobs.front();
            m_jobs.pop_front();
        }
        const std::int64_t pts = job.packet->pts != AV_NOPTS_VALUE ? job.packet->pts : job.packet->dts;
        AVFrame* out = nullptr;
        if (decoded && avcodec_send_packet(codec, job.packet) >= 0 &&
            avcodec_receive_frame(codec, decoded) >= 0) {
            decoded->pts = pts;
            decoded->best_effort_timestamp = pts;
            out = av_frame_alloc();
            if (out) av_frame_move_ref(out, decoded);
        }
        av_frame_unref(decoded);
        av_packet_free(&job.packet);
        {
            std::lock_guard lock(m_mutex);
            // Numbers restart at 0 on reset(). If packet 5 of generation 3 finishes in generation
            // 4, filing it would pass it off as the new packet 5.
            if (job.generation == m_generation) {
                m_results[job.sequence] = {out};
                out = nullptr;
            }
        }
        // Frees a stale frame; after a hand-over out is null and this does nothing.
        av_frame_free(&out);
        m_resultReady.notify_all();
    }
    av_frame_free(&decoded);
}

}  // namespace tarsel::detail
