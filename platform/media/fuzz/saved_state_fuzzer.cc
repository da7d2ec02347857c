// Feeds arbitrary bytes to the saved states (IPersistStream::Load) of the camera, simulated camera and
// file source filters, as a graph file would hand them over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "com/runtime.h"
#include "media/stock.h"
#include "media/streams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A small scene, so that names of simulated cameras can bind; and a private registry.
    static char dir[] = "/tmp/media_saved_state_fuzzer_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string scene = std::string(dir) + "/one.scene";
    if (std::FILE* f = std::fopen(scene.c_str(), "w")) {
        std::fputs("camera left\n  size 32 24\nend\n", f);
        std::fclose(f);
    }
    setenv("QUENSA_SIM_SCENE", scene.c_str(), 1);
    setenv("QUENSA_REGISTRY", dir, 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the filter.
    const CLSID* classes[] = {&CLSID_QuensaCameraSource, &CLSID_SimCameraSource, &CLSID_QuensaFileSource};
    ComPtr<IPersistStream> filter;
    if (FAILED(com::createInstance(*classes[data[0] % 3], filter))) return 0;
    ComPtr<IStream> stm;
    if (FAILED(com::createMemoryStream(stm.put()))) return 0;
    ULONG written = 0;
    stm->Write(data + 1, ULONG(size - 1), &written);
    LARGE_INTEGER zero{0};
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    filter->Load(stm.get());
    return 0;
}
