#include "trinocle_report.h"

#include <string>

#include "com/comptr.h"
#include "com/utf.h"
#include "media/interfaces.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"

void printTrinocleStatistics(IGraphBuilder* graph, std::FILE* out) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put()))) return;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.put(), nullptr) == S_OK) {
        ComPtr<ITrinocleAccuracy> accuracy;
        TrinocleStatistics s;
        if (FAILED(filter.as(accuracy)) || FAILED(accuracy->GetStatistics(&s))) continue;
        std::fprintf(
            out,
            "  3d tracker: %ld sets over %.2f s of stream time (%.1f sets/s); frame times within a set "
            "spread %.1f ms median, %.1f ms p95, %.1f ms max\n",
            s.sets, s.seconds, s.setsPerSecond, s.spreadMedianMs, s.spreadP95Ms, s.spreadMaxMs);
        for (std::size_t c = 0; c < s.cameras.size(); ++c) {
            const TrinocleCameraStatistics& camera = s.cameras[c];
            std::fprintf(
                out,
                "    camera %zu: %ld frames, %ld dropped by the frame-set rule (%.1f %%), %ld positions "
                "extrapolated\n",
                c, camera.framesReceived, camera.framesDropped,
                camera.framesReceived > 0 ? 100.0 * camera.framesDropped / camera.framesReceived : 0.0,
                camera.extrapolated);
        }
        std::fprintf(out, "    robust location: %ld rays left out, %ld objects not reported\n", s.raysLeftOut,
                     s.objectsRefused);
    }
}

int reportUnconnectedTrackerInputs(IGraphBuilder* graph, std::FILE* out) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put()))) return 0;
    int stalled = 0;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.put(), nullptr) == S_OK) {
        ComPtr<ITrinocleFilter> tracker;
        int cameras = 0;
        if (FAILED(filter.as(tracker)) || FAILED(tracker->GetNumberOfCameras(&cameras)) || cameras <= 0)
            continue;
        std::string missing;
        int count = 0;
        for (int c = 0; c < cameras; ++c) {
            const std::u16string name = com::utf8ToUtf16("Input " + std::to_string(c));
            ComPtr<IPin> pin, peer;
            if (FAILED(filter->FindPin(name.c_str(), pin.put())) || !pin) continue;
            if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) continue;
            missing += (missing.empty() ? "" : ", ") + std::string("Input ") + std::to_string(c);
            ++count;
        }
        if (count == 0) continue;
        ++stalled;
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        if (info.pGraph) info.pGraph->Release();
        const std::string filterName = com::utf16ToUtf8(info.achName);
        const int connected = cameras - count;
        std::fprintf(out,
                     "quensa-graph: %s: %s of its %d camera inputs %s not connected, and a set needs a frame "
                     "from every camera: nothing will be rendered (connect %s, or set cameras=%d)\n",
                     filterName.empty() ? "3d Tracker" : filterName.c_str(), missing.c_str(), cameras,
                     count == 1 ? "is" : "are", count == 1 ? "it" : "them", connected);
    }
    return stalled;
}
