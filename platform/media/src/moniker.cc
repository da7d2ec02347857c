// Monikers with property bags, and moniker enumerators.
#include "media/moniker.h"

#include <cstring>
#include <memory>

#include "com/enumerator.h"
#include "com/refcounted.h"
#include "com/runtime.h"

namespace media {
namespace {

// Builds in-memory monikers that bind an object through a stored function and expose a set of
// named strings as a property bag, and wraps lists of monikers in an enumerator. Callers start at
// createMoniker; BindToStorage then hands out PropertyBag objects that share the moniker's
// constant property list, so a bag stays usable after the moniker is gone and needs no lock for
// reading.
class PropertyBag final : public com::RefCounted<IPropertyBag, IID_IPropertyBag> {
  public:
    explicit PropertyBag(std::shared_ptr<const MonikerProperties> props) : m_props(std::move(props)) {}

    STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) override {
        if (!pszPropName || !pVar) return E_POINTER;
        std::u16string_view name(pszPropName);
        for (const auto& [key, value] : *m_props) {
            if (key != name) continue;
            // The length is passed explicitly, so a value with embedded nulls is copied whole. The
            // caller owns the BSTR and frees it. If the list has two entries with the same key,
            // the first one wins.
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
    std::shared_ptr<const MonikerProperties> m_props;
};

class Moniker final : public com::RefCounted<IMoniker, IID_IMoniker> {
  public:
    Moniker(std::u16string name, MonikerProperties props, MonikerBindFn bind)
        : m_name(std::move(name)),
          m_props(std::make_shared<const MonikerProperties>(std::move(props))),
          m_bind(std::move(bind)) {}

    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
        if (!ppvResult) return E_POINTER;
        *ppvResult = nullptr;
        // A moniker may be created without a bind function; it still offers its name and
        // properties.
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
        // One extra OLECHAR holds the terminator: a name of 4 characters takes 5 units. The caller
        // frees the block with CoTaskMemFree, as IsEqual does.
        auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(OLECHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, m_name.c_str(), (m_name.size() + 1) * sizeof(OLECHAR));
        *ppszDisplayName = p;
        return S_OK;
    }
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (!other) return E_POINTER;
        LPOLESTR name = nullptr;
        // Only display names are compared, through the interface, so other may be of another
        // class. A moniker that can't give its name counts as different rather than as an error.
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &name))) return S_FALSE;
        bool same = m_name == std::u16string_view(name);
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }

  private:
    std::u16string m_name;
    std::shared_ptr<const MonikerProperties> m_props;
    MonikerBindFn m_bind;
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
    return com::ListEnumerator<IEnumMoniker, IMoniker, IID_IEnumMoniker>::create(std::move(monikers), ppEnum);
}

}  // namespace media
