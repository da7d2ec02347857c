// Property frames for quensa-graph.
#include "properties.h"

#include "com/propertypage.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "media/media.h"
#include "ui/app.h"
#include "ui/propertyframe.h"
#include "ui/win.h"

namespace graphtool {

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
    CoTaskMemFree(pages.pElems);
    return hr;
}

void closeProperties(const std::string& filterName) {
    const std::string caption = propertiesCaption(filterName);
    ui::postToUiThread([caption] {
        if (HWND frame = FindWindow(nullptr, caption.c_str()))
            SendMessage(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
}

}  // namespace graphtool
