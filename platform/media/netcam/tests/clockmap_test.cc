// Capture stamps to graph time, the clock watch's verdicts, and the URLs a network camera takes.
#include "netcam/clockmap.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "netcam/receiver.h"

namespace netcam {
namespace {

// Checks the clock arithmetic, the verdicts of ClockWatch and the URL parser without a camera or a
// network. The stream time and URL tests walk tables of cases, while the ClockWatch tests feed
// synthetic frames through watched(), which turns a delay function into capture and arrival pairs.
// The constant is one second in nanoseconds, the unit of the stamps.
constexpr std::int64_t kS = 1'000'000'000;

TEST(NetcamClock, NtpAndUnixTimesMapBothWays) {
    EXPECT_EQ(unixNsFromNtpNs(std::uint64_t(kNtpToUnixSeconds) * kS), 0);
    const std::int64_t t = 1'767'225'600LL * kS + 123'456'789;  // 2026-01-01 plus a fraction
    EXPECT_EQ(unixNsFromNtpNs(ntpNsFromUnixNs(t)), t);
}

TEST(NetcamClock, CaptureStampsMapOntoTheGraphClock) {
    struct Case {
        const char* what;
        std::int64_t captureUnixNs, wallMinusMonotonicNs, runStart100ns, stream100ns;
    };
    // Worked example for the 2 ms case: 1005 s minus 1000.002 s is 4.998 s on the monotonic clock,
    // or 49,980,000 units of 100 ns; less the run start of 50,000,000 that gives -20,000.
    const Case cases[] = {
        {"capture at the run's start", 1000 * kS + 5 * kS, 1000 * kS, 5 * 10'000'000, 0},
        {"one frame later", 1005 * kS + 33'333'333, 1000 * kS, 5 * 10'000'000, 333'333},
        {"rounded to 100 ns", 1005 * kS + 149, 1000 * kS, 5 * 10'000'000, 1},
        {"before the run: negative", 1004 * kS, 1000 * kS, 5 * 10'000'000, -10'000'000},
        {"this host's wall clock 2 ms ahead maps 2 ms earlier", 1005 * kS, 1000 * kS + 2'000'000,
         5 * 10'000'000, -20'000},
        {"monotonic epoch after the capture", 999 * kS, 1000 * kS, -20'000'000, 10'000'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(streamTimeOfCapture(c.captureUnixNs, c.wallMinusMonotonicNs, c.runStart100ns),
                  c.stream100ns)
            << c.what;
}

TEST(NetcamClock, WallMinusMonotonicIsStableBetweenReads) {
    const std::int64_t a = wallMinusMonotonicNs(), b = wallMinusMonotonicNs();
    // The two differences may disagree by the error of the reads and by any clock adjustment
    // between them; 1 ms leaves ample room for both.
    EXPECT_LT(std::llabs(a - b), 1'000'000);
}

// Frames every 33 ms for `seconds`, delayed by delay(t) (ns at t seconds).
template <class Delay>
ClockWatch watched(double seconds, Delay delay) {
    ClockWatch watch;
    const std::int64_t t0 = 1000 * kS;
    for (std::int64_t k = 0; k * 33'333'333 < std::int64_t(seconds * kS); ++k) {
        const std::int64_t capture = t0 + k * 33'333'333;
        watch.add(capture, capture + delay(double(k) / 30));
    }
    return watch;
}

TEST(NetcamClock, SteadyStampsGiveSpreadAndOffsetAndNoNote) {
    ClockWatch w = watched(30, [](double t) { return std::int64_t(20e6 + 5e6 * ((int(t * 30) % 5) / 4.0)); });
    // The frame interval is slightly under a thirtieth of a second, so frame 900 falls at
    // 29.9999997 s, still inside the 30 s, and frames 0 to 900 make 901.
    EXPECT_EQ(w.frames(), 901);
    EXPECT_EQ(w.late(), 0);
    EXPECT_NEAR(double(w.offsetNs()), 20e6, 1);
    EXPECT_GE(w.medianDelayNs(), 20'000'000);
    EXPECT_LE(w.p95DelayNs(), 25'000'000);
    EXPECT_EQ(w.note(), "");
}

TEST(NetcamClock, NamesDriftJumpAndClocksApart) {
    struct Case {
        const char* what;
        std::int64_t (*delay)(double);
        const char* noteStart;
    };
    // Notes give the stamps' movement against this host, so their sign is opposite to the delay's:
    // delays growing by 0.2 ms per second read as -12 ms per minute, and a step from 20 to 45 ms
    // reads as -25 ms. In the drift case, minima of neighbouring 5 s windows differ by about 1 ms,
    // well below the 10 ms that counts as a jump.
    const Case cases[] = {
        // The sender's clock runs 200 ppm slow: delays grow by 0.2 ms per second.
        {"drift", [](double t) { return std::int64_t(20e6 + 0.2e6 * t); }, "stamps drift by -12.00 ms/min"},
        {"jump", [](double t) { return std::int64_t(t < 20 ? 20e6 : 45e6); }, "stamps jumped by -25.0 ms"},
        {"sender ahead", [](double) { return std::int64_t(-8e6); }, "stamps are 8.0 ms ahead"},
    };
    for (const Case& c : cases) {
        const std::string note = watched(60, c.delay).note();
        EXPECT_EQ(note.rfind(c.noteStart, 0), 0u) << c.what << ": " << note;
    }
}

TEST(NetcamClock, LateFramesAreCounted) {
    ClockWatch w = watched(10, [](double t) { return std::int64_t(t > 5 && t < 6 ? 150e6 : 30e6); });
    // Frames 151 to 179 lie strictly between 5 s and 6 s, which makes 29; their 150 ms exceeds the
    // default limit of 100 ms, and the others' 30 ms does not.
    EXPECT_EQ(w.late(), 29);
}

TEST(NetcamUrl, SplitsGoodUrlsAndRefusesOthers) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:8554/left", true, "127.0.0.1", 8554, "left"},
        {"rtsp://camhost/cams/1", true, "camhost", 554, "cams/1"},
        {"rtsp://[::1]:9000/x", true, "[::1]", 9000, "x"},
        {"http://127.0.0.1/left", false, "", 0, ""},
        {"rtsp://:8554/left", false, "", 0, ""},
        {"rtsp://host:0/left", false, "", 0, ""},
        {"rtsp://host:99999/left", false, "", 0, ""},
        {"rtsp://host:12ab/left", false, "", 0, ""},
        {"rtsp://user:pw@host/left", false, "", 0, ""},
        {"rtsp://host/le ft", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        RtspUrl u;
        std::string error;
        EXPECT_EQ(parseRtspUrl(c.url, &u, &error), c.ok) << c.url << ": " << error;
        if (!c.ok) {
            // On refusal only the message is checked, since the output is not filled in.
            EXPECT_NE(error.find(c.url), std::string::npos) << "the message names the URL: " << error;
            continue;
        }
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

}  // namespace
}  // namespace netcam
