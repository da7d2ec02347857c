#include "results_log.h"

#include <cmath>
#include <string>

namespace trinoview {

namespace {

// r = |(new - old) / new|; 0 in both is close, 0 only in the new record is far.
double relativeChange(float now, float old) {
    if (now == 0.0f) return old == 0.0f ? 0.0 : INFINITY;
    return std::fabs((static_cast<double>(now) - old) / now);
}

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
        if (bool(now[i].valid) != bool(logged[i].valid)) return true;
        if (now[i].valid && matricesDiffer(now[i], logged[i])) return true;
    }
    return false;
}

bool objectsDiffer(const std::vector<TrackedObject3d>& now, const std::vector<TrackedObject3d>& logged) {
    if (now.size() != logged.size()) return true;
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i].id != logged[i].id || now[i].x != logged[i].x || now[i].y != logged[i].y) return true;
    return false;
}

void ResultsLog::write(const std::vector<CameraInfo>& cameras, const std::vector<TrackedObject3d>& objects,
                       const TrinocleSetQuality* quality) {
    ++m_nFrame;
    bool header = false;
    if (m_logCameras && camerasDiffer(cameras, m_lastCameras)) {
        std::fprintf(m_file, "Frame %d\n", m_nFrame);
        header = true;
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const CameraInfo& c = cameras[i];
            std::fprintf(m_file, "%d: %s\n", static_cast<int>(i), c.valid ? "valid" : "not valid");
            if (!c.valid) continue;
            for (const auto& row : c.matrix)
                std::fprintf(m_file, "[ %#10.3g %#10.3g %#10.3g %#10.3g ]\n", double(row[0]), double(row[1]),
                             double(row[2]), double(row[3]));
        }
        m_lastCameras = cameras;
    }
    if (m_logObjects && objectsDiffer(objects, m_lastObjects)) {
        if (!header) std::fprintf(m_file, "Frame %d\n", m_nFrame);
        if (objects.empty()) std::fprintf(m_file, "no objects\n");
        for (const TrackedObject3d& o : objects)
            std::fprintf(m_file, "%d: (%#6.1f %#6.1f %#6.1f)\n", o.id, double(o.x), double(o.y), double(o.z));
        m_lastObjects = objects;
        header = true;
    }
    if (m_logObjects && quality) {
        std::vector<std::int32_t> lost;
        std::string text;
        char part[64];
        for (const TrinocleObjectQuality& o : quality->objects) {
            if (o.valid) continue;
            lost.push_back(o.id);
            std::snprintf(part, sizeof part, "%s %d (seen by %d camera%s)", text.empty() ? "" : ",", o.id,
                          o.cameras, o.cameras == 1 ? "" : "s");
            text += part;
        }
        if (lost != m_lastLost) {
            if (lost.empty())
                std::fprintf(m_file, "# frame %d: none lost\n", m_nFrame);
            else
                std::fprintf(m_file, "# frame %d: lost%s\n", m_nFrame, text.c_str());
            m_lastLost = lost;
            header = true;
        }
    }
    // Each frame reaches the file whole, so the log can be followed while it grows.
    if (header) std::fflush(m_file);
}

}  // namespace trinoview
