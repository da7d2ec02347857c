// Loads the GStreamer side of the receiver on first use (libquensa_netcam_gst.so, beside this library).
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "netcam/receiver.h"

namespace netcam {

namespace {

using Factory = Receiver* (*)(const char* url, const ReceiverOptions* options, std::string* error);

constexpr const char* kReceiverLibrary = "libquensa_netcam_gst.so";

// This library's own folder, where the receiver library is built and installed.
std::string ownFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&createReceiver), &info) || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::unique_ptr<Receiver> createReceiver(const std::string& url, const ReceiverOptions& options,
                                         std::string* error) {
    static std::once_flag once;
    static Factory factory = nullptr;  // written once, under the once flag
    static std::string loadError;
    std::call_once(once, [] {
        const std::string path = ownFolder() + kReceiverLibrary;
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            loadError = "cannot load the network camera receiver (" + std::string(why ? why : path) +
                        "; GStreamer is needed: scripts/setup installs it)";
            return;
        }
        factory = reinterpret_cast<Factory>(dlsym(library, "quensa_netcam_new_receiver"));
        if (!factory) loadError = path + " has no receiver";
    });
    if (!factory) {
        *error = loadError;
        return nullptr;
    }
    return std::unique_ptr<Receiver>(factory(url.c_str(), &options, error));
}

}  // namespace netcam
