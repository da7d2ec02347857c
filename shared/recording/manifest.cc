/*
 * Turns manifest text into a Manifest and back, and appends to the file on disk while a recording
 * runs. The parser splits each line into tokens, checks them against the lines before it and fills
 * a local Manifest, which reaches the caller only when the whole text holds. The header writer
 * quotes names with the escapes the tokenizer undoes. A ManifestWriter has to be opened first,
 * which writes the header, then takes frame and other lines until finish ends it. Its first failed
 * write stops all later ones, so a torn line stays the last thing in the file.
 */
#include "recording/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace recording {

namespace {

// kMaxSize bounds width and height separately, kMaxName counts bytes after unescaping, and
// kMaxFrames is the sum over all cameras, not a limit for each.
constexpr int kMaxCameras = 64;
constexpr int kMaxSize = 16384;
constexpr std::size_t kMaxName = 4096;
constexpr std::int64_t kMaxFrames = 100000000;

// Splits one line into tokens: bare words, or quoted names with escapes. False on a bad quote.
bool tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& why) {
    // The line frame 0 12 400 gives four bare tokens. A quoted name is one token even with spaces
    // in it, and an empty pair of quotes still gives a token, so an empty name keeps its place in
    // the argument count.
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string token;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // A backslash as the last byte leaves closed false, so the line is refused
                    // below for its missing quote instead of being read past its end.
                    if (i == line.size()) break;
                    const char e = line[i++];
                    if (e == 'n')
                        c = '\n';
                    else if (e == '"' || e == '\\')
                        c = e;
                    else {
                        why = std::string("unknown escape \\") + e;
                        return false;
                    }
                }
                token += c;
                if (token.size() > kMaxName) {
                    why = "name longer than 4096 bytes";
                    return false;
                }
            }
            if (!closed) {
                why = "name without its closing quote";
                return false;
            }
            // Without this check "a"b would quietly become two tokens, a name and a bare word.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                why = "text right after a closing quote";
                return false;
            }
            // A bare word can't start with a quote, since that would have taken the branch above,
            // so the mark tells "12" the name from 12 the number. nameOf strips it again.
            tokens.push_back("\"" + token);  // a leading quote marks a name
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') token += line[i++];
            tokens.push_back(token);
        }
    }
    return true;
}

bool isName(const std::string& token) { return !token.empty() && token[0] == '"'; }
std::string nameOf(const std::string& token) { return token.substr(1); }

// from_chars takes no leading space or plus sign and reports overflow as an error. Comparing p
// with end refuses trailing text, so 12x is not read as 12.
bool toInt(const std::string& token, std::int64_t& value) {
    if (token.empty() || isName(token)) return false;
    const char* end = token.data() + token.size();
    auto [p, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && p == end;
}

// from_chars also accepts inf and nan, which isfinite refuses here.
bool toDouble(const std::string& token, double& value) {
    if (token.empty() || isName(token)) return false;
    const char* end = token.data() + token.size();
    auto [p, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && p == end && std::isfinite(value);
}

// A file name inside the recording folder: relative, no "..", no line breaks.
bool isFolderName(const std::string& name) {
    // The ".." test goes part by part: a/../b is refused, while a..b is an ordinary name.
    if (name.empty() || name[0] == '/' || name.find('\n') != std::string::npos) return false;
    for (const auto& part : std::filesystem::path(name))
        if (part == "..") return false;
    return true;
}

}  // namespace

// Line ends have to be escaped because the parser cuts the text at each '\n' before it looks at
// quotes. Other bytes are copied as they are.
std::string quoteName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Works in one pass with the state of the lines seen so far: the header line must come first,
// cameras before camera, and a camera before its frames. On failure the caller's manifest is left
// untouched, because everything collects in m until the last check has passed.
bool parseManifest(const std::string& text, Manifest& result, std::string* error) {
    Manifest m;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    std::size_t pos = 0;
    bool header = false, sawCameras = false, ended = false, started = false;
    std::int64_t declaredCameras = -1, totalFrames = 0;
    std::vector<std::string> t;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a cut-off last line
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // Accepts files with CRLF line ends; only a '\r' at the very end of the line goes.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string why;
        if (!tokenize(line, t, why)) return fail(why);
        // Blank lines are skipped but already counted, so error messages keep matching the line
        // numbers of an editor. They are also allowed after the end line, as this comes before
        // that check.
        if (t.empty()) continue;
        const std::string& key = t[0];
        if (!header) {
            if (key != "QUENSA-RECORDING") return fail("not a recording manifest (no QUENSA-RECORDING line)");
            if (t.size() != 2 || t[1] != "1") return fail("unknown manifest version");
            header = true;
            continue;
        }
        if (ended) return fail("text after the end line");
        auto argc = [&](std::size_t n) { return t.size() == n + 1; };
        if (key == "started") {
            if (!argc(1) || !toDouble(t[1], m.startedUnixSeconds) || m.startedUnixSeconds < 0)
                return fail("started needs a wall time in seconds since 1970");
            started = true;
        } else if (key == "graph" || key == "calibration") {
            // A later graph or calibration line replaces an earlier one, and both may stand among
            // the frame lines. Recorder::noteCalibration relies on that when it adds the
            // calibration after the header.
            if (!argc(1) || !isName(t[1]) || !isFolderName(nameOf(t[1])))
                return fail(key + " needs a quoted file name inside the recording folder");
            (key == "graph" ? m.graph : m.calibration) = nameOf(t[1]);
        } else if (key == "cameras") {
            if (sawCameras) return fail("a second cameras line");
            if (!argc(1) || !toInt(t[1], declaredCameras) || declaredCameras < 1 ||
                declaredCameras > kMaxCameras)
                return fail("cameras needs a count from 1 to 64");
            sawCameras = true;
        } else if (key == "camera") {
            // camera <i> "<name>" <width> <height> "<file>" <graph filter> "<intrinsics>"
            std::int64_t index = 0, width = 0, height = 0, filter = 0;
            if (!sawCameras) return fail("camera before the cameras line");
            if (!argc(7))
                return fail("camera needs: index, name, width, height, file, graph filter, intrinsics");
            // The index is redundant with the line's position and must equal it, so a lost or
            // doubled camera line is noticed. With two cameras read, only index 2 is accepted.
            if (!toInt(t[1], index) || index != std::int64_t(m.cameras.size()))
                return fail("camera index out of order (expected " + std::to_string(m.cameras.size()) + ")");
            if (index >= declaredCameras) return fail("more cameras than the cameras line says");
            if (!isName(t[2])) return fail("camera name must be quoted");
            if (!toInt(t[3], width) || !toInt(t[4], height) || width < 1 || height < 1 || width > kMaxSize ||
                height > kMaxSize)
                return fail("camera size out of range 1..16384");
            if (!isName(t[5]) || !isFolderName(nameOf(t[5])))
                return fail("camera file must be a quoted name inside the recording folder");
            if (!toInt(t[6], filter) || filter < -1 || filter > 9999)
                return fail("graph filter index out of range");
            if (!isName(t[7]) || (!nameOf(t[7]).empty() && !isFolderName(nameOf(t[7]))))
                return fail("intrinsics must be a quoted name inside the recording folder, or \"\"");
            RecordedCamera c;
            c.name = nameOf(t[2]);
            c.width = int(width);
            c.height = int(height);
            c.file = nameOf(t[5]);
            c.graphFilter = int(filter);
            c.intrinsics = nameOf(t[7]);
            m.cameras.push_back(std::move(c));
        } else if (key == "frame") {
            std::int64_t camera = 0, index = 0, start = 0;
            if (!argc(3) || !toInt(t[1], camera) || !toInt(t[2], index) || !toInt(t[3], start))
                return fail("frame needs: camera, index, start time");
            if (camera < 0 || camera >= std::int64_t(m.cameras.size()))
                return fail("frame of an unknown camera");
            auto& times = m.cameras[camera].frameTimes100ns;
            // Indexes count from 0 within each camera, so the frames of different cameras can
            // interleave freely: 0 0, 1 0, 1 1, 0 1 is valid.
            if (index != std::int64_t(times.size()))
                return fail("frame index " + std::to_string(index) + " out of order (expected " +
                            std::to_string(times.size()) + ")");
            // Only times of the same camera are compared; an equal time is refused as well as an
            // earlier one.
            if (!times.empty() && start <= times.back()) return fail("frame time does not increase");
            if (++totalFrames > kMaxFrames) return fail("more than 10^8 frames");
            times.push_back(start);
            m.frameOrder.emplace_back(int(camera), index);
        } else if (key == "end") {
            if (!argc(0)) return fail("end takes nothing");
            ended = true;
        } else {
            return fail("unknown line '" + key + "'");
        }
    }
    // Reached for empty text, blank lines only, or a single line without its line end. The number
    // is set to 1 because the first line is what is missing.
    if (!header) {
        lineNumber = 1;
        return fail("not a recording manifest (no QUENSA-RECORDING line)");
    }
    // Faults of the whole text are reported on the line after the last whole one, where the
    // missing line could have stood.
    ++lineNumber;
    if (!started) return fail("no started line");
    if (!sawCameras || std::int64_t(m.cameras.size()) != declaredCameras)
        return fail("the cameras line and the camera lines do not agree");
    // A missing end line is no error: the frames read so far are returned and complete stays
    // false.
    m.complete = ended;
    result = std::move(m);
    return true;
}

// Accepts the recording folder or the manifest file itself. The error_code overload keeps
// is_directory from throwing, so a path that does not exist ends in the "cannot open" message.
bool readManifest(const std::string& path, Manifest& manifest, std::string* error) {
    std::filesystem::path file(path);
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) file /= kManifestName;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = file.string() + ": cannot open";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    if (!parseManifest(text.str(), manifest, &why)) {
        if (error) *error = file.string() + ": " + why;
        return false;
    }
    return true;
}

// The cameras line goes before the camera lines because the parser insists on that order. Empty
// graph and calibration names get no line, as the parser refuses an empty name there, while empty
// intrinsics are written as "".
std::string manifestHeaderText(const Manifest& m) {
    std::string s = "QUENSA-RECORDING 1\n";
    char wall[64];
    std::snprintf(wall, sizeof wall, "%.6f", m.startedUnixSeconds);
    s += std::string("started ") + wall + "\n";
    if (!m.graph.empty()) s += "graph " + quoteName(m.graph) + "\n";
    if (!m.calibration.empty()) s += "calibration " + quoteName(m.calibration) + "\n";
    s += "cameras " + std::to_string(m.cameras.size()) + "\n";
    for (std::size_t i = 0; i < m.cameras.size(); ++i) {
        const RecordedCamera& c = m.cameras[i];
        s += "camera " + std::to_string(i) + " " + quoteName(c.name) + " " + std::to_string(c.width) + " " +
             std::to_string(c.height) + " " + quoteName(c.file) + " " + std::to_string(c.graphFilter) + " " +
             quoteName(c.intrinsics) + "\n";
    }
    return s;
}

// Closes without an end line, so a recording that never reached finish reads back as not complete.
ManifestWriter::~ManifestWriter() {
    if (m_fd >= 0) ::close(m_fd);
}

// A write may take only part of the text: if 12 of 20 bytes go out, the next round sends the other
// 8. EINTR is retried; any other error, or a write of nothing, sets m_failed for good. Going on
// after that would glue the next line to the torn one.
bool ManifestWriter::writeAll(const std::string& text) {
    if (m_fd < 0 || m_failed) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool ManifestWriter::open(const std::string& path, const Manifest& header, std::string* error) {
    // O_EXCL makes creation fail when the path exists, which keeps an earlier recording's manifest
    // from being overwritten.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) {
        if (error) *error = path + ": cannot create (" + std::strerror(errno) + ")";
        return false;
    }
    if (!writeAll(manifestHeaderText(header))) {
        if (error) *error = path + ": cannot write";
        return false;
    }
    return true;
}

bool ManifestWriter::appendFrame(int camera, std::int64_t index, std::int64_t start100ns) {
    return writeAll("frame " + std::to_string(camera) + " " + std::to_string(index) + " " +
                    std::to_string(start100ns) + "\n");
}

// Each system call stands left of && ok, so fsync and close run even after an earlier step failed.
// Resetting m_fd keeps the destructor from closing the descriptor twice and makes a second finish
// return false.
bool ManifestWriter::finish() {
    if (m_fd < 0) return false;
    bool ok = writeAll("end\n");
    ok = ::fsync(m_fd) == 0 && ok;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    return ok && !m_failed;
}

}  // namespace recording
