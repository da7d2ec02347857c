// quensa-calibrate: the command line, view selection, the file the 3D tracker reads, refusals on real
// files, and the tool's intrinsics used for the 3D tracker's calibration and location.
#include "calibrate_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "calibration.h"
#include "sim/board_poses.h"
#include "sim/scene.h"
#include "tarsel/video.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBoardScene[] = QUENSA_SOURCE_DIR "/data/scenes/board-poses.scene";
constexpr char kThreeCameras[] = QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene";

struct ImageDeleter {
    void operator()(PxlImage* p) const { tsReleaseImage(&p); }
};
using ImagePtr = std::unique_ptr<PxlImage, ImageDeleter>;

class CalibrateTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder =
            fs::path(QUENSA_BINARY_DIR) / "test-output" /
            (std::string("calibrate-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // Runs the headless tool; the status, standard output and standard error.
    struct Run {
        int status;
        std::string out, err;
    };
    Run run(std::vector<std::string> args) {
        args.insert(args.begin(), "quensa-calibrate");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        calibrate::Options o;
        std::string error;
        EXPECT_TRUE(calibrate::parseArgs(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Run r{calibrate::runHeadless(o, out, err), read(out), read(err)};
        std::fclose(out);
        std::fclose(err);
        return r;
    }
    static std::string read(std::FILE* f) {
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        return s;
    }
    // Writes a frame as a binary PPM (the tool reads images through FFmpeg).
    std::string writePpm(const sim::Simulator& s, double t, const std::string& name) {
        const sim::CameraDesc& c = s.camera(0);
        std::vector<std::uint8_t> bgr(static_cast<size_t>(c.width) * c.height * 3);
        EXPECT_TRUE(s.render(0, t, bgr.data(), c.width * 3, false));
        const std::string path = (folder / name).string();
        std::ofstream f(path, std::ios::binary);
        f << "P6\n" << c.width << " " << c.height << "\n255\n";
        for (size_t i = 0; i < bgr.size(); i += 3) f.put(bgr[i + 2]).put(bgr[i + 1]).put(bgr[i]);
        return path;
    }
    fs::path folder;
};

sim::SceneDesc loadScene(const char* path) {
    sim::SceneDesc s;
    std::string error;
    EXPECT_TRUE(sim::loadScene(path, &s, &error)) << error;
    return s;
}

// A session scene for a camera of the given lens: at the origin, looking along +y, 6 frames a second,
// a 9 × 6 board through generated poses.
std::string boardPoseScene(const sim::CameraDesc& lens, int poses, unsigned seed) {
    sim::CameraDesc cam = lens;
    cam.position = {0, 0, 0};
    cam.lookAt = {0, 1, 0};
    cam.up = {0, 0, 1};
    cam.fps = 6;
    sim::BoardDesc board;
    board.squaresX = 9;
    board.squaresY = 6;
    board.squareSize = 0.04;
    sim::BoardPoseOptions o;
    o.count = poses;
    o.seed = seed;
    return sim::boardSessionSceneText(cam, board, o);
}

TEST(CalibrateToolArgs, ParsesSourcesAndRefusesBadValues) {
    struct Case {
        std::vector<const char*> args;
        const char* error;  // null: parses
    };
    const Case cases[] = {
        {{"device:0"}, nullptr},
        {{"--board", "9x6", "--square", "0.025", "-o", "cam.txt", "--views", "30", "clip.avi"}, nullptr},
        {{"a.png", "b.JPG", "c.ppm"}, nullptr},
        {{}, "no source"},
        {{"clip.avi", "a.png"}, "more than one source"},
        {{"--board", "9", "x"}, "expected the square counts"},
        {{"--board", "2x6", "x"}, "expected the square counts"},
        {{"--square", "-1", "x"}, "positive number"},
        {{"--square", "1,5", "x"}, "positive number"},
        {{"--views", "2", "x"}, "at least 3"},
        {{"--frames"}, "needs a value"},
        {{"--min-coverage", "35", "x"}, nullptr},
        {{"--min-coverage", "101", "x"}, "from 0 to 100"},
        {{"--min-coverage", "-5", "x"}, "from 0 to 100"},
        {{"--colour", "x"}, "unknown option"},
        {{""}, "an empty argument names no camera"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"quensa-calibrate"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        calibrate::Options o;
        o.output = "unchanged";
        std::string error;
        const bool ok = calibrate::parseArgs(static_cast<int>(argv.size()), argv.data(), &o, &error);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        if (!c.error) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(o.output, "unchanged");
        }
    }
    calibrate::Options o;
    std::string error;
    const char* argv[] = {"q", "--board", "9x6", "--square", "0.025", "a.png", "b.png"};
    ASSERT_TRUE(calibrate::parseArgs(7, argv, &o, &error));
    EXPECT_EQ(o.squares.width, 9);
    EXPECT_EQ(o.squares.height, 6);
    EXPECT_EQ(o.squareSize, 0.025);
    EXPECT_EQ(o.images.size(), 2u);
    EXPECT_TRUE(o.source.empty());
}

// The same board twice, or turned by a half turn (its corners listed backwards), adds nothing; a
// board moved by a tenth of the picture does.
TEST(CalibrateToolViews, KeepsOnlyViewsThatDiffer) {
    sim::SceneDesc scene = loadScene(kBoardScene);
    scene.cameras[0].noise = 0;
    sim::Simulator s(scene);
    calibrate::ViewCollector c(tsSize(8, 5), 20);
    ImagePtr img(tsCreateImage(tsSize(640, 480), TS_DEPTH_8U, 3));
    auto frame = [&](double t) {
        s.render(0, t, reinterpret_cast<std::uint8_t*>(img->imageData), img->widthStep, false);
        return img.get();
    };
    EXPECT_TRUE(c.offer(frame(0)).kept);
    calibrate::ViewCollector::Offer again = c.offer(frame(0.25));  // held pose
    EXPECT_TRUE(again.found);
    EXPECT_FALSE(again.kept);
    tarsel::BoardView turned(again.corners.rbegin(), again.corners.rend());
    EXPECT_LT(c.novelty(turned), 0.01);
    EXPECT_TRUE(c.offer(frame(1)).kept);  // the next pose
    EXPECT_EQ(c.views().size(), 2u);
    EXPECT_EQ(c.frames(), 3);
    // Two views of 20, and less of the picture than the calibration needs.
    EXPECT_GT(c.coverageShare(), 0.05);
    EXPECT_LT(c.coverageShare(), 0.4);
    EXPECT_DOUBLE_EQ(c.progress(), std::min(0.1, c.coverageShare() / 0.4));
    EXPECT_FALSE(c.enough());
}

// The sample scene through the whole tool: the file reads back through the 3D tracker's reader to the
// numbers of the fit, which lie within the tolerances of the scene's camera.
TEST_F(CalibrateTool, SampleSceneCameraToTheTrackersIntrinsicsFile) {
    ASSERT_EQ(setenv("QUENSA_SIM_SCENE", kBoardScene, 1), 0);
    const std::string out = (folder / "wide.txt").string();
    Run r = run({"--headless", "--board", "9x6", "--square", "0.04", "-o", out, "device:sim:wide"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + out), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reprojection     RMS"), std::string::npos) << r.out;
    CameraIntrinsics in{};
    std::string error;
    ASSERT_EQ(trinocle::readIntrinsicsFile(out.c_str(), in, &error), S_OK) << error;
    const sim::CameraDesc cam = loadScene(kBoardScene).cameras[0];
    EXPECT_NEAR(in.focalLength[0], cam.fx, 0.005 * cam.fx);
    EXPECT_NEAR(in.focalLength[1], cam.fy, 0.005 * cam.fy);
    EXPECT_NEAR(in.principalPoint[0], cam.cx, 2);
    EXPECT_NEAR(in.principalPoint[1], cam.cy, 2);
    EXPECT_NEAR(in.distortion[0], cam.k1, 0.01);
    // The report's figures are the file's.
    char fx[32];
    std::snprintf(fx, sizeof fx, "fx = %.3f", in.focalLength[0]);
    EXPECT_NE(r.out.find(fx), std::string::npos) << r.out;
    // The text the tool writes reads back to the fit's numbers (to float precision), under 500 bytes.
    tarsel::IntrinsicsResult fit;
    fit.status = tarsel::IntrinsicsStatus::Ok;
    const double p[8] = {1234.5678901, 1200.25,      640.125,    359.875,
                         -0.312345678, 0.0923456789, 0.00123456, -0.000987654};
    std::copy(p, p + 8, fit.params);
    std::fill(fit.sigma, fit.sigma + 8, 0.5);
    fit.views.resize(25);
    const calibrate::IntrinsicsFileContents file =
        calibrate::intrinsicsFileContents(fit, "device:sim:M[0.0]=1", tsSize(1280, 720), tsSize(9, 6));
    const std::string text = intrinsics_file::text(file.lens, file.before, file.after);
    EXPECT_LT(text.size(), trinocle::kIntrinsicsReadLimit);
    ASSERT_EQ(trinocle::parseIntrinsics(text, in, &error), S_OK) << error << "\n" << text;
    EXPECT_EQ(in.focalLength[0], static_cast<float>(p[0]));
    EXPECT_EQ(in.focalLength[1], static_cast<float>(p[1]));
    EXPECT_EQ(in.principalPoint[0], static_cast<float>(p[2]));
    EXPECT_EQ(in.principalPoint[1], static_cast<float>(p[3]));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(in.distortion[i], static_cast<float>(p[4 + i])) << "D[" << i << "]";
}

// A FIFO (as a device node would be) named as the output is refused, not replaced by a file.
TEST_F(CalibrateTool, OutputThatIsNotARegularFileIsRefusedAndKept) {
    ASSERT_EQ(setenv("QUENSA_SIM_SCENE", kBoardScene, 1), 0);
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Run r = run({"--headless", "--board", "9x6", "-o", fifo, "device:sim:wide"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A session given as image files and as a Motion-JPEG video: one frame per held pose of the sample.
TEST_F(CalibrateTool, ImageFilesAndVideoOfASessionCalibrate) {
    const sim::SceneDesc scene = loadScene(kBoardScene);
    sim::Simulator s(scene);
    const int poses = static_cast<int>(scene.board.poses.size()) / 2;
    std::vector<std::string> files;
    const std::string clip = (folder / "session.avi").string();
    TsVideoWriter* w = tsCreateAVIWriter(clip.c_str(), TS_FOURCC_DEFAULT, 30, tsSize(640, 480));
    ASSERT_TRUE(w);
    ImagePtr img(tsCreateImage(tsSize(640, 480), TS_DEPTH_8U, 3));
    for (int i = 0; i < poses; ++i) {
        const double t = scene.board.poses[2 * i].t;
        files.push_back(writePpm(s, t, "view" + std::to_string(i) + ".ppm"));
        s.render(0, t, reinterpret_cast<std::uint8_t*>(img->imageData), img->widthStep, false);
        ASSERT_EQ(tsWriteToAVI(w, img.get()), 1);
    }
    tsReleaseAVIWriter(&w);
    const sim::CameraDesc& cam = scene.cameras[0];
    for (bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "images");
        const std::string out = (folder / (video ? "from-video.txt" : "from-images.txt")).string();
        std::vector<std::string> args{"--headless", "--board", "9x6", "-o", out};
        if (video)
            args.push_back(clip);
        else
            args.insert(args.end(), files.begin(), files.end());
        Run r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        CameraIntrinsics in{};
        std::string error;
        ASSERT_EQ(trinocle::readIntrinsicsFile(out.c_str(), in, &error), S_OK) << error;
        EXPECT_NEAR(in.focalLength[0], cam.fx, 0.005 * cam.fx);
        EXPECT_NEAR(in.focalLength[1], cam.fy, 0.005 * cam.fy);
        EXPECT_NEAR(in.principalPoint[0], cam.cx, 2);
        EXPECT_NEAR(in.principalPoint[1], cam.cy, 2);
    }
    fs::remove_all(folder);  // the pictures take 25 MB
}

// Pictures of one session's camera with pictures of another camera (a longer focal length, another
// lens) among them: the set is refused, naming the other camera's files; with only two such files the
// file is written from the rest and the two are named as left out.
TEST_F(CalibrateTool, ViewsOfAnotherCameraAreFoundAndNamed) {
    const sim::SceneDesc scene = loadScene(kBoardScene);
    sim::SceneDesc zoomed = scene;
    zoomed.cameras[0].fx *= 1.25;
    zoomed.cameras[0].fy *= 1.25;
    zoomed.cameras[0].k1 = -0.1;
    sim::BoardPoseOptions poses;
    poses.count = 8;
    poses.seed = 4;
    zoomed.board.poses = sim::generateBoardPoses(zoomed.cameras[0], zoomed.board, poses);
    sim::Simulator first(scene), second(zoomed);
    std::vector<std::string> files, others;
    for (int i = 0; i < 14; ++i) {
        files.push_back(writePpm(first, scene.board.poses[2 * i].t, "first" + std::to_string(i) + ".ppm"));
        if (i % 3 == 1 && others.size() < 5) {
            others.push_back(writePpm(second, zoomed.board.poses[2 * others.size()].t,
                                      "zoomed" + std::to_string(others.size()) + ".ppm"));
            files.push_back(others.back());
        }
    }
    const std::string out = (folder / "mixed.txt").string();
    std::vector<std::string> args{"--headless", "--board", "9x6", "-o", out};
    args.insert(args.end(), files.begin(), files.end());
    Run r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(r.err.find("mix cameras or zoom settings"), std::string::npos) << r.err;
    for (const std::string& f : others) EXPECT_NE(r.err.find(f), std::string::npos) << f << "\n" << r.err;
    EXPECT_EQ(r.err.find("first"), std::string::npos) << r.err;

    // Two strays only: left out and named, the file written from the first camera's views.
    std::vector<std::string> fewer;
    for (const std::string& f : files)
        if (f != others[2] && f != others[3] && f != others[4]) fewer.push_back(f);
    args = {"--headless", "--board", "9x6", "-o", out};
    args.insert(args.end(), fewer.begin(), fewer.end());
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("left out 2 view(s) that do not fit"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(others[0]), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(others[1]), std::string::npos) << r.err;
    CameraIntrinsics in{};
    std::string error;
    ASSERT_EQ(trinocle::readIntrinsicsFile(out.c_str(), in, &error), S_OK) << error;
    EXPECT_NEAR(in.focalLength[0], scene.cameras[0].fx, 0.005 * scene.cameras[0].fx);
    fs::remove_all(folder);
}

// A fixed set of pictures whose boards cover less than 40 % of the picture calibrates with a warning
// that gives the figure; --min-coverage makes the same set a refusal.
TEST_F(CalibrateTool, LowCoverageOfAFixedSetIsAWarningUnlessAnOptionRefusesIt) {
    sim::SceneDesc scene = loadScene(kBoardScene);
    sim::BoardPoseOptions poses;
    poses.count = 8;
    poses.seed = 7;
    poses.spread = 0.15;
    scene.board.poses = sim::generateBoardPoses(scene.cameras[0], scene.board, poses);
    sim::Simulator s(scene);
    std::vector<std::string> files;
    for (int i = 0; i < poses.count; ++i)
        files.push_back(writePpm(s, scene.board.poses[2 * i].t, "view" + std::to_string(i) + ".ppm"));
    const std::string out = (folder / "central.txt").string();
    std::vector<std::string> args{"--headless", "--board", "9x6", "-o", out};
    args.insert(args.end(), files.begin(), files.end());
    Run r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find("warning: the boards covered only ");
    ASSERT_NE(at, std::string::npos) << r.err << r.out;
    const int percent = std::atoi(r.err.c_str() + at + 33);
    EXPECT_GT(percent, 5);
    EXPECT_LT(percent, 40);
    EXPECT_TRUE(fs::exists(out));
    fs::remove(out);
    args.insert(args.begin(), {"--min-coverage", "40"});
    r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("move the board to the corners and edges"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    fs::remove_all(folder);
}

// Each refusal writes nothing and says what to do.
TEST_F(CalibrateTool, RefusesWithAdviceAndWritesNothing) {
    sim::SceneDesc scene = loadScene(kBoardScene);
    sim::Simulator s(scene);
    const std::string out = (folder / "never.txt").string();
    auto expectRefusal = [&](std::vector<std::string> args, const std::string& advice) {
        args.insert(args.begin(), {"--headless", "--board", "9x6", "-o", out});
        Run r = run(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(advice), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    };
    // Two views only.
    expectRefusal({writePpm(s, 0, "a.ppm"), writePpm(s, 1, "b.ppm")}, "show the board in more poses");
    // All views fronto-parallel: the board facing the camera, moved about the picture.
    {
        sim::SceneDesc flat = scene;
        sim::BoardPoseOptions o;
        o.count = 8;
        o.minTiltDeg = o.maxTiltDeg = 0;
        flat.board.poses = sim::generateBoardPoses(flat.cameras[0], flat.board, o);
        sim::Simulator flatSim(flat);
        std::vector<std::string> files;
        for (int i = 0; i < o.count; ++i)
            files.push_back(writePpm(flatSim, i, "flat" + std::to_string(i) + ".ppm"));
        expectRefusal(files, "tilt the board");
    }
    // A video without any board.
    {
        sim::SceneDesc empty = scene;
        empty.hasBoard = false;
        sim::Simulator es(empty);
        const std::string clip = (folder / "empty.avi").string();
        TsVideoWriter* w = tsCreateAVIWriter(clip.c_str(), TS_FOURCC_DEFAULT, 30, tsSize(640, 480));
        ASSERT_TRUE(w);
        ImagePtr img(tsCreateImage(tsSize(640, 480), TS_DEPTH_8U, 3));
        for (int i = 0; i < 10; ++i) {
            es.render(0, i / 30.0, reinterpret_cast<std::uint8_t*>(img->imageData), img->widthStep, false);
            ASSERT_EQ(tsWriteToAVI(w, img.get()), 1);
        }
        tsReleaseAVIWriter(&w);
        expectRefusal({clip}, "no 9x6-square board found in 10 frame(s)");
    }
    // Pictures of two sizes cannot be one camera's.
    {
        sim::SceneDesc small = scene;
        small.cameras[0].width = 320;
        small.cameras[0].height = 240;
        small.cameras[0].cx = small.cameras[0].cy = -1;
        sim::Simulator smallSim(small);
        expectRefusal({writePpm(s, 0, "big.ppm"), writePpm(smallSim, 0, "small.ppm")},
                      "one camera at one picture size");
    }
    // Unreadable images: not an image, and no file at all.
    {
        const std::string junk = (folder / "junk.png").string();
        std::ofstream(junk) << "not a picture";
        expectRefusal({writePpm(s, 0, "ok.ppm"), junk}, "cannot read the image '" + junk + "'");
        expectRefusal({(folder / "missing.jpg").string()}, "cannot read the image");
    }
}

// Median error of the ball located by the library's multi-camera calibration and location (what the
// 3D tracker runs) on the three-camera sample, with the given intrinsics, over 8 s of motion. The 2D
// positions are the ball's true projections rounded to whole pixels, as a 2D tracker reports them.
double medianLocationError(const sim::Simulator& s, const std::vector<CameraIntrinsics>& intrinsics) {
    const sim::SceneDesc& scene = s.scene();
    std::vector<ImagePtr> frames;
    std::vector<PxlImage*> ptrs;
    for (int c = 0; c < 3; ++c) {
        const sim::CameraDesc& d = s.camera(c);
        frames.emplace_back(tsCreateImage(tsSize(d.width, d.height), TS_DEPTH_8U, 3));
        s.render(c, 1.0, reinterpret_cast<std::uint8_t*>(frames.back()->imageData), frames.back()->widthStep,
                 false);
        ptrs.push_back(frames.back().get());
    }
    std::vector<CameraInfo> infos(3);
    const sim::BoardDesc& b = scene.board;
    if (!ts3dTrackerCalibrateCameras(3, intrinsics.data(), tsSize(b.squaresX - 1, b.squaresY - 1),
                                     static_cast<float>(b.squareSize), ptrs.data(), infos.data()))
        return INFINITY;
    std::vector<double> errors;
    for (double t = 2; t <= 10; t += 0.1) {
        TrackedObject2d in[3];
        for (int c = 0; c < 3; ++c) {
            const sim::BallTruth ball = s.truth(c, t).balls[0];
            in[c] = {0, static_cast<std::int32_t>(std::lround(ball.x)),
                     static_cast<std::int32_t>(std::lround(ball.y))};
        }
        TrackedObject3d out{};
        if (ts3dTrackerLocateObjects(3, 1, infos.data(), in, &out) != 1) return INFINITY;
        const sim::Vec3 p = s.ballPosition(0, t);
        errors.push_back(std::hypot(out.x - (p.x - b.position.x), out.y - (p.y - b.position.y),
                                    out.z - (p.z - b.position.z)));
    }
    std::sort(errors.begin(), errors.end());
    return errors[errors.size() / 2];
}

// Each camera of the three-camera sample calibrated by the tool from its own board session (its lens
// with the board held up in 25 poses); the tracker's reader takes the files, and
// calibration and location on the sample scene are as accurate as with the scene's own intrinsics files.
TEST_F(CalibrateTool, IntrinsicsFromTheToolLocateAsWellAsTheScenesOwn) {
    sim::Simulator sample(loadScene(kThreeCameras));
    std::vector<CameraIntrinsics> tool(3), own(3);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(sample.camera(c).name);
        const std::string sceneFile = (folder / (sample.camera(c).name + ".scene")).string();
        std::ofstream(sceneFile) << boardPoseScene(sample.camera(c), 25, 100 + c);
        ASSERT_EQ(setenv("QUENSA_SIM_SCENE", sceneFile.c_str(), 1), 0);
        const std::string file = (folder / (sample.camera(c).name + ".txt")).string();
        Run r = run({"--headless", "--board", "9x6", "--square", "0.04", "-o", file,
                     "device:sim:" + sample.camera(c).name});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string error;
        ASSERT_EQ(trinocle::readIntrinsicsFile(file.c_str(), tool[c], &error), S_OK) << error;
        const std::string ownFile = (folder / (sample.camera(c).name + "-own.txt")).string();
        ASSERT_TRUE(sample.writeIntrinsics(c, ownFile, &error)) << error;
        ASSERT_EQ(trinocle::readIntrinsicsFile(ownFile.c_str(), own[c], &error), S_OK) << error;
    }
    const double withTool = medianLocationError(sample, tool), withOwn = medianLocationError(sample, own);
    std::printf("median location error: %.3f mm with the tool's intrinsics, %.3f mm with the scene's\n",
                1000 * withTool, 1000 * withOwn);
    ASSERT_TRUE(std::isfinite(withOwn));
    EXPECT_LE(withTool, 1.1 * withOwn + 0.0002);
}

}  // namespace
