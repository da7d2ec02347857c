// The trinoview program on a display, driven as a person drives it: a bad option's report box
// answered with the keyboard through the X server, and the status the program ends with.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ui/testing/xinput.h"

namespace {

namespace xin = ui::testing::xinput;

// Runs trinoview with args, answers its first "Trinocle Test" box with key, and returns its status.
int answerFirstBox(const std::string& args, unsigned long key, std::string* title) {
    const std::string command = "exec '" TRINOVIEW_PATH "' " + args + " >/dev/null 2>&1";
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const unsigned long box = xin::findWindow("Trinocle Test", 20);
    if (box) {
        *title = xin::windowTitle(box);
        xin::moveToCentre(box);
        xin::key(key);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        xin::pump(0.05);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The box keeps its caption; its Cancel (Escape) ends the program as bad usage does everywhere.
TEST(TrinoviewProgram, CancelOnABadOptionsReportEndsWithStatusTwo) {
    QUENSA_REQUIRE_XINPUT();
    std::string title;
    EXPECT_EQ(answerFirstBox("--no-such-option graph.grf", XK_Escape, &title), 2);
    EXPECT_EQ(title, "Trinocle Test");
}

}  // namespace
