// Decodes the packets of an intra-only stream (Motion-JPEG and the like, where every packet is a
// whole picture) on several threads, one decoder each, and hands the frames back in packet order.
// FFmpeg has no threading of its own for these codecs, so one core would bound the frame rate.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tarsel::detail {

class ParallelDecoder {
  public:
    ParallelDecoder() = default;
    ~ParallelDecoder() { stop(); }
    ParallelDecoder(const ParallelDecoder&) = delete;
    ParallelDecoder& operator=(const ParallelDecoder&) = delete;

    // True when the codec is intra-only and worth spreading (not raw pictures).
    static bool suits(const AVCodecParameters* parameters);

    // Opens one decoder per worker; false (nothing started) when a decoder does not open.
    bool start(const AVCodecParameters* parameters, AVRational timeBase, int workers);
    void stop();

    // Queues a packet (its reference moves in). Called by the owner's thread only, as are the rest.
    void submit(AVPacket* packet);
    // The oldest queued packet's frame, waiting for it; packets that do not decode are skipped.
    // False when nothing is queued any more.
    bool receive(AVFrame* frame);
    // Forgets every queued packet and frame (after a seek).
    void reset();
    int queued() const { return static_cast<int>(m_submitted - m_delivered); }
    int depth() const { return 2 * static_cast<int>(m_workers.size()); }

  private:
    struct Job {
        std::uint64_t generation;
        std::int64_t sequence;
        AVPacket* packet;
    };
    struct Result {
        AVFrame* frame;  // null: the packet did not decode
    };
    void run(AVCodecContext* codec);

    std::vector<std::thread> m_workers;
    std::vector<AVCodecContext*> m_codecs;  // one per worker, used only by it

    std::mutex m_mutex;  // guards m_jobs, m_results, m_generation, m_stopping
    std::condition_variable m_jobReady;
    std::condition_variable m_resultReady;
    std::deque<Job> m_jobs;
    std::map<std::int64_t, Result> m_results;  // by sequence, of the current generation
    std::uint64_t m_generation = 0;
    bool m_stopping = false;

    // The owner's thread only.
    std::int64_t m_submitted = 0;
    std::int64_t m_delivered = 0;
};

}  // namespace tarsel::detail
