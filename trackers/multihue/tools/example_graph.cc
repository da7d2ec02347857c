// multihue-example-graph: saves a filter graph for the 3D demo that follows three objects: the first
// three simulated cameras of $QUENSA_SIM_SCENE (normally data/scenes/three-balls.scene) -> the 3D tracker
// with a Multihue tracker per camera -> a video window (or, with --null-renderer, a null renderer) per
// camera. Needs trinocle.so and multihue.so registered (make register).
#include <cstdio>
#include <cstring>
#include <string>

#include "com/errortext.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/devices.h"
#include "media/errortext.h"
#include "media/media.h"
#include "media/stock.h"
#include "quensa/cli.h"
#include "quensa/multihue.h"
#include "quensa/trinocle.h"

namespace {

// Returns 1, so a caller can report the error and hand back the exit status in one statement.
int fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "multihue-example-graph: %s (%s)\n", what, media::errorText(hr).c_str());
    return 1;
}

// Returns the process's exit status: 0 once the graph is saved, 1 at the first failure. The file
// is written only after three cameras are connected at both ends. The COM pointers are locals, so
// they are released before main calls CoUninitialize.
int build(const char* out, bool nullRenderer) {
    ComPtr<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph.putVoid());
    if (FAILED(hr)) return fail("no filter graph", hr);
    ComPtr<ITrinocleFilter> filter;
    hr = CoCreateInstance(CLSID_Trinocle, nullptr, CLSCTX_INPROC_SERVER, IID_ITrinocleFilter,
                          filter.putVoid());
    if (FAILED(hr)) return fail("the 3D tracker is not registered (make register)", hr);
    // Created only to find out now whether the class can be made. The 3D tracker gets the class
    // id, not this object.
    ComPtr<ITracker> probe;
    hr = CoCreateInstance(CLSID_Multihue, nullptr, CLSCTX_INPROC_SERVER, IID_ITracker, probe.putVoid());
    if (FAILED(hr)) return fail("the Multihue tracker is not registered (make register)", hr);
    filter->SetTrackerClsid(&CLSID_Multihue);
    // Three here must agree with the limit of the camera loop and with the pin numbers 0 to 2 used
    // there.
    filter->SetTrackers(3, nullptr);
    ComPtr<IBaseFilter> tracker;
    filter.as(tracker);
    graph->AddFilter(tracker.get(), u"3d Tracker");

    const auto devices = media::listVideoInputDevices();
    // Counts connected cameras, while i walks all the video devices. If device 0 is of another
    // class and 1 to 3 are simulated, they become cameras 0, 1 and 2.
    int camera = 0;
    for (std::size_t i = 0; i < devices.size() && camera < 3; ++i) {
        if (devices[i].clsid != CLSID_SimCameraSource) continue;
        ComPtr<IBaseFilter> source, renderer;
        if (FAILED(hr = media::createVideoInputDevice(int(i), source.put())))
            return fail("a camera does not open", hr);
        // Filters have to be in the graph before their pins can be connected.
        graph->AddFilter(source.get(), devices[i].friendlyName.c_str());
        hr = CoCreateInstance(nullRenderer ? CLSID_NullRenderer : CLSID_VideoRenderer, nullptr,
                              CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid());
        if (FAILED(hr)) return fail("no video renderer (make register, or --null-renderer)", hr);
        graph->AddFilter(renderer.get(), nullptr);
        // A single digit, enough for cameras 0 to 2: the last gives "Input 2" and "Output 2".
        const std::u16string index(1, char16_t(u'0' + camera));
        // ConnectDirect puts no other filter in between; the null media type leaves the format to
        // the two pins.
        hr = graph->ConnectDirect(media::pinById(source.get(), u"Capture").get(),
                                  media::pinById(tracker.get(), (u"Input " + index).c_str()).get(), nullptr);
        // The output side is tried only when the input side is connected, so hr keeps the first
        // failure for the one check below.
        if (SUCCEEDED(hr)) {
            ComPtr<IEnumPins> pins;
            renderer->EnumPins(pins.put());
            ComPtr<IPin> in;
            // The renderer's first pin is taken as its input.
            pins->Next(1, in.put(), nullptr);
            hr = graph->ConnectDirect(media::pinById(tracker.get(), (u"Output " + index).c_str()).get(),
                                      in.get(), nullptr);
        }
        if (FAILED(hr)) return fail("a camera does not connect through the 3D tracker", hr);
        ++camera;
    }
    // The devices ran out before three cameras were found. There is no HRESULT to explain, so
    // fail() is not used.
    if (camera < 3) {
        std::fprintf(stderr,
                     "multihue-example-graph: needs three simulated cameras; set QUENSA_SIM_SCENE to "
                     "data/scenes/three-balls.scene\n");
        return 1;
    }
    hr = media::saveGraphFile(graph.get(), com::utf8ToUtf16(out).c_str());
    if (FAILED(hr)) return fail(("cannot save " + std::string(out)).c_str(), hr);
    std::printf("saved %s: three cameras -> 3d Tracker with Multihue trackers\n", out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kProgram = "multihue-example-graph";
    const auto usage = [](std::FILE* f) {
        std::fputs(
            "usage: multihue-example-graph [--null-renderer] OUT.grf\n"
            "  Saves a graph of the cameras of $QUENSA_SIM_SCENE through the 3D tracker with a\n"
            "  Multihue tracker per camera and a video window (or, with --null-renderer, a null\n"
            "  renderer) per camera, for trinoview -b.\n",
            f);
    };
    // A negative status means that no standard option was answered and the program goes on;
    // otherwise it is the exit status.
    if (const int status = quensa::cli::answerStandardOptions(argc, argv, kProgram, usage); status >= 0)
        return status;
    const char* out = nullptr;
    bool nullRenderer = false;
    for (int i = 1; i < argc; ++i) {
        // Tested before the general dash check, which would reject it as unknown. A lone "-"
        // passes that check and counts as the output name.
        if (std::strcmp(argv[i], "--null-renderer") == 0)
            nullRenderer = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return quensa::cli::unknownOption(kProgram, argv[i]);
        else if (out)
            return quensa::cli::badUsage(kProgram, "takes one OUT.grf");
        else
            out = argv[i];
    }
    if (!out) return quensa::cli::badUsage(kProgram, "needs the OUT.grf to write");
    // COM must be up before build creates its first object, and stay up until build has returned.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int status = build(out, nullRenderer);
    CoUninitialize();
    return status;
}
