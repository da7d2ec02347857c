// Property frames for quensa-graph.
#include "properties.h"

#include <algorithm>
#include <vector>

#include "com/propertypage.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/media.h"
#include "ui/app.h"
#include "ui/propertyframe.h"
#include "ui/win.h"

namespace graphtool {

// Shows a filter's property pages in a modal frame, closes that frame on request, and spreads
// overlapping video windows apart. Opening and closing share no handle: the frame is found again
// by its caption alone. Both sides therefore build the caption through propertiesCaption, and a
// difference between them would leave the close request without a window to find.
std::string propertiesCaption(const std::string& filterName) { return filterName + " Properties"; }

long showProperties(IBaseFilter* filter, const std::string& filterName) {
    ComPtr<ISpecifyPropertyPages> specify;
    HRESULT hr = filter->QueryInterface(IID_ISpecifyPropertyPages, specify.putVoid());
    if (FAILED(hr)) return hr;
    CAUUID pages{};
    hr = specify->GetPages(&pages);
    if (FAILED(hr)) return hr;
    IUnknown* objects[] = {filter};
    const std::u16string caption = com::utf8ToUtf16(propertiesCaption(filterName));
    hr = OleCreatePropertyFrame(nullptr, 0, 0, caption.c_str(), 1, objects, pages.cElems, pages.pElems, 0, 0,
                                nullptr);
    // The caller of GetPages owns the page array, so it is freed whether or not the frame opened.
    CoTaskMemFree(pages.pElems);
    return hr;
}

void tileVideoWindows(IFilterGraph* graph) {
    std::vector<ComPtr<IVideoWindow>> windows;
    ComPtr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(e.put())) || !e) return;
    for (;;) {
        ComPtr<IBaseFilter> f;
        ULONG n = 0;
        if (e->Next(1, f.put(), &n) != S_OK) break;
        ComPtr<IVideoWindow> w;
        // Filters without IVideoWindow are passed over, so the tiling index below counts video
        // windows rather than filters.
        if (SUCCEEDED(f->QueryInterface(IID_IVideoWindow, w.putVoid())) && w) windows.push_back(w);
    }
    if (windows.size() < 2) return;
    const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        LONG left = 0, top = 0, width = 0, height = 0;
        if (FAILED(windows[i]->GetWindowPosition(&left, &top, &width, &height)) || width <= 0 || height <= 0)
            continue;
        // On a 1920 pixel wide screen a 1280x720 window becomes 960x540: width is capped at half
        // the screen, height keeps the proportions.
        const LONG cellWidth = std::min<LONG>(width, screenWidth / 2);
        const LONG cellHeight = height * cellWidth / width;
        windows[i]->SetWindowPosition(LONG(i % 2) * cellWidth, LONG(i / 2) * cellHeight, cellWidth,
                                      cellHeight);
    }
}

void closeProperties(const std::string& filterName) {
    const std::string caption = propertiesCaption(filterName);
    // The caption is captured by value because this function can return before the UI thread runs
    // the lambda.
    ui::postToUiThread([caption] {
        if (HWND frame = FindWindow(nullptr, caption.c_str()))
            SendMessage(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
}

}  // namespace graphtool
