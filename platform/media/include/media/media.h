// Entry points of the media library that are not interfaces.
#pragma once

#include "media/interfaces.h"

namespace media {

// Registers the classes the library serves itself (CLSID_FilterGraph, CLSID_FilterMapper2,
// CLSID_SystemClock, CLSID_MemoryAllocator) with com::registerBuiltinClass. It runs when the
// library is loaded; calling it again is harmless (programs that only reach the library through
// CoCreateInstance may call it to be sure the library is linked).
void registerBuiltinClasses();

// A new monotonic reference clock (the graph's default clock).
HRESULT createSystemClock(IReferenceClock** ppClock);

// Name of the stream that holds a saved graph inside a storage file.
inline constexpr const char16_t* kGraphStreamName = u"ActiveMovieGraph";

}  // namespace media
