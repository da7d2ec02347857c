/*
 * Walks the graph's filters, passes over those without INetworkCameraStatus or a readable status,
 * and prints one line per camera, holding the heading back until the first is found.
 */
#include "netcam_report.h"

#include "com/comptr.h"
#include "com/utf.h"
#include "media/media.h"
#include "media/networkcamera.h"

void printNetworkCameraStatistics(IGraphBuilder* graph, std::FILE* out) {
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put()))) return;
    ComPtr<IBaseFilter> filter;
    bool first = true;
    while (filters->Next(1, filter.put(), nullptr) == S_OK) {
        ComPtr<INetworkCameraStatus> camera;
        NetworkCameraStatus status;
        if (FAILED(filter.as(camera)) || FAILED(camera->GetNetworkStatus(&status))) continue;
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        // QueryFilterInfo hands out a counted reference to the graph, which would leak without
        // this Release.
        if (info.pGraph) info.pGraph->Release();
        if (first) std::fprintf(out, "Network cameras:\n");
        first = false;
        std::fprintf(out, "  %s (%s): %s\n", com::utf16ToUtf8(info.achName).c_str(), status.url.c_str(),
                     networkCameraStatusText(status).c_str());
    }
}
