// Fuzzes the persisted-settings reader with arbitrary blocks.
#include <cstddef>
#include <cstdint>

#include "com/comptr.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ComPtr<IStream> stream;
    if (FAILED(com::createMemoryStream(stream.put()))) return 0;
    ULONG written = 0;
    stream->Write(data, static_cast<ULONG>(size), &written);
    LARGE_INTEGER zero{0};
    // Write leaves the position behind the last byte, so without this rewind the reader would meet
    // the end of the stream at once.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    trinocle::Settings settings;
    if (SUCCEEDED(trinocle::readSettings(stream.get(), settings))) {
        // An accepted block must give values within these ranges; the trap makes the fuzzer report
        // it otherwise.
        if (settings.cameraCount < 0 || settings.cameraCount > 255) __builtin_trap();
        if (settings.sizeCode && (*settings.sizeCode < 0 || *settings.sizeCode > 2)) __builtin_trap();
    }
    return 0;
}
