// Pairview: its command line, the pair statistics, the views drawn into the frames, and the program
// itself run headless on two simulated cameras.
#include "pairview.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tarsel/core.h"
#include "ui/testing/xinput.h"

namespace pairview {
namespace {

namespace fs = std::filesystem;

TEST(PairviewOptions, ParsesTheCommandLineAndRefusesBadUsage) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string camera1, camera2;
        View view;
        long pairs;
    };
    const std::vector<Case> cases = {
        {{}, true, "0", "1", View::Split, -1},
        {{"--view=blend", "--pairs", "50", "sim:left", "sim:right"},
         true,
         "sim:left",
         "sim:right",
         View::Blend,
         50},
        {{"--view=none", "2"}, true, "2", "1", View::None, -1},
        {{"1"}, true, "1", "0", View::Split, -1},
        {{"--view=sideways"}, false, "", "", View::Split, -1},
        {{"--pairs"}, false, "", "", View::Split, -1},
        {{"--seconds", "-3"}, false, "", "", View::Split, -1},
        {{"a", "b", "c"}, false, "", "", View::Split, -1},
        {{"sim:left", "sim:left"}, false, "", "", View::Split, -1},
        {{"--frobnicate"}, false, "", "", View::Split, -1},
        // Counts a long cannot hold, fractions and infinities are refused rather than converted.
        {{"--pairs", "1e300"}, false, "", "", View::Split, -1},
        {{"--pairs", "2.5"}, false, "", "", View::Split, -1},
        {{"--seconds", "inf"}, false, "", "", View::Split, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Options o;
        bool help = true;
        std::string error;
        ASSERT_EQ(parseOptions(c.args, &o, &help, &error), c.ok) << error;
        EXPECT_FALSE(help);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.cameras[0], c.camera1);
        EXPECT_EQ(o.cameras[1], c.camera2);
        EXPECT_EQ(o.view, c.view);
        EXPECT_EQ(o.pairs, c.pairs);
    }
}

TEST(PairviewStats, SkewJoinsTheTwoOutputsByPairNumberAndGapsCountAsDrops) {
    PairStats stats;
    const REFERENCE_TIME frame = 400000;  // 25 frames per second
    // Output2 runs ahead by one pair; Output1 loses two frames before pair 2.
    stats.observe(1, 0, 1030000, frame);
    stats.observe(1, 1, 1430000, frame);
    stats.observe(0, 0, 1000000, frame);  // skew -3 ms
    stats.observe(0, 1, 1490000, frame);  // +6 ms (a little late, not a drop)
    stats.observe(1, 2, 1830000, frame);
    stats.observe(0, 2, 2630000, frame);  // 2.85 frames after the last one: two missing; +80 ms
    const PairStats::Summary s = stats.summary();
    EXPECT_EQ(s.pairs, 3);
    EXPECT_DOUBLE_EQ(s.lastSkewMs, 80.0);
    EXPECT_DOUBLE_EQ(s.maxAbsSkewMs, 80.0);
    EXPECT_NEAR(s.meanAbsSkewMs, (3.0 + 6.0 + 80.0) / 3, 1e-9);
    EXPECT_EQ(s.dropped[0], 2);
    EXPECT_EQ(s.dropped[1], 0);
    EXPECT_EQ(s.frames[0], 3);
    EXPECT_EQ(s.histogram, (std::array<long, 7>{0, 0, 1, 1, 0, 0, 1}));  // [2,5) [5,10) [50,inf)
    EXPECT_NE(summaryText(s).find("3 pairs"), std::string::npos);
}

TEST(PairviewViews, SplitAndBlendDrawTheSecondFrameIntoTheFirst) {
    auto image = [](int width, int height, unsigned char value, std::vector<unsigned char>& pixels) {
        PxlImage header;
        tsInitImageHeader(&header, {width, height}, TS_DEPTH_8U, 3, TS_ORIGIN_BL, 4);
        const int step = (width * 3 + 3) & ~3;
        pixels.assign(std::size_t(step) * height, value);
        tsSetData(&header, pixels.data(), step);
        return header;
    };
    std::vector<unsigned char> a, b;
    PxlImage first = image(6, 2, 100, a), second = image(6, 2, 200, b);
    drawView(View::Blend, &first, &second);
    EXPECT_EQ(a[0], 150);
    EXPECT_EQ(a[6 * 3 - 1], 150);
    EXPECT_EQ(b[0], 200);  // the second frame stays as it was

    first = image(6, 2, 100, a);
    drawView(View::Split, &first, &second);
    const int step = first.widthStep;
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(a[row * step + 0], 100);      // left half: camera 1
        EXPECT_EQ(a[row * step + 2 * 3], 0);    // the seam
        EXPECT_EQ(a[row * step + 3 * 3], 200);  // right half: camera 2
        EXPECT_EQ(a[row * step + 5 * 3 + 2], 200);
    }

    first = image(6, 2, 100, a);
    drawView(View::None, &first, &second);
    EXPECT_EQ(a[3 * 3], 100);
}

// Two virtual cameras at 30 and 24 frames per second, 4 ms apart.
constexpr char kScene[] = R"(sky 0x9aa4ae
light 0.3 -0.6 1
camera fast
  size 160 120
  focal 140 140
  principal 80 60
  position 0 -1.2 0.5
  lookat 0 0 0.2
  fps 30
  offset 0
end
camera slow
  size 160 120
  focal 140 140
  principal 80 60
  position 0.3 -1.2 0.5
  lookat 0 0 0.2
  fps 24
  offset 0.004
end
ball red
  color 0xe01040
  radius 0.1
  key 0 -0.3 0 0.2
  key 2 0.3 0 0.2
  loop 0
end
)";

// A registry of its own with the modules registered, and the scene; the environment for the program.
std::string prepare(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path scene = folder / "two-rates.scene";
    std::ofstream(scene) << kScene;
    const std::string env =
        "QUENSA_REGISTRY='" + folder.string() + "' QUENSA_SIM_SCENE='" + scene.string() + "' ";
    const std::string regsvr = env + "'" QUENSA_BINARY_DIR "/bin/quensa-regsvr' '" PAIRLOCK_MODULE_PATH
                                     "' '" VIDEORENDERER_MODULE_PATH "' >/dev/null";
    return std::system(regsvr.c_str()) == 0 ? env : std::string();
}

TEST(PairviewProgram, RunsTwoSimulatedCamerasHeadlessAndReportsSkewAndDrops) {
    const fs::path folder = fs::path(QUENSA_BINARY_DIR) / "test-registry" / "pairview_program";
    const std::string env = prepare(folder);
    ASSERT_FALSE(env.empty());

    const std::string command = env + "'" PAIRVIEW_PATH "' --null-renderer --pairs 48 sim:fast sim:slow 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) output += buf;
    const int status = pclose(pipe);
    SCOPED_TRACE(output);
    ASSERT_EQ(status, 0);
    long pairs = 0, frames1 = 0, frames2 = 0, dropped1 = 0, dropped2 = 0;
    double mean = 0, max = 0;
    const auto at = output.find(" pairs; frames out");
    ASSERT_NE(at, std::string::npos);
    const auto line = output.rfind('\n', at) == std::string::npos ? 0 : output.rfind('\n', at) + 1;
    ASSERT_EQ(std::sscanf(output.c_str() + line,
                          "%ld pairs; frames out: %ld and %ld; dropped: input1 %ld, input2 %ld\n"
                          "skew |start1 - start2|: mean %lf ms, max %lf ms",
                          &pairs, &frames1, &frames2, &dropped1, &dropped2, &mean, &max),
              7);
    EXPECT_GE(pairs, 48);
    // The slower camera sets the pace: about one frame in five of the 30 fps camera has no partner.
    EXPECT_GT(dropped1, pairs / 8);
    EXPECT_LT(dropped1, pairs / 2);
    EXPECT_LE(dropped2, 2);
    // A frame held for its partner waits one period of the slower camera (41.7 ms), two when a source
    // that fell behind on a loaded machine (or under a sanitizer) skipped a frame.
    EXPECT_LT(max, 2 * 41.7 + 1);
    EXPECT_GT(mean, 1.0);
    fs::remove_all(folder);
}

// On a display: each window's title says what it shows, and closing both windows (as a window
// manager asks) ends the program as Ctrl-C does, with its report and status 0.
TEST(PairviewProgram, WindowsAreTitledByWhatTheyShowAndClosingBothEndsTheRun) {
    QUENSA_REQUIRE_XINPUT();
    namespace xin = ui::testing::xinput;
    const fs::path folder = fs::path(QUENSA_BINARY_DIR) / "test-registry" / "pairview_windows";
    const std::string env = prepare(folder);
    ASSERT_FALSE(env.empty());
    for (const char* view : {"split", "blend"}) {
        SCOPED_TRACE(view);
        const std::string log = (folder / "out.txt").string();
        const std::string command = env + "exec '" PAIRVIEW_PATH "' --quiet --seconds 60 --view=" + view +
                                    " sim:fast sim:slow >'" + log + "' 2>&1";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const unsigned long first = xin::findWindow("Pairview: camera 1", 20);
        const unsigned long second = xin::findWindow("Pairview: camera 2", 5);
        EXPECT_NE(first, 0u);
        EXPECT_NE(second, 0u);
        const std::string title = first ? xin::windowTitle(first) : "";
        EXPECT_EQ(title,
                  std::string("Pairview: camera 1 (sim:fast)") +
                      (std::string(view) == "split" ? " with camera 2 split in" : " blended with camera 2"));
        if (first) xin::closeRequest(first);
        if (second) xin::closeRequest(second);
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "pairview did not end after both windows were closed";
                break;
            }
            xin::pump(0.05);
        }
        std::ifstream in(log);
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(output.find("video windows closed"), std::string::npos);
        EXPECT_NE(output.find(" pairs; frames out"), std::string::npos);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace pairview
