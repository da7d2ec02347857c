// quensa-graph: the description parser, and the tool itself run as a program on simulated cameras.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com/registry.h"
#include "command_line.h"
#include "description.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/xinput.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

extern char** environ;

namespace {

using graphtool::Statement;

TEST(GraphToolDescription, ParsesFiltersLinksAndRenders) {
    std::vector<Statement> st;
    std::string error;
    ASSERT_TRUE(
        graphtool::parseDescription("cam = device:0   # first camera\n"
                                    "named = device:\"sim:left\"; ren = filter:\"Null Renderer\"\n"
                                    "x = {C1F400A4-3F08-11D3-9F0B-006008039E37}\n"
                                    "clip = file:\"/tmp/a b#c.avi\"\n"
                                    "cam -> ren; named.Capture->x.In\n"
                                    "render clip\n"
                                    "clip.Output -> render\n",
                                    &st, &error))
        << error;
    ASSERT_EQ(st.size(), 9u);
    EXPECT_EQ(st[0].kind, Statement::Kind::Add);
    EXPECT_EQ(st[0].source, Statement::Source::Device);
    EXPECT_EQ(st[0].value, "0");
    EXPECT_EQ(st[1].value, "sim:left");
    EXPECT_EQ(st[2].value, "Null Renderer");
    EXPECT_EQ(st[3].value, "{C1F400A4-3F08-11D3-9F0B-006008039E37}");
    EXPECT_EQ(st[4].source, Statement::Source::File);
    // Quotes protect the blank and the '#': here they belong to the path, while the bare '#' after
    // device:0 starts a comment that runs to the end of its line.
    EXPECT_EQ(st[4].value, "/tmp/a b#c.avi");
    EXPECT_EQ(st[5].kind, Statement::Kind::Connect);
    EXPECT_EQ(st[5].from.pin, "");
    EXPECT_EQ(st[6].from.filter, "named");
    EXPECT_EQ(st[6].from.pin, "Capture");
    EXPECT_EQ(st[6].to.filter, "x");
    EXPECT_EQ(st[6].to.pin, "In");
    EXPECT_EQ(st[7].kind, Statement::Kind::Render);
    EXPECT_EQ(st[8].kind, Statement::Kind::Render);
    EXPECT_EQ(st[8].from.pin, "Output");
    EXPECT_EQ(st[8].line, 7);
}

// Settings stay with the filter they follow, in the order written, and end at the semicolon or the
// line's end, so c has none although t before it has three.
TEST(GraphToolDescription, SettingsFollowTheAddedFilterInOrder) {
    std::vector<Statement> st;
    std::string error;
    ASSERT_TRUE(graphtool::parseDescription(
        "t = filter:\"3d Tracker\" cameras=3 tracker=\"Hue ward\" size = 320x240; c = device:0\n"
        "x = {C1F400A4-3F08-11D3-9F0B-006008039E37} mode=fast",
        &st, &error))
        << error;
    ASSERT_EQ(st.size(), 3u);
    EXPECT_EQ(st[0].value, "3d Tracker");
    ASSERT_EQ(st[0].settings.size(), 3u);
    EXPECT_EQ(st[0].settings[0].key, "cameras");
    EXPECT_EQ(st[0].settings[0].value, "3");
    EXPECT_EQ(st[0].settings[1].value, "Hue ward");
    // Written as "size = 320x240": blanks around the '=' are not part of the key or the value.
    EXPECT_EQ(st[0].settings[2].key, "size");
    EXPECT_EQ(st[0].settings[2].value, "320x240");
    EXPECT_TRUE(st[1].settings.empty());
    ASSERT_EQ(st[2].settings.size(), 1u);
    // The parser takes the key mode without knowing it; whether a filter accepts a key is decided
    // later, when the graph is built.
    EXPECT_EQ(st[2].settings[0].key, "mode");
}

// Each message has the form "line N (statement): fault", with the statement quoted as written. In
// the two-line cases the first line is valid, so the 2 shows that the faulty line is named and not
// just the text as a whole.
TEST(GraphToolDescription, ReportsTheLineTheStatementAndTheFault) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"a = device:0\na = device:1", "line 2 (a = device:1): 'a' is defined twice"},
        {"a = device:0\na -> b", "line 2 (a -> b): 'b' is not defined (define it first: b = ...)"},
        {"camera = device:0\ncamra -> r",
         "line 2 (camra -> r): 'camra' is not defined (did you mean 'camera'?)"},
        {"render z", "line 1 (render z): 'z' is not defined (define it first: z = ...)"},
        {"a = camera:0", "line 1 (a = camera:0): expected device:, filter:, file: or a class id after 'a ='"},
        {"a = filter:\"Null", "line 1 (a = filter:\"Null): unterminated quote"},
        {"a b", "line 1 (a b): expected '=' or '->' after 'a'"},
        {"a = device:0 extra",
         "line 1 (a = device:0 extra): expected a setting key=value after 'a = ...', not "
         "'extra' (a name with blanks is quoted: device:\"0 extra\")"},
        {"t = filter:3d Tracker",
         "line 1 (t = filter:3d Tracker): expected a setting key=value after 't = ...', "
         "not 'Tracker' (a name with blanks is quoted: filter:\"3d Tracker\")"},
        {"t = filter:x cameras=", "line 1 (t = filter:x cameras=): missing value after 'cameras='"},
        {"t = filter:x cameras=1 cameras=2",
         "line 1 (t = filter:x cameras=1 cameras=2): setting 'cameras' given twice"},
        {"a = {1234", "line 1 (a = {1234): expected a class id {XXXXXXXX-XXXX-...} after '='"},
        {"a = device:", "line 1 (a = device:): missing value after 'a = ...:'"},
        {"-> b", "line 1 (-> b): expected a filter name at the start of the statement"},
        {"ok = device:0\nabcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_"
         "abcdefghijklmnopqrstuvwxyz_abcdefghijklmno = device:1",
         "line 2 (abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_"
         "abcdefghijklmnopqrstuvwxyz_abcdefghijklmno = device:1): the name 'abcdefghijklmnop...' has 123 "
         "characters; a graph keeps at most 122"},
    };
    for (const Case& c : cases) {
        std::vector<Statement> st;
        std::string error;
        EXPECT_FALSE(graphtool::parseDescription(c.text, &st, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The longest name a graph keeps whole is taken.
    std::vector<Statement> st;
    std::string error;
    // The last case of the table is four times 27 characters plus 15, which is 123 and one more
    // than the 122 its message allows; this name probes the accepted side of the limit.
    const std::string longest(graphtool::kMaxFilterNameLength, 'n');
    EXPECT_TRUE(graphtool::parseDescription(longest + " = device:0", &st, &error)) << error;
}

// --- the command line ----------------------------------------------------------------------------

TEST(GraphToolCommandLine, OptionsLandWhereTheCommandReadsThem) {
    using graphtool::Command;
    graphtool::CommandLine line;
    std::string error;
    ASSERT_TRUE(graphtool::parseCommandLine({"run", "--frames", "5", "--seconds", "1.5", "--no-clock",
                                             "--null-renderer", "--properties", "t", "g.grf"},
                                            &line, &error))
        << error;
    EXPECT_EQ(line.command, Command::Run);
    EXPECT_EQ(line.run.frames, 5);
    EXPECT_EQ(line.run.seconds, 1.5);
    EXPECT_TRUE(line.run.noClock && line.run.nullRenderer);
    EXPECT_EQ(line.run.properties, "t");
    EXPECT_EQ(line.target, "g.grf");
    ASSERT_TRUE(
        graphtool::parseCommandLine({"build", "-o", "o.grf", "a = device:0", "render a"}, &line, &error));
    EXPECT_EQ(line.output, "o.grf");
    EXPECT_EQ(line.words, (std::vector<std::string>{"a = device:0", "render a"}));
    // --help anywhere after a command is the usage; --version only in front.
    ASSERT_TRUE(graphtool::parseCommandLine({"run", "--bogus", "--help"}, &line, &error));
    EXPECT_EQ(line.command, Command::Help);
    ASSERT_TRUE(graphtool::parseCommandLine({"--version"}, &line, &error));
    EXPECT_EQ(line.command, Command::Version);
    // Options of the other command, and values that are missing or out of range, are refused.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{}, "needs a command: list, inspect, build or run"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"build", "-e", "x"}, "unknown option -e for build"},
        {{"run", "-o", "x.grf", "g.grf"}, "unknown option -o for run"},
        {{"run", "--frames"}, "--frames needs a count"},
        {{"run", "--frames", "-1", "g.grf"}, "--frames takes a number of 0 or more, not '-1'"},
        {{"run", "--seconds", "inf", "g.grf"}, "--seconds takes a number of 0 or more, not 'inf'"},
        {{"run", "--frames", "1e12", "g.grf"}, "--frames takes a count up to 2147483647"},
        {{"run", "g.grf", "-e", "c = device:0"},
         "run takes exactly one of GRAPH.grf, MEDIAFILE, -e DESCRIPTION and -f FILE"},
        {{"build", "-f", "d.txt", "render a"}, "build takes a description as words or as -f FILE, not both"},
        {{"inspect"}, "inspect takes one filter (a registered name, a class id or device:N)"},
    };
    // The number cases fail for different reasons: -1 and inf are not accepted as a number of 0 or
    // more, while 1e12 is one but exceeds 2147483647, the largest 32-bit signed count, and gets a
    // message of its own.
    for (const auto& c : refused) {
        EXPECT_FALSE(graphtool::parseCommandLine(c.args, &line, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// --- the program ---------------------------------------------------------------------------------

struct Result {
    // The exit code, or 128 plus the signal number when a signal ended the program. The -1 stands
    // until run has waited for it, a value no finished program can give.
    int status = -1;
    std::string out;
};

// Runs the built quensa-graph as a child process and collects its exit status and output. Every
// test gets a scratch directory named after it, with a scene file of two simulated cameras and a
// registry directory, both handed over in the environment, so registrations and rewritten scenes
// of one test do not reach another.
class GraphToolProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(QUENSA_BINARY_DIR) / "test-scratch" /
                (std::string(t->test_suite_name()) + "." + t->name());
        std::filesystem::create_directories(m_dir);
        m_scene = (m_dir / "two.scene").string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a program run reads the file. The size and rate given here come back in the expected
        // output, as "96x72 30 fps".
        std::ofstream(m_scene)
            << "camera left\n  size 96 72\n  focal 90 90\n  fps 30\n  offset 0\nend\n"
               "camera right\n  size 96 72\n  focal 90 90\n  fps 30\n  offset 0.005\nend\n";
    }

    // Runs quensa-graph with args; once the output contains interruptOn, calls onSeen (default:
    // sends SIGINT).
    Result run(std::vector<std::string> args, const char* interruptOn = nullptr,
               const std::function<void()>& onSeen = nullptr) {
        // Inserted before the pointers are taken, since the insertion moves the strings and would
        // leave earlier pointers dangling.
        args.insert(args.begin(), QUENSA_GRAPH_PATH);
        std::vector<char*> argv;
        // posix_spawn takes arrays of writable char pointers ended by a null one. These point into
        // args, which must stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Built from nothing instead of inherited, so the program sees no DISPLAY, registry or
        // scene from the surrounding session, and the tests that expect no display hold on a
        // desktop as well.
        std::vector<std::string> env = {"QUENSA_SIM_SCENE=" + m_scene,
                                        "QUENSA_REGISTRY=" + (m_dir / "registry").string(),
                                        "PATH=/usr/bin:/bin"};
        if (m_display) env.push_back(std::string("DISPLAY=") + m_display);
        // A sanitizer build's settings (leak suppressions among them) hold for the tool as well.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        // Taken once env is complete: a later push_back could reallocate it and invalidate these
        // pointers.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int pipefd[2];
        EXPECT_EQ(pipe(pipefd), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output and standard error share one pipe, so Result::out holds both, messages
        // of failure included.
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go before the reading starts; while it is
        // open, read would not report the end of the output and the loop below would wait forever.
        close(pipefd[1]);
        Result r;
        bool sent = false;
        std::array<char, 4096> buf;
        // Reads until the write end is closed everywhere, in practice when the program exits.
        // Waiting for the exit first could deadlock, because a program with much output blocks on
        // a full pipe.
        for (;;) {
            ssize_t n = read(pipefd[0], buf.data(), buf.size());
            if (n <= 0) break;
            r.out.append(buf.data(), std::size_t(n));
            // Searches everything received so far, as the marker may be split between two reads,
            // and sent makes sure that the action happens once although the marker stays in the
            // text.
            if (interruptOn && !sent && r.out.find(interruptOn) != std::string::npos) {
                if (onSeen)
                    onSeen();
                else
                    kill(pid, SIGINT);
                sent = true;
            }
        }
        close(pipefd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // The shell's convention: an unhandled SIGINT (2) gives 130, a crash by SIGSEGV (11) gives
        // 139. A test that expects 0, 1 or 2 therefore fails on a crash too.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    std::filesystem::path m_dir;
    std::string m_scene;
    const char* m_display = nullptr;  // handed to the program when set (window tests)
};

TEST_F(GraphToolProgram, ListsBuiltInFiltersAndSimulatedDevices) {
    Result r = run({"list"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* want : {"File Source (FFmpeg)", "Colour Converter", "Null Renderer", "@device:sim:left",
                             "@device:sim:right"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    // The list prints the device with a leading '@', while inspect is given it without. The format
    // found below is the one in this test's scene file, so the program did read it.
    r = run({"inspect", "device:sim:right"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Video/RGB24 96x72 30 fps"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, BuildsSavesAndRunsAGraphForFrames) {
    std::string grf = (m_dir / "two.grf").string();
    // The description comes as two arguments, and the second uses l and r from the first, so the
    // arguments must be read as one description. The lower-case "null renderer" shows that filter
    // names match in any case.
    Result r = run({"build", "-o", grf, "l = device:0; r = device:sim:right; nl = filter:\"Null Renderer\"",
                    "nr = filter:\"null renderer\"; l -> nl; r.Capture -> nr.In"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The link l -> nl names no pins, yet the report shows the pins chosen, Capture and In, and
    // the format agreed on.
    EXPECT_NE(r.out.find("l.Capture -> nl.In  Video/RGB24 96x72"), std::string::npos) << r.out;
    r = run({"run", "--frames", "5", grf});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("5 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nr"), std::string::npos) << r.out;
}

// Status 2 marks a command line that could not be understood, status 1 a valid command that failed
// in its work. A case checks both the status and a telling part of the message.
TEST_F(GraphToolProgram, FailuresExitNonZeroWithAMessage) {
    const std::string truncated = (m_dir / "truncated.grf").string();
    std::ofstream(truncated, std::ios::binary) << std::string("QSTG\r\n\x1a\nxxxx", 12);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"run", (m_dir / "missing.grf").string()}, 1, "file not found"},
        {{"run", "-e", "c = device:7"}, 1, "no video input device 7"},
        {{"run", "-e", "c = device:0; render c"}, 1, "--null-renderer"},
        {{"build", "c = device:0; n = filter:nope"},
         1,
         "line 1 (n = filter:nope): no registered filter is named \"nope\""},
        {{"build", "n = filter:\"Nul Renderer\""}, 1, "did you mean \"Null Renderer\"?"},
        {{"build", "n = filter:\"Null Renderer\"; s = filter:\"Colour Converter\"; n -> s"},
         1,
         "n has no free output pin (its pins: In (input))"},
        {{"build", ""}, 1, "the description is empty"},
        {{"run", "-e", "s = filter:\"Colour Converter\""}, 1, "the graph has no renderer"},
        {{"build", "c = device:0 ; c -> d"}, 1, "line 1 (c -> d): 'd' is not defined"},
        {{"run", "--frames", "x", "a.grf"}, 2, "--frames takes a number of 0 or more, not 'x'"},
        {{"list", "bogus"}, 2, "list takes 'filters' or 'devices', not 'bogus'"},
        {{"run", "--bogus", "a.grf"}, 2, "unknown option --bogus for run"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"run"}, 2, "exactly one of"},
        {{"run", truncated},
         1,
         "truncated.grf: cannot open as a graph file (0x80030109, damaged or truncated"},
        {{"run", "--null-renderer", "-e", "c = file:/dev/zero; render c"},
         1,
         "cannot open /dev/zero (0x80040240, no source filter reads this file)"},
        {{"build", "-f", m_dir.string()}, 1, "it is a folder, not a description file"},
        {{"build", "-o", (m_dir / "absent" / "g.grf").string(), "r = filter:\"Null Renderer\""},
         1,
         "(0x80030003, folder not found)"},
    };
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// A saved graph whose camera is gone says which device and what to set, once.
TEST_F(GraphToolProgram, SavedGraphWithAMissingSimulatedCameraNamesIt) {
    const std::string grf = (m_dir / "right.grf").string();
    ASSERT_EQ(run({"build", "-o", grf, "r = device:sim:right; n = filter:\"Null Renderer\"; r -> n"}).status,
              0);
    std::ofstream(m_scene) << "camera left\n  size 96 72\nend\n";
    Result r = run({"run", "--frames", "2", grf});
    EXPECT_EQ(r.status, 1);
    const std::string want = "filter \"r\" refused its saved state: device \"sim:right\" is not present";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    // The first and last find agree when the text occurs once. They would agree on npos as well,
    // which the check before rules out.
    EXPECT_EQ(r.out.find(want), r.out.rfind(want)) << "reported twice: " << r.out;
}

TEST_F(GraphToolProgram, NullRendererFallbackOnlyWhenAsked) {
    Result r = run({"run", "--null-renderer", "--frames", "3", "-e", "c = device:1; render c"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Null Renderer"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, WithoutADisplayTheVideoRendererFailsUnlessNullRenderingIsAsked) {
    // videorenderer.so registered in the program's registry, as quensa-regsvr would do it.
    const std::string saved = com::registryRoot();
    // DllRegisterServer takes no argument and writes to the registry of the process it runs in.
    // Pointing this process at the program's registry directory puts the entries where the program
    // will look.
    com::setRegistryRoot((m_dir / "registry").string());
    void* module = dlopen(VIDEORENDERER_PATH, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg(), S_OK);
    com::setRegistryRoot(saved);

    // The program runs without DISPLAY: Render picks the video renderer, which refuses to start.
    Result r = run({"run", "--frames", "2", "-e", "c = device:0; render c"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("video renderer: no display"), std::string::npos) << r.out;
    r = run({"run", "--null-renderer", "--frames", "2", "-e", "c = device:0; render c"});
    EXPECT_EQ(r.status, 0) << r.out;

    // A saved graph with a video renderer: replaced only when asked.
    std::string grf = (m_dir / "video.grf").string();
    // Building works without a display, since the renderer refuses when the graph runs. The class
    // id in the output is the video renderer's, which shows that Render chose the module
    // registered above.
    r = run({"build", "-o", grf, "c = device:0; render c"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("{70E102B0-5556-11CE-97C0-00AA0055595A}"), std::string::npos) << r.out;
    r = run({"run", "--frames", "2", grf});
    EXPECT_EQ(r.status, 1) << r.out;
    r = run({"run", "--null-renderer", "--frames", "2", grf});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("renders into a null renderer"), std::string::npos) << r.out;
}

// Registers plug-in modules in the program's registry, as quensa-regsvr does.
void registerModules(const std::filesystem::path& registry, std::vector<const char*> modules) {
    const std::string saved = com::registryRoot();
    com::setRegistryRoot(registry.string());
    for (const char* path : modules) {
        // The handle is not closed, so the module stays mapped for the rest of the test process.
        // That is why the test that deletes a module file registers it through quensa-regsvr in
        // another process instead.
        void* module = dlopen(path, RTLD_NOW);
        // A fatal failure in a helper leaves the helper alone; the calling test goes on and meets
        // the missing registration in its own checks.
        ASSERT_NE(module, nullptr) << dlerror();
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg(), S_OK) << path;
    }
    com::setRegistryRoot(saved);
}

#if defined(TRINOCLE_PATH) && defined(HUEWARD_PATH)
TEST_F(GraphToolProgram, SettingsMakeAUsableThreeDTrackerThatASavedGraphKeeps) {
    registerModules(m_dir / "registry", {TRINOCLE_PATH, HUEWARD_PATH});
    std::string grf = (m_dir / "tracker.grf").string();
    // Each link without pins takes the next free one: l gets Input 0 and r the second input, then
    // nl gets the first output and nr Output 1. The names "3d tracker" and "hueward" are both
    // matched regardless of case.
    Result r = run(
        {"build", "-o", grf,
         "l = device:0; r = device:1; t = filter:\"3d tracker\" cameras=2 tracker=hueward size=any",
         "nl = filter:\"Null Renderer\"; nr = filter:\"Null Renderer\"", "l -> t; r -> t; t -> nl; t -> nr"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("l.Capture -> t.Input 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("t.Output 1 -> nr.In"), std::string::npos) << r.out;
    // The saved graph restores the camera count and the tracker class with the filter's own state.
    r = run({"run", "--frames", "5", grf});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("5 frames"), std::string::npos) << r.out;

    struct Case {
        const char* description;
        const char* message;
    } cases[] = {
        {"t = filter:\"3d Tracker\" cameras=64",
         "line 1 (t = filter:\"3d Tracker\" cameras=64): t: cameras=64: the camera count is a number from 0 "
         "to 63"},
        {"t = filter:\"3d Tracker\" cameras=two", "cameras=two: the camera count"},
        {"t = filter:\"3d Tracker\" tracker=Nope",
         "no tracker class in \"Video Trackers\" is named \"Nope\" (registered: Hueward)"},
        {"t = filter:\"3d Tracker\" tracker={00000000-0000-0000-0000-00000000000A}", "cannot be created"},
        {"t = filter:\"3d Tracker\" size=800x600", "size=800x600: the image size is any, 320x240 or 640x480"},
        {"t = filter:\"3d Tracker\" colour=red",
         "unknown setting 'colour' for the 3D tracker (it takes cameras, tracker, size)"},
        {"n = filter:\"Null Renderer\" cameras=2",
         "line 1 (n = filter:\"Null Renderer\" cameras=2): n: the filter takes no settings ('cameras=2')"},
        {"c = device:0 format=mjpeg", "c: format=mjpeg: a simulated camera has no formats to choose"},
        {"c = device:0 format=jpeg2k", "format=jpeg2k: the camera format is auto, mjpeg, yuyv, uyvy or four"},
        {"c = device:0 fps=30", "unknown setting 'fps' for a camera (it takes format)"},
    };
    // 64 is one past the accepted range. format=mjpeg and format=jpeg2k fail for different
    // reasons: the first is a known format that a simulated camera does not offer, the second is
    // not among the known formats at all.
    for (const Case& c : cases) {
        r = run({"build", c.description});
        EXPECT_EQ(r.status, 1) << c.description << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// A 3D tracker set to three cameras with two connected never completes a set: the run says which
// input and why before it starts, and ends non-zero for rendering nothing. inspect lists the settings
// a description can give the tracker, and --help names --properties.
TEST_F(GraphToolProgram, TrackerWithAnUnconnectedInputSaysWhyAndARunThatRendersNothingFails) {
    registerModules(m_dir / "registry", {TRINOCLE_PATH, HUEWARD_PATH});
    // l and r take inputs 0 and 1, and cameras=3 leaves Input 2 open. The message suggests
    // cameras=2 because that is the number connected.
    Result r = run({"run", "--seconds", "1", "-e",
                    "l = device:0; r = device:1; t = filter:\"3d tracker\" cameras=3 tracker=hueward; "
                    "nl = filter:\"Null Renderer\"; nr = filter:\"Null Renderer\"; l -> t; r -> t; t -> nl; "
                    "t -> nr"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("t: Input 2 of its 3 camera inputs is not connected, and a set needs a frame from "
                         "every camera: nothing will be rendered (connect it, or set cameras=2)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("nothing was rendered (see the unconnected 3D tracker inputs above)"),
              std::string::npos)
        << r.out;

    r = run({"inspect", "3d Tracker"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* want : {"cameras=0..63", "tracker=NAME", "size=any|320x240|640x480"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    r = run({"--help"});
    EXPECT_NE(r.out.find("--properties FILTER"), std::string::npos) << r.out;
}

// A tracker named in the category whose module file has gone is an error, not a filter without
// trackers.
TEST_F(GraphToolProgram, TrackerByNameWhoseModuleIsGoneIsAnError) {
    const std::filesystem::path copy = m_dir / "hueward-copy.so";
    std::filesystem::copy_file(HUEWARD_PATH, copy);
    // Registered by the tool in a process of its own: a module file removed while this process still
    // maps it trips LeakSanitizer's exit scan.
    const std::string regsvr = "QUENSA_REGISTRY='" + (m_dir / "registry").string() +
                               "' '" QUENSA_BINARY_DIR "/bin/quensa-regsvr' '" TRINOCLE_PATH "' '" +
                               copy.string() + "' >/dev/null";
    // The variable is set for this one command, and the single quotes keep paths with blanks
    // whole. system returns 0 when the shell ran the command and it exited with 0.
    ASSERT_EQ(std::system(regsvr.c_str()), 0);
    // The registered path now leads nowhere, which is the case under test. Removing the copy also
    // clears the way for the next run, since copy_file without options refuses an existing target
    // and SetUp does not empty the directory.
    std::filesystem::remove(copy);
    Result r = run({"build", "t = filter:\"3d Tracker\" cameras=2 tracker=Hueward"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("tracker class Hueward {"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot be created as a tracker (0x800401F8, the class's module file is missing"),
              std::string::npos)
        << r.out;
}

// A filter is also found by the name of its module (Pairlock's registered name is another), and a
// near miss is answered with the name meant.
TEST_F(GraphToolProgram, FiltersAreFoundByTheirModulesNameAndNearMissesSuggestTheName) {
    registerModules(m_dir / "registry", {PAIRLOCK_PATH});
    Result r = run({"build", "p = filter:Pairlock"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("{2564686F-011F-4B86-AE80-96BDB3FD389A}"), std::string::npos) << r.out;
    // One letter short of the module's name. The build is refused with a suggestion and does not
    // take the near match by itself.
    r = run({"build", "p = filter:pairlok"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("did you mean \"pairlock\"?"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, PropertiesOpenOnTheRunningGraphUntilTheRunEnds) {
    registerModules(m_dir / "registry", {TRINOCLE_PATH, HUEWARD_PATH});
    const std::string grf = (m_dir / "tracker.grf").string();
    Result r = run(
        {"build", "-o", grf,
         "l = device:0; r = device:1; t = filter:\"3d Tracker\" cameras=2 tracker=Hueward",
         "nl = filter:\"Null Renderer\"; nr = filter:\"Null Renderer\"; l -> t; r -> t; t -> nl; t -> nr"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Without a display the frame cannot be shown.
    r = run({"run", "--properties", "3d Tracker", "--seconds", "1", grf});
    // m_display is still null, so the program gets no DISPLAY even when the tests run on a
    // desktop. This part comes before the display is required, so it does not depend on having
    // one.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("--properties needs a display"), std::string::npos) << r.out;

    QUENSA_REQUIRE_DISPLAY();
    m_display = std::getenv("DISPLAY");
    // By registered name, by name in the graph and by class id; the frame closes when the time is up.
    for (const char* which : {"3D TRACKER", "t", "{E08D9471-8C14-4547-9B61-0D8A89E7C42B}"}) {
        r = run({"run", "--properties", which, "--seconds", "1.5", grf});
        EXPECT_EQ(r.status, 0) << which << "\n" << r.out;
        EXPECT_NE(r.out.find("Stopped after"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(": 1.5 s"), std::string::npos) << r.out;
    }
    // Ctrl-C closes the frame and stops the graph cleanly.
    r = run({"run", "--properties", "t", grf}, "Running");
    // No --seconds was given, so the signal sent at "Running" is what ends this run; 0 instead of
    // 130 means that it was handled.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("interrupted (Ctrl-C)"), std::string::npos) << r.out;
    // A filter the graph does not have, and one without pages.
    r = run({"run", "--properties", "Colour Converter", "--seconds", "1", grf});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(
        r.out.find(
            "no filter of the graph is named or is a \"Colour Converter\" (the graph has l, r, t, nl, nr)"),
        std::string::npos)
        << r.out;
    r = run({"run", "--properties", "nl", "--seconds", "1", grf});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cannot show the property pages of nl"), std::string::npos) << r.out;
}
#endif

#ifdef VIDEORENDERER_PATH
// Waits until top-level windows with each of the titles exist on the display, then asks each to close
// as a window manager's close button does (WM_DELETE_WINDOW). The titles found.
std::vector<std::string> closeWindowsTitled(const std::vector<std::string>& titles) {
    std::vector<std::string> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return found;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    std::vector<Window> windows;
    // Up to 100 tries with 50 ms between them, about 5 seconds, for the windows to appear.
    for (int attempt = 0; attempt < 100 && found.size() < titles.size(); ++attempt) {
        // Each try starts over, so a window seen in an earlier try is not counted twice and one
        // that has vanished is dropped.
        found.clear();
        windows.clear();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // Lists the direct children of the root window alone, from the bottom of the stack to the
        // top, and found takes over that order. A window nested deeper is not seen.
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (!XFetchName(display, children[i], &name) || !name) continue;
            for (const std::string& t : titles)
                if (t == name) found.push_back(t), windows.push_back(children[i]);
            XFree(name);
        }
        if (children) XFree(children);
        if (found.size() < titles.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // When the tries ran out with some titles missing, the windows that were found are still asked
    // to close; the caller sees the gap in the returned list.
    for (Window w : windows) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        // Format 32 selects the data.l array: its first item names the request and its second is
        // the time stamp.
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(deleteWindow);
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window, which is
        // the program under test.
        XSendEvent(display, w, False, NoEventMask, &e);
    }
    // Closing the connection also sends what is still queued, so the close requests go out without
    // an XFlush.
    XCloseDisplay(display);
    return found;
}

// The video windows carry their filters' names, and closing them all ends the run as Ctrl-C does.
TEST_F(GraphToolProgram, VideoWindowsTitledByFilterNameAndClosingThemAllEndsTheRun) {
    QUENSA_REQUIRE_DISPLAY();
    m_display = std::getenv("DISPLAY");
    registerModules(m_dir / "registry", {VIDEORENDERER_PATH});
    std::vector<std::string> titles;
    // The 30 seconds are a limit for the case that closing has no effect; the expected "video
    // windows closed" tells the two endings apart.
    Result r = run({"run", "--seconds", "30", "-e",
                    "l = device:0; r = device:1; lv = filter:\"Video Renderer\"; "
                    "rv = filter:\"Video Renderer\"; l -> lv; r -> rv"},
                   "Running", [&] {
                       titles = closeWindowsTitled({"lv", "rv"});
                   });
    // The order counts: the helper reports windows from the bottom of the stack up, so lv is
    // expected below rv.
    EXPECT_EQ(titles, (std::vector<std::string>{"lv", "rv"})) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("video windows closed"), std::string::npos) << r.out;
}
#endif

// A drag over a camera's video window teaches that camera's tracker, as in Trinoview.
TEST_F(GraphToolProgram, DragOverACamerasWindowTeachesItsTracker) {
    QUENSA_REQUIRE_XINPUT();
    m_display = std::getenv("DISPLAY");
    registerModules(m_dir / "registry", {VIDEORENDERER_PATH, TRINOCLE_PATH, HUEWARD_PATH});
    Result r = run({"run", "--seconds", "4", "-e",
                    "l = device:0; r = device:1; t = filter:\"3d Tracker\" cameras=2 tracker=Hueward; "
                    "lv = filter:\"Video Renderer\"; rv = filter:\"Video Renderer\"; l -> t; r -> t; "
                    "t -> lv; t -> rv"},
                   "Drag over a camera's window", [&] {
                       // rv hangs on the second output of the tracker, so the drag should reach
                       // camera 1, counted from 0. If no window is found, nothing is dragged and
                       // the check on the output fails.
                       const unsigned long right = ui::testing::xinput::findWindow("rv", 10);
                       if (right) ui::testing::xinput::dragInWindow(right, 20, 15, 60, 50);
                   });
    EXPECT_EQ(r.status, 0) << r.out;
    // The drag from (20, 15) to (60, 50) spans 60 - 20 = 40 by 50 - 15 = 35, reported as the
    // corner and the size.
    EXPECT_NE(r.out.find("quensa-graph: Camera 1: learning from (20, 15) 40x35"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, CtrlCStopsTheGraphCleanly) {
    // Runs until interrupted: SIGINT is sent once the graph reports that it runs.
    Result r = run({"run", "--null-renderer", "-e", "c = device:0; render c"}, "Running");
    // An unhandled SIGINT would show up as 130, so 0 means that the program caught it and ended by
    // itself.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("interrupted (Ctrl-C)"), std::string::npos) << r.out;
}

}  // namespace
