// CUnknown, GetInterface and the per-module object accounting.
#include <dlfcn.h>

#include <mutex>
#include <unordered_map>

#include "com/cunknown.h"
#include "com/factory.h"
#include "com/mutex.h"
#include "module_count.h"

namespace com::detail {

namespace {

struct CounterTable {
    com::Mutex mutex;
    // Counters are never freed: a module unloaded and loaded again at the same base finds its counter
    // at zero.
    std::unordered_map<const void*, ModuleCounter*> byBase QUENSA_GUARDED_BY(mutex);
    // Addresses already looked up (vtables, factory tables).
    std::unordered_map<const void*, ModuleCounter*> byAddress QUENSA_GUARDED_BY(mutex);
};

CounterTable& table() {
    static CounterTable* t = new CounterTable;  // outlives every static destructor
    return *t;
}

std::atomic<long> g_manualObjects{0};

ModuleCounter* counterForBaseLocked(CounterTable& t, const void* address) QUENSA_REQUIRES(t.mutex) {
    Dl_info info{};
    const void* base = nullptr;
    if (dladdr(address, &info) && info.dli_fbase) base = info.dli_fbase;
    auto [it, inserted] = t.byBase.try_emplace(base, nullptr);
    if (inserted) it->second = new ModuleCounter;
    return it->second;
}

}  // namespace

ModuleCounter* counterForAddress(const void* address) {
    CounterTable& t = table();
    com::MutexLock lock(t.mutex);
    auto it = t.byAddress.find(address);
    if (it != t.byAddress.end()) return it->second;
    ModuleCounter* c = counterForBaseLocked(t, address);
    t.byAddress.emplace(address, c);
    return c;
}

ModuleCounter* counterForObject(const void* object) {
    return counterForAddress(*static_cast<const void* const*>(object));  // the vtable
}

void forgetModuleAddresses() {
    CounterTable& t = table();
    com::MutexLock lock(t.mutex);
    t.byAddress.clear();
}

long manualObjectCount() { return g_manualObjects.load(); }

}  // namespace com::detail

namespace com {

void moduleObjectCreated() { ++detail::g_manualObjects; }
void moduleObjectDestroyed() { --detail::g_manualObjects; }

void moduleObjectCreated(const void* addressInModule) {
    ++detail::counterForAddress(addressInModule)->objects;
}
void moduleObjectDestroyed(const void* addressInModule) {
    --detail::counterForAddress(addressInModule)->objects;
}

}  // namespace com

CUnknown::CUnknown(const char* name, IUnknown* pUnk)
    : m_pUnknown(pUnk ? pUnk : &m_nonDelegating), m_name(name) {}

CUnknown::~CUnknown() {
    if (auto* c = static_cast<com::detail::ModuleCounter*>(m_pModule.load(std::memory_order_acquire)))
        --c->objects;
}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&m_nonDelegating, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    long r = ++m_cRef;
    // The first reference is taken once the object is fully built, so the vtable is the final one.
    if (!m_pModule.load(std::memory_order_relaxed)) {
        void* expected = nullptr;
        auto* c = com::detail::counterForObject(this);
        if (m_pModule.compare_exchange_strong(expected, c)) ++c->objects;
    }
    return ULONG(r);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    long r = --m_cRef;
    if (r == 0) {
        // Guards against a release of the last reference from inside the destructor.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return ULONG(r < 0 ? 0 : r);
}

HRESULT GetInterface(IUnknown* pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    if (pUnk) pUnk->AddRef();
    return S_OK;
}

HRESULT com::handOutNewObject(CUnknown* object, HRESULT constructed, REFIID riid, void** ppv) {
    if (!object) return FAILED(constructed) ? constructed : E_OUTOFMEMORY;
    object->NonDelegatingAddRef();  // the Release below frees an object that is not handed out
    HRESULT hr = constructed;
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}
