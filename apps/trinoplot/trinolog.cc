/*
 * Rebuilds the state of a growing log from bytes that arrive in arbitrary pieces. feed joins the
 * pieces into lines, and line runs a small state machine over camera and object sections. Sections
 * are collected in m_reading and m_readingObjects and copied to the lists the accessors return.
 */
#include "trinolog.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trinoplot {

namespace {

// Reads numbers separated by blanks from text; false when fewer than n are found or one is not a
// position the plot can show (NaN, infinite, or beyond kMaxLoggedValue).
bool numbers(std::string_view text, double* out, int n) {
    // strtod needs a terminated string, which a string_view does not promise. Text after the nth
    // number, such as the closing bracket, is ignored.
    std::string copy(text);
    const char* p = copy.c_str();
    for (int i = 0; i < n; ++i) {
        char* end = nullptr;
        out[i] = std::strtod(p, &end);
        // The negated comparison also catches NaN, for which <= is false.
        if (end == p || !(std::fabs(out[i]) <= kMaxLoggedValue)) return false;
        p = end;
    }
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Only the trail length survives; an unfinished line is dropped as well.
void LogReader::reset() { *this = LogReader(m_trailLength); }

void LogReader::feed(std::string_view bytes) {
    for (;;) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            m_partial.append(bytes);
            return;
        }
        m_partial.append(bytes.substr(0, end));
        std::string text;
        text.swap(m_partial);
        // Tested on the joined line, so a carriage return is removed even when it came in an
        // earlier piece than its newline.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        line(text);
        bytes.remove_prefix(end + 1);
    }
}

void LogReader::endObjectSection() { m_inObjects = false; }

void LogReader::addToTrail(const LoggedObject& o) {
    auto& trail = m_trails[o.id];
    trail.push_back(o.position);
    // With a length of 3, five positions leave the third to the fifth.
    if (trail.size() > m_trailLength)
        trail.erase(trail.begin(), trail.end() - static_cast<std::ptrdiff_t>(m_trailLength));
}

void LogReader::line(std::string_view text) {
    // Comments (the lost-object marks) belong to no section and end none.
    if (startsWith(text, "#")) return;
    // A camera section's matrix rows.
    if (m_matrixRows > 0 && startsWith(text, "[")) {
        double v[4];
        if (numbers(text.substr(1), v, 4)) {
            LoggedCamera& c = m_reading.back();
            // The counter runs from 4 down to 1, so the rows fill 0 to 3.
            for (int i = 0; i < 4; ++i) c.matrix[4 - m_matrixRows][i] = v[i];
            if (--m_matrixRows == 0 && m_inCameras) m_cameras = m_reading;
            return;
        }
    }
    // Other lines, and rows that do not parse, end the matrix, so later rows count as bad.
    m_matrixRows = 0;
    int frame = 0;
    if (std::sscanf(std::string(text).c_str(), "Frame %d", &frame) == 1) {
        // The old objects stay visible until the new frame's first object line or "no objects".
        endObjectSection();
        m_inCameras = false;
        m_frame = frame;
        return;
    }
    if (text == "no objects") {
        m_inCameras = false;
        m_inObjects = false;
        m_objects.clear();
        return;
    }
    const std::size_t colon = text.find(": ");
    int index = 0;
    // The number must reach right up to the colon, so "1x: valid" is a bad line.
    if (colon != std::string_view::npos &&
        std::from_chars(text.data(), text.data() + colon, index).ptr == text.data() + colon) {
        const std::string_view rest = text.substr(colon + 2);
        if (rest == "valid" || rest == "not valid") {
            endObjectSection();
            // Index 0 starts a new list even within the same frame.
            if (index == 0 || !m_inCameras) {
                m_reading.clear();
                m_inCameras = true;
            }
            m_reading.push_back({});
            m_reading.back().valid = rest == "valid";
            if (m_reading.back().valid)
                m_matrixRows = 4;
            else
                m_cameras = m_reading;
            return;
        }
        double v[3];
        if (startsWith(rest, "(") && numbers(rest.substr(1), v, 3)) {
            if (!m_inObjects) {
                m_inObjects = true;
                m_readingObjects.clear();
            }
            m_inCameras = false;
            m_readingObjects.push_back({index, {v[0], v[1], v[2]}});
            // Copied after each line, so objects show before their section is complete.
            m_objects = m_readingObjects;
            addToTrail(m_readingObjects.back());
            return;
        }
    }
    // Empty lines are counted here too.
    ++m_badLines;
}

}  // namespace trinoplot
