// quensa-calibrate-rig headless on the ring scenes, rendered frame by frame: the wand and floor step
// (rig file, TOML, the stored calibrations read back by the 3D tracker's own readers), the board chain,
// a refusal that writes nothing, and the command line.
#include "rig_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "calibration.h"
#include "sim/scene.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so that the bytes come back unchanged. A file that cannot be opened gives an
// empty string and no error here, so a missing file first shows in the check that uses the text.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of a sample scene with its cameras at a lower frame rate, so that a test renders fewer frames.
fs::path sceneAt(const std::string& name, int fps, const fs::path& dir) {
    std::string text = slurp(fs::path(QUENSA_SOURCE_DIR) / "data/scenes" / (name + ".scene"));
    // The search restarts at the beginning after each replacement, so every camera's rate changes.
    // It ends because the new text no longer matches; fps must therefore not begin with 30. With
    // 10, "fps 30" becomes "fps 10" and is not found again.
    for (size_t at; (at = text.find("fps 30")) != std::string::npos;)
        text.replace(at, 6, "fps " + std::to_string(fps));
    const fs::path out = dir / (name + ".scene");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path goes to the tool.
    std::ofstream(out) << text;
    return out;
}

struct ToolRun {
    int status;
    std::string out, err;
};

// Runs the tool inside the test process, through the same parser a command line would use, with
// its two output streams captured in memory.
ToolRun runTool(const std::vector<std::string>& args) {
    // Element 0 stands for the program name. The other pointers point into the strings of args,
    // which outlive the call.
    std::vector<const char*> argv = {"quensa-calibrate-rig"};
    for (const auto& a : args) argv.push_back(a.c_str());
    calibrig::Options o;
    std::string error;
    // An expectation, not an assertion: a refused command line is recorded as a failure, and the
    // run still goes on with whatever was parsed.
    EXPECT_TRUE(calibrig::parseArgs(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
    char *ob = nullptr, *eb = nullptr;
    size_t ol = 0, el = 0;
    std::FILE* out = open_memstream(&ob, &ol);
    std::FILE* err = open_memstream(&eb, &el);
    ToolRun r;
    r.status = calibrig::runHeadless(o, out, err);
    // The buffer pointers and lengths are valid only after a flush or close, so both streams are
    // closed before they are read. The buffers then belong to the caller and are released with
    // free.
    std::fclose(out);
    std::fclose(err);
    r.out.assign(ob, ol);
    r.err.assign(eb, el);
    std::free(ob);
    std::free(eb);
    return r;
}

class CalibrateRigTool : public ::testing::Test {
  protected:
    // Gives each test a directory named after it and empties it first. A rig file left by an
    // earlier run could otherwise satisfy a test that expects one, or fail the test that expects
    // none.
    void SetUp() override {
        m_dir = fs::path(QUENSA_BINARY_DIR) / "test-scratch" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    fs::path m_dir;
};

// Camera centres of a rig file against the scene's cameras, in the scene's frame.
double worstCentreError(const calibrig::RigFile& rig, const sim::SceneDesc& scene) {
    double worst = 0;
    // Cameras are paired by index, so the rig must list them in the scene's order and hold no more
    // of them than the scene does.
    for (size_t i = 0; i < rig.cameras.size(); ++i) {
        const auto& c = rig.cameras[i];
        double centre[3];
        // The rotation is stored row by row and maps world to camera, x = R X + t, so the centre
        // is minus R transposed times t; entries k, 3 + k and 6 + k form column k. With no
        // rotation and t = (0, 0, 2) the centre is (0, 0, -2).
        for (int k = 0; k < 3; ++k)
            centre[k] = -(c.rotation[k] * c.translation[0] + c.rotation[3 + k] * c.translation[1] +
                          c.rotation[6 + k] * c.translation[2]);
        const sim::Vec3& p = scene.cameras[i].position;
        worst = std::max(worst, std::hypot(centre[0] - p.x, centre[1] - p.y, centre[2] - p.z));
    }
    return worst;
}

TEST_F(CalibrateRigTool, WandAndFloorStepGiveTheSceneFrameAndTheTrackersStoredCalibrations) {
    const fs::path scene = sceneAt("ring-wand", 10, m_dir);
    const fs::path rigPath = m_dir / "rig.txt", toml = m_dir / "rig.toml";
    // 46.5 seconds at 10 frames per second is 465 frame sets, long enough to contain both floor
    // times, 42 and 45. The --fps value repeats the rate written into the scene copy.
    const ToolRun r = runTool({"--scene", scene.string(), "--wand", "0.5", "--fps", "10", "--seconds", "46.5",
                               "--floor-at", "42,45", "--ball-radius", "0.035", "-o", rigPath.string(),
                               "--toml", toml.string(), "--store"});
    // An assertion, because the checks below read files that a failed run would not have produced.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("world frame: the floor"), std::string::npos) << r.out;

    calibrig::RigFile rig;
    std::string error;
    ASSERT_TRUE(calibrig::readRigFile(rigPath.string(), &rig, &error)) << error;
    ASSERT_EQ(rig.cameras.size(), 8u);
    EXPECT_EQ(rig.cameras[3].name, "@device:sim:c3");
    EXPECT_EQ(rig.world, "floor");
    sim::SceneDesc desc;
    ASSERT_TRUE(sim::loadScene(scene.string(), &desc, &error)) << error;
    // Balls found in rendered frames (centroids of their pixels), then the floor step: millimetres.
    EXPECT_LT(worstCentreError(rig, desc), 0.01);
    // Bounded by magnitude, so a median below zero counts as much as one above it.
    EXPECT_LT(std::abs(rig.wandErrorMedian), 0.002);
    for (const auto& c : rig.cameras) EXPECT_LT(c.figures.rmsPx, 0.5) << c.name;

    // The same file is a calibration file for the 3D tracker, and the stored values are its records.
    std::vector<CameraInfo> fromFile, fromRegistry(8, CameraInfo{});
    ASSERT_TRUE(trinocle::parseCalibrationFile(slurp(rigPath), fromFile, &error)) << error;
    ASSERT_EQ(fromFile.size(), 8u);
    std::vector<std::string> names;
    for (const auto& c : rig.cameras) names.push_back(c.name);
    // Looks the records up by the names taken from the rig file, so this also checks that the file
    // and the store agree on what a camera is called.
    EXPECT_EQ(trinocle::loadCalibrationFromRegistry(names, fromRegistry), 8);
    // Compares the 4 x 4 matrices entry by entry; k = 6 is row 1, column 2. The tolerance is
    // absolute near zero and relative for large entries: 0.00001 for an entry of 0, about 0.01 for
    // one of 1000.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(fromRegistry[i].matrix[k / 4][k % 4], fromFile[i].matrix[k / 4][k % 4],
                        1e-5 * (1 + std::abs(fromFile[i].matrix[k / 4][k % 4])));

    const std::string t = slurp(toml);
    EXPECT_NE(t.find("[cam_7]"), std::string::npos);
    EXPECT_NE(t.find("name = \"@device:sim:c0\""), std::string::npos);

    // The file reads back whole.
    calibrig::RigFile again;
    ASSERT_TRUE(calibrig::parseRigFile(calibrig::rigFileText(rig), &again, &error)) << error;
    // Exact equality on purpose: the text has to carry enough digits to give back the same number.
    EXPECT_EQ(again.cameras[5].translation[2], rig.cameras[5].translation[2]);
}

TEST_F(CalibrateRigTool, BoardChainOnARingThatNoBoardPoseSpans) {
    const fs::path scene = sceneAt("ring-boards", 5, m_dir);
    const fs::path rigPath = m_dir / "rig.txt";
    // Neither a wand nor floor times are given, so the world frame can come from a board alone,
    // which the check on rig.world confirms.
    const ToolRun r = runTool({"--scene", scene.string(), "--squares", "9", "7", "--square", "0.06", "--fps",
                               "5", "-o", rigPath.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    calibrig::RigFile rig;
    std::string error;
    ASSERT_TRUE(calibrig::readRigFile(rigPath.string(), &rig, &error)) << error;
    ASSERT_EQ(rig.cameras.size(), 6u);
    EXPECT_EQ(rig.world, "board");
    // In the first board's frame: compare the distances between the camera centres with the scene's.
    sim::SceneDesc desc;
    ASSERT_TRUE(sim::loadScene(scene.string(), &desc, &error)) << error;
    auto centre = [](const calibrig::RigFile::Camera& c) {
        sim::Vec3 p;
        double v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = -(c.rotation[k] * c.translation[0] + c.rotation[3 + k] * c.translation[1] +
                     c.rotation[6 + k] * c.translation[2]);
        p = {v[0], v[1], v[2]};
        return p;
    };
    // Distances between centres do not change when the whole rig is turned or shifted, so the two
    // frames need no alignment first. A wrong scale or a badly chained camera still shows.
    double worst = 0;
    // Starting j at i + 1 takes each pair once: 15 pairs for 6 cameras.
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            const sim::Vec3 a = centre(rig.cameras[i]), b = centre(rig.cameras[j]);
            const sim::Vec3 &ta = desc.cameras[i].position, &tb = desc.cameras[j].position;
            worst = std::max(worst, std::abs(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z) -
                                             std::hypot(ta.x - tb.x, ta.y - tb.y, ta.z - tb.z)));
        }
    EXPECT_LT(worst, 0.01);
}

TEST_F(CalibrateRigTool, TooFewSamplesWriteNothing) {
    const fs::path scene = sceneAt("ring-wand", 10, m_dir);
    const fs::path rigPath = m_dir / "rig.txt";
    // Half a second at 10 frames per second is 5 frame sets, too few to calibrate from.
    const ToolRun r = runTool({"--scene", scene.string(), "--wand", "0.5", "--fps", "10", "--seconds", "0.5",
                               "-o", rigPath.string(), "--store"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refused (too few samples)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos);
    // Meaningful because SetUp emptied the directory: a file here could only come from this run.
    EXPECT_FALSE(fs::exists(rigPath));
}

// The names the results are stored under are the 3D tracker's: a camera's device name, a file's number.
TEST(CalibrateRigNames, AreTheDeviceNamesTheTrackerStoresUnder) {
    const std::vector<media::VideoInputDevice> devices = {
        {u"v4l2:uvcvideo:USB Camera:usb-0000:00:14.0-1", u"USB Camera", "/dev/video0", {}},
        {u"sim:left", u"Simulated camera left", "a.scene", {}}};
    // A number after "device:" selects from the list, and any other text is taken as the device's
    // own name, listed or not. The second argument is used when there is no such name: "device:7"
    // with 3 gives "3".
    EXPECT_EQ(calibrig::storedName("device:0", 0, devices),
              "@device:v4l2:uvcvideo:USB Camera:usb-0000:00:14.0-1");
    EXPECT_EQ(calibrig::storedName("device:1", 1, devices), "@device:sim:left");
    EXPECT_EQ(calibrig::storedName("device:sim:right", 2, devices), "@device:sim:right");
    EXPECT_EQ(calibrig::storedName("device:7", 3, devices), "3");  // no such device
    EXPECT_EQ(calibrig::storedName("take1/cam2.avi", 2, devices), "2");
}

TEST(CalibrateRigCommandLine, RefusesWhatCannotWork) {
    // Each row holds the arguments without the program name, and a fragment the error message must
    // contain. Matching a fragment leaves the rest of the wording free to change.
    const struct {
        std::vector<const char*> args;
        const char* says;
    } cases[] = {
        {{"--wand", "0.5"}, "no cameras"},
        {{"--scene", "a.scene"}, "nothing to calibrate from"},
        {{"--scene", "a.scene", "--squares", "9", "7"}, "both --squares and --square"},
        {{"--scene", "a.scene", "--wand", "-1"}, "positive length"},
        {{"--scene", "a.scene", "--wand", "1", "--colors", "red", "blue"}, "two colours"},
        {{"--scene", "a.scene", "--wand", "1", "--world", "sky"}, "board, floor or camera"},
        {{"--scene", "a.scene", "--squares", "9", "7", "--square", "1", "--floor-at", "3"}, "needs the wand"},
        {{"device:0", "--scene", "a.scene", "--wand", "1"}, "not both"},
        {{"--scene", "a.scene", "--wand", "1", "--bogus"}, "unknown option"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"quensa-calibrate-rig"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        calibrig::Options o;
        std::string error;
        // Both halves matter: the parse must fail, and for the reason the row names, not because
        // of some other rule met earlier.
        EXPECT_FALSE(calibrig::parseArgs(static_cast<int>(argv.size()), argv.data(), &o, &error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
