// The class factory served from a module's table, and the work behind the four module exports.
#include "com/factory.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "com/refcounted.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "module_count.h"
#include "runtime_internal.h"

namespace com {

namespace {

// Keeps a pointer into the module's table, so the table must outlive the factory. Counting itself
// among the module's objects makes canUnload answer S_FALSE while a client holds the factory.
class TableClassFactory final : public RefCounted<IClassFactory, IID_IClassFactory> {
  public:
    TableClassFactory(const CFactoryTemplate* tmpl, detail::ModuleCounter* module)
        : m_template(tmpl), m_module(module) {
        ++m_module->objects;
    }

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregated object can only hand its non-delegating unknown to the outer object.
        if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        CUnknown* obj = nullptr;
        try {
            // No exception may cross the interface, so each one becomes an HRESULT here. Running
            // out of memory is returned without a report; anything else is also printed with the
            // class and module.
            obj = m_template->m_lpfnNew(pUnkOuter, &hr);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            std::fprintf(stderr, "quensa_com: creating \"%s\" (class %s) of module \"%s\" threw %s\n",
                         utf16ToUtf8(m_template->m_Name ? m_template->m_Name : u"").c_str(),
                         guidToString(*m_template->m_ClsID).c_str(),
                         modulePathOf(reinterpret_cast<const void*>(m_template->m_lpfnNew)).c_str(),
                         detail::currentExceptionText().c_str());
            return E_FAIL;
        }
        return handOutNewObject(obj, hr, riid, ppv);
    }

    // The lock is counted on the module, not on this factory, so it stays in force after the
    // factory is released.
    STDMETHODIMP LockServer(BOOL fLock) override {
        if (fLock)
            ++m_module->locks;
        else
            --m_module->locks;
        return S_OK;
    }

  private:
    ~TableClassFactory() { --m_module->objects; }

    const CFactoryTemplate* m_template;
    detail::ModuleCounter* m_module;
};

// Unlocks beyond the locks taken leave the count below zero, which counts as unlocked.
// manualObjectCount takes no module, so a nonzero count holds back whichever module is asked
// about.
HRESULT canUnload(const detail::ModuleCounter* c) {
    return c->objects.load() == 0 && c->locks.load() <= 0 && detail::manualObjectCount() == 0 ? S_OK
                                                                                              : S_FALSE;
}

}  // namespace

HRESULT moduleGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                             void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Checked before the table search, so an unsupported riid gives E_NOINTERFACE even for an
    // unknown class.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        // An entry without a creation function is passed over and the search goes on, so a later
        // entry with the same id can still serve the class.
        if (!templates[i].IsClassID(rclsid) || !templates[i].m_lpfnNew) continue;
        // The table's own address selects the counter, so the table must lie in the module it
        // describes.
        auto* factory =
            new (std::nothrow) TableClassFactory(&templates[i], detail::counterForAddress(templates));
        if (!factory) return E_OUTOFMEMORY;
        // The factory starts with one reference, QueryInterface makes it two and Release leaves
        // the caller's one. If QueryInterface fails, Release deletes the factory.
        HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Must stay out of line: inlined, the return address would be that of the caller's own caller,
// perhaps in another module.
__attribute__((noinline)) HRESULT moduleCanUnloadNow() {
    return canUnload(detail::counterForAddress(__builtin_return_address(0)));
}

HRESULT moduleCanUnloadNow(const void* addressInModule) {
    return canUnload(detail::counterForAddress(addressInModule));
}

void moduleInitTemplates(const CFactoryTemplate* templates, int count, bool loading) {
    for (int i = 0; i < count; ++i)
        if (templates[i].m_lpfnInit) templates[i].m_lpfnInit(loading ? TRUE : FALSE, templates[i].m_ClsID);
}

HRESULT moduleRegisterServer(const CFactoryTemplate* templates, int count, const char* modulePath) {
    // A relative path would depend on the current folder of whichever process loads the class
    // later. The empty string modulePathOf returns on failure is refused here too.
    if (!modulePath || modulePath[0] != '/') return E_INVALIDARG;
    for (int i = 0; i < count; ++i) {
        const std::string key = classKey(*templates[i].m_ClsID);
        const std::string name = templates[i].m_Name ? utf16ToUtf8(templates[i].m_Name) : std::string();
        LONG err = regSetString(HKEY_CLASSES_ROOT, key, "", name);
        if (err == ERROR_SUCCESS)
            err = regSetString(HKEY_CLASSES_ROOT, inprocServerKey(*templates[i].m_ClsID), "", modulePath);
        if (err == ERROR_SUCCESS)
            err = regSetString(HKEY_CLASSES_ROOT, inprocServerKey(*templates[i].m_ClsID), "ThreadingModel",
                               "Both");
        // Stops at the first failure and leaves earlier entries written; moduleRegister does the
        // clean-up.
        if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    }
    return S_OK;
}

HRESULT moduleUnregisterServer(const CFactoryTemplate* templates, int count) {
    HRESULT result = S_OK;
    for (int i = 0; i < count; ++i) {
        const std::string key = classKey(*templates[i].m_ClsID);
        LONG err = RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
        // The loop carries on after a failure so the remaining classes are still removed, and the
        // first error is the one returned.
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
            result = HRESULT_FROM_WIN32(err);
    }
    return result;
}

namespace {

// Runs the hook; an exception is reported with the module's path and becomes E_UNEXPECTED.
HRESULT runHook(ModuleRegisterHook hook, bool bRegister, const void* addressInModule) {
    if (!hook) return S_OK;
    try {
        return hook(bRegister);
    } catch (...) {
        std::fprintf(stderr, "quensa_com: the %s hook of module \"%s\" threw %s\n",
                     bRegister ? "registration" : "unregistration", modulePathOf(addressInModule).c_str(),
                     detail::currentExceptionText().c_str());
        return E_UNEXPECTED;
    }
}

}  // namespace

HRESULT moduleRegister(const CFactoryTemplate* templates, int count, ModuleRegisterHook hook,
                       const void* addressInModule) {
    HRESULT hr = E_UNEXPECTED;
    // Building the path and key strings can throw bad_alloc, which must become a result so that
    // the undo below still runs.
    try {
        hr = moduleRegisterServer(templates, count, modulePathOf(addressInModule).c_str());
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = runHook(hook, true, addressInModule);
    // The undo also runs when writing the class keys failed and the hook was never called to
    // register, so a hook must accept bRegister false with nothing of its own registered. The
    // undo's results are dropped, and the caller gets the original failure.
    if (FAILED(hr)) {
        // Half a registration names classes that cannot be made: take back what was written.
        runHook(hook, false, addressInModule);
        moduleUnregisterServer(templates, count);
    }
    return hr;
}

HRESULT moduleUnregister(const CFactoryTemplate* templates, int count, ModuleRegisterHook hook,
                         const void* addressInModule) {
    // The hook goes first, while the class keys still exist. Its failure does not stop their
    // removal and takes precedence over an error from it.
    const HRESULT hr = runHook(hook, false, addressInModule);
    const HRESULT hr2 = moduleUnregisterServer(templates, count);
    return FAILED(hr) ? hr : hr2;
}

// Returns an empty string when no loaded module contains the address. If realpath fails, the name
// the loader recorded is returned as it is, which may be relative.
std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0]) return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

}  // namespace com
