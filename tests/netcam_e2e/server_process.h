// quensa-camera-server started by a test on the loopback address, read until it serves, stopped with
// Ctrl-C (SIGINT) and waited for, all within deadlines.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace netcam::test {

// Runs the camera server program as a child process and reads its output through a pipe. start
// returns once the log shows a URL for each camera; from then on the pipe is read without
// blocking, whenever log or stop drains it. stop interrupts the child, collects its exit status
// and kills it if it does not end in time, and the destructor does the same for a test that ends
// early. The free functions supply what callers pass to start or put in URLs: the present time for
// an epoch, and an unused port.
class ServerProcess {
  public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    // Serves the cameras on 127.0.0.1:port (0: a free one) with the scene's time 0 at Unix time epoch
    // (0: the server's start); false after the deadline or when the server fails (output in error).
    bool start(const std::string& scene, const std::vector<std::string>& cameras, int port, double epoch,
               std::string* error, const std::vector<std::string>& extra = {}) {
        int out[2];
        if (pipe(out) != 0) return false;
        std::vector<std::string> args = {QUENSA_CAMERA_SERVER, "--address", "127.0.0.1", "--port",
                                         std::to_string(port)};
        // Left out for 0, so that the server takes its own start as the scene's time 0.
        if (epoch > 0) {
            char text[40];
            std::snprintf(text, sizeof text, "%.6f", epoch);
            args.insert(args.end(), {"--epoch", text});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), cameras.begin(), cameras.end());
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            // Descriptors 1 and 2 are now the child's only write ends, so the pipe closes when the
            // server exits.
            close(out[0]);
            close(out[1]);
            setenv("QUENSA_SIM_SCENE", scene.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit skips the exit handlers and buffered output copied from the test process,
            // which must not run twice.
            _exit(127);
        }
        // With this end still open in the parent, read would never report the end of output from a
        // server that died.
        close(out[1]);
        m_out = out[0];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::size_t served = 0;
        while (served < cameras.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            // The short wait brings the loop back to its deadline even when the server prints
            // nothing.
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) break;
            m_log.append(buffer, std::size_t(n));
            served = 0;
            for (std::size_t at = m_log.find("serving rtsp://"); at != std::string::npos;
                 at = m_log.find("serving rtsp://", at + 1)) {
                const std::size_t end = m_log.find_first_of(" \n", at + 8);
                const std::string url = m_log.substr(at + 8, end - at - 8);
                if (served >= m_urls.size()) m_urls.push_back(url);
                ++served;
            }
        }
        if (served < cameras.size()) {
            *error = "the server did not start: " + m_log;
            stop();
            return false;
        }
        // The last colon stands before the port, and atoi stops at the slash: ":8554/left" gives
        // 8554. This needs at least one camera.
        const std::size_t colon = m_urls[0].rfind(':');
        m_port = std::atoi(m_urls[0].c_str() + colon + 1);
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        return true;
    }

    // Ctrl-C, then the exit within the deadline (a kill after it); the exit status, -1 when killed.
    int stop() {
        // A second call does nothing, so the destructor may follow an explicit stop.
        if (m_pid <= 0) return -1;
        kill(m_pid, SIGINT);
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                status = -1;
                break;
            }
            // A server blocked on a full pipe could not get to its exit, so its output is read
            // while waiting.
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        drain();
        close(m_out);
        m_pid = -1;
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A halted process does not act on SIGINT until it is resumed, so stop would run into its
    // deadline and kill it. Call both only while the server runs, since kill takes a pid of -1 as
    // every process it may signal.
    void pause() { kill(m_pid, SIGSTOP); }
    void resume() { kill(m_pid, SIGCONT); }

    const std::vector<std::string>& urls() const { return m_urls; }
    int port() const { return m_port; }
    const std::string& log() {
        drain();
        return m_log;
    }

  private:
    void drain() {
        if (m_pid <= 0 && m_out < 0) return;
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_out, buffer, sizeof buffer)) > 0) m_log.append(buffer, std::size_t(n));
    }
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
    std::vector<std::string> m_urls;
    std::string m_log;
};

// Unix time now, in seconds.
inline double unixNow() {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()) /
           1e6;
}

// A loopback port nobody listens on (taken from the kernel, then let go).
inline int freePort() {
    // The port is free only at this moment; another process may take it before it is used.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace netcam::test
