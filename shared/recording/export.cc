/*
 * Turns 3D tracking results into rows and frames and writes them as CSV, TRC or C3D; the CSV form
 * can also be read back. Each writer builds the complete file in memory and passes it on to be
 * written in one step. TRC and C3D give each object a fixed place, in ascending order of id, so an
 * object missing from a frame must still fill its place. Functions that can fail return false and
 * describe the reason in error, which may be null.
 */
#include "recording/export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "com/files.h"

namespace recording {

namespace {

// The digits are significant ones, not decimals. The nine used for coordinates are enough to bring
// a float back exactly.
std::string number(double v, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
    return buffer;
}

bool writeWhole(const std::string& path, const std::string& bytes, std::string* error) {
    if (com::writeFileAtomically(path, bytes) == 0) return true;
    if (error) *error = path + ": cannot write";
    return false;
}

// Little-endian writers for C3D.
void put16(std::string& s, std::size_t at, std::int32_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}
// Copies the bits of the float and writes the lowest byte first whatever the host's byte order:
// 1.0f becomes 00 00 80 3F.
void putFloat(std::string& s, std::size_t at, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) s[at + i] = char((u >> (8 * i)) & 0xFF);
}
void append16(std::string& s, std::int32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void appendFloat(std::string& s, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) s += char((u >> (8 * i)) & 0xFF);
}

// The parameter section's records.
struct ParameterWriter {
    std::string bytes;
    // Position of the newest record's offset field, which end() sets to zero; npos while there is
    // no record.
    std::size_t lastOffsetField = std::string::npos;

    // Lays out name length, id, name, offset and body. The offset counts its own two bytes, so a
    // body of 3 bytes gives 5. Name length and id are single signed bytes, which bounds both.
    void record(const std::string& name, int id, const std::string& body) {
        bytes += char(std::int8_t(name.size()));
        bytes += char(std::int8_t(id));
        bytes += name;
        lastOffsetField = bytes.size();
        append16(bytes, std::int32_t(2 + body.size()));  // from the offset field to the next record
        bytes += body;
    }
    void group(const std::string& name, int id, const std::string& description) {
        std::string body;
        body += char(description.size());
        body += description;
        // The negated id marks a group; the parameters belonging to it carry the same number as a
        // positive one.
        record(name, -id, body);
    }
    // type: -1 char, 2 int16, 4 float; dims as given; data already encoded.
    void parameter(const std::string& name, int group, int type, const std::vector<int>& dims,
                   const std::string& data) {
        std::string body;
        body += char(std::int8_t(type));
        // The number of dimensions comes before the dimensions, one byte each, so none may exceed
        // 255. A scalar has zero dimensions and its data follows directly.
        body += char(dims.size());
        for (int d : dims) body += char(std::uint8_t(d));
        body += data;
        body += char(0);  // no description
        record(name, group, body);
    }
    void int16(const std::string& name, int group, std::int32_t v) {
        std::string d;
        append16(d, v);
        parameter(name, group, 2, {}, d);
    }
    void float32(const std::string& name, int group, float v) {
        std::string d;
        appendFloat(d, v);
        parameter(name, group, 4, {}, d);
    }
    void text(const std::string& name, int group, const std::string& value) {
        parameter(name, group, -1, {int(value.size())}, value);
    }
    void texts(const std::string& name, int group, const std::vector<std::string>& values, int length) {
        std::string d;
        for (const auto& v : values) {
            // Entries of a text list have no terminators and are found by their fixed width, so
            // longer ones are cut and shorter ones filled with spaces: object7 gets nine spaces at
            // width 16.
            std::string padded = v.substr(0, std::size_t(length));
            padded.resize(std::size_t(length), ' ');
            d += padded;
        }
        parameter(name, group, -1, {length, int(values.size())}, d);
    }
    // The last record's offset is 0: the end of the parameters.
    void end() {
        // Must come after the last record, since a record appended later would lie behind the end
        // mark.
        if (lastOffsetField != std::string::npos) put16(bytes, lastOffsetField, 0);
    }
};

}  // namespace

// The set removes duplicates and sorts. The result fixes the column order in TRC and the point
// order in C3D, and it includes objects whose rows are all invalid.
std::vector<std::int32_t> markerIds(const std::vector<ResultFrame>& frames) {
    std::set<std::int32_t> ids;
    for (const auto& f : frames)
        for (const auto& o : f.objects) ids.insert(o.object);
    return {ids.begin(), ids.end()};
}

// Joins each object with its quality data by id. Without quality data the cameras and the residual
// keep the defaults of ResultRow.
std::vector<ResultRow> resultRows(double time, const std::vector<TrackedObject3d>& objects,
                                  const TrinocleSetQuality* quality) {
    std::vector<ResultRow> rows;
    for (const TrackedObject3d& o : objects) {
        ResultRow row;
        row.time = time;
        row.object = o.id;
        row.x = o.x;
        row.y = o.y;
        row.z = o.z;
        if (quality) {
            // Each camera that saw the object sets its own bit: cameras 0 and 2 give 5. Numbers
            // outside 0..31 are skipped because they have no bit in the mask.
            for (const TrinocleCameraView& v : quality->views)
                if (v.id == o.id && v.state == TrackingState::Seen && v.camera >= 0 && v.camera < 32)
                    row.camerasUsed |= 1u << unsigned(v.camera);
            for (const TrinocleObjectQuality& q : quality->objects)
                if (q.id == o.id && q.valid) row.residual = q.residualPixels;
        }
        rows.push_back(row);
    }
    return rows;
}

std::string csvHeader() { return "time_s,wall_time_s,object,x,y,z,valid,cameras_used,residual_px\n"; }

// The camera mask becomes a list separated by semicolons, 5 giving 0;2, so that it stays one CSV
// field. The wall time is the start time plus the row's time.
std::string csvRow(const ResultRow& row, double started) {
    std::string cameras;
    for (int i = 0; i < 32; ++i)
        if (row.camerasUsed & (1u << i)) cameras += (cameras.empty() ? "" : ";") + std::to_string(i);
    char wall[64];
    std::snprintf(wall, sizeof wall, "%.7f", started + row.time);
    char time[64];
    std::snprintf(time, sizeof time, "%.7f", row.time);  // times are whole 100 ns
    // A negative residual means unknown and leaves the last field empty, but its comma stays,
    // because readCsv insists on nine fields.
    return std::string(time) + "," + wall + "," + std::to_string(row.object) + "," + number(row.x, 9) + "," +
           number(row.y, 9) + "," + number(row.z, 9) + "," + (row.valid ? "1" : "0") + "," + cameras + "," +
           (row.residual >= 0 ? number(row.residual, 9) : "") + "\n";
}

// Rows are written without any mark for their frame, so a frame without objects leaves no trace
// and does not come back from readCsv.
bool writeCsv(const std::string& path, const std::vector<ResultFrame>& frames, double started,
              std::string* error) {
    std::string out = csvHeader();
    for (const auto& f : frames)
        for (const auto& o : f.objects) out += csvRow(o, started);
    return writeWhole(path, out, error);
}

// Collects the frames in a local list and hands them over at the end, so a failure on any line
// leaves frames and started untouched.
bool readCsv(const std::string& path, std::vector<ResultFrame>& frames, double* started, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = path + ": cannot open";
        return false;
    }
    std::vector<ResultFrame> out;
    double wall0 = 0;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        // Accepts files with CRLF line ends, whose carriage return would otherwise spoil the
        // header comparison and the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNumber == 1) {
            if (line + "\n" != csvHeader()) return fail("not a results CSV (unexpected header)");
            continue;
        }
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::size_t start = 0;
        // Splits at each comma and keeps empty fields, also one after a trailing comma, which is
        // how an unknown residual looks.
        while (true) {
            const std::size_t comma = line.find(',', start);
            f.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (f.size() != 9) return fail("expected 9 fields");
        ResultRow row;
        char* end = nullptr;
        // The whole text must be a finite number. Empty text needs its own check, because strtod
        // consumes nothing there and end already points at the terminator.
        auto number = [&](const std::string& text, double& value) {
            value = std::strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' && std::isfinite(value);
        };
        double wall = 0, x = 0, y = 0, z = 0, object = 0;
        if (!number(f[0], row.time) || !number(f[1], wall) || !number(f[2], object) || !number(f[3], x) ||
            !number(f[4], y) || !number(f[5], z) || (f[6] != "0" && f[6] != "1"))
            return fail("a field that is not a number");
        // The range is checked before the cast below, since converting a double that does not fit
        // into an int32 is undefined.
        if (object != std::floor(object) || std::fabs(object) > 2147483647.0)
            return fail("object id not an integer");
        row.object = std::int32_t(object);
        row.x = float(x);
        row.y = float(y);
        row.z = float(z);
        row.valid = f[6] == "1";
        // Reverses the list made by csvRow: 0;2 sets bits 0 and 2. An empty field skips the loop
        // and means no cameras.
        for (std::size_t p = 0; p < f[7].size();) {
            const std::size_t semi = f[7].find(';', p);
            const std::string item = f[7].substr(p, semi == std::string::npos ? std::string::npos : semi - p);
            double camera = 0;
            if (!number(item, camera) || camera < 0 || camera > 31 || camera != std::floor(camera))
                return fail("cameras used must be camera numbers 0..31 separated by ';'");
            row.camerasUsed |= 1u << unsigned(camera);
            if (semi == std::string::npos) break;
            p = semi + 1;
        }
        if (!f[8].empty() && (!number(f[8], row.residual) || row.residual < 0)) return fail("bad residual");
        // The start time comes from the first row alone: a wall time of 1000.5 at time 0.5 gives
        // 1000. The wall times of later rows must be numbers but are not compared with it.
        if (out.empty()) wall0 = wall - row.time;
        if (!out.empty() && row.time < out.back().time) return fail("times go backwards");
        // Neighbouring rows with exactly the same time form one frame. As times may not go
        // backwards, a frame is complete once a later time appears.
        if (out.empty() || row.time != out.back().time) out.push_back(ResultFrame{row.time, {}});
        out.back().objects.push_back(row);
    }
    // A file with no line at all is refused, while the header alone is a valid result without
    // frames, with 0 as its start time.
    if (lineNumber == 0) return fail("empty file");
    frames = std::move(out);
    if (started) *started = wall0;
    return true;
}

bool writeTrc(const std::string& path, const std::vector<ResultFrame>& frames, double rate,
              const std::string& units, std::string* error) {
    const auto ids = markerIds(frames);
    const std::string n = std::to_string(frames.size()), m = std::to_string(ids.size());
    const std::string r = number(rate, 9);
    // Without a slash find_last_of returns npos, and adding 1 wraps it to 0, so the whole path is
    // the name.
    std::string out = "PathFileType\t4\t(X/Y/Z)\t" + path.substr(path.find_last_of('/') + 1) + "\n";
    out +=
        "DataRate\tCameraRate\tNumFrames\tNumMarkers\tUnits\tOrigDataRate\tOrigDataStartFrame\tOrigNumFrames"
        "\n";
    out += r + "\t" + r + "\t" + n + "\t" + m + "\t" + units + "\t" + r + "\t1\t" + n + "\n";
    out += "Frame#\tTime";
    // Each marker spans three columns, so two empty cells follow its label.
    for (auto id : ids) out += "\tobject" + std::to_string(id) + "\t\t";
    out += "\n\t";
    // The coordinate labels count positions from 1, not ids: objects 4 and 9 get X1 and X2.
    for (std::size_t i = 1; i <= ids.size(); ++i) {
        const std::string k = std::to_string(i);
        out += "\tX" + k + "\tY" + k + "\tZ" + k;
    }
    out += "\n\n";
    for (std::size_t f = 0; f < frames.size(); ++f) {
        char time[64];
        std::snprintf(time, sizeof time, "%.7f", frames[f].time);
        out += std::to_string(f + 1) + "\t" + time;
        for (auto id : ids) {
            // An invalid row is treated like a missing one. Three empty cells then keep the
            // markers after it in their columns.
            auto it = std::find_if(frames[f].objects.begin(), frames[f].objects.end(),
                                   [&](const ResultRow& o) { return o.object == id && o.valid; });
            if (it == frames[f].objects.end())
                out += "\t\t\t";
            else
                out += "\t" + number(it->x, 9) + "\t" + number(it->y, 9) + "\t" + number(it->z, 9);
        }
        out += "\n";
    }
    return writeWhole(path, out, error);
}

bool writeC3d(const std::string& path, const std::vector<ResultFrame>& frames, double rate,
              const std::string& units, std::string* error) {
    const auto ids = markerIds(frames);
    auto refuse = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    // The number of labels is written as a dimension of the label list, which is a single byte.
    if (ids.size() > 255) return refuse("more than 255 objects do not fit one C3D label list");
    if (frames.size() >= 65535)
        return refuse("65535 frames or more need C3D's long frame counts, not written here");
    // Written as a negation so that a NaN rate is refused as well.
    if (!(rate > 0)) return refuse("the frame rate must be positive");

    // The largest absolute coordinate of the valid rows sets the scale: 1600 gives -0.05. With no
    // valid row, or only zeros, the scale is -1.
    float maxCoordinate = 0;
    for (const auto& f : frames)
        for (const auto& o : f.objects)
            if (o.valid)
                maxCoordinate = std::max({maxCoordinate, std::fabs(o.x), std::fabs(o.y), std::fabs(o.z)});
    // Float data: the scale is negative, and sized as for integer data so residuals have a unit.
    const float scale = -(maxCoordinate > 0 ? maxCoordinate / 32000.0f : 1.0f);
    const int used = int(ids.size());
    const int frameCount = int(frames.size());

    std::vector<std::string> labels, descriptions;
    for (auto id : ids) {
        labels.push_back("object" + std::to_string(id));
        descriptions.push_back("");
    }
    // Runs twice, because DATA_START depends on the length of the section that contains it. The
    // value takes two bytes whatever it is, so the second run has the same length as the first.
    auto layout = [&](int dataStart) {
        ParameterWriter p;
        p.group("POINT", 1, "3D points");
        p.int16("USED", 1, used);
        p.int16("FRAMES", 1, frameCount);
        p.int16("DATA_START", 1, dataStart);
        p.float32("SCALE", 1, scale);
        p.float32("RATE", 1, float(rate));
        p.texts("LABELS", 1, labels.empty() ? std::vector<std::string>{} : labels, 16);
        p.texts("DESCRIPTIONS", 1, descriptions, 16);
        p.text("UNITS", 1, units);
        p.group("ANALOG", 2, "no analog data");
        p.int16("USED", 2, 0);
        p.float32("RATE", 2, float(rate));
        p.end();
        return p.bytes;
    };
    std::string params = layout(0);
    // Rounds the 4 bytes of section header plus the records up to whole blocks: 600 bytes of
    // records need 2 blocks. Blocks count from 1 and the file header is the first, so the data
    // then starts at block 4.
    const int parameterBlocks = int((4 + params.size() + 511) / 512);
    const int dataStart = 2 + parameterBlocks;
    params = layout(dataStart);

    // The header block repeats the point count, frame count, scale, data start and rate of the
    // parameter section, so a change to one of them must reach both places.
    std::string out(512, '\0');
    out[0] = 2;
    out[1] = 0x50;
    put16(out, 2, used);
    put16(out, 4, 0);
    put16(out, 6, 1);
    put16(out, 8, frameCount);
    put16(out, 10, 0);
    putFloat(out, 12, scale);
    put16(out, 16, dataStart);
    put16(out, 18, 0);
    putFloat(out, 20, float(rate));
    put16(out, 298, 0x3039);

    // Zeros fill the section to its full number of blocks. A shorter section would put the points
    // ahead of the block that dataStart names.
    std::string section(std::size_t(parameterBlocks) * 512, '\0');
    section[0] = 1;
    section[1] = 0x50;
    section[2] = char(parameterBlocks);
    section[3] = 84;  // Intel
    std::copy(params.begin(), params.end(), section.begin() + 4);
    out += section;

    const float residualUnit = std::fabs(scale);
    for (const auto& f : frames)
        for (auto id : ids) {
            // Each object takes four floats in each frame, found or not, since a point is
            // identified by its position alone.
            auto it = std::find_if(f.objects.begin(), f.objects.end(),
                                   [&](const ResultRow& o) { return o.object == id && o.valid; });
            if (it == f.objects.end()) {
                for (int i = 0; i < 3; ++i) appendFloat(out, 0.0f);
                // The residual of -1 marks the point as missing; its zero coordinates could
                // otherwise pass for a real position.
                appendFloat(out, -1.0f);
                continue;
            }
            appendFloat(out, it->x);
            appendFloat(out, it->y);
            appendFloat(out, it->z);
            // Cameras 1..7 in the high byte, the residual in units of |scale| in the low byte; 0 when
            // neither is known (valid, computed).
            int word = 0;
            if (it->camerasUsed != 0 || it->residual >= 0) {
                // Bit 0, camera 0 of the row, becomes the lowest bit of the high byte, and cameras
                // above 6 are dropped. With a unit of 0.05, a camera mask of 5 and a residual of
                // 0.2 give 5 * 256 + 4 = 1284.
                const int mask = int(it->camerasUsed & 0x7F);
                const int residual =
                    it->residual >= 0 ? std::clamp(int(std::lround(it->residual / residualUnit)), 0, 255) : 0;
                word = (mask << 8) | residual;
            }
            // The word is at most 127 * 256 + 255 = 32767, which a float holds exactly.
            appendFloat(out, float(word));
        }
    // Pads the point data with zeros to a whole number of 512-byte blocks; a size that already
    // fits is kept.
    out.resize((out.size() + 511) / 512 * 512, '\0');
    return writeWhole(path, out, error);
}

}  // namespace recording
