// The filter mapper's registrations as the graph manager reads them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "media/interfaces.h"
#include "media/mapper.h"

namespace media::detail {

using RegPin = RegisteredPin;
using RegFilter = RegisteredFilter;

// Filters the library serves itself (the stock filters), known to the mapper without a registry entry;
// a registry entry for the same class in the same category takes precedence. Any thread.
void registerBuiltinFilter(const CLSID& category, RegFilter filter);

// "CLSID\{category}\Instance" under HKEY_CLASSES_ROOT.
std::string categoryKeyPublic(const CLSID& category);

// The binary "FilterData" value; see docs/formats/graph.md.
std::vector<BYTE> encodeFilterData(const REGFILTER2& rf2);
bool decodeFilterData(const BYTE* data, std::size_t size, RegFilter& out);

}  // namespace media::detail
