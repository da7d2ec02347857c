// The results log as golden text for a scripted sequence of results, and the change rules.
#include "results_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace trinoview {
namespace {

// A camera whose sixteen values are scale times 1 to 16, row by row: with scale 2, row 1, column 2
// holds 2 * 7 = 14. Different scales therefore give clearly different matrices.
CameraInfo camera(float scale, bool valid = true) {
    CameraInfo c{};
    c.valid = valid ? 1 : 0;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) c.matrix[r][col] = scale * static_cast<float>(1 + r * 4 + col);
    return c;
}

// Runs the log over a memory file and returns its text.
class LogText {
  public:
    LogText(bool cameras, bool objects)
        : m_file(open_memstream(&m_buffer, &m_size)), m_log(m_file, cameras, objects) {}
    ~LogText() {
        std::fclose(m_file);
        std::free(m_buffer);
    }
    void write(const std::vector<CameraInfo>& c, const std::vector<TrackedObject3d>& o,
               const TrinocleSetQuality* q = nullptr) {
        m_log.write(c, o, q);
    }
    std::string text() {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

  private:
    // Buffer and size are declared before the stream because members are initialised in this
    // order. Below it, their initialisers would overwrite what open_memstream() stored.
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
    ResultsLog m_log;
};

TEST(TrinoviewLog, GoldenTextOfAScriptedRun) {
    LogText log(true, true);
    const std::vector<CameraInfo> notYet = {camera(1, false), camera(1, false)};
    CameraInfo second = camera(1);
    // A small negative value checks that the column width holds with a sign and leading zeros.
    second.matrix[0][0] = -0.000123f;
    const std::vector<CameraInfo> calibrated = {camera(1), second};
    log.write(notYet, {});                                                       // 1: cameras first seen
    log.write(notYet, {});                                                       // 2: nothing changed
    log.write(calibrated, {{0, 1.25f, -2.0f, 3.0f}});                            // 3: both
    log.write(calibrated, {{0, 1.25f, -2.0f, 9.0f}});                            // 4: z only
    log.write(calibrated, {{0, 1.25f, -2.0f, 9.0f}, {2, 10.0f, 0.0f, 123.5f}});  // 5: objects
    log.write(calibrated, {});                                                   // 6: objects gone
    log.write(calibrated, {});                                                   // 7: still none
    // Each write() counts as a frame even if it logs nothing, hence 1, 3, 5, 6. Frame 4 moved only
    // z, from 3 to 9, so the 9.0 first shows up in frame 5, which is logged because an object was
    // added.
    EXPECT_EQ(log.text(),
              "Frame 1\n"
              "0: not valid\n"
              "1: not valid\n"
              "Frame 3\n"
              "0: valid\n"
              "[       1.00       2.00       3.00       4.00 ]\n"
              "[       5.00       6.00       7.00       8.00 ]\n"
              "[       9.00       10.0       11.0       12.0 ]\n"
              "[       13.0       14.0       15.0       16.0 ]\n"
              "1: valid\n"
              "[  -0.000123       2.00       3.00       4.00 ]\n"
              "[       5.00       6.00       7.00       8.00 ]\n"
              "[       9.00       10.0       11.0       12.0 ]\n"
              "[       13.0       14.0       15.0       16.0 ]\n"
              "0: (   1.2   -2.0    3.0)\n"
              "Frame 5\n"
              "0: (   1.2   -2.0    9.0)\n"
              "2: (  10.0    0.0  123.5)\n"
              "Frame 6\n"
              "no objects\n");
}

// Lost objects leave the object lines as they are and are marked by a comment when what is lost
// changes; a lost object is never written as a position.
TEST(TrinoviewLog, LostObjectsAreCommentLinesBesideThePartsLines) {
    LogText log(false, true);
    TrinocleSetQuality seen, oneLost, twoLost;
    seen.objects = {{0, 1, 3, 0.2f, 0.01f}};
    oneLost.objects = {{0, 0, 1, 0, 0}};
    twoLost.objects = {{0, 0, 1, 0, 0}, {1, 0, 0, 0, 0}};
    log.write({camera(1)}, {{0, 1.0f, 2.0f, 3.0f}}, &seen);  // 1
    log.write({camera(1)}, {}, &oneLost);                    // 2: object 0 lost
    log.write({camera(1)}, {}, &oneLost);                    // 3: still
    log.write({camera(1)}, {}, &twoLost);                    // 4: and object 1
    log.write({camera(1)}, {{0, 1.5f, 2.0f, 3.0f}}, &seen);  // 5: found again
    EXPECT_EQ(log.text(),
              "Frame 1\n"
              "0: (   1.0    2.0    3.0)\n"
              "Frame 2\n"
              "no objects\n"
              "# frame 2: lost 0 (seen by 1 camera)\n"
              "# frame 4: lost 0 (seen by 1 camera), 1 (seen by 0 cameras)\n"
              "Frame 5\n"
              "0: (   1.5    2.0    3.0)\n"
              "# frame 5: none lost\n");
}

TEST(TrinoviewLog, NoObjectsOnlyAfterAFrameWithObjects) {
    LogText log(false, true);
    // The first frame is empty, but no objects were there before, so there is nothing to report.
    log.write({camera(1)}, {});
    EXPECT_EQ(log.text(), "");
    log.write({camera(2)}, {{1, 0, 0, 0}});
    log.write({}, {});
    EXPECT_EQ(log.text(), "Frame 2\n1: (   0.0    0.0    0.0)\nFrame 3\nno objects\n");
}

TEST(TrinoviewLog, CameraSectionsOnlyWhenAsked) {
    // With both sections off, not even a frame heading is written.
    LogText log(false, false);
    log.write({camera(1)}, {{0, 1, 2, 3}});
    EXPECT_EQ(log.text(), "");
}

TEST(TrinoviewLog, CameraChangeTolerance) {
    struct Case {
        const char* what;
        // The index counts row by row: 7 is row 1, column 3. Each value named is multiplied by its
        // factor, the rest stay equal.
        std::vector<std::pair<int, float>> moves;  // (value index, factor)
        bool differs;
    } cases[] = {
        {"two values by 5 %", {{0, 1.05f}, {7, 1.05f}}, false},
        {"three values by 5 %", {{0, 1.05f}, {7, 1.05f}, {15, 1.05f}}, true},
        {"one value by 12 %", {{3, 1.12f}}, true},
        {"many values by 1.5 %", {{0, 1.015f}, {1, 1.015f}, {2, 1.015f}, {3, 1.015f}}, false},
    };
    const CameraInfo old = camera(1);
    for (const Case& c : cases) {
        CameraInfo now = old;
        for (auto [index, factor] : c.moves) now.matrix[index / 4][index % 4] *= factor;
        EXPECT_EQ(camerasDiffer({now}, {old}), c.differs) << c.what;
    }
    CameraInfo zero = old, zeroBoth = old;
    zero.matrix[1][1] = 0;  // zero only in the new record: far
    EXPECT_TRUE(camerasDiffer({zero}, {old}));
    zeroBoth.matrix[1][1] = 0;
    EXPECT_FALSE(camerasDiffer({zeroBoth}, {zero}));  // zero in both: close
    CameraInfo invalidMoved = camera(5, false);
    EXPECT_FALSE(camerasDiffer({invalidMoved}, {camera(1, false)}));  // invalid matrices are not compared
    // A different number of cameras is a difference, even when the records they share are equal.
    EXPECT_TRUE(camerasDiffer({old}, {old, old}));
    // So is a change of validity.
    EXPECT_TRUE(camerasDiffer({camera(1, false)}, {old}));
    // Against the last logged state: a slow drift is logged once it adds up.
    CameraInfo drift = old;
    // One step moves all sixteen values by 1.2 %, still close. The second makes 1.012 * 1.012 =
    // 1.024, about 2.4 % from old, and that differs.
    for (int i = 0; i < 16; ++i) drift.matrix[i / 4][i % 4] *= 1.012f;
    EXPECT_FALSE(camerasDiffer({drift}, {old}));
    for (int i = 0; i < 16; ++i) drift.matrix[i / 4][i % 4] *= 1.012f;
    EXPECT_TRUE(camerasDiffer({drift}, {old}));
}

// A disk that fills up: the frame that does not fit is taken back, so the log ends with a whole frame,
// the failure is returned with its reason, and nothing more is written after it.
TEST(TrinoviewLog, AFullDiskEndsTheLogAtAWholeFrameAndSaysWhy) {
    const std::vector<CameraInfo> cameras = {camera(1), camera(2), camera(3)};
    {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        ResultsLog log(full, true, true);
        EXPECT_FALSE(log.write(cameras, {{0, 1, 2, 3}}));
        EXPECT_EQ(log.error(), std::strerror(ENOSPC));
        std::fclose(full);
    }
    // A file size limit stands in for a full disk on a real file.
    char name[] = "/tmp/trinoview_log_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::FILE* file = std::fopen(name, "w");
    ASSERT_NE(file, nullptr);
    ResultsLog log(file, false, true);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = 0;
    for (int i = 0; i < 20 && log.write({}, {{0, float(i), 2, 3}, {1, 4, 5, 6}}); ++i) ++written;
    const bool afterwards = log.write({}, {{0, 99, 2, 3}});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    std::fclose(file);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 20);
    EXPECT_FALSE(afterwards);
    EXPECT_EQ(log.error(), std::strerror(EFBIG));
    std::ifstream in(name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(name);
    // Every frame has its header and two whole lines.
    EXPECT_EQ(text.size(),
              std::size_t(written) *
                  std::string("Frame 1\n0: (   0.0    2.0    3.0)\n1: (   4.0    5.0    6.0)\n").size())
        << text;
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace trinoview
