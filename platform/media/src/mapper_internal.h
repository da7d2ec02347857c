// The filter mapper's registrations as the graph manager reads them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "media/interfaces.h"

namespace media::detail {

struct RegPin {
    bool output = false, rendered = false, zero = false, many = false;
    CLSID connectsToFilter = GUID_NULL;
    std::u16string name, connectsToPin;
    std::vector<std::pair<GUID, GUID>> types;  // (major, minor); GUID_NULL is any
};

struct RegFilter {
    CLSID clsid = GUID_NULL;
    std::u16string name;
    DWORD merit = 0;
    std::vector<RegPin> pins;

    bool hasInput() const;
    bool hasOutput() const;
    // Some pin of that direction takes (major, minor), with GUID_NULL wildcards on either side.
    bool acceptsType(bool output, const GUID& major, const GUID& minor) const;
};

// Filters of a category (the legacy filter category by default), highest merit first, then by name.
std::vector<RegFilter> registeredFilters(const CLSID& category = CLSID_LegacyAmFilterCategory);

// Filters the library serves itself (the stock filters), known to the mapper without a registry entry;
// a registry entry for the same class in the same category takes precedence. Any thread.
void registerBuiltinFilter(const CLSID& category, RegFilter filter);

// "CLSID\{category}\Instance" under HKEY_CLASSES_ROOT.
std::string categoryKeyPublic(const CLSID& category);

// The binary "FilterData" value; see docs/formats/graph.md.
std::vector<BYTE> encodeFilterData(const REGFILTER2& rf2);
bool decodeFilterData(const BYTE* data, std::size_t size, RegFilter& out);

}  // namespace media::detail
