// The order in which several file sources replaying one recording hand out their frames: the order in
// which the recorder passed them on while recording, which is the order the 3D tracker received them
// in live. A frame leaves only after every frame listed before it has been delivered (its Deliver has
// returned), so a replay is deterministic however fast each source's thread runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "com/mutex.h"

namespace media {

class FrameOrder {
  public:
    // One entry per frame: (member, frame index), in the order the frames are to leave; each member's
    // frames appear in increasing index order.
    using Sequence = std::vector<std::pair<int, std::int64_t>>;
    explicit FrameOrder(int memberCount, Sequence sequence);
    FrameOrder(const FrameOrder&) = delete;
    FrameOrder& operator=(const FrameOrder&) = delete;

    enum class Turn { Yours, Late, Cancelled };
    // Blocks until frame `frame` of member may leave (Yours; also for a frame the sequence does not
    // list). Late: nothing moved for stallLimitMs while a frame listed earlier was due (its source
    // stalled, for instance on a full allocator), so this one goes out of order; outOfOrder() counts
    // these. Cancelled: cancelled() returned true (it is asked about every 20 ms). Any thread.
    Turn waitTurn(int member, std::int64_t frame, const std::function<bool()>& cancelled,
                  int stallLimitMs = 2000);
    // Frame `frame` of member has been delivered (frames of member before it that never left count as
    // delivered too).
    void delivered(int member, std::int64_t frame);
    // The member sends nothing more until the order starts again.
    void finished(int member);
    // The member's stream stopped; once every member has, the order starts again from the first
    // frames (the next run of the replay).
    void stopped(int member);
    // Back to the first frame of every member.
    void reset();
    long outOfOrder() const;
    int memberCount() const { return static_cast<int>(m_position.size()); }

  private:
    // Moves m_cursor past every entry that is delivered or whose member finished.
    void advance() QUENSA_REQUIRES(m_mutex);
    void restart() QUENSA_REQUIRES(m_mutex);

    const Sequence m_sequence;
    std::vector<std::vector<std::size_t>> m_position;  // per member and frame: its place in m_sequence
    mutable com::Mutex m_mutex;
    std::condition_variable_any m_changed;
    std::size_t m_cursor QUENSA_GUARDED_BY(m_mutex) = 0;          // first entry not yet delivered
    std::vector<std::int64_t> m_next QUENSA_GUARDED_BY(m_mutex);  // per member: next frame to leave
    std::vector<bool> m_finished QUENSA_GUARDED_BY(m_mutex);
    std::vector<bool> m_stopped QUENSA_GUARDED_BY(m_mutex);
    std::uint64_t m_progress QUENSA_GUARDED_BY(m_mutex) = 0;  // counts every change
    long m_outOfOrder QUENSA_GUARDED_BY(m_mutex) = 0;
};

}  // namespace media
