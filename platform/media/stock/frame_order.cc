/*
 * Holds the frames of several members to one listed order. waitTurn blocks a member's thread until
 * the entries listed before its frame are dealt with; delivered and finished move the shared
 * cursor on and wake the waiters. A caller asks for its turn, hands the frame on and then reports
 * it with delivered, or those listed behind it stay blocked until their stall limit. Cursor,
 * per-member progress and flags change under m_mutex.
 */
#include "media/frame_order.h"

#include <algorithm>
#include <chrono>

namespace media {

FrameOrder::FrameOrder(int memberCount, Sequence sequence)
    : m_sequence(std::move(sequence)),
      m_position(std::size_t(std::max(memberCount, 0))),
      m_next(m_position.size(), 0),
      m_finished(m_position.size(), false),
      m_stopped(m_position.size(), false) {
    // For the list {2,0}, {0,0}, {2,1} member 2 gets the places 0 and 2 and member 0 gets place 1.
    for (std::size_t i = 0; i < m_sequence.size(); ++i) {
        const auto [member, frame] = m_sequence[i];
        if (member < 0 || member >= memberCount) continue;
        auto& places = m_position[member];
        if (frame != std::int64_t(places.size())) continue;  // not the member's next frame: ignored
        places.push_back(i);
    }
}

void FrameOrder::advance() {
    while (m_cursor < m_sequence.size()) {
        const auto [member, frame] = m_sequence[m_cursor];
        const bool known = member >= 0 && member < memberCount();
        // An entry holds the cursor only while its member can still deliver it. A frame that went
        // late is below m_next once delivered, so it is skipped here.
        if (known && !m_finished[member] && frame >= m_next[member]) break;
        ++m_cursor;
    }
}

FrameOrder::Turn FrameOrder::waitTurn(int member, std::int64_t frame, const std::function<bool()>& cancelled,
                                      int stallLimitMs) {
    if (member < 0 || member >= memberCount()) return Turn::Yours;
    const auto& places = m_position[member];
    if (frame < 0 || frame >= std::int64_t(places.size())) return Turn::Yours;
    const std::size_t place = places[std::size_t(frame)];
    using Clock = std::chrono::steady_clock;
    com::MutexLock lock(m_mutex);
    std::uint64_t seen = m_progress;
    Clock::time_point lastMove = Clock::now();
    while (m_cursor < place) {
        // The callback runs with m_mutex held. The 20 ms limit on the wait below makes sure it is
        // asked again even when nobody notifies.
        if (cancelled && cancelled()) return Turn::Cancelled;
        m_changed.wait_for(m_mutex, std::chrono::milliseconds(20));
        if (m_progress != seen) {
            // Progress of any member restarts the stall time: the limit is on silence, not on the
            // whole wait.
            seen = m_progress;
            lastMove = Clock::now();
        } else if (Clock::now() - lastMove > std::chrono::milliseconds(stallLimitMs)) {
            ++m_outOfOrder;
            return Turn::Late;
        }
    }
    return Turn::Yours;
}

void FrameOrder::delivered(int member, std::int64_t frame) {
    if (member < 0 || member >= memberCount()) return;
    {
        com::MutexLock lock(m_mutex);
        if (frame + 1 > m_next[member]) m_next[member] = frame + 1;
        advance();
        ++m_progress;
    }
    m_changed.notify_all();
}

void FrameOrder::finished(int member) {
    if (member < 0 || member >= memberCount()) return;
    {
        com::MutexLock lock(m_mutex);
        m_finished[member] = true;
        advance();
        ++m_progress;
    }
    m_changed.notify_all();
}

void FrameOrder::stopped(int member) {
    if (member < 0 || member >= memberCount()) return;
    {
        com::MutexLock lock(m_mutex);
        m_stopped[member] = true;
        if (std::find(m_stopped.begin(), m_stopped.end(), false) == m_stopped.end()) restart();
        ++m_progress;
    }
    m_changed.notify_all();
}

// The caller holds m_mutex. m_outOfOrder is not cleared and counts on over restarts.
void FrameOrder::restart() {
    std::fill(m_next.begin(), m_next.end(), 0);
    std::fill(m_finished.begin(), m_finished.end(), false);
    std::fill(m_stopped.begin(), m_stopped.end(), false);
    m_cursor = 0;
}

void FrameOrder::reset() {
    {
        com::MutexLock lock(m_mutex);
        restart();
        ++m_progress;
    }
    m_changed.notify_all();
}

long FrameOrder::outOfOrder() const {
    com::MutexLock lock(m_mutex);
    return m_outOfOrder;
}

}  // namespace media
