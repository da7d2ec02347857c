#include "media/frame_order.h"

#include <algorithm>
#include <chrono>

namespace media {

FrameOrder::FrameOrder(std::vector<std::vector<REFERENCE_TIME>> startTimes)
    : m_times(std::move(startTimes)),
      m_next(m_times.size(), 0),
      m_finished(m_times.size(), false),
      m_stopped(m_times.size(), false) {}

bool FrameOrder::due(int member, std::int64_t frame) const {
    if (frame < 0 || frame >= static_cast<std::int64_t>(m_times[member].size())) return true;
    const REFERENCE_TIME t = m_times[member][frame];
    for (int other = 0; other < memberCount(); ++other) {
        if (other == member || m_finished[other]) continue;
        const std::int64_t next = m_next[other];
        if (next >= static_cast<std::int64_t>(m_times[other].size())) continue;
        const REFERENCE_TIME u = m_times[other][next];
        if (u < t || (u == t && other < member)) return false;
    }
    return true;
}

FrameOrder::Turn FrameOrder::waitTurn(int member, std::int64_t frame, const std::function<bool()>& cancelled,
                                      int stallLimitMs) {
    if (member < 0 || member >= memberCount()) return Turn::Yours;
    using Clock = std::chrono::steady_clock;
    com::MutexLock lock(m_mutex);
    std::uint64_t seen = m_progress;
    Clock::time_point lastMove = Clock::now();
    while (!due(member, frame)) {
        if (cancelled && cancelled()) return Turn::Cancelled;
        m_changed.wait_for(m_mutex, std::chrono::milliseconds(20));
        if (m_progress != seen) {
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
        ++m_progress;
    }
    m_changed.notify_all();
}

void FrameOrder::finished(int member) {
    if (member < 0 || member >= memberCount()) return;
    {
        com::MutexLock lock(m_mutex);
        m_finished[member] = true;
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

void FrameOrder::restart() {
    std::fill(m_next.begin(), m_next.end(), 0);
    std::fill(m_finished.begin(), m_finished.end(), false);
    std::fill(m_stopped.begin(), m_stopped.end(), false);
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
