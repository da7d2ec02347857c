// Registering a plug-in module into the process's registry, as the registration tool does.
#pragma once

#include <dlfcn.h>

#include <string>

#include "com/unknown.h"

namespace media::test {

// Loads the module at path and runs its export name (DllRegisterServer or DllUnregisterServer). E_FAIL
// when the module or the export cannot be found, with dlerror's text in *error when given.
inline HRESULT callModuleExport(const char* path, const char* name, std::string* error = nullptr) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        if (error) *error = dlerror();
        return E_FAIL;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(module, name));
    if (!fn) {
        if (error) *error = std::string("no ") + name + " in " + path;
        return E_FAIL;
    }
    return fn();
}

inline HRESULT registerModule(const char* path, std::string* error = nullptr) {
    return callModuleExport(path, "DllRegisterServer", error);
}

}  // namespace media::test
