// pairview: two cameras -> Pairlock -> two video windows, with the skew of every pair and the frames
// each input dropped. See README.md ("Pairview").
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "com/errortext.h"
#include "com/number.h"
#include "com/runtime.h"
#include "media/devices.h"
#include "media/errortext.h"
#include "media/media.h"
#include "media/stock.h"
#include "media/variant.h"
#include "pairview.h"
#include "probe.h"
#include "quensa/cli.h"
#include "quensa/pairlock.h"

namespace {

using pairview::Options;
using pairview::PairStats;
using pairview::View;

// Written by the signal handler and polled by the loop in run(). sig_atomic_t is a type that a
// handler may write safely, and volatile makes the loop read it afresh on each pass.
volatile sig_atomic_t g_interrupted = 0;
// Does no more than set the flag and restore the default actions; stopping the graph and printing
// the summary are left to run(), since neither belongs inside a signal handler.
void onInterrupt(int) {
    g_interrupted = 1;
    signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
    signal(SIGTERM, SIG_DFL);
}

// The callback is a plain function: the view it draws is the program's one setting it reads.
std::atomic<View> g_view{View::Split};
// Called with the two images of a pair. run() stores g_view before it installs this callback, and
// installs none for View::None.
void onPair(PxlImage* first, PxlImage* second) { pairview::drawView(g_view.load(), first, second); }

// Copies character by character with no UTF-8 decoding; ASCII text comes through unchanged.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Goes to standard error as part of a failure message. The number printed first on each line is
// the one createCamera() accepts for that device.
void listDevices() {
    const auto devices = media::listVideoInputDevices();
    if (devices.empty()) {
        std::fprintf(
            stderr,
            "  (no video input devices; set QUENSA_SIM_SCENE to a scene file for simulated cameras)\n");
        return;
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        std::fprintf(stderr, "  %zu  %s  (%s)\n", i, narrow(devices[i].name).c_str(),
                     narrow(devices[i].friendlyName).c_str());
}

// Chooses between lookup by number and by name. "1" selects device 1; "-1" parses but is negative,
// so it is looked up as a name. A leading "@device:" (8 characters) is cut off first, so
// "@device:cam" looks for "cam".
HRESULT createCamera(const std::string& what, IBaseFilter** ppFilter) {
    int number = 0;
    const bool index = com::parseNumber(what, &number) && number >= 0;
    std::string name = what.rfind("@device:", 0) == 0 ? what.substr(8) : what;
    return index ? media::createVideoInputDevice(number, ppFilter)
                 : media::createVideoInputDeviceByName(wide(name), ppFilter);
}

// Builds camera, Pairlock, probe and renderer chains for both inputs, runs the graph until
// something ends it, then prints the summary. Returns 1 when setup, start or the stream fails,
// otherwise 0, also after Ctrl-C or a reached limit.
int run(const Options& options) {
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.putVoid()))) {
        std::fprintf(stderr, "pairview: cannot create a filter graph\n");
        return 1;
    }
    ComPtr<IBaseFilter> pairlock;
    HRESULT hr =
        CoCreateInstance(CLSID_Pairlock, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, pairlock.putVoid());
    if (FAILED(hr)) {
        std::fprintf(stderr,
                     "pairview: cannot create the Pairlock filter (%s); register it with 'make register' or\n"
                     "  'quensa-regsvr build/modules/pairlock.so'\n",
                     media::errorText(hr).c_str());
        return 1;
    }
    graph->AddFilter(pairlock.get(), u"Pairlock");

    // Both probes get a pointer to this one object, and the loop below reads its summary while the
    // graph runs.
    PairStats stats;
    ComPtr<IBaseFilter> cameras[2], probes[2], renderers[2];
    // Fallback widths for placing the windows, replaced below by the connected video width when
    // the format gives one.
    LONG widths[2] = {320, 320};
    for (int i = 0; i < 2; ++i) {
        const std::u16string input = i == 0 ? u"Input1" : u"Input2";
        const std::u16string output = i == 0 ? u"Output1" : u"Output2";
        hr = createCamera(options.cameras[i], cameras[i].put());
        if (FAILED(hr)) {
            std::fprintf(stderr, "pairview: no camera '%s' (%s); the video input devices are:\n",
                         options.cameras[i].c_str(), media::errorText(hr).c_str());
            listDevices();
            return 1;
        }
        graph->AddFilter(cameras[i].get(), i == 0 ? u"Camera1" : u"Camera2");
        ComPtr<IPin> capture = media::firstPin(cameras[i].get(), PINDIR_OUTPUT);
        // ConnectDirect puts no converter between the pins, so a camera whose format Pairlock does
        // not take fails here. A camera without an output pin counts as E_FAIL and ends in the
        // same message.
        hr = capture ? graph->ConnectDirect(capture.get(),
                                            media::pinById(pairlock.get(), input.c_str()).get(), nullptr)
                     : E_FAIL;
        if (FAILED(hr)) {
            std::fprintf(
                stderr, "pairview: camera '%s' does not connect to Pairlock's %s (%s); it needs 24-bit RGB\n",
                options.cameras[i].c_str(), narrow(input).c_str(), media::errorText(hr).c_str());
            return 1;
        }
        HRESULT hrProbe = S_OK;
        auto* probe = new pairview::PairProbe(&stats, i, &hrProbe);
        // Querying through the non-delegating interface hands the new filter's reference to
        // probes[i], which releases it later; the raw pointer is not deleted by hand.
        probe->NonDelegatingQueryInterface(IID_IBaseFilter, probes[i].putVoid());
        graph->AddFilter(probes[i].get(), i == 0 ? u"Probe1" : u"Probe2");
        const CLSID& rendererClass = options.nullRenderer ? CLSID_NullRenderer : CLSID_VideoRenderer;
        hr = CoCreateInstance(rendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              renderers[i].putVoid());
        if (FAILED(hr)) {
            std::fprintf(
                stderr,
                "pairview: cannot create a video renderer (%s); register videorenderer.so with 'make "
                "register', or use --null-renderer\n",
                media::errorText(hr).c_str());
            return 1;
        }
        graph->AddFilter(renderers[i].get(), i == 0 ? u"Renderer1" : u"Renderer2");
        // The probe sits between Pairlock and the renderer, so the second connection is tried only
        // if the first succeeded, and hr holds the first failure.
        hr = graph->ConnectDirect(media::pinById(pairlock.get(), output.c_str()).get(),
                                  media::firstPin(probes[i].get(), PINDIR_INPUT).get(), nullptr);
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(media::firstPin(probes[i].get(), PINDIR_OUTPUT).get(),
                                      media::firstPin(renderers[i].get(), PINDIR_INPUT).get(), nullptr);
        if (FAILED(hr)) {
            std::fprintf(stderr, "pairview: %s does not connect to its renderer (%s)\n",
                         narrow(output).c_str(), media::errorText(hr).c_str());
            return 1;
        }
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(capture->ConnectionMediaType(&mt))) {
            const CMediaType type(mt);
            if (const VIDEOINFOHEADER* vih = type.VideoInfo()) widths[i] = vih->bmiHeader.biWidth;
            // The caller owns the format block that ConnectionMediaType fills in, so it is freed
            // here once the width has been read.
            FreeMediaType(mt);
        }
    }

    // The two windows side by side, captioned with what they show; closing both ends the run.
    std::vector<ComPtr<IVideoWindow>> windows;
    if (!options.nullRenderer) {
        LONG left = 40;
        for (int i = 0; i < 2; ++i) {
            ComPtr<IVideoWindow> window;
            // A renderer without IVideoWindow is passed over; the run goes on without placing or
            // watching a window for it.
            if (FAILED(renderers[i].as(window))) continue;
            std::string caption =
                "Pairview: camera " + std::to_string(i + 1) + " (" + options.cameras[i] + ")";
            if (i == 0) caption += pairview::viewCaption(options.view);
            BSTR text = SysAllocString(wide(caption).c_str());
            window->put_Caption(text);
            SysFreeString(text);
            LONG width = 0, height = 0;
            window->get_Width(&width);
            window->get_Height(&height);
            // A window that reports no size gets the video width and a 4:3 height. With 320 that
            // is 320 by 240 at left 40, and the next window starts at 40 + 320 + 16 = 376.
            if (width <= 0) width = widths[i];
            window->SetWindowPosition(left, 40, width, height > 0 ? height : width * 3 / 4);
            left += width + 16;
            windows.push_back(window);
        }
    }

    ComPtr<IPairlockFilter> pairing;
    pairlock.as(pairing);
    // The view is stored before the callback is set, so the first pair is already drawn with the
    // chosen one.
    g_view = options.view;
    if (options.view != View::None) pairing->SetCallback(onPair);

    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    graph.as(control);
    graph.as(events);
    // Installed only now, so Ctrl-C during the setup above still ends the program in the default
    // way.
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    hr = control->Run();
    if (FAILED(hr)) {
        // Run can fail after some filters have already started, so the graph is stopped before it
        // is released.
        control->Stop();
        std::fprintf(stderr, "pairview: the graph does not run (%s)\n", media::errorText(hr).c_str());
        return 1;
    }
    std::printf("pairview: %s and %s in lock-step; Ctrl-C stops\n", options.cameras[0].c_str(),
                options.cameras[1].c_str());
    std::fflush(stdout);

    const auto started = std::chrono::steady_clock::now();
    auto nextLine = started + std::chrono::seconds(1);
    int status = 0;
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits up to 20 ms for an event, which also paces the loop: signals, closed windows and
        // limits are checked at least that often when no events come. Each event received must
        // have its parameters freed.
        if (events->GetEvent(&code, &p1, &p2, 20) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE || code == EC_USERABORT) break;
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
                std::fprintf(stderr, "pairview: the stream stopped with an error (%s)\n",
                             media::errorText(HRESULT(p1)).c_str());
                status = 1;
                break;
            }
        }
        if (g_interrupted) break;
        // With --null-renderer the list is empty, and the window test must not decide the end of
        // the run.
        if (!windows.empty() && pairview::allHidden(windows)) {
            std::printf("pairview: video windows closed\n");
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        const PairStats::Summary s = stats.summary();
        // A limit of -1 means none. A limit of 0 ends the run on the first pass that gets this
        // far.
        if (options.pairs >= 0 && s.pairs >= options.pairs) break;
        if (options.seconds >= 0 && now - started >= std::chrono::duration<double>(options.seconds)) break;
        if (!options.quiet && now >= nextLine) {
            std::printf("%s\n", pairview::liveLine(s).c_str());
            std::fflush(stdout);
            // Advances from the planned time, not from now, so delays do not add up: a line
            // printed at 1.02 s is still followed by one due at 2.00 s.
            nextLine += std::chrono::seconds(1);
        }
    }
    control->Stop();  // no pair and no callback follows
    pairing->SetCallback(nullptr);
    // The summary is read again after the stop, so it includes pairs that arrived since the loop's
    // last look.
    std::printf("%s", pairview::summaryText(stats.summary()).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto usage = [](std::FILE* out) { std::fputs(pairview::usageText().c_str(), out); };
    // A status of 0 or more means the option was answered and is the exit status; a negative one
    // lets the normal parsing go on.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, "pairview", usage); status >= 0)
        return status;
    Options options;
    bool help = false;
    std::string error;
    if (!pairview::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &help, &error))
        return quensa::cli::badUsage("pairview", error.c_str());
    if (help) {
        std::printf("%s", pairview::usageText().c_str());
        return 0;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // All COM pointers are locals of run(), so they are released when it returns, before
    // CoUninitialize; moving them into main() would break that order.
    const int status = run(options);
    CoUninitialize();
    return status;
}
