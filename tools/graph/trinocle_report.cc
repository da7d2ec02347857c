/*
 * Walks the filters of a graph and prints, to a stream the caller chooses, either the timing and
 * loss figures of a run or the tracker inputs left unconnected. Both functions fetch filters one
 * at a time from an enumerator and share no state, so neither depends on the other having run. A
 * null graph or a failed enumeration prints nothing.
 */
#include "trinocle_report.h"

#include <string>

#include "com/comptr.h"
#include "com/utf.h"
#include "media/interfaces.h"
#include "quensa/trinocle.h"
#include "quensa/trinocleaccuracy.h"
#include "quensa/trinoclestall.h"

void printTrinocleStatistics(IGraphBuilder* graph, std::FILE* out) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put()))) return;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.put(), nullptr) == S_OK) {
        ComPtr<ITrinocleAccuracy> accuracy;
        TrinocleStatistics s;
        // The interface has to be obtained before it can be asked, so the order of the two tests
        // matters; a filter failing either one is passed over.
        if (FAILED(filter.as(accuracy)) || FAILED(accuracy->GetStatistics(&s))) continue;
        std::fprintf(
            out,
            "  3d tracker: %ld sets over %.2f s of stream time (%.1f sets/s); frame times within a set "
            "spread %.1f ms median, %.1f ms p95, %.1f ms max\n",
            s.sets, s.seconds, s.setsPerSecond, s.spreadMedianMs, s.spreadP95Ms, s.spreadMaxMs);
        for (std::size_t c = 0; c < s.cameras.size(); ++c) {
            const TrinocleCameraStatistics& camera = s.cameras[c];
            // The share is of frames received: 5 dropped of 200 prints 2.5 %, and a camera that
            // received none prints 0.0 instead of dividing by zero.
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
        const TrinocleUnconnectedInputs inputs = trinocleUnconnectedInputs(filter.get());
        const std::string why = trinocleUnconnectedInputsText(inputs);
        if (why.empty()) continue;
        ++stalled;
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        // QueryFilterInfo hands out a counted reference to the graph, which would leak if it were
        // not released here.
        if (info.pGraph) info.pGraph->Release();
        const std::string name = com::utf16ToUtf8(info.achName);
        // The suggested setting is what remains without the unconnected inputs: 3 cameras with 1
        // unconnected gives cameras=2.
        std::fprintf(out, "quensa-graph: %s: %s (connect %s, or set cameras=%d)\n",
                     name.empty() ? "3d Tracker" : name.c_str(), why.c_str(),
                     inputs.count == 1 ? "it" : "them", inputs.cameras - inputs.count);
    }
    return stalled;
}
