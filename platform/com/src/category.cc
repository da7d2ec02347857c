// The component category manager, a built-in class over the registry:
//   HKCR\Component Categories\{catid}       value "<lcid in hex>" = description
//   HKCR\CLSID\{clsid}\Implemented Categories\{catid}
//   HKCR\CLSID\{clsid}\Required Categories\{catid}
#include "com/category.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "com/cunknown.h"
#include "com/enumerator.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"

namespace com {

namespace {

// Keeps component categories entirely in the registry: the manager holds no state of its own, so
// each call reads or writes the keys directly and sees what earlier calls left there. Registration
// calls create or delete keys, where the mere presence of a category subkey under a class records
// the membership. Queries walk those subkeys, turn their names back into ids and filter classes
// through one shared matching rule. A static initialiser at the end makes the class creatable by
// its id.
constexpr const char* kImplemented = "Implemented Categories";
constexpr const char* kRequired = "Required Categories";

// Value name for a locale: uppercase hex without prefix or padding, so 0x0409 becomes "409".
// Writing and lookup both go through here, which keeps the names identical. A 32-bit id needs at
// most eight digits and the NUL.
std::string lcidName(LCID lcid) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%X", unsigned(lcid));
    return buf;
}

// Success is mapped separately, so callers get plain S_OK and only real errors are wrapped as an
// HRESULT.
HRESULT fromWin32(LONG e) { return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(e); }

// The category ids listed under HKCR\CLSID\{clsid}\<which>.
std::vector<CATID> categoriesOf(const std::string& clsidText, const char* which) {
    std::vector<CATID> out;
    HKEY h = nullptr;
    const std::string key = "CLSID\\" + clsidText + "\\" + which;
    // A class without this list key simply has no categories, so a failed open gives an empty
    // result, not an error.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyEx overwrites cch with the length of the name it found, so the full capacity
        // must be restored before each call.
        DWORD cch = sizeof(name);
        LONG e = RegEnumKeyEx(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // A name too long for the buffer cannot be a braced GUID. Skipping it still advances the
        // index, so the entries after it are reached.
        if (e == ERROR_MORE_DATA) continue;
        if (e != ERROR_SUCCESS) break;
        // Subkeys whose names do not parse as a GUID are ignored.
        if (auto g = guidFromString(std::string_view(name, cch))) out.push_back(*g);
    }
    RegCloseKey(h);
    return out;
}

// With n equal to 0 nothing can match, so the result is false.
bool anyOf(const std::vector<CATID>& have, ULONG n, const CATID* want) {
    for (ULONG i = 0; i < n; ++i)
        if (std::find(have.begin(), have.end(), want[i]) != have.end()) return true;
    return false;
}

// The reverse direction of anyOf: each needed id is looked up among the given ones. An empty need
// is satisfied even when n is 0.
bool allIn(const std::vector<CATID>& need, ULONG n, const CATID* given) {
    for (const CATID& c : need)
        if (std::find(given, given + n, c) == given + n) return false;
    return true;
}

// A class matches when it implements any of the given categories (all classes for ULONG(-1)) and
// every category it requires is among the given ones (requirements ignored for ULONG(-1)).
bool classMatches(const std::string& clsidText, ULONG cImpl, const CATID* impl, ULONG cReq,
                  const CATID* req) {
    // The wildcard is tested before the lookup, which both skips a registry read and keeps
    // ULONG(-1) from being used as an array length. For example, cImpl 1 with cReq 0 accepts
    // classes that implement that one category and require none.
    if (cImpl != ULONG(-1) && !anyOf(categoriesOf(clsidText, kImplemented), cImpl, impl)) return false;
    if (cReq != ULONG(-1) && !allIn(categoriesOf(clsidText, kRequired), cReq, req)) return false;
    return true;
}

class CategoryManager final : public CUnknown, public ICatRegister, public ICatInformation {
  public:
    explicit CategoryManager(IUnknown* outer) : CUnknown("Component Categories Manager", outer) {}
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // The cast selects the base subobject for the requested interface; each base has its own
        // vtable, so the pointer handed out must be the adjusted one.
        if (riid == IID_ICatRegister) return GetInterface(static_cast<ICatRegister*>(this), ppv);
        if (riid == IID_ICatInformation) return GetInterface(static_cast<ICatInformation*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ICatRegister
    STDMETHODIMP RegisterCategories(ULONG n, CATEGORYINFO info[]) override {
        if (n && !info) return E_POINTER;
        // Entries are written one by one and nothing is rolled back: if the third fails, the first
        // two stay registered.
        for (ULONG i = 0; i < n; ++i) {
            // Takes the text up to its NUL, or all 128 units when there is none, so the fixed-size
            // array is not read past its end.
            std::u16string desc(info[i].szDescription,
                                std::find(info[i].szDescription, info[i].szDescription + 128, u'\0'));
            const std::string key = "Component Categories\\" + guidToString(info[i].catid);
            LONG e = regSetString(HKEY_CLASSES_ROOT, key, lcidName(info[i].lcid), utf16ToUtf8(desc));
            if (e != ERROR_SUCCESS) return fromWin32(e);
        }
        return S_OK;
    }
    STDMETHODIMP UnRegisterCategories(ULONG n, CATID ids[]) override {
        if (n && !ids) return E_POINTER;
        for (ULONG i = 0; i < n; ++i) {
            const std::string key = "Component Categories\\" + guidToString(ids[i]);
            LONG e = RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
            // A category that is already absent counts as removed, so repeating the call succeeds.
            if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return fromWin32(e);
        }
        return S_OK;
    }
    STDMETHODIMP RegisterClassImplCategories(REFCLSID clsid, ULONG n, CATID ids[]) override {
        return addClassCategories(clsid, kImplemented, n, ids);
    }
    STDMETHODIMP UnRegisterClassImplCategories(REFCLSID clsid, ULONG n, CATID ids[]) override {
        return removeClassCategories(clsid, kImplemented, n, ids);
    }
    STDMETHODIMP RegisterClassReqCategories(REFCLSID clsid, ULONG n, CATID ids[]) override {
        return addClassCategories(clsid, kRequired, n, ids);
    }
    STDMETHODIMP UnRegisterClassReqCategories(REFCLSID clsid, ULONG n, CATID ids[]) override {
        return removeClassCategories(clsid, kRequired, n, ids);
    }

    // ICatInformation
    STDMETHODIMP EnumClassesOfCategories(ULONG cImpl, const CATID impl[], ULONG cReq, const CATID req[],
                                         IEnumGUID** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        // A null array is accepted when its count is 0 or ULONG(-1), since neither reads it.
        if ((cImpl != ULONG(-1) && cImpl && !impl) || (cReq != ULONG(-1) && cReq && !req)) return E_POINTER;
        std::vector<GUID> found;
        HKEY h = nullptr;
        // If the CLSID key cannot be opened, the caller still receives an enumerator, over an
        // empty list.
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &h) == ERROR_SUCCESS) {
            char name[256];
            for (DWORD i = 0;; ++i) {
                DWORD cch = sizeof(name);
                LONG e = RegEnumKeyEx(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
                if (e == ERROR_MORE_DATA) continue;
                if (e != ERROR_SUCCESS) break;
                std::string text(name, cch);
                auto g = guidFromString(text);
                // The key name is passed on as it was enumerated, so the category lookup addresses
                // the same class key.
                if (g && classMatches(text, cImpl, impl, cReq, req)) found.push_back(*g);
            }
            RegCloseKey(h);
        }
        return ListEnumerator<IEnumGUID, GUID, IID_IEnumGUID>::create(std::move(found), pp);
    }
    STDMETHODIMP IsClassOfCategories(REFCLSID clsid, ULONG cImpl, const CATID impl[], ULONG cReq,
                                     const CATID req[]) override {
        if ((cImpl != ULONG(-1) && cImpl && !impl) || (cReq != ULONG(-1) && cReq && !req)) return E_POINTER;
        return classMatches(guidToString(clsid), cImpl, impl, cReq, req) ? S_OK : S_FALSE;
    }
    STDMETHODIMP GetCategoryDesc(REFCATID catid, LCID lcid, LPWSTR* pszDesc) override {
        if (!pszDesc) return E_POINTER;
        *pszDesc = nullptr;
        const std::string key = "Component Categories\\" + guidToString(catid);
        HKEY h = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
            return CAT_E_CATIDNOEXIST;
        std::string desc;
        // The empty key name reads from the category key itself, already open as h.
        bool found = regGetString(h, "", lcidName(lcid), desc);
        if (!found) {
            // Any description is better than none: take the first string value.
            char name[256];
            DWORD cch = sizeof(name), type = 0;
            if (RegEnumValue(h, 0, name, &cch, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS)
                found = regGetString(h, "", std::string(name, cch), desc);
        }
        RegCloseKey(h);
        if (!found) return CAT_E_NODESCRIPTION;
        const std::u16string w = utf8ToUtf16(desc);
        // Allocated with the task allocator because the caller takes ownership and frees it with
        // CoTaskMemFree. The extra unit holds the NUL: five UTF-16 units need 12 bytes.
        auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(WCHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::copy(w.begin(), w.end(), p);
        p[w.size()] = 0;
        *pszDesc = p;
        return S_OK;
    }

  private:
    HRESULT addClassCategories(REFCLSID clsid, const char* which, ULONG n, CATID ids[]) {
        if (n && !ids) return E_POINTER;
        for (ULONG i = 0; i < n; ++i) {
            const std::string key = classKey(clsid) + "\\" + which + "\\" + guidToString(ids[i]);
            HKEY h = nullptr;
            // Creating the key is the whole registration, as no value is written. Missing parent
            // keys are created too, and a key that already exists is opened, so registering twice
            // does no harm.
            LONG e = RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_WRITE, nullptr, &h, nullptr);
            if (e != ERROR_SUCCESS) return fromWin32(e);
            RegCloseKey(h);
        }
        return S_OK;
    }
    HRESULT removeClassCategories(REFCLSID clsid, const char* which, ULONG n, CATID ids[]) {
        if (n && !ids) return E_POINTER;
        const std::string parent = classKey(clsid) + "\\" + which;
        for (ULONG i = 0; i < n; ++i) {
            const std::string key = parent + "\\" + guidToString(ids[i]);
            // Only the membership entry below the class goes; the category's own description key
            // is untouched.
            LONG e = RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
            if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return fromWin32(e);
        }
        // An empty list key says nothing; it goes with its last entry.
        RegDeleteKey(HKEY_CLASSES_ROOT, parent.c_str());
        return S_OK;
    }
};

HRESULT createCategoryManager(IUnknown* outer, REFIID riid, void** ppv) {
    // The nothrow form yields null when memory runs out instead of letting an exception cross the
    // component interface.
    return handOutNewObject(new (std::nothrow) CategoryManager(outer), S_OK, riid, ppv);
}

// The comma expression performs the registration for its side effect and then yields true, so it
// runs while this library's static objects are initialised.
const bool g_registered =
    (registerBuiltinClass(CLSID_StdComponentCategoriesMgr, createCategoryManager), true);

}  // namespace

}  // namespace com
