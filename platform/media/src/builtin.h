// Creation functions of the classes the library serves itself (builtin.cc registers them).
#pragma once

#include "com/unknown.h"

namespace media {

HRESULT createFilterMapper(IUnknown* pUnkOuter, REFIID riid, void** ppv);  // mapper.cc
HRESULT createFilterGraph(IUnknown* pUnkOuter, REFIID riid, void** ppv);   // graph.cc

}  // namespace media
