// CUnknown: reference counting and the aggregation pattern for objects of this platform.
//
// An object derives from CUnknown and implements NonDelegatingQueryInterface; DECLARE_IUNKNOWN in the
// class body forwards the three IUnknown methods to the controlling unknown: the outer object when
// aggregated, the object's own non-delegating unknown otherwise.
#pragma once

#include <atomic>

#include "com/unknown.h"

struct INonDelegatingUnknown {
    STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
    STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

  protected:
    ~INonDelegatingUnknown() = default;
};

namespace com {
// Objects derived from CUnknown are counted automatically: each is charged, at its first
// NonDelegatingAddRef, to the module that holds its most-derived class's code (its vtable), and
// DllCanUnloadNow of that module answers S_FALSE until it is destroyed. These hand counters are for
// objects of other kinds. The forms without an address keep every module loaded while the count is
// above zero; the forms with an address count against the module that contains it.
void moduleObjectCreated();
void moduleObjectDestroyed();
void moduleObjectCreated(const void* addressInModule);
void moduleObjectDestroyed(const void* addressInModule);
}  // namespace com

class CUnknown : public INonDelegatingUnknown {
  public:
    // pUnk is the outer unknown or null; name is for diagnostics only.
    CUnknown(const char* name, IUnknown* pUnk);
    virtual ~CUnknown();

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The controlling unknown: the outer object when aggregated, else GetNonDelegatingUnknown().
    IUnknown* GetOwner() const { return m_pUnknown; }
    // The object's own IUnknown, whose methods are the non-delegating ones: the identity of an object
    // that is not aggregated, and what an aggregated object hands its outer object.
    IUnknown* GetNonDelegatingUnknown() { return &m_nonDelegating; }
    const char* Name() const { return m_name; }

  protected:
    std::atomic<long> m_cRef{0};

  private:
    // A real IUnknown over the non-delegating methods (rather than a cast between unrelated vtables).
    struct NonDelegatingIUnknown final : IUnknown {
        explicit NonDelegatingIUnknown(CUnknown* self) : m_self(self) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return m_self->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_self->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_self->NonDelegatingRelease(); }
        CUnknown* m_self;
    };

    NonDelegatingIUnknown m_nonDelegating{this};
    IUnknown* m_pUnknown;  // controlling unknown, not counted
    const char* m_name;
    std::atomic<void*> m_pModule{nullptr};  // module counter charged with this object, set once
};

// Hands out interface pointer pUnk through ppv with a new reference.
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

namespace com {
// For creation functions: hands a newly made object (no reference taken yet) out as riid, or frees it.
// constructed is the object's construction result; a null object is a failed allocation.
HRESULT handOutNewObject(CUnknown* object, HRESULT constructed, REFIID riid, void** ppv);
}  // namespace com

#define DECLARE_IUNKNOWN                                                    \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {         \
        return GetOwner()->QueryInterface(riid, ppv);                       \
    }                                                                       \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); } \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
