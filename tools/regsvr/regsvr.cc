// quensa-regsvr [-u] MODULE...: calls each module's DllRegisterServer (or, with -u,
// DllUnregisterServer), says what it did, and exits non-zero if anything failed.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "com/factory.h"
#include "com/registry.h"
#include "quensa/version.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: quensa-regsvr [-u] MODULE...\n"
                 "  Registers each plug-in module's classes in the registry (DllRegisterServer).\n"
                 "  -u  unregisters them instead (DllUnregisterServer).\n"
                 "The registry lives under $QUENSA_REGISTRY, else $XDG_CONFIG_HOME/quensa/registry,\n"
                 "else ~/.config/quensa/registry.\n");
}

// One module; true on success. Messages name the module and the failure.
bool process(const char* arg, bool unregister) {
    char resolved[PATH_MAX];
    if (!realpath(arg, resolved)) {
        std::fprintf(stderr, "quensa-regsvr: %s: %s\n", arg, std::strerror(errno));
        return false;
    }
    void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        std::fprintf(stderr, "quensa-regsvr: %s: cannot load module: %s\n", resolved, err ? err : "unknown error");
        return false;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<PFN_DllRegisterServer>(dlsym(handle, entry));
    if (!fn) {
        std::fprintf(stderr, "quensa-regsvr: %s: not a plug-in module (no %s)\n", resolved, entry);
        dlclose(handle);
        return false;
    }
    const HRESULT hr = fn();
    // The module stays loaded until exit: objects it registered (factories, categories) may still
    // refer to its code.
    if (FAILED(hr)) {
        std::fprintf(stderr, "quensa-regsvr: %s: %s failed with 0x%08X\n", resolved, entry, unsigned(hr));
        return false;
    }
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", resolved);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::vector<const char*> modules;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(a, "-u") == 0)) {
            unregister = true;
        } else if (options && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
            usage(stdout);
            return 0;
        } else if (options && std::strcmp(a, "--version") == 0) {
            std::printf("quensa-regsvr (Quensa) %s\n", QUENSA_VERSION);
            return 0;
        } else if (options && a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "quensa-regsvr: unknown option %s (try --help)\n", a);
            return 2;
        } else {
            modules.push_back(a);
        }
    }
    if (modules.empty()) {
        usage(stderr);
        return 2;
    }
    int failures = 0;
    for (const char* m : modules)
        if (!process(m, unregister)) ++failures;
    if (failures) std::fprintf(stderr, "quensa-regsvr: %d of %zu modules failed (registry %s)\n", failures,
                               modules.size(), com::registryRoot().c_str());
    return failures ? 1 : 0;
}
