// The order in which several file sources replaying one recording hand out their frames: every frame
// leaves after every frame of the other sources with an earlier start time (equal times: the lower
// member first), as the cameras delivered them while recording. This makes a replay deterministic
// however fast each source's thread runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "com/mutex.h"
#include "media/interfaces.h"

namespace media {

class FrameOrder {
  public:
    // startTimes[m]: member m's frame start times, increasing.
    explicit FrameOrder(std::vector<std::vector<REFERENCE_TIME>> startTimes);
    FrameOrder(const FrameOrder&) = delete;
    FrameOrder& operator=(const FrameOrder&) = delete;

    enum class Turn { Yours, Late, Cancelled };
    // Blocks until frame `frame` of member may leave (Yours). Late: nothing moved for stallLimitMs
    // while another member's earlier frame was due (its source stalled, for instance on a full
    // allocator), so this one goes out of order; outOfOrder() counts these. Cancelled: cancelled()
    // returned true (it is asked about every 20 ms). Any thread.
    Turn waitTurn(int member, std::int64_t frame, const std::function<bool()>& cancelled,
                  int stallLimitMs = 2000);
    // Frame `frame` of member has left (frames before it that never left are skipped).
    void delivered(int member, std::int64_t frame);
    // The member sends nothing more until reset().
    void finished(int member);
    // The member's stream stopped; once every member has, the order starts again from the first
    // frames (the next run of the replay).
    void stopped(int member);
    // Back to the first frame of every member.
    void reset();
    long outOfOrder() const;
    int memberCount() const { return static_cast<int>(m_times.size()); }

  private:
    bool due(int member, std::int64_t frame) const QUENSA_REQUIRES(m_mutex);
    void restart() QUENSA_REQUIRES(m_mutex);

    const std::vector<std::vector<REFERENCE_TIME>> m_times;
    mutable com::Mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<std::int64_t> m_next QUENSA_GUARDED_BY(m_mutex);  // per member: next frame to leave
    std::vector<bool> m_finished QUENSA_GUARDED_BY(m_mutex);
    std::vector<bool> m_stopped QUENSA_GUARDED_BY(m_mutex);
    std::uint64_t m_progress QUENSA_GUARDED_BY(m_mutex) = 0;  // counts every change
    long m_outOfOrder QUENSA_GUARDED_BY(m_mutex) = 0;
};

}  // namespace media
