// Feeds arbitrary bytes to the decoder of a filter registration's "FilterData" value.
#include <cstddef>
#include <cstdint>

#include "mapper_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    media::detail::RegFilter filter;
    if (media::detail::decodeFilterData(data, size, filter)) {
        filter.hasInput();
        filter.hasOutput();
        filter.acceptsType(true, GUID_NULL, GUID_NULL);
    }
    return 0;
}
