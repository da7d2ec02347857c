// Memory storage (an arena of blocks) and the sequences that live in it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tarsel/internal/core.h"

using tarsel::fail;

namespace {

constexpr int kDefaultBlockSize = 64 * 1024;
constexpr int kMaxElemSize = 1 << 20;
// Must be a power of two, since alloc rounds sizes up with a bit mask: 20 bytes become (20 + 15) &
// ~15 = 32.
constexpr std::size_t kAlign = 16;

// Elements live in chunks of a fixed element count, so a pushed element never moves.
struct SeqImpl {
    // The public header handed to callers is embedded here, and its impl field points back at this
    // object.
    TsSeq seq{};
    int perChunk = 0;
    // These point into memory owned by the storage, so destroying a sequence does not free them.
    std::vector<unsigned char*> chunks;
};

}  // namespace

// Small requests are carved off the current block by advancing an offset, and large ones get an
// allocation of their own. Nothing is freed singly; memory goes back only through clear or
// destruction.
struct TsMemStorage {
    int blockSize = kDefaultBlockSize;
    std::vector<unsigned char*> blocks;  // blocks[0..used) are in use; the rest stay for reuse
    std::size_t used = 0;                // blocks in use
    std::size_t offset = 0;              // bytes taken in the last block in use
    std::vector<unsigned char*> large;   // allocations bigger than a block, freed on clear
    // Held by pointer so that a TsSeq address given to a caller stays valid when this vector
    // grows.
    std::vector<std::unique_ptr<SeqImpl>> seqs;

    void* alloc(std::size_t bytes) {
        bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
        // Sending anything over half a block elsewhere keeps the unused tail of a block below half
        // its size. With the default, 32768 bytes still come from a block and 32784 do not.
        if (bytes > static_cast<std::size_t>(blockSize) / 2) {
            auto* p = static_cast<unsigned char*>(std::aligned_alloc(kAlign, bytes));
            if (p) large.push_back(p);
            return p;
        }
        if (used == 0 || offset + bytes > static_cast<std::size_t>(blockSize)) {
            // Blocks kept from before a clear are taken up again before a new one is allocated.
            if (used == blocks.size()) {
                auto* b = static_cast<unsigned char*>(std::aligned_alloc(kAlign, blockSize));
                if (!b) return nullptr;
                blocks.push_back(b);
            }
            ++used;
            offset = 0;
        }
        unsigned char* p = blocks[used - 1] + offset;
        offset += bytes;
        return p;
    }

    // Invalidates every pointer handed out by alloc and every sequence of this storage. The
    // ordinary blocks stay allocated, so refilling the storage can reuse them.
    void clear() {
        seqs.clear();
        for (unsigned char* p : large) std::free(p);
        large.clear();
        used = 0;
        offset = 0;
    }

    ~TsMemStorage() {
        clear();
        for (unsigned char* b : blocks) std::free(b);
    }
};

TsMemStorage* tsCreateMemStorage(int blockSize) {
    if (blockSize < 0) {
        fail(TS_ERR_ARG, "tsCreateMemStorage", "block size %d", blockSize);
        return nullptr;
    }
    auto* s = new (std::nothrow) TsMemStorage;
    if (!s) {
        fail(TS_ERR_MEMORY, "tsCreateMemStorage", "no memory for a storage");
        return nullptr;
    }
    // Zero keeps the default size, and 1 to 255 are raised to 256.
    if (blockSize > 0) s->blockSize = std::max(blockSize, 256);
    return s;
}

void tsClearMemStorage(TsMemStorage* storage) {
    if (!storage) {
        fail(TS_ERR_NULL, "tsClearMemStorage", "storage is null");
        return;
    }
    storage->clear();
}

void tsReleaseMemStorage(TsMemStorage** storage) {
    if (!storage || !*storage) return;
    delete *storage;
    *storage = nullptr;
}

void* tsMemStorageAlloc(TsMemStorage* storage, std::size_t bytes) {
    if (!storage) {
        fail(TS_ERR_NULL, "tsMemStorageAlloc", "storage is null");
        return nullptr;
    }
    // The upper bound also keeps the rounding in alloc from wrapping around to a tiny size.
    if (bytes == 0 || bytes > (std::size_t(1) << 40)) {
        fail(TS_ERR_ARG, "tsMemStorageAlloc", "size %zu", bytes);
        return nullptr;
    }
    void* p = storage->alloc(bytes);
    if (!p) fail(TS_ERR_MEMORY, "tsMemStorageAlloc", "no memory for %zu bytes", bytes);
    return p;
}

TsSeq* tsCreateSeq(int elemSize, TsMemStorage* storage) {
    const char* fn = "tsCreateSeq";
    if (!storage) {
        fail(TS_ERR_NULL, fn, "storage is null");
        return nullptr;
    }
    if (elemSize <= 0 || elemSize > kMaxElemSize) {
        fail(TS_ERR_ARG, fn, "element size %d", elemSize);
        return nullptr;
    }
    auto impl = std::unique_ptr<SeqImpl>(new (std::nothrow) SeqImpl);
    if (!impl) {
        fail(TS_ERR_MEMORY, fn, "no memory for a sequence");
        return nullptr;
    }
    impl->seq.total = 0;
    impl->seq.elemSize = elemSize;
    impl->seq.storage = storage;
    impl->seq.impl = impl.get();
    // A chunk aims at no more than 4096 bytes or half a block, but holds at least one element.
    // With the default block, 12-byte elements give 341 per chunk and a 10000-byte element gets a
    // chunk to itself.
    impl->perChunk = std::max(1, std::min(storage->blockSize / 2, 4096) / elemSize);
    // Taken before the move below, which leaves impl null; the object itself stays where it is.
    TsSeq* seq = &impl->seq;
    storage->seqs.push_back(std::move(impl));
    return seq;
}

void* tsSeqPush(TsSeq* seq, const void* elem) {
    const char* fn = "tsSeqPush";
    if (!seq || !seq->impl) {
        fail(TS_ERR_NULL, fn, "sequence is null");
        return nullptr;
    }
    auto* impl = static_cast<SeqImpl*>(seq->impl);
    const int index = seq->total;
    const std::size_t chunk = static_cast<std::size_t>(index / impl->perChunk);
    // Elements are appended one at a time, so a missing chunk is the next one in order. With 341
    // per chunk, index 682 opens chunk 2.
    if (chunk == impl->chunks.size()) {
        auto* p = static_cast<unsigned char*>(
            seq->storage->alloc(static_cast<std::size_t>(impl->perChunk) * seq->elemSize));
        // Returning before total changes leaves the sequence as it was, with its earlier elements
        // still readable.
        if (!p) {
            fail(TS_ERR_MEMORY, fn, "no memory for element %d", index);
            return nullptr;
        }
        impl->chunks.push_back(p);
    }
    unsigned char* slot =
        impl->chunks[chunk] + static_cast<std::size_t>(index % impl->perChunk) * seq->elemSize;
    // A null elem appends a zeroed element, which the caller can fill in through the returned
    // pointer.
    if (elem)
        std::memcpy(slot, elem, seq->elemSize);
    else
        std::memset(slot, 0, seq->elemSize);
    ++seq->total;
    return slot;
}

void* tsGetSeqElem(const TsSeq* seq, int index) {
    if (!seq || !seq->impl) {
        fail(TS_ERR_NULL, "tsGetSeqElem", "sequence is null");
        return nullptr;
    }
    // Negative indices count from the end: with 5 elements, -1 means 4, while -6 becomes -1 and
    // yields null. Being out of range is not reported as an error.
    if (index < 0) index += seq->total;
    if (index < 0 || index >= seq->total) return nullptr;
    const auto* impl = static_cast<const SeqImpl*>(seq->impl);
    return impl->chunks[index / impl->perChunk] +
           static_cast<std::size_t>(index % impl->perChunk) * seq->elemSize;
}
