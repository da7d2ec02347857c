// Component services: initialisation, creation by class id (built-in table, then registered modules),
// the module cache and the task allocator.
#include "com/runtime.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "com/factory.h"
#include "com/mutex.h"
#include "com/refcounted.h"
#include "com/registration.h"
#include "com/registry.h"
#include "module_count.h"
#include "runtime_internal.h"

namespace com {

// Creates objects by class id and manages the modules that supply them. Both creation calls try an
// in-process table of creation functions first, and a hit there bypasses the registry and the
// module cache. On a miss, the class's registered path selects a cache entry, which holds either
// an opened module or the failure that repeat requests get back without another load attempt.
// Modules leave the cache only through the unloading pass, once they have reported themselves idle
// for long enough. Initialisation is a separate per-thread count that creation does not consult.
std::string classKey(const CLSID& clsid) { return "CLSID\\" + guidToString(clsid); }
std::string inprocServerKey(const CLSID& clsid) { return classKey(clsid) + "\\InprocServer32"; }

namespace {

thread_local int t_initCount = 0;
// Meaningful only while the count is above zero; the value left after the last CoUninitialize is
// overwritten by the next initialisation.
thread_local DWORD t_initMode = 0;

struct BuiltinTable {
    Mutex mutex;
    std::unordered_map<GUID, BuiltinCreateFn> classes QUENSA_GUARDED_BY(mutex);
};

BuiltinTable& builtins() {
    static BuiltinTable* t = new BuiltinTable;  // used from static initialisers of other libraries
    return *t;
}

// A factory over a built-in creation function, for CoGetClassObject.
class BuiltinFactory final : public RefCounted<IClassFactory, IID_IClassFactory> {
  public:
    explicit BuiltinFactory(BuiltinCreateFn fn) : m_create(fn) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An outer object must receive the inner object's own IUnknown, so aggregation with any
        // other interface is refused.
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return m_create(outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  private:
    ~BuiltinFactory() = default;
    BuiltinCreateFn m_create;
};

// Returns a copy of the pointer and drops the lock before anyone calls it, so a creation function
// may itself create or register classes.
BuiltinCreateFn findBuiltin(REFCLSID rclsid) {
    BuiltinTable& t = builtins();
    MutexLock lock(t.mutex);
    auto it = t.classes.find(rclsid);
    return it == t.classes.end() ? nullptr : it->second;
}

// A module loaded for some class, or the record of its failure to load.
struct LoadedModule {
    void* handle = nullptr;
    PFN_DllGetClassObject getClassObject = nullptr;
    PFN_DllCanUnloadNow canUnloadNow = nullptr;
    HRESULT failure = S_OK;  // set when loading failed; the message has been printed
    bool idle = false;       // DllCanUnloadNow said S_OK at the last unloading pass
    // Valid only while idle is true.
    std::chrono::steady_clock::time_point idleSince;
};

struct ModuleCache {
    // Held while a module is loaded, asked for a class object or unloaded, so that no module goes
    // away between its lookup and the creation of the factory that keeps it loaded. Recursive: a
    // module's static initialisers may create objects themselves.
    RecursiveMutex mutex;
    // Keyed by the path exactly as registered. Map nodes do not move, so a reference to one entry
    // survives nested loads that insert others.
    std::map<std::string, LoadedModule> byPath QUENSA_GUARDED_BY(mutex);
};

ModuleCache& modules() {
    static ModuleCache* c = new ModuleCache;
    return *c;
}

// DllCanUnloadNow said S_OK; a module whose answer throws stays loaded (and is reported).
bool canUnloadNow(LoadedModule& m, const std::string& path) {
    try {
        return m.canUnloadNow() == S_OK;
    } catch (...) {
        std::fprintf(stderr, "quensa_com: DllCanUnloadNow of module \"%s\" threw %s; it stays loaded\n",
                     path.c_str(), detail::currentExceptionText().c_str());
        // Later passes skip a module without this pointer, so the throwing function is not called
        // again.
        m.canUnloadNow = nullptr;
        return false;
    }
}

// One bit of CLSCTX_ALL is enough, and which one makes no difference to the lookup; a context of 0
// is refused.
bool classEnabled(DWORD ctx) { return (ctx & CLSCTX_ALL) != 0; }

// Asks a module for a class object. An exception must not cross the module boundary: it is reported,
// naming the module, and the module counts as broken.
HRESULT askModule(LoadedModule& m, const std::string& path, REFCLSID rclsid, REFIID riid, void** ppv) {
    try {
        return m.getClassObject(rclsid, riid, ppv);
    } catch (...) {
        *ppv = nullptr;
        std::fprintf(stderr,
                     "quensa_com: class %s: DllGetClassObject of module \"%s\" threw %s (CO_E_ERRORINDLL)\n",
                     guidToString(rclsid).c_str(), path.c_str(), detail::currentExceptionText().c_str());
        // With the pointer cleared, the next request for this path reaches the cached failure
        // instead of the module. An ordinary failing HRESULT is not cached, because the module may
        // still serve other classes.
        m.getClassObject = nullptr;
        m.failure = CO_E_ERRORINDLL;
        return m.failure;
    }
}

// Finds the module registered for rclsid (loading it once) and asks it for the class object.
HRESULT registeredClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    std::string path;
    if (!registeredModulePath(rclsid, &path)) return REGDB_E_CLASSNOTREG;

    ModuleCache& cache = modules();
    RecursiveMutexLock lock(cache.mutex);
    // The entry is inserted before loading, so each failure below is recorded in it. An existing
    // entry with an entry point is asked at once; one with a failure returns that code.
    auto [it, inserted] = cache.byPath.try_emplace(path);
    LoadedModule& m = it->second;
    if (!inserted && m.getClassObject) return askModule(m, path, rclsid, riid, ppv);
    if (!inserted && FAILED(m.failure)) return m.failure;

    const std::string cls = guidToString(rclsid);
    struct stat st;
    // Checked separately so that a missing file gets its own code; dlopen would report it only as
    // text.
    if (stat(path.c_str(), &st) != 0) {
        m.failure = CO_E_DLLNOTFOUND;
        std::fprintf(stderr, "quensa_com: class %s: module \"%s\" does not exist (CO_E_DLLNOTFOUND)\n",
                     cls.c_str(), path.c_str());
        return m.failure;
    }
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the module's symbols from resolving references in libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        m.failure = CO_E_ERRORINDLL;
        std::fprintf(stderr, "quensa_com: class %s: module \"%s\" cannot be loaded: %s (CO_E_ERRORINDLL)\n",
                     cls.c_str(), path.c_str(), err ? err : "unknown error");
        return m.failure;
    }
    auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
    if (!get) {
        dlclose(handle);
        m.failure = CO_E_ERRORINDLL;
        std::fprintf(
            stderr,
            "quensa_com: class %s: module \"%s\" does not export DllGetClassObject (CO_E_ERRORINDLL)\n",
            cls.c_str(), path.c_str());
        return m.failure;
    }
    m.handle = handle;
    m.getClassObject = get;
    // Optional: a module without this export is never unloaded by the pass.
    m.canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
    return askModule(m, path, rclsid, riid, ppv);
}

}  // namespace

void registerBuiltinClass(REFCLSID rclsid, BuiltinCreateFn create) {
    BuiltinTable& t = builtins();
    MutexLock lock(t.mutex);
    if (create)
        t.classes[rclsid] = create;
    else
        t.classes.erase(rclsid);
}

namespace detail {

std::string currentExceptionText() {
    std::string type = "an exception";
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
        int status = 0;
        // The demangled name is allocated with malloc, hence the free; on failure it is null and
        // the raw name is used.
        char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        type = status == 0 && name ? name : t->name();
        std::free(name);
    }
    try {
        // Rethrows the exception being handled to reach its what() text. With none being handled,
        // this would end the process through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return type + ": " + e.what();
    } catch (...) {
        return type;
    }
}

void forgetModuleFailures() {
    ModuleCache& cache = modules();
    RecursiveMutexLock lock(cache.mutex);
    // Entries with a handle stay, even if their class object call threw, since erasing one would
    // lose the handle needed for dlclose.
    for (auto it = cache.byPath.begin(); it != cache.byPath.end();)
        it = it->second.handle ? std::next(it) : cache.byPath.erase(it);
}

bool isModuleLoaded(const std::string& path) {
    ModuleCache& cache = modules();
    RecursiveMutexLock lock(cache.mutex);
    auto it = cache.byPath.find(path);
    return it != cache.byPath.end() && it->second.handle;
}

}  // namespace detail

}  // namespace com

HRESULT CoInitializeEx(void*, DWORD dwCoInit) {
    if (dwCoInit != COINIT_MULTITHREADED && dwCoInit != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
    // For example, two calls with the same mode return S_OK and S_FALSE and need two
    // CoUninitialize calls; a call with the other mode in between fails and leaves the count
    // unchanged.
    if (com::t_initCount > 0 && com::t_initMode != dwCoInit) return RPC_E_CHANGED_MODE;
    com::t_initMode = dwCoInit;
    return ++com::t_initCount == 1 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // A surplus call is ignored, so the count cannot go negative.
    if (com::t_initCount > 0) --com::t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!com::classEnabled(dwClsContext)) return E_INVALIDARG;
    if (com::BuiltinCreateFn create = com::findBuiltin(rclsid)) {
        auto* f = new (std::nothrow) com::BuiltinFactory(create);
        if (!f) return E_OUTOFMEMORY;
        HRESULT hr = f->QueryInterface(riid, ppv);
        // Gives up the local reference; after a successful QueryInterface the caller's reference
        // keeps the factory alive.
        f->Release();
        return hr;
    }
    return com::registeredClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!com::classEnabled(dwClsContext)) return E_INVALIDARG;
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (com::BuiltinCreateFn create = com::findBuiltin(rclsid)) return create(pUnkOuter, riid, ppv);
    ComPtr<IClassFactory> factory;
    HRESULT hr = com::registeredClassObject(rclsid, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    // Covers a module that reports success but hands back no factory.
    if (!factory) return E_UNEXPECTED;
    // The cache lock is already released here, so a slow constructor does not block other threads'
    // loads.
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(10 * 60 * 1000, 0); }

void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD) {
    com::ModuleCache& cache = com::modules();
    com::RecursiveMutexLock lock(cache.mutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = cache.byPath.begin(); it != cache.byPath.end();) {
        com::LoadedModule& m = it->second;
        bool unload = false;
        // The unqualified canUnloadNow is found through the namespace of its LoadedModule
        // argument.
        if (m.handle && m.canUnloadNow && canUnloadNow(m, it->first)) {
            if (!m.idle) {
                m.idle = true;
                m.idleSince = now;
            }
            // With a delay of 600000 ms, a module first found idle at minute 0 survives a pass at
            // minute 5 and goes at minute 10. A busy answer in between restarts the wait. A delay
            // of 0 unloads in the first idle pass, as 0 >= 0.
            unload = now - m.idleSince >= std::chrono::milliseconds(dwUnloadDelay);
        } else {
            m.idle = false;
        }
        if (unload) {
            dlclose(m.handle);
            com::detail::forgetModuleAddresses();
            it = cache.byPath.erase(it);
        } else {
            ++it;
        }
    }
}

// malloc(0) may return null; asking for at least one byte leaves null to mean out of memory.
void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb ? cb : 1); }
// A size of 0 shrinks the block to one byte rather than freeing it. On failure the old block
// remains valid and still belongs to the caller.
void* CoTaskMemRealloc(void* pv, std::size_t cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }
