// Camera calibration without a graph: the intrinsics grammar, the calibration file, the registry values,
// locale independence, and the calibration modes driven through the engine with a stand-in library.
#include "calibration.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "com/registry.h"
#include "trinocle/testing/doubles.h"

namespace trinocle::test {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test case, removed afterwards; the registry lives in it too, since ctest runs
// the cases of this executable side by side.
class CalibrationFixture : public testing::Test {
  protected:
    // The folder name joins suite and case, so two cases that share a name under different fixture
    // aliases still get separate folders. What an aborted earlier run left behind is deleted
    // first, and the registry root is set last, once its folder exists.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(QUENSA_BINARY_DIR) / "test-scratch" / "trinocle_calibration" /
                 (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "registry");
        com::setRegistryRoot((folder / "registry").string());
    }
    // The registry root is let go before the folder it points into is deleted, so later registry
    // calls don't land in a removed path.
    void TearDown() override {
        com::setRegistryRoot("");
        fs::remove_all(folder);
    }
    // Binary mode keeps the byte count equal to the text's length, which the 500-byte test relies
    // on. The stream is a temporary, so it is flushed and closed at the end of its statement and
    // the file is complete when the path is returned.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    fs::path folder;
};

// The index is row then column: M[0.0] and M[1.1] become the focal lengths, M[0.2] and M[1.2] the
// principal point. Other tests edit this text by literal search, so changing a spelling or number
// here breaks their patterns.
const char kGoodIntrinsics[] =
    "# camera left\n"
    "M[0.0] = 560.5\nM[0.1] = 0\nM[0.2] = 321.5\n"
    "M[1.0] = 0\nM[1.1] = 561.25\nM[1.2] = 238\n"
    "M[2.0] = 0\nM[2.1] = 0\nM[2.2] = 1\n"
    "D[0] = -0.08\nD[1] = 0.02\nD[2] = 0.0005\nD[3] = -0.0003\n";

// ---- Intrinsics grammar ----------------------------------------------------------------------------

struct GrammarCase {
    const char* what;
    std::string text;
    bool accepted;
};

// Replaces the first occurrence only. If the pattern is absent, find gives npos and replace throws
// std::out_of_range, so a case whose pattern no longer matches fails loudly instead of testing the
// unedited text. The text comes in by value, so the caller's copy stays whole.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(TrinocleCalibrationIntrinsics, GrammarTable) {
    const std::string good = kGoodIntrinsics;
    // Each refused case breaks one rule of an otherwise good text. The order case takes M[0.2] out
    // and puts it back after M[1.0], which shows that entries must come row by row. Turning D[1]
    // into D[2] leaves D[0], D[2], D[2], D[3], so D[1] is missing. The zero-byte case passes a
    // length of 5 because a plain literal would end at its first byte.
    const GrammarCase cases[] = {
        {"the simulator's form", good, true},
        {"a comma between row and column", replaced(good, "M[0.0]", "M[0,0]"), true},
        {"text between the entry and its '='", replaced(good, "M[1.1] =", "M[1.1] (fy) ="), true},
        {"spaces inside the brackets after the separator", replaced(good, "M[2.1]", "M[2. 1]"), true},
        {"one line for everything",
         "M[0.0]=1 M[0.1]=0 M[0.2]=2 M[1.0]=0 M[1.1]=3 M[1.2]=4 M[2.0]=0 M[2.1]=0 M[2.2]=1 D[0]=0 D[1]=0 "
         "D[2]=0 D[3]=0",
         true},
        {"M[1.0] listed before M[0.2]",
         replaced(replaced(good, "M[0.2] = 321.5\n", ""), "M[1.1]", "M[0.2] = 321.5\nM[1.1]"), false},
        {"a space before the separator", replaced(good, "M[0.1]", "M[0 .1]"), false},
        {"a missing matrix entry", replaced(good, "M[2.2] = 1\n", ""), false},
        {"a distortion entry out of order", replaced(good, "D[1]", "D[2]"), false},
        {"no number after '='", replaced(good, "D[3] = -0.0003", "D[3] = x"), false},
        {"no '=' after the last entry", replaced(good, "D[3] = -0.0003", "D[3] -0.0003"), false},
        {"a focal length that is not finite", replaced(good, "560.5", "inf"), false},
        {"a zero focal length", replaced(good, "M[0.0] = 560.5", "M[0.0] = 0"), false},
        {"a negative focal length", replaced(good, "M[1.1] = 561.25", "M[1.1] = -561.25"), false},
        {"a zero byte before the distortion", replaced(good, "D[0]", std::string("\0D[0]", 5)), false},
        {"empty text", "", false},
    };
    for (const GrammarCase& c : cases) {
        CameraIntrinsics out{};
        std::string error;
        const HRESULT hr = parseIntrinsics(c.text, out, &error);
        EXPECT_EQ(hr, c.accepted ? S_OK : E_FAIL) << c.what << ": " << error;
        // A refusal has to give a reason as well as a failure code; for accepted texts the message
        // is not checked.
        if (!c.accepted) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
    std::string error;
    CameraIntrinsics out{};
    // The table checks that some message exists; this pins the exact wording, including which
    // entry is wrong and the value that was read.
    EXPECT_EQ(parseIntrinsics(replaced(good, "M[1.1] = 561.25", "M[1.1] = -561.25"), out, &error), E_FAIL);
    EXPECT_EQ(error, "the focal length M[1.1] = -561.25 is not positive");
}

TEST(TrinocleCalibrationIntrinsics, StoresPrincipalPointFocalLengthAndDistortion) {
    CameraIntrinsics out{};
    ASSERT_EQ(parseIntrinsics(kGoodIntrinsics, out), S_OK);
    EXPECT_FLOAT_EQ(out.principalPoint[0], 321.5f);
    EXPECT_FLOAT_EQ(out.principalPoint[1], 238.0f);
    EXPECT_FLOAT_EQ(out.focalLength[0], 560.5f);
    EXPECT_FLOAT_EQ(out.focalLength[1], 561.25f);
    EXPECT_FLOAT_EQ(out.distortion[0], -0.08f);
    EXPECT_FLOAT_EQ(out.distortion[1], 0.02f);
    EXPECT_FLOAT_EQ(out.distortion[2], 0.0005f);
    EXPECT_FLOAT_EQ(out.distortion[3], -0.0003f);

    // A refused text leaves the output alone.
    CameraIntrinsics before{};
    // The 7 is a marker. The text starts with a valid M[0.0] = 1 and then ends, so a parser that
    // stored entries as it read them would leave 1 here.
    before.focalLength[0] = 7;
    EXPECT_EQ(parseIntrinsics("M[0.0] = 1", before), E_FAIL);
    EXPECT_EQ(before.focalLength[0], 7);
}

using TrinocleCalibrationIntrinsicsFile = CalibrationFixture;

// The limit is tested from both sides with the same body. Only the length of the leading comment
// changes, which moves the last entry across the boundary.
TEST_F(TrinocleCalibrationIntrinsicsFile, OnlyTheFirst500BytesCount) {
    // D[3] = -0.0003 is 14 bytes; pad the comment so the entry ends at byte 500, then starts after it.
    const std::string body = std::string(kGoodIntrinsics).substr(std::string("# camera left\n").size());
    const std::string entry = "D[3] = -0.0003\n";
    // Valid because D[3] is the last line of the body, so everything before it is the body's
    // length less that line, newline included. Here that is 153 bytes.
    const std::size_t before = body.size() - entry.size();
    // entryStart is the zero-based offset at which D[3] begins. The 2 stands for the '#' and the
    // newline around the padding. For 486 there are 486 - 153 - 2 = 331 x's, so the comment line
    // takes 333 bytes and 333 + 153 = 486; the 14-byte entry then fills offsets 486 to 499.
    const auto padded = [&](std::size_t entryStart) {
        return "#" + std::string(entryStart - before - 2, 'x') + "\n" + body;
    };
    CameraIntrinsics out{};
    std::string error;
    // "D[3] = -0.0003" ends exactly at byte 500 (the newline is byte 501).
    EXPECT_EQ(readIntrinsicsFile(write("fits.txt", padded(500 - 14)).c_str(), out, &error), S_OK) << error;
    EXPECT_FLOAT_EQ(out.distortion[3], -0.0003f);
    // Starting at byte 501: unseen.
    EXPECT_EQ(readIntrinsicsFile(write("late.txt", padded(500)).c_str(), out, &error), E_FAIL);
    // The message must name both the entry that was not found and the file, since a caller loads
    // one file per camera and has to know which one is at fault.
    EXPECT_NE(error.find("D[3]"), std::string::npos) << error;
    EXPECT_NE(error.find("late.txt"), std::string::npos) << error;
}

TEST_F(TrinocleCalibrationIntrinsicsFile, MissingNamesAndUnreadableFilesFail) {
    CameraIntrinsics out{};
    EXPECT_EQ(readIntrinsicsFile(nullptr, out), E_FAIL);
    EXPECT_EQ(readIntrinsicsFile("", out), E_FAIL);
    EXPECT_EQ(readIntrinsicsFile((folder / "absent.txt").c_str(), out), E_FAIL);
    // A folder opens but cannot be read as a file.
    EXPECT_EQ(readIntrinsicsFile(folder.c_str(), out), E_FAIL);
    // The control: the same call with a readable file succeeds, so the failures above come from
    // their inputs.
    EXPECT_EQ(readIntrinsicsFile(write("good.txt", kGoodIntrinsics).c_str(), out), S_OK);
}

// ---- Registry values and the calibration file --------------------------------------------------------

TEST(TrinocleCalibrationText, RegistryValueOfTheIdentityExample) {
    // The value holds 18 numbers: the principal point up to the semicolon, then four rows of four.
    // A comma closes every row, the last one included.
    const CameraInfo info = identityInfo(160, 120);
    EXPECT_EQ(registryValueText(info), "160 120; 1 0 0 0, 0 1 0 0, 0 0 1 0, 0 0 0 1,");

    CameraInfo back{};
    // The validity flag is not part of the text. identityInfo leaves it at 0 and a successful
    // parse sets it to 1.
    ASSERT_TRUE(parseRegistryValue(registryValueText(info), back));
    EXPECT_EQ(back.valid, 1);
    // Comparing bytes is fine here because 0 and 1 come back from their printed form exactly;
    // arbitrary floats would need a tolerance.
    EXPECT_EQ(std::memcmp(back.matrix, info.matrix, sizeof info.matrix), 0);
    EXPECT_EQ(back.principalPoint[1], 120);

    // Fewer than 18 numbers, or a separator missing: nothing changes.
    CameraInfo untouched = identityInfo(1, 2);
    // The first text has 17 numbers, the second lacks the semicolon after the principal point, and
    // the third lacks the comma after the first matrix row.
    EXPECT_FALSE(parseRegistryValue("160 120; 1 0 0 0, 0 1 0 0, 0 0 1 0, 0 0 0", untouched));
    EXPECT_FALSE(parseRegistryValue("160 120 1 0 0 0, 0 1 0 0, 0 0 1 0, 0 0 0 1,", untouched));
    EXPECT_FALSE(parseRegistryValue("160 120; 1 0 0 0 0 1 0 0, 0 0 1 0, 0 0 0 1,", untouched));
    EXPECT_EQ(untouched.valid, 0);
    EXPECT_EQ(untouched.principalPoint[0], 1);
}

TEST(TrinocleCalibrationText, NumbersAreWrittenAsPrintfWritesThemInTheCLocale) {
    // The values lie on both sides of the points where "%g" changes form: 123456 stays as it is,
    // 1234567 becomes 1.23457e+06 and 1e-5 becomes 1e-05. The expected text comes from snprintf,
    // so this test needs the process to be in the C locale.
    const double values[] = {0,           1,    -1,     160, 0.5, 1e-5, 123456, 1234567, 0.000123456789,
                             -3.14159265, 1e30, 2.5e-38};
    for (double v : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        EXPECT_EQ(formatG(v), expected);
    }
}

TEST(TrinocleCalibrationText, ValueNamesReplaceBackslashes) {
    // Once the C++ escapes are resolved the name has two backslashes before the '?'. Each
    // backslash becomes one '#', and a '#' already in the name stays, so the original name cannot
    // be recovered from the value name.
    EXPECT_EQ(registryValueName("@device:pnp:\\\\?\\usb#vid_046d\\global"),
              "@device:pnp:##?#usb#vid_046d#global");
    EXPECT_EQ(registryValueName("2"), "2");
    EXPECT_EQ(registryValueName(""), "");
}

TEST(TrinocleCalibrationText, CalibrationFileFormatAndRoundTrip) {
    // Unlike the registry value, the file puts a comma inside the principal point and none between
    // the matrix rows, so the two texts are not interchangeable.
    EXPECT_EQ(calibrationFileText({identityInfo(160, 120)}),
              "1\nCamera 0:  160, 120; 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n");

    // The fixed seed gives the same numbers on every run, so a failure can be repeated. Dividing
    // by 997 puts the matrix entries within about 2 of zero, while the principal points reach
    // 2000.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2000, 2000);
    std::vector<CameraInfo> infos(3);
    for (CameraInfo& info : infos) {
        for (auto& row : info.matrix)
            for (float& x : row) x = value(random) / 997;
        info.principalPoint[0] = value(random);
        info.principalPoint[1] = value(random);
    }
    std::vector<CameraInfo> back;
    std::string error;
    ASSERT_TRUE(parseCalibrationFile(calibrationFileText(infos), back, &error)) << error;
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The file has no validity flag either, so a parsed camera counts as valid. The tolerance
        // below is half a unit in the sixth digit at its relative worst: a value near 1.00000 can
        // be off by 0.000005, which is 5e-6 of it. The tiny constant added to it leaves room when
        // an entry is zero.
        EXPECT_EQ(back[i].valid, 1);
        // "%g" keeps six significant digits.
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(back[i].matrix[k / 4][k % 4], infos[i].matrix[k / 4][k % 4],
                        5e-6 * std::abs(infos[i].matrix[k / 4][k % 4]) + 1e-30);
        EXPECT_NEAR(back[i].principalPoint[0], infos[i].principalPoint[0],
                    5e-6 * std::abs(infos[i].principalPoint[0]));
    }
}

TEST(TrinocleCalibrationText, CalibrationFilesThatAreRefused) {
    // Two cameras make the text start with "2\n". The count cases depend on that: substr(2) drops
    // the whole count line, while substr(1) keeps its newline and so changes 2 to 3.
    const std::string good = calibrationFileText({identityInfo(160, 120), identityInfo(1, 2)});
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a count of 0", "0\n"},
        {"a negative count", "-2\n" + good.substr(2)},
        {"no count", "Camera 0:  160, 120; 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n"},
        {"fewer cameras than counted", "3" + good.substr(1)},
        {"a camera with 15 matrix numbers", replaced(good, " 0 0 0 1\nCamera 1", " 0 0 1\nCamera 1")},
        {"a label without a colon", replaced(good, "Camera 1:", "Camera 1")},
        {"nothing before the colon", "1\n: 160, 120; 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n"},
        {"a space before the comma", replaced(good, "160, 120", "160 , 120")},
        {"no semicolon", replaced(good, "160, 120;", "160, 120")},
        {"a matrix entry that is not a number", replaced(good, "; 1 0 0 0", "; nan 0 0 0")},
        {"an infinite principal point", replaced(good, "160, 120", "inf, 120")},
        {"more cameras than the filter takes",
         [] {
             // One camera above the limit, built from the constant so that the case follows it
             // when it changes.
             std::vector<CameraInfo> many(TRINOCLE_MAX_CAMERAS + 1, identityInfo(1, 2));
             return calibrationFileText(many);
         }()},
    };
    for (const auto& c : cases) {
        // The list starts with one camera marked 9. A refused file must leave both the list's
        // length and its content alone, even when the fault lies in the last camera.
        std::vector<CameraInfo> infos{identityInfo(9, 9)};
        EXPECT_FALSE(parseCalibrationFile(c.text, infos)) << c.what;
        ASSERT_EQ(infos.size(), 1u) << c.what;
        EXPECT_EQ(infos[0].principalPoint[0], 9) << c.what;
    }
    // The label's text is not used.
    std::vector<CameraInfo> infos;
    // This text also has no newline after its last number, so the end of the text closes a camera
    // as well.
    EXPECT_TRUE(parseCalibrationFile("1\nleft eye: 1, 2; 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", infos));
}

using TrinocleCalibrationFile = CalibrationFixture;

TEST_F(TrinocleCalibrationFile, WriteAndReadBack) {
    const std::string path = (folder / "cal.txt").string();
    // An empty list is refused before anything is created, which matches the reader refusing a
    // count of 0.
    EXPECT_EQ(writeCalibrationFile(path.c_str(), {}), E_FAIL);
    EXPECT_FALSE(fs::exists(path));
    // 1.5 and -2 are exact both in binary and in six digits, so the values read back can be
    // compared without a tolerance.
    ASSERT_EQ(writeCalibrationFile(path.c_str(), {identityInfo(160, 120), identityInfo(1.5f, -2)}), S_OK);
    std::vector<CameraInfo> back;
    ASSERT_EQ(readCalibrationFile(path.c_str(), back), S_OK);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].principalPoint[0], 1.5f);
    EXPECT_EQ(back[1].matrix[3][3], 1);
    // No temporary is left beside it, and a file in a missing folder cannot be created.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              2);  // cal.txt, registry
    EXPECT_EQ(writeCalibrationFile((folder / "no" / "cal.txt").c_str(), back), E_FAIL);
    EXPECT_EQ(readCalibrationFile((folder / "absent.txt").c_str(), back), E_FAIL);
    // A failed read leaves the two cameras from the earlier read in place.
    EXPECT_EQ(back.size(), 2u);
}

// ---- Locale independence ---------------------------------------------------------------------------

// Sets the process locale to a comma locale for the test's length; the test skips when none can be had
// (the build makes de_DE.UTF-8 with localedef under <build>/locales).
class CommaLocale {
  public:
    CommaLocale() {
        const fs::path built = fs::path(QUENSA_BINARY_DIR) / "locales";
        // LOCPATH has to be set before the first setlocale call below, since that is when the C
        // library looks for locale data. The final 0 keeps a value already set in the environment.
        if (fs::exists(built / "de_DE.UTF-8" / "LC_NUMERIC")) setenv("LOCPATH", built.c_str(), 0);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_ALL, name)) {
                // A locale that loads is not enough; its decimal point is checked too. If it isn't
                // a comma the loop goes on to the next name, and when none fits the C locale is
                // restored and active() stays false.
                m_active = std::localeconv()->decimal_point[0] == ',';
                if (m_active) return;
            }
        }
        std::setlocale(LC_ALL, "C");
    }
    // Runs on every way out of the test, including a skip or a failed ASSERT, so later cases in
    // the same process see the C locale again.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return m_active; }

  private:
    bool m_active = false;
};

TEST(TrinocleCalibrationLocale, TextFormsIgnoreACommaLocale) {
    CommaLocale locale;
    if (!locale.active())
        GTEST_SKIP() << "no comma locale available (LOCPATH=" << (std::getenv("LOCPATH") ?: "") << ")";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%g", 1.5);
    ASSERT_STREQ(printed, "1,5");  // the locale is really in force

    // The fractions are exact in binary, so exact comparison works. Locale-bound code would fail
    // both ways: reading "160.5" would stop at 160, and writing "160,5" would put the row
    // separator inside a number.
    CameraInfo info = identityInfo(160.5f, 119.25f);
    info.matrix[0][3] = -0.125f;
    const std::string text = registryValueText(info);
    EXPECT_EQ(text, "160.5 119.25; 1 0 0 -0.125, 0 1 0 0, 0 0 1 0, 0 0 0 1,");
    CameraInfo back{};
    ASSERT_TRUE(parseRegistryValue(text, back));
    EXPECT_EQ(back.principalPoint[0], 160.5f);
    EXPECT_EQ(back.matrix[0][3], -0.125f);

    std::vector<CameraInfo> infos;
    ASSERT_TRUE(parseCalibrationFile(calibrationFileText({info}), infos));
    EXPECT_EQ(infos[0].principalPoint[1], 119.25f);

    CameraIntrinsics intrinsics{};
    ASSERT_EQ(parseIntrinsics(kGoodIntrinsics, intrinsics), S_OK);
    EXPECT_EQ(intrinsics.focalLength[0], 560.5f);
}

// ---- Registry storage ------------------------------------------------------------------------------

using TrinocleCalibrationRegistry = CalibrationFixture;

TEST_F(TrinocleCalibrationRegistry, ValuesNamedAfterTheCamerasRoundTrip) {
    // Three kinds of name: one whose backslash is converted, a plain digit, and an empty one,
    // which refers to the key's default value.
    const std::vector<std::string> names{"@device:sim\\left", "1", ""};
    std::vector<CameraInfo> infos{identityInfo(160, 120), identityInfo(1, 2), identityInfo(3, 4)};
    infos[1].valid = 0;  // stored whether valid or not
    saveCalibrationToRegistry(names, infos);

    std::string text;
    ASSERT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "@device:sim#left", text));
    EXPECT_EQ(text, "160 120; 1 0 0 0, 0 1 0 0, 0 0 1 0, 0 0 0 1,");
    EXPECT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "1", text));
    EXPECT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "", text));  // the default value
    EXPECT_EQ(text, "3 4; 1 0 0 0, 0 1 0 0, 0 0 1 0, 0 0 0 1,");

    std::vector<CameraInfo> loaded(3, CameraInfo{});
    // The return value is the number of cameras found, which callers can compare with the number
    // they asked for.
    EXPECT_EQ(loadCalibrationFromRegistry(names, loaded), 3);
    EXPECT_EQ(loaded[0].valid, 1);
    EXPECT_EQ(loaded[2].principalPoint[0], 3);

    // Names beyond the list fall back to the camera's digit.
    std::vector<CameraInfo> more(4, CameraInfo{});
    EXPECT_EQ(loadCalibrationFromRegistry(names, more), 3);
    EXPECT_EQ(more[3].valid, 0);
    // The fourth camera has index 3 and no name, so its value is looked up as "3". Before this
    // write the load found 3 of 4; after it, all 4.
    com::regSetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "3", registryValueText(identityInfo(7, 8)));
    EXPECT_EQ(loadCalibrationFromRegistry(names, more), 4);
    EXPECT_EQ(more[3].principalPoint[0], 7);
}

// Stored results say when and with which board they were made, in a value of their own beside each
// camera's; a damaged provenance value leaves the results usable and the provenance unknown.
TEST_F(TrinocleCalibrationRegistry, ProvenanceIsStoredBesideTheResults) {
    // The struct counts inner corners while the text counts squares, one more each way: 5 x 3
    // corners are written as a 6 x 4 board.
    const StoredProvenance made{"2027-01-03 20:10 UTC", tsSize(5, 3), 0.08f};
    EXPECT_EQ(provenanceText(made), "2027-01-03 20:10 UTC; board 6 x 4; square 0.08");
    const std::vector<std::string> names = {"sim:left", "sim:right"};
    std::vector<CameraInfo> infos(2, identityInfo(1, 2));
    saveCalibrationToRegistry(names, infos, &made);
    std::vector<CameraInfo> loaded(2);
    StoredProvenance read;
    ASSERT_EQ(loadCalibrationFromRegistry(names, loaded, &read), 2);
    EXPECT_EQ(read.storedOn, made.storedOn);
    EXPECT_EQ(read.boardCorners.width, 5);
    EXPECT_EQ(read.boardCorners.height, 3);
    EXPECT_FLOAT_EQ(read.squareSize, 0.08f);
    // In turn: nothing at all, a date alone, no date, a board only 2 squares wide, a negative
    // square size, and one that is not a number. In each case the caller's struct must stay
    // untouched.
    for (const char* bad : {"", "2027-01-03", "; board 6 x 4; square 1", "2027; board 2 x 4; square 1",
                            "2027; board 6 x 4; square -1", "2027; board 6 x 4; square x"}) {
        StoredProvenance p{"kept", tsSize(1, 1), 1};
        EXPECT_FALSE(parseProvenance(bad, p)) << bad;
        EXPECT_EQ(p.storedOn, "kept");
    }
    // Results stored before provenance existed load without it.
    saveCalibrationToRegistry({"sim:centre"}, {identityInfo(3, 4)});
    StoredProvenance none;
    std::vector<CameraInfo> old(1);
    EXPECT_EQ(loadCalibrationFromRegistry({"sim:centre"}, old, &none), 1);
    EXPECT_TRUE(none.storedOn.empty());
}

TEST_F(TrinocleCalibrationRegistry, UnreadableValuesKeepTheCameraInfo) {
    // Three different markers show afterwards which entries were overwritten.
    std::vector<CameraInfo> infos{identityInfo(5, 5), identityInfo(6, 6), identityInfo(7, 7)};
    // No key at all.
    EXPECT_EQ(loadCalibrationFromRegistry({"a", "b", "c"}, infos), 0);
    // Stops after the second matrix row, with 10 of the 18 numbers.
    com::regSetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "a", "160 120; 1 0 0 0, 0 1 0 0,");
    // Longer than the 270-byte buffer, although it would parse.
    com::regSetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "b",
                      registryValueText(identityInfo(1, 1)) + std::string(300, ' '));
    // The good value comes last, so the load has to carry on past two unusable ones to find it.
    com::regSetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "c", registryValueText(identityInfo(1, 1)));
    EXPECT_EQ(loadCalibrationFromRegistry({"a", "b", "c"}, infos), 1);
    EXPECT_EQ(infos[0].principalPoint[0], 5);
    EXPECT_EQ(infos[1].principalPoint[0], 6);
    EXPECT_EQ(infos[2].principalPoint[0], 1);
}

// ---- Modes, through the engine ---------------------------------------------------------------------

// The library's calibration, as the tests want it.
struct FakeLibrary {
    int calls = 0;
    int succeedFrom = 1;  // the first call (counted from 1) that succeeds; 0: never
    int badCamera = -1;   // this camera's corners reproject 4.5 px off
    TsSize corners{};
    float squareSize = 0;
    int cameras = 0;
    std::vector<CameraIntrinsics> intrinsics;
    std::vector<unsigned char*> imageData;
};
// Global because the calibration function's signature has no place for a context pointer. The
// fixture's SetUp resets it, so nothing carries over from one case to the next.
FakeLibrary g_library;

// The arguments are recorded before the result is decided, so a failing call can be inspected too.
// A bad camera changes just its error figure and the call still returns true; the refusal then has
// to come from the code under test.
bool fakeCalibrate(int n, const CameraIntrinsics* intrinsics, TsSize corners, float squareSize,
                   PxlImage** images, CameraInfo* infos, TrinocleCameraFit* fits) {
    FakeLibrary& lib = g_library;
    ++lib.calls;
    lib.corners = corners;
    lib.squareSize = squareSize;
    lib.cameras = n;
    lib.intrinsics.assign(intrinsics, intrinsics + n);
    lib.imageData.clear();
    // Keeps the pointers without copying the pixels. The frames may be gone once the call returns,
    // so the tests compare these with null and don't read through them.
    for (int i = 0; i < n; ++i) lib.imageData.push_back(images[i]->imageData);
    if (lib.succeedFrom == 0 || lib.calls < lib.succeedFrom) return false;
    if (lib.badCamera >= 0 && lib.badCamera < n) fits[lib.badCamera].rmsError = 4.5f;
    for (int i = 0; i < n; ++i) {
        // The principal point encodes camera and attempt: camera 2 on the second call gives (102,
        // 2). Tests read from it which call produced a stored or loaded result.
        infos[i] = identityInfo(100.0f + i, static_cast<float>(lib.calls));
        infos[i].valid = 1;
    }
    return true;
}

class TrinocleCalibrationModes : public CalibrationFixture {
  protected:
    void SetUp() override {
        CalibrationFixture::SetUp();
        g_library = FakeLibrary{};
        for (int i = 0; i < 3; ++i) {
            trackers.push_back(makeObject<FixedTracker>(std::vector<TrackedObject2d>{{0, 1, 1}}));
            // The cameras get focal lengths 500, 501 and 502, so a mix-up of the files' order
            // would show in the intrinsics handed to the library.
            files.push_back(write("cam" + std::to_string(i) + ".txt",
                                  replaced(kGoodIntrinsics, "560.5", std::to_string(500 + i))));
        }
        // The engine gets its own list of interfaces; the fixture keeps its typed references so
        // that it can read the trackers' counters later.
        std::vector<ComPtr<ITracker>> list;
        for (auto& t : trackers) list.push_back(asTracker(t));
        engine.setCameraCount(3, list);
        for (int i = 0; i < 3; ++i) engine.setFormat(i, rgbHeader(8, 6, TS_ORIGIN_BL));
        calibration.setCameraNames({"@device:sim\\left", "@device:sim\\centre", "@device:sim\\right"});
        engine.activate();
    }
    void TearDown() override {
        // The engine stops before the base class deletes the folder and lets go of the registry
        // root that calibration writes to.
        engine.deactivate();
        CalibrationFixture::TearDown();
    }
    // One frame per camera at time t (ms); returns the samples of camera 0's frame.
    void pushSet(REFERENCE_TIME ms) {
        // The frames of one set lie 1 ms apart: pushSet(100) sends 100, 101 and 102 ms. A frame is
        // 8 pixels of 3 bytes by 6 rows, 144 bytes, and needs no row padding because 24 is a
        // multiple of 4. The tests check results straight after this call, so a set must be
        // finished when its last receive returns.
        for (int i = 0; i < 3; ++i) engine.receive(i, TestSample::make(ms * kMs + i * kMs, 8 * 3 * 6).get());
    }
    std::vector<const char*> names() const {
        std::vector<const char*> out;
        // The pointers refer into files, so the returned list is good only while that vector is
        // left unchanged.
        for (const auto& f : files) out.push_back(f.c_str());
        return out;
    }
    // Takes the value name as it is stored, with '#' already in place of backslashes; nothing is
    // converted here.
    bool stored(const std::string& value) {
        std::string text;
        return com::regGetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, value, text);
    }
    int processed() const {
        // The sum over all trackers, so one tracked set adds 3.
        int total = 0;
        for (auto& t : trackers) total += t->processed.load();
        return total;
    }

    // The order of these members matters: the engine takes a pointer to outputs and the
    // calibration a reference to the engine. They are built in this order and destroyed in
    // reverse, so neither outlives what it refers to.
    RecordingOutputs outputs;
    Engine engine{&outputs};
    Calibration calibration{engine, fakeCalibrate};
    std::vector<ComPtr<FixedTracker>> trackers;
    std::vector<std::string> files;
};

TEST_F(TrinocleCalibrationModes, StartRefusesBadInputAndChangesNothing) {
    auto list = names();
    EXPECT_EQ(calibration.start(6, 4, nullptr, 0.08f, false), E_FAIL);
    // The fault is in the second camera while the first one's file is good. A start that stored
    // intrinsics camera by camera would be caught by the hasIntrinsics check at the end.
    list[1] = nullptr;  // fewer names than cameras
    EXPECT_EQ(calibration.start(6, 4, list.data(), 0.08f, false), E_FAIL);
    list[1] = "";
    EXPECT_EQ(calibration.start(6, 4, list.data(), 0.08f, false), E_FAIL);
    const std::string broken = write("broken.txt", "M[0.0] = 5\n");
    list[1] = broken.c_str();
    EXPECT_EQ(calibration.start(6, 4, list.data(), 0.08f, false), E_FAIL);
    list = names();
    // Bad numbers give E_INVALIDARG, while missing or unreadable files give E_FAIL. A board 2
    // squares wide has a single inner corner across and is refused.
    EXPECT_EQ(calibration.start(2, 4, list.data(), 0.08f, false), E_INVALIDARG);
    EXPECT_EQ(calibration.start(6, 4, list.data(), 0.0f, false), E_INVALIDARG);
    EXPECT_EQ(engine.calibrationMode(), 0);
    EXPECT_FALSE(calibration.hasIntrinsics());
}

TEST_F(TrinocleCalibrationModes, SingleCalibrationSavesAndResumesTracking) {
    // Valid infos and one tracked set come first, so that start has results and calibration data
    // to clear; on a fresh engine the checks below would pass without it doing anything.
    std::vector<CameraInfo> old(3, identityInfo(1, 1));
    for (auto& info : old) info.valid = 1;
    engine.setCameraInfos(old);
    pushSet(0);  // tracked: results exist
    ASSERT_EQ(processed(), 3);
    // The first attempt fails and the second succeeds, which covers staying in the mode and
    // leaving it in one run.
    g_library.succeedFrom = 2;

    auto list = names();
    ASSERT_EQ(calibration.start(6, 4, list.data(), 0.08f, false), S_OK);
    EXPECT_EQ(engine.calibrationMode(), 1);
    EXPECT_TRUE(engine.results().empty());
    for (const CameraInfo& info : engine.cameraInfos()) EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(calibration.boardCorners().width, 5);
    EXPECT_EQ(calibration.boardCorners().height, 3);

    // A rejected attempt: the mode stays, nothing stored, trackers not run, frames still delivered.
    const std::size_t delivered = outputs.frames.size();
    pushSet(100);
    EXPECT_EQ(g_library.calls, 1);
    EXPECT_EQ(engine.calibrationMode(), 1);
    EXPECT_FALSE(stored("@device:sim#left"));
    EXPECT_EQ(processed(), 3);
    EXPECT_EQ(outputs.frames.size(), delivered + 3);
    EXPECT_EQ(g_library.corners.width, 5);
    EXPECT_EQ(g_library.corners.height, 3);
    EXPECT_EQ(g_library.squareSize, 0.08f);
    ASSERT_EQ(g_library.cameras, 3);
    // Camera 2's file holds 500 + 2, so files, intrinsics and cameras are in the same order.
    EXPECT_EQ(g_library.intrinsics[2].focalLength[0], 502);
    for (unsigned char* data : g_library.imageData) EXPECT_NE(data, nullptr);

    // The first success: stored under every camera's name, tracking again from the next set.
    pushSet(200);
    EXPECT_EQ(g_library.calls, 2);
    EXPECT_EQ(engine.calibrationMode(), 0);
    std::string text;
    ASSERT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, "@device:sim#right", text));
    // 102 is 100 plus camera index 2, and the second number is the call count, so the saved result
    // is the second attempt's.
    EXPECT_EQ(text, "102 2; 1 0 0 0, 0 1 0 0, 0 0 1 0, 0 0 0 1,");
    EXPECT_TRUE(stored("@device:sim#left"));
    EXPECT_TRUE(stored("@device:sim#centre"));
    EXPECT_EQ(engine.cameraInfos()[1].principalPoint[0], 101);
    EXPECT_FALSE(calibration.calibrated());  // the next run reloads what was saved

    pushSet(300);
    EXPECT_EQ(g_library.calls, 2);
    // Three from the set before calibration and three from this one; the two sets used for
    // calibration added none.
    EXPECT_EQ(processed(), 6);
}

TEST_F(TrinocleCalibrationModes, AttemptWhoseCornersDoNotFitIsRefusedAndReported) {
    auto list = names();
    ASSERT_EQ(calibration.start(6, 4, list.data(), 0.08f, false), S_OK);
    g_library.badCamera = 1;
    // Capturing covers both sets and ends before the first check, so that gtest's own output is
    // not mixed with the text under test.
    testing::internal::CaptureStderr();
    pushSet(100);
    pushSet(200);
    const std::string said = testing::internal::GetCapturedStderr();
    // Refused like a set without a board: still calibrating, nothing stored, infos still invalid.
    EXPECT_EQ(g_library.calls, 2);
    EXPECT_EQ(engine.calibrationMode(), 1);
    EXPECT_FALSE(stored("@device:sim#left"));
    for (const CameraInfo& info : engine.cameraInfos()) EXPECT_EQ(info.valid, 0);
    // One line for the first attempt; the same verdict again is not repeated at once.
    EXPECT_NE(said.find("calibration attempt refused: camera 1: corners off by 4.50 px RMS"),
              std::string::npos)
        << said;
    // The first newline is also the last character, so exactly one line was written for two
    // refused attempts.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    TrinocleCalibrationReport report = calibration.report();
    EXPECT_EQ(report.attempts, 2);
    EXPECT_EQ(report.refused, 2);
    EXPECT_FALSE(report.accepted);
    ASSERT_EQ(report.cameras.size(), 3u);
    EXPECT_TRUE(report.cameras[1].refused);
    EXPECT_FALSE(report.cameras[0].refused);

    // With the check switched off the same figures pass.
    TrinocleAccuracySettings settings = engine.accuracySettings();
    // A limit of 0 switches the check off. The bad camera stays set, so the third attempt carries
    // the same 4.5 px and passes for that reason alone.
    settings.calibrationErrorLimitPixels = 0;
    engine.setAccuracySettings(settings);
    testing::internal::CaptureStderr();
    pushSet(300);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("calibration accepted"), std::string::npos);
    EXPECT_EQ(engine.calibrationMode(), 0);
    EXPECT_TRUE(stored("@device:sim#left"));
    EXPECT_TRUE(calibration.report().accepted);
}

TEST_F(TrinocleCalibrationModes, ContinuousCalibrationNeverWrites) {
    auto list = names();
    ASSERT_EQ(calibration.start(6, 4, list.data(), 0.08f, true), S_OK);
    EXPECT_EQ(engine.calibrationMode(), 2);
    // Sets at 0, 100 and 200 ms, each one an attempt.
    for (int k = 0; k < 3; ++k) pushSet(100 * k);
    EXPECT_EQ(g_library.calls, 3);
    EXPECT_EQ(engine.calibrationMode(), 2);
    // The second coordinate is the call count, so 3 means that the latest attempt's infos are in
    // force.
    EXPECT_EQ(engine.cameraInfos()[0].principalPoint[1], 3);  // every set recalibrated
    EXPECT_EQ(processed(), 0);
    HKEY key = nullptr;
    // Checks that not even the key was created. The case starts with an empty registry folder, so
    // a successful open could only come from a write during this run.
    EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, 0, KEY_READ, &key), ERROR_SUCCESS);

    // A new single calibration ends it.
    ASSERT_EQ(calibration.start(6, 4, list.data(), 0.08f, false), S_OK);
    pushSet(400);
    EXPECT_EQ(engine.calibrationMode(), 0);
    EXPECT_TRUE(stored("@device:sim#centre"));
}

TEST_F(TrinocleCalibrationModes, CameraCountChangeDiscardsTheIntrinsics) {
    auto list = names();
    ASSERT_EQ(calibration.start(6, 4, list.data(), 0.08f, true), S_OK);
    // The count goes up to 4 and back to 3, so it matches the intrinsics again by the time frames
    // arrive. They must be dropped by the change itself, since comparing counts later would not
    // notice it.
    engine.setCameraCount(engine.cameraCount() + 1, {});
    engine.setCameraCount(engine.cameraCount() - 1, {});
    pushSet(0);
    // Without intrinsics the library is not called, yet the mode stays continuous until someone
    // changes it.
    EXPECT_EQ(g_library.calls, 0);
    EXPECT_EQ(engine.calibrationMode(), 2);
}

TEST_F(TrinocleCalibrationModes, StoredResultsLoadOnlyWhenNeeded) {
    // The third camera has no stored value, which separates "something was loaded" from "every
    // camera is calibrated".
    saveCalibrationToRegistry({"@device:sim\\left", "@device:sim\\centre"},
                              {identityInfo(10, 10), identityInfo(11, 11)});
    // Two of three cameras found: loaded, but not calibrated; the third keeps its info.
    std::vector<CameraInfo> infos(3, identityInfo(5, 5));
    engine.setCameraInfos(infos);
    calibration.loadStoredResults();
    EXPECT_FALSE(calibration.calibrated());
    EXPECT_EQ(engine.cameraInfos()[1].principalPoint[0], 11);
    EXPECT_EQ(engine.cameraInfos()[2].principalPoint[0], 5);

    saveCalibrationToRegistry(calibration.cameraNames(),
                              {identityInfo(20, 20), identityInfo(21, 21), identityInfo(22, 22)});
    // While calibrating, nothing is loaded.
    auto list = names();
    ASSERT_EQ(calibration.start(6, 4, list.data(), 0.08f, true), S_OK);
    calibration.loadStoredResults();
    // start marked the infos invalid, and a load would have made them valid again from the values
    // just stored.
    EXPECT_EQ(engine.cameraInfos()[0].valid, 0);

    engine.setCalibrationMode(0);
    calibration.loadStoredResults();
    EXPECT_TRUE(calibration.calibrated());
    EXPECT_EQ(engine.cameraInfos()[2].principalPoint[0], 22);

    // Calibrated: the registry is not read again.
    saveCalibrationToRegistry(calibration.cameraNames(),
                              {identityInfo(30, 30), identityInfo(31, 31), identityInfo(32, 32)});
    calibration.loadStoredResults();
    EXPECT_EQ(engine.cameraInfos()[2].principalPoint[0], 22);
}

}  // namespace
}  // namespace trinocle::test
