// Monikers with property bags, and moniker enumerators.
#include "media/moniker.h"

#include <cstring>
#include <atomic>
#include <memory>

#include "com/cunknown.h"

#include "com/runtime.h"

namespace media {
namespace {

class PropertyBag final : public IPropertyBag {
public:
    explicit PropertyBag(std::shared_ptr<const MonikerProperties> props) : m_props(std::move(props)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        long r = --m_cRef;
        if (r == 0) delete this;
        return ULONG(r);
    }

    STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) override {
        if (!pszPropName || !pVar) return E_POINTER;
        std::u16string_view name(pszPropName);
        for (const auto& [key, value] : *m_props) {
            if (key != name) continue;
            BSTR b = SysAllocStringLen(value.data(), UINT(value.size()));
            if (!b) return E_OUTOFMEMORY;
            pVar->vt = VT_BSTR;
            pVar->bstrVal = b;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

private:
    std::atomic<long> m_cRef{1};
    std::shared_ptr<const MonikerProperties> m_props;
};

class Moniker final : public IMoniker {
public:
    Moniker(std::u16string name, MonikerProperties props, MonikerBindFn bind)
        : m_name(std::move(name)),
          m_props(std::make_shared<const MonikerProperties>(std::move(props))),
          m_bind(std::move(bind)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMoniker) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        long r = --m_cRef;
        if (r == 0) delete this;
        return ULONG(r);
    }

    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
        if (!ppvResult) return E_POINTER;
        *ppvResult = nullptr;
        if (!m_bind) return E_UNEXPECTED;
        return m_bind(riidResult, ppvResult);
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) override {
        if (!ppvObj) return E_POINTER;
        *ppvObj = nullptr;
        if (riid != IID_IPropertyBag) return E_NOINTERFACE;
        auto* bag = new (std::nothrow) PropertyBag(m_props);
        if (!bag) return E_OUTOFMEMORY;
        *ppvObj = static_cast<IPropertyBag*>(bag);
        return S_OK;
    }
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
        if (!ppszDisplayName) return E_POINTER;
        auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(OLECHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, m_name.c_str(), (m_name.size() + 1) * sizeof(OLECHAR));
        *ppszDisplayName = p;
        return S_OK;
    }
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (!other) return E_POINTER;
        LPOLESTR name = nullptr;
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &name))) return S_FALSE;
        bool same = m_name == std::u16string_view(name);
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }

private:
    std::atomic<long> m_cRef{1};
    std::u16string m_name;
    std::shared_ptr<const MonikerProperties> m_props;
    MonikerBindFn m_bind;
};

class EnumMoniker final : public IEnumMoniker {
public:
    EnumMoniker(std::shared_ptr<const std::vector<ComPtr<IMoniker>>> list, std::size_t pos)
        : m_list(std::move(list)), m_pos(pos) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumMoniker) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        long r = --m_cRef;
        if (r == 0) delete this;
        return ULONG(r);
    }

    STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
        if (!rgelt) return E_POINTER;
        if (!pceltFetched && celt > 1) return E_INVALIDARG;
        ULONG n = 0;
        while (n < celt && m_pos < m_list->size()) {
            (*m_list)[m_pos++].copyTo(&rgelt[n]);
            ++n;
        }
        if (pceltFetched) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        std::size_t left = m_list->size() - m_pos;
        if (celt > left) {
            m_pos = m_list->size();
            return S_FALSE;
        }
        m_pos += celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMoniker** ppenum) override {
        if (!ppenum) return E_POINTER;
        *ppenum = new (std::nothrow) EnumMoniker(m_list, m_pos);
        return *ppenum ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::atomic<long> m_cRef{1};
    std::shared_ptr<const std::vector<ComPtr<IMoniker>>> m_list;
    std::size_t m_pos;
};

}  // namespace

HRESULT createMoniker(std::u16string displayName, MonikerProperties properties, MonikerBindFn bind,
                      IMoniker** ppMoniker) {
    if (!ppMoniker) return E_POINTER;
    *ppMoniker = new (std::nothrow) Moniker(std::move(displayName), std::move(properties), std::move(bind));
    return *ppMoniker ? S_OK : E_OUTOFMEMORY;
}

HRESULT createMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** ppEnum) {
    if (!ppEnum) return E_POINTER;
    auto list = std::make_shared<const std::vector<ComPtr<IMoniker>>>(std::move(monikers));
    *ppEnum = new (std::nothrow) EnumMoniker(std::move(list), 0);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

}  // namespace media
