/*
 * Carries a calibrated rig between the solver's result, the rig file's text and a TOML export.
 * rigFileFrom gathers the result into a RigFile, and rigFileText writes it as the tracker's own
 * calibration text followed by a section starting at "quensa-rig 1". parseRigFile skips everything
 * before that line, so the cameras are read back from the second section alone. tomlText is one
 * way. All of them share one order for the eight intrinsics: focal length x and y, principal point
 * x and y, then four distortion terms.
 */
#include "rig_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "calibration.h"
#include "quensa/trinocle.h"

namespace calibrig {
namespace {

// Seventeen significant digits bring a double back bit for bit, at the price of texts such as
// 0.10000000000000001 for 0.1. std::to_chars ignores the locale, so the decimal point stays a
// point. The longest result is about 24 characters, well within the buffer.
std::string num(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

// These words are the ones parseRigFile accepts after "world"; a new one has to be added in both
// places.
const char* worldName(tarsel::RigWorld w) {
    switch (w) {
        case tarsel::RigWorld::Board:
            return "board";
        case tarsel::RigWorld::Floor:
            return "floor";
        default:
            return "camera";
    }
}

// One line's tokens (spaces and tabs).
std::vector<std::string_view> tokens(std::string_view line) {
    // The views point into the caller's text and last only as long as it does. A carriage return
    // counts as a blank, so files with Windows line ends split the same way.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole token must be a number, so "1.5x" is refused. std::from_chars also reads "inf" and
// "nan", which the finite check turns away.
bool toNumber(std::string_view s, double* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(*v);
}

// A fraction such as "640.0" or a value too large for int is refused.
bool toInt(std::string_view s, int* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Axis-angle vector of a rotation matrix (row-major).
void axisAngle(const double* r, double* v) {
    // The trace of a rotation is 1 + 2 cos(angle). Rounding can push the cosine just past 1, where
    // acos would give NaN, hence the clamp.
    const double c = std::clamp((r[0] + r[4] + r[8] - 1) / 2, -1.0, 1.0), angle = std::acos(c);
    // These differences are the axis times 2 sin(angle), so s serves only to bring the axis to
    // unit length. A quarter turn about z gives (0, 0, 2), s = 2 and the result (0, 0, 1.5708).
    double axis[3] = {r[7] - r[5], r[2] - r[6], r[3] - r[1]};
    const double s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // The sine vanishes at both 0 and 180 degrees, so the differences no longer show an axis and
    // the angle has to tell the two cases apart.
    if (s < 1e-12) {
        // No turn, or a half turn: the axis is the column of R + I with the largest norm.
        if (angle < 1e-6) {
            v[0] = v[1] = v[2] = 0;
            return;
        }
        int best = 0;
        double bestNorm = -1, cols[3][3];
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 3; ++j) cols[k][j] = r[3 * j + k] + (j == k ? 1 : 0);
            const double n =
                std::sqrt(cols[k][0] * cols[k][0] + cols[k][1] * cols[k][1] + cols[k][2] * cols[k][2]);
            if (n > bestNorm) {
                bestNorm = n;
                best = k;
            }
        }
        for (int j = 0; j < 3; ++j) v[j] = cols[best][j] / bestNorm * angle;
        return;
    }
    for (int j = 0; j < 3; ++j) v[j] = axis[j] / s * angle;
}

}  // namespace

// Poses, cameras and reports are matched by index, so they must be in the same order. The loop
// stops at the shorter of poses and cams, and a camera without a report keeps its default figures.
RigFile rigFileFrom(const tarsel::RigCalibrationResult& res, const std::vector<tarsel::RigCamera>& cams,
                    double wandLength, const std::string& created) {
    RigFile f;
    f.world = worldName(res.world);
    f.wandLength = wandLength;
    f.wandMeasured = res.wandLengthMeasured;
    f.wandErrorMean = res.wandErrorMean;
    f.wandErrorSpread = res.wandErrorSpread;
    f.wandErrorMedian = res.wandErrorMedian;
    f.created = created;
    for (size_t i = 0; i < res.poses.size() && i < cams.size(); ++i) {
        RigFile::Camera c;
        c.name = cams[i].name;
        c.size = cams[i].imageSize;
        const CameraIntrinsics& in = res.poses[i].intrinsics;
        const double k[8] = {in.focalLength[0], in.focalLength[1], in.principalPoint[0], in.principalPoint[1],
                             in.distortion[0],  in.distortion[1],  in.distortion[2],     in.distortion[3]};
        std::copy(k, k + 8, c.intrinsics);
        std::copy(res.poses[i].rotation, res.poses[i].rotation + 9, c.rotation);
        std::copy(res.poses[i].translation, res.poses[i].translation + 3, c.translation);
        if (i < res.cameras.size()) c.figures = res.cameras[i];
        f.cameras.push_back(c);
    }
    return f;
}

// Fills a calibration result with just the poses so that its cameraInfo does the conversion to the
// tracker's records. The intrinsics narrow to float here; the rig section keeps the doubles.
std::vector<CameraInfo> cameraInfos(const RigFile& rig) {
    tarsel::RigCalibrationResult r;
    for (const RigFile::Camera& c : rig.cameras) {
        tarsel::RigCalibrationResult::Pose p{};
        std::copy(c.rotation, c.rotation + 9, p.rotation);
        std::copy(c.translation, c.translation + 3, p.translation);
        // The structure takes the principal point before the focal length, the reverse of the flat
        // array, hence indices 2 and 3 first.
        p.intrinsics = {{static_cast<float>(c.intrinsics[2]), static_cast<float>(c.intrinsics[3])},
                        {static_cast<float>(c.intrinsics[0]), static_cast<float>(c.intrinsics[1])},
                        {static_cast<float>(c.intrinsics[4]), static_cast<float>(c.intrinsics[5]),
                         static_cast<float>(c.intrinsics[6]), static_cast<float>(c.intrinsics[7])}};
        r.poses.push_back(p);
    }
    std::vector<CameraInfo> infos;
    for (size_t i = 0; i < rig.cameras.size(); ++i) infos.push_back(r.cameraInfo(static_cast<int>(i)));
    return infos;
}

std::string rigFileText(const RigFile& rig) {
    std::string s = trinocle::calibrationFileText(cameraInfos(rig));
    s += "quensa-rig 1\n";
    std::string created;
    // The format is one entry per line, so a line break inside the text would start a bogus entry;
    // it becomes a space. Camera names get the same treatment below.
    for (char ch : rig.created) created += ch == '\n' || ch == '\r' ? ' ' : ch;
    if (!created.empty()) s += "created " + created + "\n";
    s += "world " + rig.world + "\n";
    // A rig calibrated without a wand has no wand line at all, since the parser refuses a length
    // that is not positive.
    if (rig.wandLength > 0)
        s += "wand " + num(rig.wandLength) + " measured " + num(rig.wandMeasured) + " error-mean " +
             num(rig.wandErrorMean) + " error-spread " + num(rig.wandErrorSpread) + " error-median " +
             num(rig.wandErrorMedian) + "\n";
    for (size_t i = 0; i < rig.cameras.size(); ++i) {
        const RigFile::Camera& c = rig.cameras[i];
        std::string name;
        for (char ch : c.name) name += ch == '\n' || ch == '\r' ? ' ' : ch;
        // The name comes last because it may contain spaces: the parser takes the rest of the line
        // as the name.
        s += "camera " + std::to_string(i) + " size " + std::to_string(c.size.width) + " " +
             std::to_string(c.size.height) + " name " + name + "\n";
        s += "  intrinsics";
        for (double v : c.intrinsics) s += " " + num(v);
        s += "\n  rotation";
        for (double v : c.rotation) s += " " + num(v);
        s += "\n  translation";
        for (double v : c.translation) s += " " + num(v);
        const tarsel::RigCameraReport& r = c.figures;
        s += "\n  figures wand-samples " + std::to_string(r.wandSamples) + " board-views " +
             std::to_string(r.boardViews) + " coverage " + num(r.coverage) + " rms " + num(r.rmsPx) +
             " max " + num(r.maxPx) + " ray-distance " + num(r.rayDistance) + "\n";
    }
    // Lets the parser tell a complete file from one cut short.
    s += "end\n";
    return s;
}

// Works line by line on a local RigFile and moves it to *out only after the last check, so a
// refusal leaves *out as it was. Camera details belong to the latest "camera" line. Lines after
// "end" are not read.
bool parseRigFile(std::string_view text, RigFile* out, std::string* error) {
    RigFile rig;
    int line = 0;
    // Captures the line counter by reference, so each message carries the line reached at that
    // moment.
    const auto fail = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    size_t pos = 0;
    bool inRig = false, ended = false;
    RigFile::Camera* cam = nullptr;
    while (pos < text.size() && !ended) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view lineText = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++line;
        if (lineText.find('\0') != std::string_view::npos) return fail("a zero byte");
        const auto t = tokens(lineText);
        // Lines before the header belong to the tracker's text and are passed over without
        // checking their entries. A header with another version number is refused rather than read
        // on trust.
        if (!inRig) {
            if (t.size() == 2 && t[0] == "quensa-rig") {
                if (t[1] != "1") return fail("rig file version " + std::string(t[1]) + " is not known");
                inRig = true;
            }
            continue;
        }
        if (t.empty()) continue;
        const std::string_view k = t[0];
        // Demands exactly count values after the keyword, so a missing or extra number is an error
        // instead of a shifted matrix.
        auto numbers = [&](size_t from, double* dst, size_t count) {
            if (t.size() != from + count) return false;
            for (size_t i = 0; i < count; ++i)
                if (!toNumber(t[from + i], &dst[i])) return false;
            return true;
        };
        if (k == "created") {
            // Keeps the text after the keyword and one separator as it stands, inner spaces
            // included: "created a  b" yields "a  b".
            const size_t at = lineText.find("created") + 7;
            rig.created = at < lineText.size() ? std::string(lineText.substr(at + 1)) : std::string();
        } else if (k == "world") {
            if (t.size() != 2 || (t[1] != "board" && t[1] != "floor" && t[1] != "camera"))
                return fail("'world' takes board, floor or camera");
            rig.world = std::string(t[1]);
        } else if (k == "wand") {
            if (t.size() != 10 || !toNumber(t[1], &rig.wandLength) || t[2] != "measured" ||
                !toNumber(t[3], &rig.wandMeasured) || t[4] != "error-mean" ||
                !toNumber(t[5], &rig.wandErrorMean) || t[6] != "error-spread" ||
                !toNumber(t[7], &rig.wandErrorSpread) || t[8] != "error-median" ||
                !toNumber(t[9], &rig.wandErrorMedian) || !(rig.wandLength > 0))
                return fail(
                    "'wand' takes a positive length and its measured, error-mean, error-spread and "
                    "error-median figures");
        } else if (k == "camera") {
            // The index must equal the number of cameras read so far, so they run 0, 1, 2 without
            // gaps, repeats or reordering. Six tokens are enough because an empty name leaves none
            // after "name".
            int index = -1;
            RigFile::Camera c;
            if (t.size() < 6 || !toInt(t[1], &index) || index != static_cast<int>(rig.cameras.size()) ||
                t[2] != "size" || !toInt(t[3], &c.size.width) || !toInt(t[4], &c.size.height) ||
                t[5] != "name" || c.size.width <= 0 || c.size.height <= 0)
                return fail("expected 'camera " + std::to_string(rig.cameras.size()) +
                            " size W H name NAME'");
            if (rig.cameras.size() >= static_cast<size_t>(TRINOCLE_MAX_CAMERAS))
                return fail("more than " + std::to_string(TRINOCLE_MAX_CAMERAS) + " cameras");
            // Cut from the raw line, as joining tokens would lose repeated spaces: "camera 0 size
            // 640 480 name Left cam" gives "Left cam".
            const size_t at = lineText.find(" name ");
            c.name = at == std::string_view::npos ? "" : std::string(lineText.substr(at + 6));
            while (!c.name.empty() && c.name.back() == '\r') c.name.pop_back();
            rig.cameras.push_back(c);
            // Taken anew for each camera because push_back may move the vector's elements and
            // leave the former pointer dangling.
            cam = &rig.cameras.back();
        } else if (k == "intrinsics" || k == "rotation" || k == "translation") {
            if (!cam) return fail("'" + std::string(k) + "' before a camera");
            double* dst = k == "intrinsics" ? cam->intrinsics
                          : k == "rotation" ? cam->rotation
                                            : cam->translation;
            const size_t count = k == "intrinsics" ? 8 : k == "rotation" ? 9 : 3;
            if (!numbers(1, dst, count))
                return fail("'" + std::string(k) + "' takes " + std::to_string(count) + " numbers");
        } else if (k == "figures") {
            if (!cam) return fail("'figures' before a camera");
            tarsel::RigCameraReport& r = cam->figures;
            double v[6];
            // Thirteen tokens are the keyword and six pairs of label and value, in the fixed order
            // rigFileText writes.
            if (t.size() != 13 || t[1] != "wand-samples" || !toInt(t[2], &r.wandSamples) ||
                t[3] != "board-views" || !toInt(t[4], &r.boardViews) || t[5] != "coverage" ||
                !toNumber(t[6], &v[0]) || t[7] != "rms" || !toNumber(t[8], &v[1]) || t[9] != "max" ||
                !toNumber(t[10], &v[2]) || t[11] != "ray-distance" || !toNumber(t[12], &v[3]))
                return fail("'figures' takes wand-samples, board-views, coverage, rms, max and ray-distance");
            r.coverage = v[0];
            r.rmsPx = v[1];
            r.maxPx = v[2];
            r.rayDistance = v[3];
        } else if (k == "end") {
            ended = true;
        } else {
            return fail("unknown entry '" + std::string(k) + "'");
        }
    }
    // These checks wait until the loop ends, so the line number reported is that of the last line
    // read, or 0 for an empty text.
    if (!inRig) return fail("no 'quensa-rig 1' line: not a rig file");
    if (!ended) return fail("the rig ends without 'end'");
    if (rig.cameras.empty()) return fail("no camera");
    for (size_t i = 0; i < rig.cameras.size(); ++i) {
        const RigFile::Camera& c = rig.cameras[i];
        // A rotation that is not one, or a lens without focal length, would make records that mislead.
        double d = c.rotation[0] * (c.rotation[4] * c.rotation[8] - c.rotation[5] * c.rotation[7]) -
                   c.rotation[1] * (c.rotation[3] * c.rotation[8] - c.rotation[5] * c.rotation[6]) +
                   c.rotation[2] * (c.rotation[3] * c.rotation[7] - c.rotation[4] * c.rotation[6]);
        // A mirrored matrix has determinant -1 and is refused. The negated comparisons also refuse
        // NaN, which products of huge finite numbers can produce.
        if (!(std::abs(d - 1) < 1e-6) || !(c.intrinsics[0] > 0) || !(c.intrinsics[1] > 0)) {
            line = 0;
            return fail("camera " + std::to_string(i) + " has no rotation or focal length");
        }
    }
    *out = std::move(rig);
    return true;
}

bool readRigFile(const std::string& path, RigFile* rig, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot open the file";
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string why;
    if (!parseRigFile(ss.str(), rig, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

// Rotations go out as axis-angle vectors in radians instead of the nine matrix entries, and the
// lens becomes a 3x3 matrix.
std::string tomlText(const RigFile& rig) {
    std::string s;
    for (size_t i = 0; i < rig.cameras.size(); ++i) {
        const RigFile::Camera& c = rig.cameras[i];
        std::string name;
        // Quotes, backslashes and control characters would need escaping in a TOML string, so they
        // are dropped. The cast matters where char is signed: bytes of UTF-8 letters would be
        // negative there and vanish too.
        for (char ch : c.name)
            if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20) name += ch;
        double v[3];
        axisAngle(c.rotation, v);
        const double* k = c.intrinsics;
        s += "[cam_" + std::to_string(i) + "]\n";
        s += "name = \"" + name + "\"\n";
        s += "size = [ " + num(c.size.width) + ", " + num(c.size.height) + ",]\n";
        // Rows of the camera matrix: focal length x, 0, centre x; then 0, focal length y, centre
        // y; then 0, 0, 1.
        s += "matrix = [ [ " + num(k[0]) + ", 0.0, " + num(k[2]) + ",], [ 0.0, " + num(k[1]) + ", " +
             num(k[3]) + ",], [ 0.0, 0.0, 1.0,],]\n";
        s += "distortions = [ " + num(k[4]) + ", " + num(k[5]) + ", " + num(k[6]) + ", " + num(k[7]) + ",]\n";
        s += "rotation = [ " + num(v[0]) + ", " + num(v[1]) + ", " + num(v[2]) + ",]\n";
        s += "translation = [ " + num(c.translation[0]) + ", " + num(c.translation[1]) + ", " +
             num(c.translation[2]) + ",]\n";
        s += "fisheye = false\n\n";
    }
    // Both metadata values are constants; the rig's measured errors are not carried into this
    // export.
    s += "[metadata]\nadjusted = false\nerror = 0.0\n";
    return s;
}

}  // namespace calibrig
