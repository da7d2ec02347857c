// Glimmet's logic without a window: command line, suffix, frame rate, the frame step with real video
// files, the buttons' states and recording. The window is a recording fake.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "face_photos.h"
#include "glimmet.h"
#include "tarsel/video_reader.h"

namespace fs = std::filesystem;
using glimmet::Control;

namespace {

// ---- Command line and suffix ----------------------------------------------------------------------
struct LineCase {
    // Holds the whole command line, program name included, because the parser is given argv as
    // main receives it.
    std::vector<const char*> args;
    // Expected number of arguments left for FLTK once a trailing file name and --facebase have
    // been taken off the end. "glimmet --facebase=dir clip.avi" leaves 1, just the program name.
    int argc;
    const char* facebase;  // expected; "<none>" for null
    const char* file;      // expected; "<none>" for null
};

// The cases pin down parsing from the end: first a file name, then a --facebase= option before it.
// In the seventh case five arguments lose x.avi:1:2 and then --facebase=b, which leaves 3. In the
// sixth the last argument is -iconic, so nothing is taken and all 3 stay.
TEST(CommandLine, SplitsFileNameFacebaseAndFltkOptions) {
    const LineCase cases[] = {
        {{"glimmet"}, 1, "<none>", "<none>"},
        {{"glimmet", "-x"}, 2, "<none>", "<none>"},  // a last "-" argument names no file
        {{"glimmet", "--facebase=dir"}, 1, "dir", "<none>"},
        {{"glimmet", "--facebase=dir", "clip.avi"}, 1, "dir", "clip.avi"},
        {{"glimmet", "--facebase="}, 1, "", "<none>"},                    // empty: the built-in cascade
        {{"glimmet", "--facebase=a", "-iconic"}, 3, "<none>", "<none>"},  // not last: FLTK's to judge
        {{"glimmet", "-geometry", "+0+0", "--facebase=b", "x.avi:1:2"}, 3, "b", "x.avi:1:2"},
        {{"glimmet", "--facebase", "clip.avi"}, 2, "<none>", "clip.avi"},  // all 11 characters needed
    };
    for (const LineCase& c : cases) {
        // Unlike main's argv, this vector has no null pointer at its end, so the parser has to
        // rely on the count alone.
        std::vector<char*> argv;
        // The cast only drops const from string literals. A parser that wrote into its arguments
        // would be undefined behaviour here.
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        const glimmet::CommandLine line =
            glimmet::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        const std::string label = std::string("case ending ") + c.args.back();
        EXPECT_EQ(line.argc, c.argc) << label;
        EXPECT_STREQ(line.facebase ? line.facebase : "<none>", c.facebase) << label;
        EXPECT_STREQ(line.fileName ? line.fileName : "<none>", c.file) << label;
        EXPECT_FALSE(line.help);
    }
    const char* help[] = {"glimmet", "--help"};
    EXPECT_TRUE(glimmet::parseCommandLine(2, const_cast<char**>(help)).help);
}

// The suffix is start, count and a closing colon for looping, each part optional from the right.
// "clip.avi:120" therefore gives start 120, count 0 and no loop, and only colons after the last
// dot are looked at.
TEST(PlaySuffix, ParsesStartCountAndLoopAfterTheLastDot) {
    struct Case {
        const char* name;
        const char* cut;
        int start, count;
        bool loop;
    } cases[] = {
        {"clip.avi:120:300:", "clip.avi", 120, 300, true},
        {"clip.avi:120:300", "clip.avi", 120, 300, false},
        {"clip.avi:120", "clip.avi", 120, 0, false},
        {"clip.avi:0:5", "clip.avi", 0, 5, false},
        {"clip.avi:0:5:", "clip.avi", 0, 5, true},
        {"my.clip.avi:7", "my.clip.avi", 7, 0, false},
        {"c:\\clip.avi", "c:\\clip.avi", 0, 0, false},  // a colon before the last dot is a drive
        {"/data/v1.2/clip", "/data/v1.2/clip", 0, 0, false},
        {"clip", "clip", 0, 0, false},
    };
    for (const Case& c : cases) {
        // parsePlaySuffix cuts the name inside the buffer it is given, so each case needs a
        // writable copy. The string's size() does not change with the cut, which is why the
        // comparison goes through c_str().
        std::string name = c.name;
        const glimmet::PlaySuffix s = glimmet::parsePlaySuffix(name.data());
        EXPECT_STREQ(name.c_str(), c.cut) << c.name;
        EXPECT_EQ(s.startFrame, c.start) << c.name;
        EXPECT_EQ(s.frameCount, c.count) << c.name;
        EXPECT_EQ(s.loop, c.loop) << c.name;
    }
}

// 2147483647 is the largest value accepted and one more is refused. The error text is what callers
// test: main ends with status 2 when it is not empty.
TEST(PlaySuffix, RefusesNumbersWithASignOrBeyondAnInt) {
    const struct {
        const char* name;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"clip.avi:0:-1", "has a sign"},
        {"clip.avi:-3", "has a sign"},
        {"clip.avi:99999999999:5", "larger than 2147483647"},
        {"clip.avi:0:2147483648:", "larger than 2147483647"},
        {"clip.avi:2147483647:2147483647", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        const glimmet::PlaySuffix s = glimmet::parsePlaySuffix(name.data());
        // The suffix is cut off even when its numbers are refused.
        EXPECT_STREQ(name.c_str(), "clip.avi");
        if (c.error) {
            EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
            // A refusal drops the whole suffix, not just the bad number: the valid count 5 after
            // 99999999999 and the loop colon after 2147483648 are discarded too.
            EXPECT_EQ(s.startFrame, 0);
            EXPECT_EQ(s.frameCount, 0);
            EXPECT_FALSE(s.loop);
        } else {
            EXPECT_EQ(s.error, "");
            EXPECT_EQ(s.frameCount, 2147483647);
        }
    }
}

// With ticks at 1000, 1020 and 1030 ms the rates are 1000/20 = 50 and 1000/10 = 100. The first is
// taken as it is, the second gives 0.1 * 100 + 0.9 * 50 = 55.
TEST(FrameRate, FirstValueIsUnsmoothedThenWeighsTheNewestRateOneTenth) {
    glimmet::FrameRateEstimate rate;
    // Set by hand so that the first update already has an interval, 20 ms, to measure.
    rate.lastTickMs = 1000;
    EXPECT_DOUBLE_EQ(rate.update(1020), 50.0);
    EXPECT_DOUBLE_EQ(rate.update(1030), 0.1 * 100.0 + 0.9 * 50.0);
    EXPECT_DOUBLE_EQ(rate.lastTickMs, 1030);
}

TEST(Recording, GoesToTestAviInTheHomeDirectory) {
    const char* old = std::getenv("HOME");
    // Copied because the setenv calls below may invalidate the string getenv returned. Afterwards
    // old serves only to tell whether HOME was set at all.
    const std::string saved = old ? old : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(glimmet::recordingPath(), "/home/someone/test.avi");
    setenv("HOME", "/home/someone/", 1);
    // A HOME that ends in a slash must not give a doubled one.
    EXPECT_EQ(glimmet::recordingPath(), "/home/someone/test.avi");
    EXPECT_NE(glimmet::usageText("glimmet").find("/home/someone/test.avi"), std::string::npos);
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the function returns. A file already there is truncated.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so callers compare with content that is
// not empty.
std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- The frame step and the buttons ----------------------------------------------------------------
class FakeView final : public glimmet::GlimmetView {
  public:
    // Starts with the same buttons enabled as buildWindow leaves them, since the first state check
    // is made before the logic has changed any. states() uses at(), so the five controls it lists
    // must be present.
    std::map<Control, bool> active{{Control::PlayPause, false},
                                   {Control::Stop, false},
                                   {Control::OpenFile, true},
                                   {Control::Camera, true},
                                   {Control::Record, false}};
    std::string playLabel = "@>";
    bool recordPressed = false;
    double slider = 0;
    std::string fpsLabel = "<No data>";
    std::string message;
    // The display and window sizes match those of buildWindow. resizeWindow depends on the
    // difference between them staying fixed, 30 across and 120 down.
    int displayW = 370, displayH = 280;
    int resizes = 0;
    int windowW = 400, windowH = 400;
    int framesShown = 0;
    std::vector<std::uint8_t> lastFrame;
    int lastW = 0, lastH = 0, lastStep = 0;
    bool tickPending = false;
    // Null means that the user cancelled. The fake keeps only the pointer, so the string behind it
    // has to outlive the onOpenFile call.
    const char* chooserAnswer = nullptr;
    // A value no test expects as an exit status, so it shows that exitProgram was not called.
    int exitStatus = -100;

    void setActive(Control c, bool a) override { active[c] = a; }
    void setPlayLabel(const char* l) override { playLabel = l; }
    void setRecordPressed(bool p) override { recordPressed = p; }
    void redraw(Control) override {}
    double sliderValue() override { return slider; }
    void setSliderValue(double v) override { slider = v; }
    void setFrameRateLabel(const char* t) override { fpsLabel = t; }
    void showMessage(const char* t) override { message = t; }
    void displaySize(int* w, int* h) override {
        *w = displayW;
        *h = displayH;
    }
    // The display takes up the whole change of the window, as in the real layout. Growing from
    // 400x400 to 680x630 turns the 370x280 display into 650x510, which holds a 640x480 frame, so
    // the next frame asks for no further resize.
    void resizeWindow(int w, int h) override {
        ++resizes;
        displayW += w - windowW;  // the tab group is the window's resizable
        displayH += h - windowH;
        windowW = w;
        windowH = h;
    }
    void showFrame(const std::uint8_t* rgb, int step, int w, int h) override {
        ++framesShown;
        // The pixels are copied because the pointer is the caller's and tests look at them after
        // the step. Whole rows are kept with their padding, so lastStep is needed to find a row
        // again.
        lastFrame.assign(rgb, rgb + static_cast<std::size_t>(step) * h);
        lastW = w;
        lastH = h;
        lastStep = step;
    }
    // Holds at most one pending tick: a second request replaces the first, as the real view does
    // by removing the old timeout before adding the new.
    void scheduleTick(double seconds) override {
        if (fixedTick) {
            EXPECT_DOUBLE_EQ(seconds, 0.005);
        }
        lastDelay = seconds;
        tickPending = true;
    }
    bool fixedTick = true;  // every step 5 ms after the previous one did its work
    double lastDelay = 0;
    const char* chooseFile() override { return chooserAnswer; }
    void sleepMs(int) override {}
    // Returns to the caller, unlike the real view's std::exit, so a test can inspect the
    // application after it has ended its run.
    void exitProgram(int status) override { exitStatus = status; }

    std::string states() const {
        std::string s;
        for (Control c :
             {Control::PlayPause, Control::Stop, Control::Record, Control::OpenFile, Control::Camera})
            s += active.at(c) ? '1' : '0';
        return s + " " + playLabel;
    }
};

// Each bit of the frame number gets a block of 8 by 8 pixels. Reading the middle of a block keeps
// away from its edges, where compression mixes neighbouring values.
constexpr int kBlock = 8;

// Frame number as six black or white blocks along the top, over a grey ramp: the same in RGB and BGR.
void paintFrame(PxlImage* image, int n) {
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // The ramp runs from 60 at the left to 159 at the right of a 320-pixel row (60 + 319 *
            // 100 / 320).
            std::uint8_t v = static_cast<std::uint8_t>(60 + x * 100 / image->width);
            // Bit k fills columns 8k to 8k + 7. Frame 5, binary 101, has blocks 0 and 2 white and
            // block 1 black. Six bits can tell 64 frames apart, so a longer clip would repeat
            // numbers.
            if (y < kBlock && x < 6 * kBlock) v = (n >> (x / kBlock)) & 1 ? 240 : 10;
            std::memset(image->imageData + y * image->widthStep + 3 * x, v, 3);
        }
}

// Reverses paintFrame by sampling row 4 at columns 4, 12, 20 and so on. It reads the middle byte
// of a pixel, which is green in both RGB and BGR, and 128 lies about halfway between the painted
// 10 and 240.
int frameNumber(const std::uint8_t* pixels, int step) {
    int n = 0;
    for (int bit = 0; bit < 6; ++bit)
        if (pixels[(kBlock / 2) * step + 3 * (bit * kBlock + kBlock / 2) + 1] > 128) n |= 1 << bit;
    return n;
}

// Gives each test its own directory, a 30-frame clip with numbered frames, a clock that moves only
// when the test moves it, and an application wired to the fake view. Tests drive it by calling the
// button handlers and then tick().
class GlimmetLogic : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/glimmet_test_XXXXXX";
        dir = mkdtemp(name);
        clip = (dir / "clip.avi").string();
        makeClip(clip, 320, 240, 30);
        // With a clock under the test's control, frame rates and delays come out as exact numbers
        // however slow the machine is.
        app.setClock([this] { return clockMs; });
        // Keeps recordings out of the user's home directory, where the default path points.
        app.setRecordingFile((dir / "test.avi").string());
        app.setPaceToSource(false);  // the fixed 5 ms step, unless a test paces
    }
    // Runs before the members are destroyed, so the application may still have the clip open.
    // POSIX allows an open file to be removed.
    void TearDown() override { fs::remove_all(dir); }

    // Writes frames numbered from 0 at 25 frames per second. It returns void because the ASSERT
    // macros need that.
    static void makeClip(const std::string& path, int w, int h, int frames) {
        TsVideoWriter* writer = tsCreateAVIWriter(path.c_str(), 0, 25, tsSize(w, h));
        ASSERT_NE(writer, nullptr);
        PxlImage* image = tsCreateImage(tsSize(w, h), TS_DEPTH_8U, 3);
        for (int i = 0; i < frames; ++i) {
            paintFrame(image, i);
            tsWriteToAVI(writer, image);
        }
        tsReleaseImage(&image);
        // The writer has to be released before the clip is opened for playing, as that is what
        // finishes the file.
        tsReleaseAVIWriter(&writer);
    }

    // Runs the pending tick, as the event loop would.
    bool tick() {
        if (!view.tickPending) return false;
        // Cleared before the step, because frameTick may schedule the next tick itself. Clearing
        // it afterwards would lose that request and end the chain.
        view.tickPending = false;
        // 20 ms between steps is what makes the estimated rate 50 in the tests below.
        clockMs += 20;
        app.frameTick();
        return true;
    }
    // Valid only after a frame has been shown, since lastFrame is empty until then.
    int shownFrame() const { return frameNumber(view.lastFrame.data(), view.lastStep); }
    // Runs the pending tick after its delay has passed, the step itself taking workMs.
    bool tickAfterDelay(double workMs) {
        if (!view.tickPending) return false;
        view.tickPending = false;
        // lastDelay is in seconds and the clock in milliseconds. With a delay of 0.030 and 10 ms
        // of work the clock moves 40 ms, one frame interval of the clip.
        clockMs += view.lastDelay * 1000 + workMs;
        app.frameTick();
        return true;
    }

    fs::path dir;
    std::string clip;
    double clockMs = 1000;
    FakeView view;
    // Declared after view and clockMs, which it uses by reference: members are built in order and
    // destroyed in reverse, so both outlive it.
    glimmet::Glimmet app{view};
};

TEST_F(GlimmetLogic, ButtonStatesFollowPlayPauseStopAndPlayAgain) {
    // Columns: play, stop, record, open file, camera; then the play label.
    EXPECT_EQ(view.states(), "00011 @>") << "start";
    app.openVideoFile(clip.c_str(), 0, false);
    EXPECT_EQ(view.states(), "11100 @||") << "a file that opens plays";
    ASSERT_TRUE(tick());
    app.onPlayPause();
    EXPECT_EQ(view.states(), "11100 @>") << "paused";
    // A pause leaves the scheduled tick in place, so the chain ends by that tick not scheduling a
    // successor.
    EXPECT_TRUE(tick()) << "the tick scheduled before the pause still runs once";
    EXPECT_FALSE(view.tickPending) << "... and schedules no other";
    app.onPlayPause();
    EXPECT_EQ(view.states(), "11100 @||") << "playing again";
    app.onStop();
    EXPECT_EQ(view.states(), "10011 @>") << "stopped";
    EXPECT_FALSE(app.playing());
    app.onPlayPause();
    EXPECT_EQ(view.states(), "11100 @||") << "stopped to playing with the play button";
}

// Five ticks show frames 0 to 4. Stop rewinds the source, and the tick still pending paints frame
// 0 without scheduling another.
TEST_F(GlimmetLogic, StopDuringPlaybackShowsTheFirstFrameOnceFromThePendingTick) {
    app.openVideoFile(clip.c_str(), 0, false);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tick());
    EXPECT_EQ(shownFrame(), 4);
    app.onStop();
    ASSERT_TRUE(tick());
    EXPECT_EQ(shownFrame(), 0);
    EXPECT_FALSE(view.tickPending);
}

TEST_F(GlimmetLogic, EndOfFileStopsPlayback) {
    app.openVideoFile(clip.c_str(), 25, false);
    int ticks = 0;
    while (tick()) ++ticks;
    EXPECT_EQ(ticks, 6) << "frames 25..29, then the tick that finds none";
    EXPECT_EQ(view.states(), "10011 @>");
    EXPECT_EQ(view.framesShown, 6) << "and the stop shows the first frame";
    EXPECT_EQ(shownFrame(), 0);
}

// A count ends the program when it runs out, and with a closing colon it starts over instead.
// ":0:5" gives five ticks and exit status 0, while ":3:4:" repeats frames 3 to 6.
TEST_F(GlimmetLogic, CountRunsOutWithOrderlyExitOrLoopsBackToTheStart) {
    std::string name = clip + ":0:5";
    app.openFromCommandLine(name.data());
    int ticks = 0;
    while (tick()) ++ticks;
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(view.framesShown, 5);
    EXPECT_EQ(view.exitStatus, 0);
    EXPECT_EQ(app.capture(), nullptr) << "capture released at exit";

    FakeView loopView;
    glimmet::Glimmet looping(loopView);
    looping.setPaceToSource(false);
    std::string loopName = clip + ":3:4:";
    looping.openFromCommandLine(loopName.data());
    std::vector<int> shown;
    // The bound is needed because a looping run always has a next tick.
    for (int i = 0; i < 9 && loopView.tickPending; ++i) {
        loopView.tickPending = false;
        looping.frameTick();
        shown.push_back(frameNumber(loopView.lastFrame.data(), loopView.lastStep));
    }
    EXPECT_EQ(shown, (std::vector<int>{3, 4, 5, 6, 3, 4, 5, 6, 3}));
    EXPECT_EQ(loopView.exitStatus, -100) << "looping never exits";
}

// The count is kept: a file that ends first ends the run (or, looping, starts again), and a pause does
// not stop the loop.
TEST_F(GlimmetLogic, CountOutlastsTheFileAndLoopingSurvivesAPause) {
    // Frames 20 to 29 are the ten the file still has. Reaching the end here exits without going
    // back to show the first frame, unlike a file opened without a count, so ten frames are shown
    // in all.
    std::string name = clip + ":20:500";
    app.openFromCommandLine(name.data());
    int ticks = 0;
    while (tick() && ticks < 100) ++ticks;
    EXPECT_EQ(view.exitStatus, 0) << "the file ended before the count: the run ends";
    EXPECT_EQ(view.framesShown, 10);

    FakeView loopView;
    glimmet::Glimmet looping(loopView);
    looping.setPaceToSource(false);
    looping.setClock([this] { return clockMs; });
    // The file ends after five of the eight frames. Had the count carried over, it would run out
    // at frame 27 of the second pass, but the expected list goes on to 28 and 29, so it starts
    // afresh with each pass.
    std::string loopName = clip + ":25:8:";
    looping.openFromCommandLine(loopName.data());
    std::vector<int> shown;
    auto step = [&] {
        loopView.tickPending = false;
        clockMs += 20;
        looping.frameTick();
        // Noted after every step, so the tick that finds the end must show frame 25 itself.
        // Otherwise 29 would appear twice.
        shown.push_back(frameNumber(loopView.lastFrame.data(), loopView.lastStep));
    };
    for (int i = 0; i < 3; ++i) step();
    looping.onPlayPause();
    if (loopView.tickPending) step();  // the tick pending at the pause
    looping.onPlayPause();
    for (int i = 0; i < 12 && loopView.tickPending; ++i) step();
    // Sixteen entries: three steps, the one pending at the pause, and twelve after it.
    EXPECT_EQ(shown, (std::vector<int>{25, 26, 27, 28, 29, 25, 26, 27, 28, 29, 25, 26, 27, 28, 29, 25}))
        << "frames 25..29, the file ends: back to 25 and on";
    EXPECT_TRUE(looping.playing());
    EXPECT_EQ(loopView.exitStatus, -100);
}

TEST_F(GlimmetLogic, StartFrameWithoutCountPlaysOn) {
    std::string name = clip + ":7";
    app.openFromCommandLine(name.data());
    ASSERT_TRUE(tick());
    EXPECT_EQ(shownFrame(), 7);
    // Zero left means that no count was given, not that it has run out, so the next tick is still
    // scheduled.
    EXPECT_EQ(app.framesLeft(), 0);
    EXPECT_TRUE(view.tickPending);
}

TEST_F(GlimmetLogic, SliderMovedByTheUserSeeksThenFollowsTheSource) {
    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_DOUBLE_EQ(view.slider, 1.0 / 30) << "the slider follows the source: next frame 1 of 30";
    // onSeek is not called here: the step itself has to notice that the slider was moved. 0.5 of
    // 30 frames is frame 15.
    view.slider = 0.5;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tick());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Repositioning\n");
    EXPECT_EQ(shownFrame(), 15);
    ASSERT_TRUE(tick());
    EXPECT_EQ(shownFrame(), 16);
    EXPECT_DOUBLE_EQ(view.slider, 16.0 / 30) << "after a move the slider follows again";
}

// A file plays at its own rate (the clip's 25 frames per second), whatever the step costs, and a
// recording made meanwhile is written at the rate shown, so it plays back at the speed it was seen.
TEST_F(GlimmetLogic, FilePlaysAtItsOwnFrameRateAndRecordsAtTheRateShown) {
    app.setPaceToSource(true);
    // Paced delays vary with the work done, so the fake's check for exactly 5 ms has to be off.
    view.fixedTick = false;
    app.openVideoFile(clip.c_str(), 0, false);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tickAfterDelay(10));
    EXPECT_NEAR(view.lastDelay, 0.030, 1e-9) << "the 40 ms interval less the step's 10 ms";
    app.onRecord();
    ASSERT_TRUE(app.recording());
    EXPECT_NE(view.message.find("Recording to " + app.recordingFile()), std::string::npos) << view.message;
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(tickAfterDelay(10));
    EXPECT_NEAR(view.lastDelay, 0.030, 1e-9);
    ASSERT_TRUE(tickAfterDelay(100));  // a step that fell behind does not make the next ones hurry
    EXPECT_DOUBLE_EQ(view.lastDelay, 0.0);
    // The lost time is not made up: after the 100 ms step the next delay is again 40 less the
    // work, 40 - 5 = 35 ms.
    ASSERT_TRUE(tickAfterDelay(5));
    EXPECT_NEAR(view.lastDelay, 0.035, 1e-9);
    app.onRecord();
    EXPECT_NE(view.message.find("Recorded "), std::string::npos) << view.message;
    TsCapture* playback = tsCaptureFromAVI(app.recordingFile().c_str());
    ASSERT_NE(playback, nullptr);
    EXPECT_NEAR(tsGetCaptureProperty(playback, TS_CAP_PROP_FPS), 25.0, 0.5);
    tsReleaseCapture(&playback);

    app.setPaceToSource(false);  // --fast: the fixed step again
    ASSERT_TRUE(tickAfterDelay(5));
    EXPECT_DOUBLE_EQ(view.lastDelay, 0.005);
}

// While paused, moving the slider and pressing stop show the frame there at once.
TEST_F(GlimmetLogic, SeekAndStopWhilePausedShowTheFrameThere) {
    app.openVideoFile(clip.c_str(), 0, false);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tick());
    app.onPlayPause();
    // Shows frame 4 and empties the queue, so whatever appears next comes from the handler and not
    // from a leftover tick.
    ASSERT_TRUE(tick());  // the step pending at the pause
    ASSERT_FALSE(view.tickPending);
    EXPECT_EQ(shownFrame(), 4);
    view.slider = 0.5;
    app.onSeek();
    EXPECT_EQ(shownFrame(), 15);
    EXPECT_FALSE(view.tickPending);
    app.onPlayPause();
    ASSERT_TRUE(tick());
    // Showing a frame while paused must not use it up: if it did, the first tick of playing would
    // show 16.
    EXPECT_EQ(shownFrame(), 15) << "playing goes on from the frame shown";
    app.onPlayPause();
    ASSERT_TRUE(tick());
    app.onStop();
    EXPECT_EQ(shownFrame(), 0);
    EXPECT_EQ(view.slider, 0.0);
}

TEST_F(GlimmetLogic, FrameRateLabelShowsTheEstimate) {
    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());  // 20 ms after play started
    // The start of playing counts as the previous tick, so the very first step already has a rate:
    // 1000 / 20 = 50.
    EXPECT_EQ(view.fpsLabel, "FPS:  50.0");
    ASSERT_TRUE(tick());
    EXPECT_EQ(view.fpsLabel, "FPS:  50.0");
}

// The window must exceed the frame by 40 across and 150 down, so 640x480 asks for 680x630. The
// second frame finds room and must not resize again.
TEST_F(GlimmetLogic, LargeSourceEnlargesTheWindowOnce) {
    const std::string big = (dir / "big.avi").string();
    makeClip(big, 640, 480, 3);
    app.openVideoFile(big.c_str(), 0, false);
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_EQ(view.resizes, 1);
    EXPECT_EQ(view.windowW, 680);
    EXPECT_EQ(view.windowH, 630);
    EXPECT_EQ(view.lastW, 640);
    EXPECT_EQ(view.lastH, 480);
}

// A file that does not open says why in the window and leaves what played before as it was.
TEST_F(GlimmetLogic, FileThatDoesNotOpenSaysWhyAndKeepsTheSource) {
    const std::string text = (dir / "notes.txt").string();
    writeFileBytes(text, "not a video");
    for (const auto& [path, why] :
         {std::pair{(dir / "missing.avi").string(), ": no such file"},
          std::pair{text, ": not a video file that can be read"}, std::pair{dir.string(), ": is a folder"}}) {
        SCOPED_TRACE(path);
        // Cleared so that the message of the previous path cannot satisfy the check for this one.
        view.message.clear();
        app.openVideoFile(path.c_str(), 0, false);
        EXPECT_EQ(view.states(), "00011 @>") << "nothing starts";
        EXPECT_EQ(app.capture(), nullptr);
        EXPECT_NE(view.message.find(path + why), std::string::npos) << view.message;
        EXPECT_FALSE(view.tickPending);
    }
    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());
    TsCapture* playing = app.capture();
    const std::string gone = (dir / "gone.avi").string();
    view.chooserAnswer = gone.c_str();
    app.onOpenFile();  // the chooser answers with a file that is gone
    // The same pointer shows that the new file is tried before the current source is given up.
    EXPECT_EQ(app.capture(), playing);
    EXPECT_TRUE(app.playing()) << "what played goes on";
    EXPECT_TRUE(view.tickPending);
}

TEST_F(GlimmetLogic, CancelledChooserResumesOnlyWhatWasPlaying) {
    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());
    // The same cancelled dialog is tried while playing and while stopped, because the handler has
    // to remember which of the two it interrupted.
    view.chooserAnswer = nullptr;
    app.onOpenFile();
    EXPECT_TRUE(app.playing()) << "cancelled while playing: playback resumes";
    app.onStop();
    app.onOpenFile();
    EXPECT_FALSE(app.playing()) << "cancelled while stopped: nothing starts";
    view.chooserAnswer = clip.c_str();
    app.onOpenFile();
    EXPECT_TRUE(app.playing()) << "a chosen file that opens plays";
}

// Before the test without cameras: the scene is read on the first camera lookup of a process.
TEST_F(GlimmetLogic, CameraButtonPlaysTheFirstCameraAndStopReturnsToStopped) {
    // The last argument, 0, keeps a scene already set in the environment. The call has to come
    // before the probe, which is a camera lookup itself.
    setenv("QUENSA_SIM_SCENE", QUENSA_SOURCE_DIR "/data/scenes/three-cameras.scene", 0);
    TsCapture* probe = tsCaptureFromCAM(TS_CAP_ANY);
    if (!probe) GTEST_SKIP() << "no camera and no simulated camera";
    // Released before the button is pressed, so the application can open the same camera.
    tsReleaseCapture(&probe);
    app.onCamera();
    EXPECT_EQ(view.states(), "11100 @||");
    EXPECT_FALSE(app.sourceIsFile());
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_EQ(view.framesShown, 2);
    EXPECT_EQ(view.lastW, 640) << "a camera at its default size";
    EXPECT_EQ(view.windowW, 680);
    app.onStop();
    EXPECT_EQ(view.states(), "10011 @>");
}

TEST_F(GlimmetLogic, CameraButtonWithoutACameraSaysSoAndChangesNothing) {
    const char* scene = std::getenv("QUENSA_SIM_SCENE");
    const std::string savedScene = scene ? scene : "";
    unsetenv("QUENSA_SIM_SCENE");  // no simulated cameras
    // Puts the variable back from a destructor, so it also happens when GTEST_SKIP or a failed
    // ASSERT leaves the test early.
    struct Restore {
        std::string value;
        ~Restore() {
            if (!value.empty()) setenv("QUENSA_SIM_SCENE", value.c_str(), 1);
        }
    } restore{savedScene};
    TsCapture* probe = tsCaptureFromCAM(TS_CAP_ANY);
    if (probe) {
        tsReleaseCapture(&probe);
        GTEST_SKIP() << "this machine has a camera";
    }
    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());
    const std::string before = view.states();
    app.onCamera();
    EXPECT_EQ(view.states(), before);
    EXPECT_TRUE(app.sourceIsFile());
    EXPECT_TRUE(app.playing());
    EXPECT_NE(view.message.find("No camera found"), std::string::npos) << view.message;
}

TEST_F(GlimmetLogic, RecordPressRecordsTheProcessedFramesToAFileThatPlaysBack) {
    // Calls the handler directly, although the button is disabled at this point, so the handler's
    // own check is what gets tested.
    app.onRecord();
    EXPECT_FALSE(app.recording()) << "nothing processed yet: the press does nothing";
    EXPECT_FALSE(fs::exists(app.recordingFile()));

    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());
    app.onRecord();
    ASSERT_TRUE(app.recording());
    EXPECT_TRUE(view.recordPressed);
    // Frame 0 was processed before the press, so these ten ticks record frames 1 to 10.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(tick());
    app.onStop();  // stop ends the recording too
    EXPECT_FALSE(app.recording());
    EXPECT_FALSE(view.recordPressed);

    TsCapture* playback = tsCaptureFromAVI(app.recordingFile().c_str());
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(tsGetCaptureProperty(playback, TS_CAP_PROP_FRAME_COUNT), 10);
    EXPECT_EQ(tsGetCaptureProperty(playback, TS_CAP_PROP_FPS), 50) << "the rate shown: a step every 20 ms";
    PxlImage* first = tsQueryFrame(playback);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(frameNumber(first->imageData, first->widthStep), 1) << "frames 1..10 were recorded";
    tsReleaseCapture(&playback);
}

// A recording replaces the earlier one only when it is complete: a write error (here a file-size
// limit, as a full disk gives) stops it at once with one notice in the window, and the earlier file stays.
TEST_F(GlimmetLogic, RecordingThatCannotBeWrittenKeepsTheEarlierOneAndSaysSo) {
    writeFileBytes(app.recordingFile(), "earlier recording");
    // Noise compresses badly, so the writer's buffer reaches the disk within a few frames.
    const std::string noisy = (dir / "noise.avi").string();
    {
        TsVideoWriter* writer = tsCreateAVIWriter(noisy.c_str(), 0, 25, tsSize(320, 240));
        ASSERT_NE(writer, nullptr);
        PxlImage* image = tsCreateImage(tsSize(320, 240), TS_DEPTH_8U, 3);
        // A fixed seed gives the same noise on every run. The unsigned arithmetic wraps by
        // definition, and the top byte is taken because the low bits of such a generator repeat
        // quickly.
        unsigned seed = 7;
        for (int i = 0; i < 20; ++i) {
            for (int k = 0; k < image->imageSize; ++k)
                image->imageData[k] = std::uint8_t((seed = seed * 1103515245 + 12345) >> 24);
            tsWriteToAVI(writer, image);
        }
        tsReleaseImage(&image);
        tsReleaseAVIWriter(&writer);
    }
    app.openVideoFile(noisy.c_str(), 0, false);
    ASSERT_TRUE(tick());
    // The size limit and the ignored signal apply to a whole process, so they are set in a child
    // and the other tests are unaffected. The file is opened and one frame processed beforehand,
    // so the child can record at once.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of this signal ends the process. Ignored, it lets the write fail with
        // an error that the recording code can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        app.onRecord();
        if (!app.recording()) _exit(10);
        // One of the 20 frames is already used, so at most 18 more ticks stay short of the end of
        // the file, where playback would stop and end the recording for another reason.
        int ticks = 0;
        while (app.recording() && ticks < 18 && tick()) ++ticks;
        if (app.recording()) _exit(11);
        if (app.notice().find("Recording stopped") == std::string::npos) _exit(12);
        if (view.message != app.notice()) _exit(13);
        // _exit skips exit handlers, the flushing of copied stdio buffers and the fixture's
        // TearDown, which would otherwise delete the directory the parent still has to check.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there is no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 not recording, 11 recording went on, 12 no notice, 13 notice not in the window";
    EXPECT_EQ(readFileBytes(app.recordingFile()), "earlier recording");
    // The dot after "test.avi" lets the recording itself pass and catches temporaries named after
    // it. As the child ran no destructors, the temporary must have been removed when the write
    // failed.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("test.avi."), std::string::npos) << "left " << e.path();
}

// A link planted where the recording goes is replaced, never written through.
TEST_F(GlimmetLogic, RecordingReplacesAPlantedLinkInsteadOfFollowingIt) {
    const std::string victim = (dir / "victim").string();
    writeFileBytes(victim, "victim's file");
    ASSERT_EQ(symlink(victim.c_str(), app.recordingFile().c_str()), 0);
    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());
    app.onRecord();
    ASSERT_TRUE(app.recording());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick());
    // The second press completes the recording. Only then is it put in the place of the link, so
    // the checks have to follow it.
    app.onRecord();
    EXPECT_EQ(readFileBytes(victim), "victim's file");
    EXPECT_FALSE(fs::is_symlink(app.recordingFile()));
    TsCapture* playback = tsCaptureFromAVI(app.recordingFile().c_str());
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(tsGetCaptureProperty(playback, TS_CAP_PROP_FRAME_COUNT), 3);
    tsReleaseCapture(&playback);
}

// A killed run leaves its temporary beside the recording; the next recording removes it.
TEST_F(GlimmetLogic, RecordingRemovesTheTemporaryAKilledRunLeft) {
    const std::string left = app.recordingFile() + ".tmp.999999.0";
    writeFileBytes(left, "part of a killed recording");
    app.openVideoFile(clip.c_str(), 0, false);
    ASSERT_TRUE(tick());
    app.onRecord();
    ASSERT_TRUE(app.recording());
    ASSERT_TRUE(tick());
    app.onRecord();
    EXPECT_TRUE(fs::exists(app.recordingFile()));
    // Covers both the leftover file and the temporary of the recording just made.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("test.avi."), std::string::npos) << "left " << e.path();
}

// With the built-in face detector and a face photograph from the set-up's test data.
std::string facePhoto() { return tarsel::test::facePhotoPath("2008_002079.jpg"); }

TEST_F(GlimmetLogic, DetectedFacesAreMarkedRedOnScreenAndInTheRecording) {
    const std::string photo = facePhoto();
    // An empty path means that the test data is not installed, which skips the test instead of
    // failing it.
    if (photo.empty()) GTEST_SKIP() << "face photographs not set up (scripts/setup)";
    ASSERT_TRUE(app.loadCascade(nullptr));
    // A short clip of the photograph, made with the library's reader and writer.
    tarsel::FileReader reader;
    ASSERT_TRUE(reader.open(photo));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(reader.width()) * reader.height() * 3);
    ASSERT_TRUE(reader.readFrame(pixels.data(), reader.width() * 3));
    const std::string faces = (dir / "faces.avi").string();
    TsVideoWriter* writer = tsCreateAVIWriter(faces.c_str(), -1, 25, tsSize(640, 480));
    ASSERT_NE(writer, nullptr);
    PxlImage header;
    tsInitImageHeader(&header, tsSize(reader.width(), reader.height()), TS_DEPTH_8U, 3);
    // The header describes pixels held by the vector, so the vector has to stay alive until the
    // last frame is written.
    tsSetData(&header, pixels.data(), reader.width() * 3);
    // A frame the writer refuses fails here rather than later as missing rectangles.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(tsWriteToAVI(writer, &header), 1);
    tsReleaseAVIWriter(&writer);

    // The argument red is the index of the red byte: 0 for RGB, 2 for BGR, which makes 2 - red the
    // blue one. The limits of 200 and 60 leave room for colours shifted by compression.
    const auto redPixels = [](const std::uint8_t* p, int step, int w, int h, int red) {
        int count = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* q = p + y * step + 3 * x;
                if (q[red] > 200 && q[1] < 60 && q[2 - red] < 60) ++count;
            }
        return count;
    };
    app.openVideoFile(faces.c_str(), 0, false);
    ASSERT_TRUE(tick());
    EXPECT_GT(redPixels(view.lastFrame.data(), view.lastStep, view.lastW, view.lastH, 0), 200)
        << "red rectangles on screen (RGB)";
    app.onRecord();
    // Processes the one frame that gets recorded, as the first was shown before recording began.
    // The file is complete only after the next press.
    ASSERT_TRUE(tick());
    app.onRecord();
    TsCapture* playback = tsCaptureFromAVI(app.recordingFile().c_str());
    ASSERT_NE(playback, nullptr);
    PxlImage* frame = tsQueryFrame(playback);
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(redPixels(frame->imageData, frame->widthStep, frame->width, frame->height, 2), 200)
        << "red rectangles in the recording (B,G,R)";
    tsReleaseCapture(&playback);
}

}  // namespace
