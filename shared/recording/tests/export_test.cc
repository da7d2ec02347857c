// Exports read back: the C3D file by a small reader written from the format's definition (header,
// processor byte, parameter records linked by group id, float point data with the camera/residual
// word), the TRC file by the field counts its readers insist on, and the CSV at full precision.
#include "recording/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using recording::ResultFrame;
using recording::ResultRow;

namespace {

// Object numbers 0 and 2 leave a gap, so an exporter that took the object number as its column
// would be caught. Object 2 is absent from 24 of the 70 frames, the first one included. Two points
// of 16 bytes over 70 frames make 2240 bytes, which spill into a fifth block.
std::vector<ResultFrame> sampleFrames() {
    std::vector<ResultFrame> frames;
    for (int f = 0; f < 70; ++f) {  // more than one 512-byte block of point data
        ResultFrame frame;
        frame.time = f * 333333 / 1e7;  // whole 100 ns, as frame times are
        // One third has no exact float form, so it comes back equal only if enough digits were
        // written. The mask 0b101 means cameras 0 and 2.
        ResultRow a{frame.time, 0, 1.0f / 3 + f, -2.718281828f, 1234.5678f, true, 0b101, 0.75};
        frame.objects.push_back(a);
        if (f % 3 != 0) {  // object 2 is missing in every third frame
            // The tiny z needs an exponent or many decimals in text, and the negative residual
            // stands for having none.
            ResultRow b{frame.time, 2, -0.1f * f, 7.0f, 1e-7f, true, 0b11, -1};
            frame.objects.push_back(b);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Binary mode keeps every byte as written, which the block size check and the C3D offsets depend
// on.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- an independent C3D reader (Intel processor only) ----
struct C3dParameter {
    // The magnitude is the size of one element in bytes; readC3d multiplies it by the product of
    // dims to find how much data to take.
    int type = 0;
    std::vector<int> dims;
    std::string data;
};
// Holds the header fields, the parameters under their joined names, and the points as
// frames[frame][point] = {x, y, z, word}.
struct C3dFile {
    int parameterBlock = 0, points = 0, firstFrame = 0, lastFrame = 0, dataStart = 0, processor = 0;
    float scale = 0, rate = 0;
    std::map<std::string, C3dParameter> parameters;  // "GROUP:NAME"
    std::vector<std::vector<std::array<float, 4>>> frames;
};
// The casts to unsigned bytes stop a char above 127 from being sign-extended into the high byte:
// FF 01 reads as 511.
std::uint16_t u16(const std::string& b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}
// Copying avoids reading a float through a pointer that may not be aligned for one.
float f32(const std::string& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);  // little-endian host
    return v;
}
// Takes the header from block 1, walks the parameter records to collect groups and parameters,
// then reads the point data from the block the header names. It expects a well-formed file:
// offsets found in the file are followed without a check against its length.
C3dFile readC3d(const std::string& b) {
    C3dFile c;
    c.parameterBlock = std::uint8_t(b[0]);
    EXPECT_EQ(std::uint8_t(b[1]), 0x50);
    // Block numbers count from 1, so block 2 starts at byte 512.
    const std::size_t p = 512 * std::size_t(c.parameterBlock - 1);
    c.processor = std::uint8_t(b[p + 3]);
    const int blocks = std::uint8_t(b[p + 2]);
    c.points = u16(b, 2);
    c.firstFrame = u16(b, 6);
    c.lastFrame = u16(b, 8);
    c.scale = f32(b, 12);
    c.dataStart = u16(b, 16);
    c.rate = f32(b, 20);
    std::map<int, std::string> groups;
    std::vector<std::pair<int, std::pair<std::string, C3dParameter>>> records;
    std::size_t at = p + 4;
    const std::size_t end = p + 512 * std::size_t(blocks);
    while (at + 4 <= end) {
        // The format marks a locked entry with a negative name length, so only the magnitude
        // counts. Zero ends the records.
        const int nameLength = std::abs(int(std::int8_t(b[at])));
        if (nameLength == 0) break;
        const int id = std::int8_t(b[at + 1]);
        const std::string name = b.substr(at + 2, std::size_t(nameLength));
        const std::size_t offsetField = at + 2 + std::size_t(nameLength);
        const int next = u16(b, offsetField);
        // A group stores its id negated and its parameters carry the positive one, so group -1
        // owns the parameters with id 1.
        if (id < 0) {
            groups[-id] = name;
        } else {
            C3dParameter q;
            std::size_t d = offsetField + 2;
            q.type = std::int8_t(b[d]);
            const int dimCount = std::uint8_t(b[d + 1]);
            // Starts at 1 so that a parameter without dimensions still takes one element.
            // Dimensions {7, 2} of a one-byte type take 14 bytes.
            std::size_t count = 1;
            for (int i = 0; i < dimCount; ++i) {
                q.dims.push_back(std::uint8_t(b[d + 2 + i]));
                count *= std::size_t(q.dims.back());
            }
            q.data = b.substr(d + 2 + std::size_t(dimCount), std::size_t(std::abs(q.type)) * count);
            records.push_back({id, {name, q}});
        }
        if (next == 0) break;
        // The offset counts from its own field, not from the byte after it.
        at = offsetField + std::size_t(next);
    }
    // Joined only after the walk, so a parameter may come before the group it belongs to.
    for (auto& [id, rec] : records) c.parameters[groups[id] + ":" + rec.first] = rec.second;
    const std::size_t data = 512 * std::size_t(c.dataStart - 1);
    const int frameCount = c.lastFrame - c.firstFrame + 1;
    for (int f = 0; f < frameCount; ++f) {
        std::vector<std::array<float, 4>> points;
        for (int i = 0; i < c.points; ++i) {
            // Four floats make 16 bytes per point: with two points per frame, point 1 of frame 3
            // lies (3 * 2 + 1) * 16 = 112 bytes into the data.
            const std::size_t q = data + (std::size_t(f) * std::size_t(c.points) + std::size_t(i)) * 16;
            points.push_back({f32(b, q), f32(b, q + 4), f32(b, q + 8), f32(b, q + 12)});
        }
        c.frames.push_back(points);
    }
    return c;
}

// The process id in the folder name keeps test processes running side by side from deleting each
// other's files.
struct Exports : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("exports-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Exports, C3dReadsBackHeaderParametersAndPoints) {
    const auto frames = sampleFrames();
    std::string error;
    ASSERT_TRUE(recording::writeC3d((dir / "r.c3d").string(), frames, 30.0, "m", &error)) << error;
    const std::string bytes = slurp(dir / "r.c3d");
    ASSERT_EQ(bytes.size() % 512, 0u);
    const C3dFile c = readC3d(bytes);
    EXPECT_EQ(c.parameterBlock, 2);
    EXPECT_EQ(c.processor, 84);
    EXPECT_EQ(c.points, 2);
    EXPECT_EQ(c.firstFrame, 1);
    EXPECT_EQ(c.lastFrame, 70);
    EXPECT_FLOAT_EQ(c.rate, 30.0f);
    // A negative scale marks float points; its magnitude is still the unit of the stored
    // residuals, as used below.
    EXPECT_LT(c.scale, 0.0f) << "float data";
    // The header and the parameters agree.
    ASSERT_TRUE(c.parameters.count("POINT:USED") && c.parameters.count("POINT:FRAMES"));
    EXPECT_EQ(u16(c.parameters.at("POINT:USED").data, 0), 2);
    EXPECT_EQ(u16(c.parameters.at("POINT:FRAMES").data, 0), 70);
    EXPECT_EQ(u16(c.parameters.at("POINT:DATA_START").data, 0), c.dataStart);
    EXPECT_EQ(f32(c.parameters.at("POINT:SCALE").data, 0), c.scale);
    EXPECT_EQ(f32(c.parameters.at("POINT:RATE").data, 0), c.rate);
    EXPECT_EQ(u16(c.parameters.at("ANALOG:USED").data, 0), 0);
    const auto& labels = c.parameters.at("POINT:LABELS");
    ASSERT_EQ(labels.dims.size(), 2u);
    // The first dimension is the width of one label, so the second label starts right at that
    // offset.
    EXPECT_EQ(labels.data.substr(0, std::size_t(labels.dims[0])).substr(0, 7), "object0");
    EXPECT_EQ(labels.data.substr(std::size_t(labels.dims[0]), 7), "object2");
    EXPECT_EQ(c.parameters.at("POINT:UNITS").data, "m");
    // Points: every float exactly, missing ones as -1, the camera bits and residual in the word.
    for (int f = 0; f < 70; ++f) {
        const auto& a = c.frames[f][0];
        EXPECT_EQ(a[0], frames[f].objects[0].x);
        EXPECT_EQ(a[1], frames[f].objects[0].y);
        EXPECT_EQ(a[2], frames[f].objects[0].z);
        // The camera mask sits above the low byte and the residual within it, counted in steps of
        // the scale. Rounding to whole steps is why 0.75 is compared with a tolerance of one step.
        const int word = int(a[3]);
        EXPECT_EQ(word >> 8, 0b101);
        EXPECT_NEAR((word & 0xFF) * std::fabs(c.scale), 0.75, std::fabs(c.scale));
        const auto& b = c.frames[f][1];
        if (f % 3 == 0) {
            EXPECT_LT(int(b[3]), 0) << "missing object in frame " << f;
        } else {
            EXPECT_EQ(b[0], frames[f].objects[1].x);
        }
    }
}

// Looks up columns by position, since a missing object must leave its three fields empty rather
// than shift the rest of the row.
TEST_F(Exports, TrcHasTheFieldCountsItsReadersDemand) {
    const auto frames = sampleFrames();
    ASSERT_TRUE(recording::writeTrc((dir / "r.trc").string(), frames, 30.0, "m", nullptr));
    std::istringstream in(slurp(dir / "r.trc"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    auto fields = [](const std::string& l, bool dropEmpty) {
        std::vector<std::string> out;
        std::string cur;
        // The added tab flushes the last field. With dropEmpty "a\t\tb" gives two fields, without
        // it three.
        for (char ch : l + "\t") {
            if (ch == '\t') {
                if (!dropEmpty || !cur.empty()) out.push_back(cur);
                cur.clear();
            } else
                cur += ch;
        }
        return out;
    };
    ASSERT_GE(lines.size(), 6u + 70u);
    EXPECT_EQ(fields(lines[0], true)[0], "PathFileType");
    EXPECT_EQ(fields(lines[1], true).size(), 8u);
    const auto meta = fields(lines[2], true);
    ASSERT_EQ(meta.size(), 8u);
    EXPECT_EQ(meta[2], "70");
    EXPECT_EQ(meta[3], "2");
    EXPECT_EQ(meta[4], "m");
    EXPECT_EQ(fields(lines[3], true), (std::vector<std::string>{"Frame#", "Time", "object0", "object2"}));
    EXPECT_EQ(fields(lines[4], true), (std::vector<std::string>{"X1", "Y1", "Z1", "X2", "Y2", "Z2"}));
    EXPECT_TRUE(lines[5].empty());
    for (int f = 0; f < 70; ++f) {
        // Frame number, time and three coordinates for each of two objects make eight fields.
        // Empty ones are kept here, so fields 5 to 7 belong to object 2 even where it is missing.
        const auto row = fields(lines[6 + f], false);
        ASSERT_EQ(row.size(), 8u) << "frame " << f;
        EXPECT_EQ(std::stof(row[2]), frames[f].objects[0].x);
        if (f % 3 == 0) {
            EXPECT_TRUE(row[5].empty() && row[6].empty() && row[7].empty());
        }
    }
}

// Compares the parsed floats and the time with plain equality, so the text must carry enough
// digits to restore the exact value.
TEST_F(Exports, CsvGivesBackEveryFloatAndTheWallTime) {
    const auto frames = sampleFrames();
    ASSERT_TRUE(recording::writeCsv((dir / "r.csv").string(), frames, 1767225600.5, nullptr));
    std::istringstream in(slurp(dir / "r.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time_s,wall_time_s,object,x,y,z,valid,cameras_used,residual_px");
    std::getline(in, line);  // frame 0, object 0
    // Frame 0 holds one object only, so the second data line already belongs to frame 1.
    std::getline(in, line);  // frame 1, object 0
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string v; std::getline(s, v, ',');) f.push_back(v);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(std::stod(f[0]), 333333 / 1e7);
    // Near 1.77e9 neighbouring doubles lie about 2.4e-7 apart, so the sum cannot be held to a
    // finer tolerance than this.
    EXPECT_NEAR(std::stod(f[1]), 1767225600.5 + 333333 / 1e7, 1e-6);
    EXPECT_EQ(std::stof(f[3]), frames[1].objects[0].x);
    EXPECT_EQ(std::stof(f[5]), frames[1].objects[0].z);
    // The mask 0b101 written as camera numbers.
    EXPECT_EQ(f[7], "0;2");
    EXPECT_EQ(f[8], "0.75");
}

// The file has no column for the start of the recording, so the start has to come back from the
// rows' two time columns. Object 2's gaps also check that rows are grouped into the right frames.
TEST_F(Exports, CsvReadsBackIntoTheSameFramesAndDamageNamesItsLine) {
    const auto frames = sampleFrames();
    ASSERT_TRUE(recording::writeCsv((dir / "r.csv").string(), frames, 1767225600.5, nullptr));
    std::vector<ResultFrame> back;
    double started = 0;
    std::string error;
    ASSERT_TRUE(recording::readCsv((dir / "r.csv").string(), back, &started, &error)) << error;
    EXPECT_NEAR(started, 1767225600.5, 1e-6);
    ASSERT_EQ(back.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        ASSERT_EQ(back[f].objects.size(), frames[f].objects.size());
        for (std::size_t k = 0; k < frames[f].objects.size(); ++k) {
            const ResultRow &a = frames[f].objects[k], &b = back[f].objects[k];
            EXPECT_TRUE(a.object == b.object && a.x == b.x && a.y == b.y && a.z == b.z &&
                        a.camerasUsed == b.camerasUsed && a.residual == b.residual)
                << "frame " << f;
        }
    }
    // In turn: a wrong header, a time that goes backwards, a coordinate that is no number, and
    // camera number 40 in the camera list.
    for (const std::string& bad :
         {std::string("x,y\n"), recording::csvHeader() + "0.1,5,0,1,2,3,1,,\n0.0,5,0,1,2,3,1,,\n",
          recording::csvHeader() + "0.1,5,0,1,2,abc,1,,\n",
          recording::csvHeader() + "0.1,5,0,1,2,3,1,0;40,\n"}) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // readCsv opens the file.
        std::ofstream(dir / "bad.csv", std::ios::trunc) << bad;
        EXPECT_FALSE(recording::readCsv((dir / "bad.csv").string(), back, &started, &error)) << bad;
        EXPECT_NE(error.find(": line "), std::string::npos) << error;
    }
}

}  // namespace

namespace {

// A set's rows from the 3D tracker's callback: located objects only, with the cameras whose trackers
// saw each and its ray residual from the set's quality, and neither without one.
TEST(ResultRows, TakeCamerasAndResidualFromTheSetsQuality) {
    // Object 9 appears in the quality below but not here, so it must not produce a row.
    const std::vector<TrackedObject3d> located = {{4, 1.5f, 2.5f, 3.5f}, {7, -1.0f, 0.0f, 2.0f}};
    TrinocleSetQuality quality;
    quality.objects = {{4, 1, 2, 0.25f, 0.01f}, {7, 1, 3, 0.5f, 0.02f}, {9, 0, 1, 0.0f, 0.0f}};
    // Only Seen views set a camera's bit: object 4 is lost in camera 1 and gets 0b101, object 7 is
    // seen by all three and gets 0b111.
    quality.views = {{0, 4, TrackingState::Seen}, {1, 4, TrackingState::Lost}, {2, 4, TrackingState::Seen},
                     {0, 7, TrackingState::Seen}, {1, 7, TrackingState::Seen}, {2, 7, TrackingState::Seen},
                     {1, 9, TrackingState::Seen}};
    const std::vector<ResultRow> rows = recording::resultRows(2.5, located, &quality);
    ASSERT_EQ(rows.size(), 2u) << "object 9, placed by no two cameras, is no row";
    EXPECT_EQ(rows[0].object, 4);
    EXPECT_EQ(rows[0].time, 2.5);
    EXPECT_EQ(rows[0].z, 3.5f);
    EXPECT_EQ(rows[0].camerasUsed, 0b101u);
    EXPECT_EQ(rows[0].residual, 0.25);
    EXPECT_EQ(rows[1].camerasUsed, 0b111u);
    const std::string csv = recording::csvRow(rows[0], 100.0);
    // The end of the row: valid, the camera list, then the residual.
    EXPECT_NE(csv.find(",1,0;2,0.25"), std::string::npos) << csv;
    // Without a quality the rows still appear, with an empty mask and a negative residual.
    const std::vector<ResultRow> plain = recording::resultRows(2.5, located, nullptr);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].camerasUsed, 0u);
    EXPECT_LT(plain[0].residual, 0);
}

}  // namespace
