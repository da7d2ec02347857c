// Runs the real program in a virtual X server of its own on a clip of a face photograph with the
// suffix :0:5, grabs the screen while it plays, and checks the video and the red rectangles.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "face_photos.h"
#include "snapshot.h"
#include "tarsel/video.h"
#include "tarsel/video_reader.h"
#include "ui/testing/xinput.h"

namespace fs = std::filesystem;

namespace {

std::string facePhoto() { return tarsel::test::facePhotoPath("2008_002079.jpg"); }

bool makeFaceClip(const std::string& photo, const std::string& clip) {
    tarsel::FileReader reader;
    if (!reader.open(photo)) return false;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(reader.width()) * reader.height() * 3);
    if (!reader.readFrame(pixels.data(), reader.width() * 3)) return false;
    TsVideoWriter* writer = tsCreateAVIWriter(clip.c_str(), -1, 25, tsSize(640, 480));
    if (!writer) return false;
    PxlImage header;
    tsInitImageHeader(&header, tsSize(reader.width(), reader.height()), TS_DEPTH_8U, 3);
    tsSetData(&header, pixels.data(), reader.width() * 3);
    bool ok = true;
    for (int i = 0; i < 10; ++i) ok = tsWriteToAVI(writer, &header) == 1 && ok;
    tsReleaseAVIWriter(&writer);
    return ok;
}

// A private X server; its display number arrives through -displayfd once it accepts clients.
class VirtualServer {
  public:
    VirtualServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        std::size_t got = 0;
        while (got < sizeof number - 1) {
            const ssize_t n = ::read(fds[0], number + got, sizeof number - 1 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (number[got - 1] == '\n') break;
        }
        close(fds[0]);
        if (got > 0) m_display = ":" + std::string(number, number + got - 1);
    }
    ~VirtualServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

struct Census {
    int red = 0;    // exactly 0xFF0000: the rectangles (the photograph's reds are never that pure)
    int video = 0;  // neither FLTK's grey nor black nor red: picture content
};

Census census(const glimmet::ScreenGrab& s) {
    Census c;
    for (std::size_t i = 0; i < s.rgb.size(); i += 3) {
        const int r = s.rgb[i], g = s.rgb[i + 1], b = s.rgb[i + 2];
        if (r == 255 && g == 0 && b == 0)
            ++c.red;
        else if (!(r == g && g == b) && r + g + b > 30)
            ++c.video;
    }
    return c;
}

struct PlayRun {
    bool sawVideo = false;
    int exitStatus = -1000;
    glimmet::ScreenGrab shot;
};

// One run of the program; grabs the screen until a grab shows the video with rectangles or it ends.
PlayRun runOnce(const std::string& display, const std::string& clipWithSuffix, const fs::path& home) {
    PlayRun run;
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        freopen((home / "stdout.txt").c_str(), "w", stdout);
        freopen((home / "stderr.txt").c_str(), "w", stderr);
        execl(GLIMMET_EXE, "glimmet", clipWithSuffix.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // Five frames take well under a second; a program still running after 30 s has hung.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            run.exitStatus = -2;
            return run;
        }
        glimmet::ScreenGrab screen;
        if (!run.sawVideo && glimmet::grabScreen(display.c_str(), &screen)) {
            const Census c = census(screen);
            if (c.red > 300 && c.video > 100000) {
                run.sawVideo = true;
                run.shot = std::move(screen);
            }
        }
        if (run.sawVideo) {
            // The rest of the run needs no more grabs: wait for the exit, up to the deadline.
            const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
            pollfd ready{pidfd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (pidfd >= 0 && poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0)
                kill(child, SIGKILL);
            if (pidfd >= 0) close(pidfd);
            waitpid(child, &status, 0);
            break;
        }
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A private folder in the temporary directory, removed with whatever the test left in it.
class ScratchDir {
  public:
    explicit ScratchDir(const char* prefix) {
        std::string name = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (mkdtemp(name.data())) m_path = name;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

TEST(GlimmetWindow, PlaysFiveFramesWithFacesMarkedAndExitsWithStatusZero) {
    const std::string photo = facePhoto();
    if (photo.empty()) GTEST_SKIP() << "face photographs not set up (scripts/setup)";
    const ScratchDir scratch("glimmet_window_");
    const fs::path& dir = scratch.path();
    const std::string clip = (dir / "faces.avi").string();
    ASSERT_TRUE(makeFaceClip(photo, clip));

    VirtualServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    // A grab can miss the few playing frames on a loaded machine; the run is then repeated.
    PlayRun run;
    for (int attempt = 0; attempt < 3 && !run.sawVideo; ++attempt) {
        run = runOnce(server.display(), clip + ":0:5", dir);
        ASSERT_EQ(run.exitStatus, 0) << "attempt " << attempt;
    }
    EXPECT_TRUE(run.sawVideo) << "no grab showed the video with red rectangles";
    if (run.sawVideo) {
        const fs::path out = fs::path(QUENSA_BINARY_DIR) / "test-output";
        fs::create_directories(out);
        EXPECT_TRUE(glimmet::savePng(run.shot, (out / "glimmet_window.png").string()));
    }
    FILE* stdoutFile = std::fopen((dir / "stdout.txt").c_str(), "r");
    ASSERT_NE(stdoutFile, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, stdoutFile), nullptr);
    std::fclose(stdoutFile);
    EXPECT_STREQ(line, "Tick frequency (*10^-6): 1000\n");
    EXPECT_FALSE(fs::exists(dir / "test.avi")) << "nothing recorded without a press";
}

// As a person uses the window: record and stop clicked, Escape does not end Glimmet, and the window
// manager's close button does, with status 0.
TEST(GlimmetWindow, RecordAndStopByClickEscapeKeepsItOpenAndTheCloseButtonEndsIt) {
    QUENSA_REQUIRE_XINPUT();
    namespace xin = ui::testing::xinput;
    const ScratchDir scratch("glimmet_keys_");
    const fs::path& dir = scratch.path();
    const std::string clip = (dir / "grey.avi").string();
    {
        TsVideoWriter* writer = tsCreateAVIWriter(clip.c_str(), 0, 25, tsSize(160, 120));
        ASSERT_NE(writer, nullptr);
        PxlImage* image = tsCreateImage(tsSize(160, 120), TS_DEPTH_8U, 3);
        std::memset(image->imageData, 128, std::size_t(image->imageSize));
        for (int i = 0; i < 50; ++i) tsWriteToAVI(writer, image);
        tsReleaseImage(&image);
        tsReleaseAVIWriter(&writer);
    }
    const pid_t child = fork();
    if (child == 0) {
        freopen((dir / "out.txt").c_str(), "w", stdout);
        setenv("HOME", dir.c_str(), 1);
        execl(GLIMMET_EXE, GLIMMET_EXE, (clip + ":0:50:").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto ended = [&](int* status, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(child, status, WNOHANG) == child) return true;
            xin::pump(0.05);
        }
        return false;
    };
    int status = -1;
    const unsigned long window = xin::findWindow("Glimmet", 20);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(xin::windowClass(window), "glimmet/Glimmet");
    // The buttons with ordinary clicks: record (the file plays from the start), then stop, which ends
    // the recording; the message line's text also goes to standard output.
    const auto output = [&] {
        std::fflush(nullptr);
        std::ifstream in(dir / "out.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto waitFor = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            xin::pump(0.05);
        return output().find(text) != std::string::npos;
    };
    xin::pump(0.5);
    xin::clickInWindow(window, 375, 380);  // record
    EXPECT_TRUE(waitFor("glimmet: Recording to " + (dir / "test.avi").string())) << output();
    xin::pump(0.3);
    xin::clickInWindow(window, 55, 380);  // stop
    EXPECT_TRUE(waitFor("glimmet: Recorded ")) << output();
    EXPECT_TRUE(fs::exists(dir / "test.avi"));
    xin::moveToCentre(window);
    xin::key(XK_Escape);
    EXPECT_FALSE(ended(&status, 0.7)) << "Escape ended Glimmet";
    xin::closeRequest(window);
    if (!ended(&status, 10)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the close button did not end Glimmet";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs the program without a display; returns its exit status and what it wrote.
int runHeadless(const std::vector<std::string>& args, const fs::path& dir, std::string* out,
                std::string* err) {
    const pid_t child = fork();
    if (child == 0) {
        freopen((dir / "stdout.txt").c_str(), "w", stdout);
        freopen((dir / "stderr.txt").c_str(), "w", stderr);
        unsetenv("DISPLAY");  // nothing here may need a window
        setenv("HOME", dir.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(GLIMMET_EXE, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto slurp = [](const fs::path& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
            std::fclose(f);
        }
        return text;
    };
    *out = slurp(dir / "stdout.txt");
    *err = slurp(dir / "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --help and --version answer on standard output before FLTK sees the arguments (no window, no display).
TEST(GlimmetProgram, HelpAndVersionAnswerOnStandardOutputWithoutAWindow) {
    const ScratchDir scratch("glimmet_help_");
    const fs::path& dir = scratch.path();
    std::string out, err;
    EXPECT_EQ(runHeadless({"glimmet", "--help"}, dir, &out, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find((dir / "test.avi").string() + " (test.avi in your home directory)"), std::string::npos)
        << out;
    EXPECT_EQ(runHeadless({"glimmet", "--version"}, dir, &out, &err), 0);
    EXPECT_EQ(out.rfind("glimmet (Quensa) ", 0), 0u) << out;
    EXPECT_EQ(err, "");
    // A start-and-count suffix that does not fit is refused before anything opens.
    EXPECT_EQ(runHeadless({"glimmet", "clip.avi:0:-1"}, dir, &out, &err), 2);
    EXPECT_NE(err.find("clip.avi:0:-1: start and count refused: the number \"-1\" has a sign"),
              std::string::npos)
        << err;
}

TEST(GlimmetProgram, MissingCascadeEndsWithStatusMinusOneAndTheMessage) {
    const ScratchDir scratch("glimmet_cascade_");
    const fs::path& dir = scratch.path();
    std::string out, err;
    // No window is made before the cascade is there, so no display is needed.
    EXPECT_EQ(runHeadless({"glimmet", "--facebase=/no/such/cascade.txt"}, dir, &out, &err), 255)
        << "status -1";
    EXPECT_NE(err.find("Could not locate face classifier base at /no/such/cascade.txt\n"
                       "Use --facebase=<classifier base path> option to specify the base\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, "") << "the tick frequency comes after the cascade";
}

}  // namespace
