// Entry points of the media library that are not interfaces.
#pragma once

#include <string>
#include <vector>

#include "com/comptr.h"
#include "media/interfaces.h"

namespace media {

// Registers the classes the library serves itself (CLSID_FilterGraph, CLSID_FilterMapper2,
// CLSID_SystemClock, CLSID_MemoryAllocator) with com::registerBuiltinClass. It runs when the
// library is loaded; calling it again is harmless (programs that only reach the library through
// CoCreateInstance may call it to be sure the library is linked).
void registerBuiltinClasses();

// A new monotonic reference clock (the graph's default clock).
HRESULT createSystemClock(IReferenceClock** ppClock);

// Name of the stream that holds a saved graph inside a storage file (.grf); the stream's text
// format is docs/formats/graph.md.
inline constexpr const char16_t* kGraphStreamName = u"ActiveMovieGraph";

// Saves the graph (IPersistStream) as the stream "ActiveMovieGraph" of a new storage file, replacing
// any file of that name.
HRESULT saveGraphFile(IUnknown* graph, LPCOLESTR path);
// Loads a storage file's "ActiveMovieGraph" into the graph. On failure the graph keeps only the
// filters it had before and *error (when given) names the file, the line and the value at fault.
HRESULT loadGraphFile(IUnknown* graph, LPCOLESTR path, std::string* error = nullptr);
// The message of the last failed graph Load on the calling thread; empty after a success.
std::string lastGraphLoadError();

// The filter's pins in its enumeration order (started again, a few times at most, when the pin list
// changes during the walk); with a direction, only the pins of that direction.
std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* filter);
std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* filter, PIN_DIRECTION direction);
// The filter's first pin of that direction in its enumeration order; null when it has none (or for a
// null filter).
ComPtr<IPin> firstPin(IBaseFilter* filter, PIN_DIRECTION direction);
// The filter's pin with that id (IBaseFilter::FindPin); null when there is none.
ComPtr<IPin> pinById(IBaseFilter* filter, const char16_t* id);
// The graph's filters in the order they were added (a snapshot); empty for a null graph.
std::vector<ComPtr<IBaseFilter>> filtersOf(IFilterGraph* graph);

}  // namespace media
