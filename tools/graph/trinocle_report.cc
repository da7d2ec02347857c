/*
 * Walks the filters of a graph and writes a block of text for each one whose tracking statistics
 * can be read. A null graph or a failed enumeration prints nothing.
 */
#include "trinocle_report.h"

#include "com/comptr.h"
#include "media/interfaces.h"
#include "quensa/trinocleaccuracy.h"

void printTrinocleStatistics(IGraphBuilder* graph, std::FILE* out) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put()))) return;
    ComPtr<IBaseFilter> filter;
    // Next hands over one filter per call and returns S_OK only when it did, so the end of the
    // list or an error ends the loop.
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
            // With 8 frames received and 1 dropped this prints 12.5 %; a camera that received none
            // prints 0.0 instead of dividing by zero.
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
