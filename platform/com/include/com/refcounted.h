// RefCounted<I, iids...>: the IUnknown half of a small object that implements one interface chain and
// is never aggregated (enumerators, class factories, sites, bags). It starts with one reference, owned
// by its creator; QueryInterface answers IID_IUnknown and the listed interface ids.
#pragma once

#include <atomic>

#include "com/unknown.h"

namespace com {

template <class I, const IID&... iids>
class RefCounted : public I {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || ((riid == iids) || ...)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        const long r = --m_cRef;
        if (r == 0) delete this;
        return ULONG(r);
    }

  protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

  private:
    std::atomic<long> m_cRef{1};
};

}  // namespace com
