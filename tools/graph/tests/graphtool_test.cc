// quensa-graph: the description parser, and the tool itself run as a program on simulated cameras.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/registry.h"
#include "description.h"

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

TEST(GraphToolDescription, ReportsTheLineAndTheFault) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"a = device:0\na = device:1", "line 2: 'a' is defined twice"},
        {"a = device:0\na -> b", "line 2: 'b' is not defined (define it first: b = ...)"},
        {"render z", "line 1: 'z' is not defined (define it first: z = ...)"},
        {"a = camera:0", "line 1: expected device:, filter:, file: or a class id after 'a ='"},
        {"a = filter:\"Null", "line 1: unterminated quote"},
        {"a b", "line 1: expected '=' or '->' after 'a'"},
        {"a = device:0 extra", "line 1: unexpected text 'extra'"},
        {"a = {1234", "line 1: expected a class id {XXXXXXXX-XXXX-...} after '='"},
        {"a = device:", "line 1: missing value after 'a = ...:'"},
        {"-> b", "line 1: expected a filter name at the start of the statement"},
    };
    for (const Case& c : cases) {
        std::vector<Statement> st;
        std::string error;
        EXPECT_FALSE(graphtool::parseDescription(c.text, &st, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// --- the program ---------------------------------------------------------------------------------

struct Result {
    int status = -1;
    std::string out;
};

class GraphToolProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(QUENSA_BINARY_DIR) / "test-scratch" /
                (std::string(t->test_suite_name()) + "." + t->name());
        std::filesystem::create_directories(m_dir);
        m_scene = (m_dir / "two.scene").string();
        std::ofstream(m_scene)
            << "camera left\n  size 96 72\n  focal 90 90\n  fps 30\n  offset 0\nend\n"
               "camera right\n  size 96 72\n  focal 90 90\n  fps 30\n  offset 0.005\nend\n";
    }

    // Runs quensa-graph with args; with interruptAfter, sends SIGINT once the output contains it.
    Result run(std::vector<std::string> args, const char* interruptOn = nullptr) {
        args.insert(args.begin(), QUENSA_GRAPH_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"QUENSA_SIM_SCENE=" + m_scene,
                                        "QUENSA_REGISTRY=" + (m_dir / "registry").string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int pipefd[2];
        EXPECT_EQ(pipe(pipefd), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipefd[1]);
        Result r;
        bool sent = false;
        std::array<char, 4096> buf;
        for (;;) {
            ssize_t n = read(pipefd[0], buf.data(), buf.size());
            if (n <= 0) break;
            r.out.append(buf.data(), std::size_t(n));
            if (interruptOn && !sent && r.out.find(interruptOn) != std::string::npos) {
                kill(pid, SIGINT);
                sent = true;
            }
        }
        close(pipefd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    std::filesystem::path m_dir;
    std::string m_scene;
};

TEST_F(GraphToolProgram, ListsBuiltInFiltersAndSimulatedDevices) {
    Result r = run({"list"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* want : {"File Source (FFmpeg)", "Colour Converter", "Null Renderer", "@device:sim:left",
                             "@device:sim:right"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    r = run({"inspect", "device:sim:right"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Video/RGB24 96x72 30 fps"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, BuildsSavesAndRunsAGraphForFrames) {
    std::string grf = (m_dir / "two.grf").string();
    Result r = run({"build", "-o", grf, "l = device:0; r = device:sim:right; nl = filter:\"Null Renderer\"",
                    "nr = filter:\"null renderer\"; l -> nl; r.Capture -> nr.In"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("l.Capture -> nl.In  Video/RGB24 96x72"), std::string::npos) << r.out;
    r = run({"run", "--frames", "5", grf});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("5 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nr"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, FailuresExitNonZeroWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"run", (m_dir / "missing.grf").string()}, 1, "file not found"},
        {{"run", "-e", "c = device:7"}, 1, "no video input device 7"},
        {{"run", "-e", "c = device:0; render c"}, 1, "--null-renderer"},
        {{"build", "c = device:0; n = filter:nope"}, 1, "line 1: no registered filter is named \"nope\""},
        {{"build", "c = device:0 ; c -> d"}, 1, "line 1: 'd' is not defined"},
        {{"run", "--frames", "x", "a.grf"}, 2, "--frames takes a non-negative number"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"run"}, 2, "exactly one of"},
    };
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

TEST_F(GraphToolProgram, NullRendererFallbackOnlyWhenAsked) {
    Result r = run({"run", "--null-renderer", "--frames", "3", "-e", "c = device:1; render c"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Null Renderer"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, WithoutADisplayTheVideoRendererFailsUnlessNullRenderingIsAsked) {
    // videorenderer.so registered in the program's registry, as quensa-regsvr would do it.
    const std::string saved = com::registryRoot();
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
    r = run({"build", "-o", grf, "c = device:0; render c"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("{70E102B0-5556-11CE-97C0-00AA0055595A}"), std::string::npos) << r.out;
    r = run({"run", "--frames", "2", grf});
    EXPECT_EQ(r.status, 1) << r.out;
    r = run({"run", "--null-renderer", "--frames", "2", grf});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("renders into a null renderer"), std::string::npos) << r.out;
}

TEST_F(GraphToolProgram, CtrlCStopsTheGraphCleanly) {
    // Runs until interrupted: SIGINT is sent once the graph reports that it runs.
    Result r = run({"run", "--null-renderer", "-e", "c = device:0; render c"}, "Running");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("interrupted (Ctrl-C)"), std::string::npos) << r.out;
}

}  // namespace
