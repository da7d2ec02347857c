// The filter mapper's registrations as programs read them: the filters of a category with their pins
// and media types, as the registry and the library's built-in registrations give them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "media/interfaces.h"

namespace media {

struct RegisteredPin {
    bool output = false, rendered = false, zero = false, many = false;
    CLSID connectsToFilter = GUID_NULL;
    std::u16string name, connectsToPin;
    std::vector<std::pair<GUID, GUID>> types;  // (major, minor); GUID_NULL is any
};

struct RegisteredFilter {
    CLSID clsid = GUID_NULL;
    std::u16string name;
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;

    bool hasInput() const;
    bool hasOutput() const;
    // Some pin of that direction takes (major, minor), with GUID_NULL wildcards on either side.
    bool acceptsType(bool output, const GUID& major, const GUID& minor) const;
};

// Filters of a category (the legacy filter category by default), highest merit first, then by name.
// A filter whose registration cannot be read is left out. Any thread.
std::vector<RegisteredFilter> registeredFilters(const CLSID& category = CLSID_LegacyAmFilterCategory);

}  // namespace media
