// Feeds arbitrary bytes to the graph manager's IPersistStream::Load. The classes named by the input
// are mostly unregistered, so what is exercised is the parser and the roll-back on failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "com/runtime.h"
#include "media/streams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private, empty registry: the fuzzer must not create filters from the user's registrations.
    // It is removed when the fuzzer exits.
    static char dir[] = "/tmp/media_graph_fuzzer_registry_XXXXXX";
    if (mkdtemp(dir)) {
        setenv("QUENSA_REGISTRY", dir, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ComPtr<IPersistStream> graph;
    if (FAILED(com::createInstance(CLSID_FilterGraph, graph))) return 0;
    ComPtr<IStream> stm;
    if (FAILED(com::createMemoryStream(stm.put()))) return 0;
    ULONG written = 0;
    stm->Write(data, ULONG(size), &written);
    LARGE_INTEGER zero{0};
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    graph->Load(stm.get());
    return 0;
}
