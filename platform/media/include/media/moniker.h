// Monikers and moniker enumerators as the filter mapper and the device enumerator hand them out.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com/comptr.h"
#include "media/interfaces.h"

namespace media {

// Creates the object a moniker names; called by BindToObject on the caller's thread.
using MonikerBindFn = std::function<HRESULT(REFIID riid, void** ppv)>;
using MonikerProperties = std::vector<std::pair<std::u16string, std::u16string>>;

// A moniker with a display name, string properties for its property bag (BindToStorage with
// IID_IPropertyBag; each is read as VT_BSTR; Write answers E_ACCESSDENIED) and a bind function.
// IsEqual compares display names.
HRESULT createMoniker(std::u16string displayName, MonikerProperties properties, MonikerBindFn bind,
                      IMoniker** ppMoniker);
// An enumerator over a fixed list (Clone shares the list, keeps its own position).
HRESULT createMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** ppEnum);

}  // namespace media
