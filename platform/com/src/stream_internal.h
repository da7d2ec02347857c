// Internal pieces of the streams, shared with the storage implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/mutex.h"
#include "com/stream.h"

namespace com::detail {

// Bytes shared by a memory stream and its clones (and by a storage and the streams it opened).
struct SharedBuffer {
    Mutex mutex;
    std::vector<std::uint8_t> data QUENSA_GUARDED_BY(mutex);
};

// A memory stream over buffer; writes fail with STG_E_ACCESSDENIED unless writable. keepAlive, when not
// null, is held for the stream's lifetime (a storage keeps its streams' buffers). name is what Stat
// reports (empty: no name).
HRESULT createBufferStream(std::shared_ptr<SharedBuffer> buffer, bool writable, IUnknown* keepAlive,
                           std::u16string name, IStream** ppstm);

// Maps an errno value to the storage error codes.
HRESULT hresultFromErrno(int err, HRESULT fallback);

}  // namespace com::detail
