/*
 * Turns each results message into log text: new camera and object records are compared with those
 * last written, the sections that differ are gathered in one string, and that string goes to the
 * file in a single write. A comparison baseline moves on only when its section is written, so slow
 * drift adds up until it crosses a limit. The first failed write stores a reason, and from then on
 * a call just counts the frame.
 */
#include "results_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

namespace trinoview {

namespace {

// r = |(new - old) / new|; 0 in both is close, 0 only in the new record is far.
double relativeChange(float now, float old) {
    // Handled apart because the change is divided by the new value: 5 to 0 gives infinity, beyond
    // both limits, and 0 to 0 gives 0.
    if (now == 0.0f) return old == 0.0f ? 0.0 : INFINITY;
    return std::fabs((static_cast<double>(now) - old) / now);
}

// One value going from 100 to 115 changes by 15/115, about 13 %, and is enough alone; values going
// from 100 to 103 change by about 2.9 % and need to be three.
bool matricesDiffer(const CameraInfo& now, const CameraInfo& old) {
    int moved = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const double change = relativeChange(now.matrix[r][c], old.matrix[r][c]);
            if (change > 0.1) return true;
            if (change > 0.02 && ++moved >= 3) return true;
        }
    return false;
}

}  // namespace

bool camerasDiffer(const std::vector<CameraInfo>& now, const std::vector<CameraInfo>& logged) {
    if (now.size() != logged.size()) return true;
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Compared as truth values, so two different nonzero flags count as equal.
        if (bool(now[i].valid) != bool(logged[i].valid)) return true;
        if (now[i].valid && matricesDiffer(now[i], logged[i])) return true;
    }
    return false;
}

bool objectsDiffer(const std::vector<TrackedObject3d>& now, const std::vector<TrackedObject3d>& logged) {
    if (now.size() != logged.size()) return true;
    // Compared by position and exactly, so the same objects in another order count as moved.
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i].id != logged[i].id || now[i].x != logged[i].x || now[i].y != logged[i].y) return true;
    return false;
}

namespace {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, which can exceed the buffer; longer text is cut to
    // 255 characters.
    if (n > 0) out.append(line, std::min<std::size_t>(std::size_t(n), sizeof line - 1));
}

}  // namespace

bool ResultsLog::write(const std::vector<CameraInfo>& cameras, const std::vector<TrackedObject3d>& objects,
                       const TrinocleSetQuality* quality) {
    // Counted before the error check, so frame() keeps following the messages after a failed
    // write.
    ++m_nFrame;
    if (!m_error.empty()) return false;
    std::string text;  // the frame's lines, written at once
    if (m_logCameras && camerasDiffer(cameras, m_lastCameras)) {
        appendf(text, "Frame %d\n", m_nFrame);
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const CameraInfo& c = cameras[i];
            appendf(text, "%d: %s\n", static_cast<int>(i), c.valid ? "valid" : "not valid");
            if (!c.valid) continue;
            for (const auto& row : c.matrix)
                appendf(text, "[ %#10.3g %#10.3g %#10.3g %#10.3g ]\n", double(row[0]), double(row[1]),
                        double(row[2]), double(row[3]));
        }
        m_lastCameras = cameras;
    }
    if (m_logObjects && objectsDiffer(objects, m_lastObjects)) {
        // The camera section may have written this frame's header already.
        if (text.empty()) appendf(text, "Frame %d\n", m_nFrame);
        if (objects.empty()) text += "no objects\n";
        for (const TrackedObject3d& o : objects)
            appendf(text, "%d: (%#6.1f %#6.1f %#6.1f)\n", o.id, double(o.x), double(o.y), double(o.z));
        m_lastObjects = objects;
    }
    if (m_logObjects && quality) {
        std::vector<std::int32_t> lost;
        std::string which;
        for (const TrinocleObjectQuality& o : quality->objects) {
            if (o.valid) continue;
            lost.push_back(o.id);
            appendf(which, "%s %d (seen by %d camera%s)", which.empty() ? "" : ",", o.id, o.cameras,
                    o.cameras == 1 ? "" : "s");
        }
        // Only the ids are compared; a lost object seen by a different number of cameras gives no
        // new comment.
        if (lost != m_lastLost) {
            if (lost.empty())
                appendf(text, "# frame %d: none lost\n", m_nFrame);
            else
                text += "# frame " + std::to_string(m_nFrame) + ": lost" + which + "\n";
            m_lastLost = lost;
        }
    }
    if (text.empty()) return true;
    // Each frame reaches the file whole, so the log can be followed while it grows; a frame that does
    // not fit is taken back, so the log never ends in the middle of a line.
    const long before = std::ftell(m_file);
    // Cleared so that a failure which sets no errno gets the general text, not an older call's
    // reason.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), m_file) == text.size();
    // The flush stands first so that it runs even after a short write.
    if (std::fflush(m_file) == 0 && written) return true;
    m_error = errno ? std::strerror(errno) : "write error";
    std::clearerr(m_file);
    if (before >= 0 && ::ftruncate(::fileno(m_file), before) == 0) std::fseek(m_file, before, SEEK_SET);
    return false;
}

}  // namespace trinoview
