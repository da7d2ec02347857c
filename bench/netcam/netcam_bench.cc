// One simulated 640x480 camera at 30 frames/s served by quensa-camera-server on the loopback address and
// received by a network camera source in this process, per x264 speed preset (argument: 0 ultrafast,
// 1 superfast, 2 veryfast; 3 is Motion-JPEG). Each iteration streams for 5 s. Counters:
//  - server_cores: the server's CPU time over the wall time while a client streams, minus the same
//    with no client (the simulated camera's own rendering): encoding and sending;
//  - source_cores: this process's CPU time over the wall time (receiving, decoding, conversion to
//    B,G,R, the copy into the sample);
//  - latency_ms_median / latency_ms_p95: from the capture instant (the frame's scene time on the
//    graph clock) to the sample reaching the sink, rendering of the simulated frame included.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"
#include "com/runtime.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/kit/filter.h"
#include "media/kit/pin.h"
#include "media/media.h"
#include "netcam/clockmap.h"

namespace {

// The scene reaches the server through QUENSA_SIM_SCENE, which Server::start sets in the child
// alone, so this process's own environment stays as it was.
const std::string kScene = std::string(QUENSA_SOURCE_DIR) + "/data/scenes/three-cameras.scene";
// Indexed by the benchmark's argument, so the length must match DenseRange(0, 3) below. The last
// entry is a codec rather than an x264 preset, and Server::start compares against its exact text
// to choose the option it passes.
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "mjpeg"};

// RUSAGE_SELF sums the user and system time of all threads of this process, so work on the graph's
// streaming threads counts too. Child processes are left out, which keeps the server's share
// apart.
double selfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Reads the CPU time from the /proc stat line, since getrusage cannot report on a child that is
// still running. A pid without such a file gives an empty text and so 0. The kernel counts in
// clock ticks: at 100 ticks per second, 150 user and 50 system ticks give 2.0 s.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or parentheses, so splitting starts after the
    // last ')'. With that and the following space skipped, index 0 is field 3 of the line, and
    // fields 14 and 15 land at indices 11 and 12.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return fields.size() > 13
               ? double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK))
               : 0;
}

// {7A0C2B55-91E3-4C0D-A6F1-2D8E4B7C3A10}
constexpr CLSID kClsidLatencySink = {
    0x7A0C2B55, 0x91E3, 0x4C0D, {0xA6, 0xF1, 0x2D, 0x8E, 0x4B, 0x7C, 0x3A, 0x10}};

class LatencySink;
class LatencyPin final : public CBaseInputPin {
  public:
    LatencyPin(LatencySink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // S_FALSE promises that Receive does not block, so an upstream output need not put a queue
    // thread in between, which would add to the latency.
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override;

  private:
    LatencySink* m_sink;
};

class LatencySink final : public CBaseFilter {
  public:
    LatencySink()
        : CBaseFilter("latency sink", nullptr, &m_lock, kClsidLatencySink), m_pin(this, &m_lock, &m_hr) {}
    DECLARE_IUNKNOWN
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    LatencyPin* pin() { return &m_pin; }
    // Graph times count in units of 100 ns, hence the nanoseconds divided by 100. t0 + start turns
    // the sample's stream time into clock time, comparable with monotonicNs() as long as the graph
    // clock shares its origin. A difference of 350000 units is 35 ms.
    void add(REFERENCE_TIME start) {
        std::lock_guard lock(mutex);
        REFERENCE_TIME t0;
        {
            std::lock_guard time(m_timeLock);
            t0 = m_tStart;
        }
        latenciesMs.push_back(double(netcam::monotonicNs() / 100 - (t0 + start)) / 1e4);
    }
    std::mutex mutex;  // guards latenciesMs
    std::vector<double> latenciesMs;

  private:
    CCritSec m_lock;
    // Has to stay declared before m_pin: members are initialised in this order, and a later S_OK
    // would wipe out an error the pin's constructor wrote here.
    HRESULT m_hr = S_OK;
    LatencyPin m_pin;
};

LatencyPin::LatencyPin(LatencySink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("latency sink pin", sink, lock, phr, u"In"), m_sink(sink) {}

STDMETHODIMP LatencyPin::Receive(IMediaSample* sample) {
    // S_FALSE counts as a refusal here too, so such a sample goes back upstream unmeasured. A
    // sample without a time stamp is accepted but adds no latency.
    if (HRESULT hr = CBaseInputPin::Receive(sample); hr != S_OK) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) m_sink->add(start);
    return S_OK;
}

// Ties the server process to the object's lifetime. Call start() once per object, since a second
// call would overwrite pid and leave the first child running.
struct Server {
    pid_t pid = -1;
    std::string url;
    bool start(const char* preset) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            setenv("QUENSA_SIM_SCENE", kScene.c_str(), 1);
            const bool jpeg = std::string(preset) == "mjpeg";
            // Port 0 lets the system choose a free port, so the URL has to be read back from the
            // server's standard output.
            execl(QUENSA_CAMERA_SERVER, QUENSA_CAMERA_SERVER, "--address", "127.0.0.1", "--port", "0",
                  jpeg ? "--codec" : "--preset", jpeg ? "mjpeg" : preset, "sim:left", nullptr);
            // Reached when execl fails. _exit skips the exit handlers copied from the parent,
            // which would remove the parent's scratch folder.
            _exit(127);
        }
        // The parent must drop its copy of the write end, or read() would not report end of file
        // when the child dies early.
        close(out[1]);
        std::string log;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && log.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char b[512];
            const ssize_t n = read(out[0], b, sizeof b);
            if (n <= 0) break;
            log.append(b, std::size_t(n));
        }
        close(out[0]);
        const std::size_t at = log.find("rtsp://");
        if (at == std::string::npos) return false;
        url = log.substr(at, log.find(' ', at) - at);
        return true;
    }
    ~Server() {
        // A failed fork leaves pid at -1, and kill(-1, ...) would signal every process the user
        // may signal.
        if (pid <= 0) return;
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
    }
};

void BM_NetworkCamera640x480At30(benchmark::State& state) {
    const char* preset = kPresets[state.range(0)];
    state.SetLabel(preset);
    const auto registry = bench::scratchFolder() / "netcam-registry";
    std::filesystem::create_directories(registry);
    // Set before the fork, so the server inherits the same registry.
    setenv("QUENSA_REGISTRY", registry.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Server server;
    if (!server.start(preset)) {
        state.SkipWithError("the camera server does not start");
        return;
    }
    constexpr double kSeconds = 5;
    // The server with no client: the simulated camera's own cost.
    const double idle0 = processCpuSeconds(server.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds / 2));
    // For example, 0.25 s of CPU time over the 2.5 s wait is 0.1 cores.
    const double idleCores = (processCpuSeconds(server.pid) - idle0) / (kSeconds / 2);
    double serverCores = 0, sourceCores = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.putVoid());
        ComPtr<IBaseFilter> source;
        if (FAILED(media::createVideoInputDeviceByName(com::utf8ToUtf16(server.url), source.put()))) {
            state.SkipWithError("the network camera does not answer");
            break;
        }
        auto* sink = new LatencySink;
        ComPtr<IBaseFilter> sinkFilter;
        // sinkFilter now holds a reference, which keeps the plain pointer sink valid for the rest
        // of the iteration.
        sink->NonDelegatingQueryInterface(IID_IBaseFilter, sinkFilter.putVoid());
        graph->AddFilter(source.get(), u"camera");
        graph->AddFilter(sinkFilter.get(), u"sink");
        ComPtr<IEnumPins> pins;
        ComPtr<IPin> out;
        source->EnumPins(pins.put());
        pins->Next(1, out.put(), nullptr);
        graph->ConnectDirect(out.get(), sink->pin(), nullptr);
        ComPtr<IMediaControl> control;
        graph.as(control);
        control->Run();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past the session's start
        const double server0 = processCpuSeconds(server.pid), self0 = selfCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        {
            // Drops the latencies of the first second. The streaming thread may be appending
            // meanwhile, hence the lock.
            std::lock_guard lock(sink->mutex);
            sink->latenciesMs.clear();
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        // A sleep can overrun, so the loads are divided by the measured time and not by kSeconds.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        serverCores += (processCpuSeconds(server.pid) - server0) / wall - idleCores;
        sourceCores += (selfCpuSeconds() - self0) / wall;
        {
            std::lock_guard lock(sink->mutex);
            latencies.insert(latencies.end(), sink->latenciesMs.begin(), sink->latenciesMs.end());
        }
        control->Stop();
    }
    const double n = double(state.iterations());
    state.counters["server_cores"] = serverCores / n;
    state.counters["source_cores"] = sourceCores / n;
    state.counters["cores_per_camera"] = (serverCores + sourceCores) / n;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // Both indices are below the size for a non-empty list. With 150 frames from each of two
        // iterations, the median is element 150, the 95th percentile element 285, and the rate 300
        // / (5 * 2) = 30 frames per second.
        state.counters["latency_ms_median"] = latencies[latencies.size() / 2];
        state.counters["latency_ms_p95"] = latencies[latencies.size() * 95 / 100];
        state.counters["frames_per_s"] = double(latencies.size()) / (kSeconds * n);
    }
    CoUninitialize();
    std::filesystem::remove_all(registry);
}
// The benchmark's own thread mostly sleeps, so its CPU time says little and real time is reported.
// The iteration count is fixed because each one takes over six seconds.
BENCHMARK(BM_NetworkCamera640x480At30)
    ->DenseRange(0, 3)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
