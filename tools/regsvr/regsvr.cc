// quensa-regsvr [-u] MODULE...: calls each module's DllRegisterServer (or, with -u,
// DllUnregisterServer), says what it did, and exits non-zero if anything failed. A module that fails (or
// throws) is reported and the next one is processed. A module whose static initialisers throw ends
// the process while it loads: that cannot be survived in-process.
// quensa-regsvr --prune: removes the registrations of classes whose module file no longer exists.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "com/errortext.h"
#include "com/factory.h"
#include "com/registration.h"
#include "com/registry.h"
#include "quensa/cli.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: quensa-regsvr [-u] MODULE...\n"
                 "       quensa-regsvr --prune\n"
                 "  Registers each plug-in module's classes in the registry (DllRegisterServer).\n"
                 "  -u       unregisters them instead (DllUnregisterServer).\n"
                 "  --prune  removes the classes (and their filter entries) whose module file no\n"
                 "           longer exists, as 'quensa-graph list' marks them.\n"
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
        std::fprintf(stderr, "quensa-regsvr: %s: cannot load module: %s\n", resolved,
                     err ? err : "unknown error");
        return false;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<PFN_DllRegisterServer>(dlsym(handle, entry));
    if (!fn) {
        std::fprintf(stderr, "quensa-regsvr: %s: not a plug-in module (no %s)\n", resolved, entry);
        dlclose(handle);
        return false;
    }
    // Modules built with QUENSA_MODULE_EXPORTS catch their hooks' exceptions themselves; this catches a
    // module whose own export throws, so that the modules after it are still processed.
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quensa-regsvr: %s: %s threw: %s\n", resolved, entry, e.what());
        return false;
    } catch (...) {
        std::fprintf(stderr, "quensa-regsvr: %s: %s threw an exception of unknown type\n", resolved, entry);
        return false;
    }
    // The module stays loaded until exit: objects it registered (factories, categories) may still
    // refer to its code.
    if (FAILED(hr)) {
        std::fprintf(stderr, "quensa-regsvr: %s: %s failed (%s)\n", resolved, entry,
                     com::errorText(hr).c_str());
        return false;
    }
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", resolved);
    return true;
}

// Removes every class whose module file is gone; says what it removed.
int prune() {
    // A class that can't be removed is reported and counted, and the loop goes on: with three
    // stale classes and one failure, two are removed and the exit code is 1.
    int failures = 0;
    const auto stale = com::staleRegistrations();
    for (const com::StaleRegistration& s : stale) {
        const LONG r = com::removeRegistration(s.clsid);
        if (r != ERROR_SUCCESS) {
            std::fprintf(stderr, "quensa-regsvr: cannot remove %s (registry error %ld; is %s writable?)\n",
                         com::guidToString(s.clsid).c_str(), long(r), com::registryRoot().c_str());
            ++failures;
            continue;
        }
        std::printf("removed %s \"%s\" (module %s is gone)\n", com::guidToString(s.clsid).c_str(),
                    s.name.c_str(), s.modulePath.c_str());
    }
    if (stale.empty()) std::printf("nothing to prune: every registered module exists\n");
    return failures ? 1 : 0;
}

}  // namespace

// The arguments are read completely before any module is touched, so -u also covers modules named
// before it: "a.so -u b.so" unregisters both. Help, version and an unknown option return during
// the reading, before any work is done.
int main(int argc, char** argv) {
    bool unregister = false, pruneStale = false;
    std::vector<const char*> modules;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options && std::strcmp(a, "--") == 0) {
            // Everything after "--" is a module name, even if it starts with a dash; so is a
            // second "--".
            options = false;
        } else if (options && (std::strcmp(a, "-u") == 0)) {
            unregister = true;
        } else if (options && std::strcmp(a, "--prune") == 0) {
            pruneStale = true;
        } else if (options && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
            usage(stdout);
            return 0;
        } else if (options && std::strcmp(a, "--version") == 0) {
            quensa::cli::printVersion("quensa-regsvr");
            // A lone "-" is not taken as an option and falls through to the module names.
            return 0;
        } else if (options && a[0] == '-' && a[1] != '\0') {
            return quensa::cli::unknownOption("quensa-regsvr", a);
        } else {
            modules.push_back(a);
        }
    }
    if (pruneStale) {
        if (!modules.empty() || unregister)
            return quensa::cli::badUsage("quensa-regsvr", "--prune takes no modules and no -u");
        return prune();
    }
    if (modules.empty())
        return quensa::cli::badUsage("quensa-regsvr", "needs a MODULE to register (or --prune)");
    // One bad module doesn't stop the others; each is tried, and a single failure makes the exit
    // code 1.
    int failures = 0;
    for (const char* m : modules)
        if (!process(m, unregister)) ++failures;
    if (failures)
        std::fprintf(stderr, "quensa-regsvr: %d of %zu modules failed (registry %s)\n", failures,
                     modules.size(), com::registryRoot().c_str());
    return failures ? 1 : 0;
}
