// A plug-in module built only for the tests: three classes (one whose constructor throws) behind the standard
// exports, and a register hook that files the counter class under a category.
#include "testmodule.h"

#include <new>
#include <stdexcept>

#include "com/category.h"
#include "com/factory.h"
#include "com/runtime.h"

namespace {

class TestCounter final : public CUnknown, public ITestCounter {
  public:
    explicit TestCounter(IUnknown* outer) : CUnknown("TestCounter", outer) {}
    // ITestCounter brings its own pure IUnknown methods, and this macro implements them. TestOther
    // adds no interface and does without it.
    DECLARE_IUNKNOWN

    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
        // A failed allocation returns null and sets *phr; on success *phr is left as the caller
        // set it.
        auto* p = new (std::nothrow) TestCounter(outer);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast matters: the ITestCounter part lies at another address than the CUnknown base,
        // and callers need the pointer to that part. Other ids go to the base class.
        if (riid == IID_ITestCounter) return GetInterface(static_cast<ITestCounter*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP Increment() override {
        ++m_value;
        return S_OK;
    }
    STDMETHODIMP GetValue(int* value) override {
        if (!value) return E_POINTER;
        *value = m_value;
        return S_OK;
    }

  private:
    int m_value = 0;
};

class TestOther final : public CUnknown {
  public:
    explicit TestOther(IUnknown* outer) : CUnknown("TestOther", outer) {}
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
        auto* p = new (std::nothrow) TestOther(outer);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }
};

// Registering creates the category first and then files the class under it. Unregistering removes
// the class's entry but leaves the category itself in place.
HRESULT registerHook(bool bRegister) {
    ComPtr<ICatRegister> cats;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatRegister, cats.putVoid());
    if (FAILED(hr)) return hr;
    CATID id = CATID_TestThings;
    if (bRegister) {
        CATEGORYINFO info{CATID_TestThings, 0x409, {}};
        const char16_t desc[] = u"Test Things";
        // sizeof counts the terminating zero, so 12 units are copied for the 11 characters.
        for (std::size_t i = 0; i < sizeof(desc) / sizeof(desc[0]); ++i) info.szDescription[i] = desc[i];
        cats->RegisterCategories(1, &info);
        return cats->RegisterClassImplCategories(CLSID_TestCounter, 1, &id);
    }
    return cats->UnRegisterClassImplCategories(CLSID_TestCounter, 1, &id);
}

// Throws before it returns or touches the HRESULT, so a caller gets neither an object nor an error
// code, only the exception.
CUnknown* createThrowing(IUnknown*, HRESULT*) { throw std::logic_error("constructor failed on purpose"); }

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Test Counter", &CLSID_TestCounter, TestCounter::CreateInstance},
    {u"Test Other", &CLSID_TestOther, TestOther::CreateInstance},
    {u"Test Throwing", &CLSID_TestThrowing, createThrowing},
};
// Computed from the array, so a new row in the table needs no second edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerHook)
