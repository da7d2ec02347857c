// The filter mapper: filter registrations under HKCR\CLSID\{category}\Instance\{instance}, with the
// values "FriendlyName" (REG_SZ), "CLSID" (REG_SZ) and "FilterData" (REG_BINARY, our own layout).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "builtin.h"
#include "com/cunknown.h"
#include "com/mutex.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "mapper_internal.h"
#include "media/moniker.h"

namespace media::detail {

namespace {

// Keeps filter registrations in the registry and answers searches over them. RegisterFilter packs
// merit, pins and media types into one binary value under the category's instance key;
// registeredFilters reads the instances back, decodes them, adds the built-in filters and sorts by
// merit. EnumMatchingFilters narrows that list and wraps what is left in monikers, which create
// the filter only when asked. Registry data is read afresh on each search, with no cache. The
// state shared between threads is the built-in list and the set of keys already reported, each
// behind its own mutex.
constexpr std::uint32_t kFilterDataVersion = 1;

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01. Reader::u32
// is the inverse.
void put32(std::vector<BYTE>& out, std::uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(BYTE(v >> (8 * i)));
}
// Always 16 bytes, written field by field rather than copied from memory, so that the three
// integer fields have the same byte order on every host.
void putGuid(std::vector<BYTE>& out, const GUID& g) {
    put32(out, g.Data1);
    out.push_back(BYTE(g.Data2));
    out.push_back(BYTE(g.Data2 >> 8));
    out.push_back(BYTE(g.Data3));
    out.push_back(BYTE(g.Data3 >> 8));
    for (BYTE b : g.Data4) out.push_back(b);
}
// The length counts UTF-16 units, not bytes, and no terminator is stored: "ab" becomes 02 00 00 00
// 61 00 62 00. A null string is written like an empty one, as four zero bytes, so the reader
// cannot tell them apart.
void putString(std::vector<BYTE>& out, LPCWSTR s) {
    std::u16string_view v = s ? std::u16string_view(s) : std::u16string_view();
    put32(out, std::uint32_t(v.size()));
    for (char16_t c : v) {
        out.push_back(BYTE(c));
        out.push_back(BYTE(c >> 8));
    }
}

// A cursor over the encoded bytes, where left is the number of bytes from p to the end. A read
// that does not fit clears ok, returns zero or empty and does not advance. Nothing sets ok again,
// so a caller may read several fields and test once, but must test before relying on a value.
struct Reader {
    const BYTE* p;
    std::size_t left;
    bool ok = true;
    std::uint32_t u32() {
        if (left < 4) {
            ok = false;
            return 0;
        }
        // The casts come before the shifts because a BYTE would be promoted to signed int, and a
        // top byte of 0x80 or more shifted by 24 would not fit in it.
        std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return v;
    }
    GUID guid() {
        GUID g{};
        // Checked for the whole GUID at once: u32 takes four bytes, and the remaining twelve are
        // then read directly from p without further tests.
        if (left < 16) {
            ok = false;
            return g;
        }
        g.Data1 = u32();
        g.Data2 = WORD(p[0] | p[1] << 8);
        g.Data3 = WORD(p[2] | p[3] << 8);
        std::memcpy(g.Data4, p + 4, 8);
        p += 12;
        left -= 12;
        return g;
    }
    std::u16string str() {
        std::uint32_t n = u32();
        // Dividing left avoids doubling n before it is known to be small: 2 * 0x80000000 wraps to
        // 0 in 32 bits and would pass. The test also keeps the string allocation within the bytes
        // really present.
        if (!ok || n > left / 2) {
            ok = false;
            return {};
        }
        std::u16string s(n, u'\0');
        for (std::uint32_t i = 0; i < n; i++) s[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
        p += 2 * n;
        left -= 2 * n;
        return s;
    }
};

}  // namespace

std::string categoryKeyPublic(const CLSID& category) { return com::classKey(category) + "\\Instance"; }

}  // namespace media::detail

namespace media {

// Pins are either inputs or outputs, so a filter registered without pins has neither, and a search
// that needs one skips it.
bool RegisteredFilter::hasInput() const {
    return std::any_of(pins.begin(), pins.end(), [](const RegisteredPin& p) { return !p.output; });
}
bool RegisteredFilter::hasOutput() const {
    return std::any_of(pins.begin(), pins.end(), [](const RegisteredPin& p) { return p.output; });
}

// GUID_NULL is a wildcard on both sides, in the registration and in the question. Major and minor
// must match within the same pair: a pin listing (Video, GUID_NULL) accepts any video subtype. A
// pin that lists no types accepts nothing, even when both GUIDs asked for are GUID_NULL.
bool RegisteredFilter::acceptsType(bool output, const GUID& major, const GUID& minor) const {
    for (const RegisteredPin& pin : pins) {
        if (pin.output != output) continue;
        for (const auto& [maj, min] : pin.types) {
            bool majOk = maj == GUID_NULL || major == GUID_NULL || maj == major;
            bool minOk = min == GUID_NULL || minor == GUID_NULL || min == minor;
            if (majOk && minOk) return true;
        }
    }
    return false;
}

}  // namespace media

namespace media::detail {

// decodeFilterData reads the fields in exactly this order, so a change of layout has to be made in
// both and needs a new version number. One pin named "In", with no connection hints and no types,
// takes 48 bytes: 12 for the header, 4 for flags, 16 for the GUID, 8 for the name, 4 for the empty
// pin name and 4 for the type count.
std::vector<BYTE> encodeFilterData(const REGFILTER2& rf2) {
    std::vector<BYTE> out;
    put32(out, kFilterDataVersion);
    put32(out, rf2.dwMerit);
    put32(out, rf2.cPins);
    for (ULONG i = 0; i < rf2.cPins; i++) {
        const REGFILTERPINS& pin = rf2.rgPins[i];
        // The bit values are part of the stored format and are tested again in decodeFilterData.
        // An output pin that is also bMany is stored as 1 | 8 = 9.
        std::uint32_t flags = (pin.bOutput ? 1u : 0u) | (pin.bRendered ? 2u : 0u) | (pin.bZero ? 4u : 0u) |
                              (pin.bMany ? 8u : 0u);
        put32(out, flags);
        // An absent GUID is stored as GUID_NULL, which keeps the record's shape fixed and, for the
        // media types below, reads back as the wildcard of acceptsType.
        putGuid(out, pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL);
        putString(out, pin.strName);
        putString(out, pin.strConnectsToPin);
        put32(out, pin.nMediaTypes);
        for (UINT t = 0; t < pin.nMediaTypes; t++) {
            const REGPINTYPES& ty = pin.lpMediaType[t];
            putGuid(out, ty.clsMajorType ? *ty.clsMajorType : GUID_NULL);
            putGuid(out, ty.clsMinorType ? *ty.clsMinorType : GUID_NULL);
        }
    }
    return out;
}

namespace {

// A registration that cannot be read is left out of every list; say so once per key, so a user learns
// why a registered filter is missing.
void reportDamagedRegistration(const std::string& key) {
    static com::Mutex mutex;
    static std::set<std::string> reported QUENSA_GUARDED_BY(mutex);
    com::MutexLock lock(mutex);
    // insert reports whether the key was new. Keys stay in the set until the process ends, so a
    // key that is mended and damaged again is not reported twice.
    if (reported.insert(key).second)
        std::fprintf(stderr,
                     "quensa media: the filter registration HKCR\\%s is damaged (no class id or unreadable "
                     "FilterData) and is left out; register its module again with quensa-regsvr\n",
                     key.c_str());
}

}  // namespace

// On failure out may already hold the merit and some of the pins, so the caller must discard it.
// The class id and name are not in this data and stay untouched. Bytes after the last pin are
// ignored.
bool decodeFilterData(const BYTE* data, std::size_t size, RegFilter& out) {
    Reader r{data, size};
    if (r.u32() != kFilterDataVersion || !r.ok) return false;
    out.merit = r.u32();
    std::uint32_t cPins = r.u32();
    // The cap stops a corrupt count from driving the loop: 1024 pins pass, 1025 are refused. ok is
    // tested as well because a count that could not be read comes back as 0 and would look like a
    // filter without pins.
    if (!r.ok || cPins > 1024) return false;
    out.pins.clear();
    for (std::uint32_t i = 0; i < cPins && r.ok; i++) {
        RegPin pin;
        std::uint32_t flags = r.u32();
        pin.output = flags & 1;
        pin.rendered = flags & 2;
        pin.zero = flags & 4;
        pin.many = flags & 8;
        pin.connectsToFilter = r.guid();
        pin.name = r.str();
        pin.connectsToPin = r.str();
        std::uint32_t nTypes = r.u32();
        if (!r.ok || nTypes > 4096) return false;
        for (std::uint32_t t = 0; t < nTypes && r.ok; t++) {
            GUID maj = r.guid();
            GUID min = r.guid();
            pin.types.emplace_back(maj, min);
        }
        out.pins.push_back(std::move(pin));
    }
    // Data that ends inside the last type pair is noticed only here: the loops stop on ok, but the
    // half-read pin has been appended by then.
    return r.ok;
}

namespace {

struct BuiltinFilters {
    com::Mutex mutex;
    std::vector<std::pair<CLSID, RegFilter>> list QUENSA_GUARDED_BY(mutex);  // (category, filter)
};
// Built on first use, so filters can be registered during static initialisation, whatever order
// the source files are initialised in.
BuiltinFilters& builtinFilters() {
    static BuiltinFilters filters;
    return filters;
}

// Adds the built-in filters of the category that the registry does not list.
void addBuiltinFilters(const CLSID& category, std::vector<RegFilter>& result) {
    BuiltinFilters& b = builtinFilters();
    com::MutexLock lock(b.mutex);
    for (const auto& entry : b.list) {
        if (entry.first != category) continue;
        const RegFilter& f = entry.second;
        // result already holds the readable registry entries, which is what gives them precedence.
        // A damaged entry never got into result, so the built-in filter of that class is still
        // listed.
        if (std::none_of(result.begin(), result.end(),
                         [&](const RegFilter& r) { return r.clsid == f.clsid; }))
            result.push_back(f);
    }
}

}  // namespace

void registerBuiltinFilter(const CLSID& category, RegFilter filter) {
    BuiltinFilters& b = builtinFilters();
    com::MutexLock lock(b.mutex);
    // Keeps at most one entry for each pair of category and class; registering again replaces the
    // filter in place. The same class may still appear under several categories.
    for (auto& [cat, f] : b.list)
        if (cat == category && f.clsid == filter.clsid) {
            f = std::move(filter);
            return;
        }
    b.list.emplace_back(category, std::move(filter));
}

}  // namespace media::detail

namespace media {

std::vector<RegisteredFilter> registeredFilters(const CLSID& category) {
    using namespace detail;
    std::vector<RegFilter> result;
    HKEY hKey = nullptr;
    // A category without a key is no error: the null handle skips the loop, and the built-in
    // filters are still returned.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, categoryKeyPublic(category).c_str(), 0, KEY_READ, &hKey) !=
        ERROR_SUCCESS)
        hKey = nullptr;
    for (DWORD index = 0; hKey; index++) {
        char name[256];
        // Set anew on every round because RegEnumKeyEx replaces it with the length of the name it
        // found.
        DWORD cch = sizeof(name);
        if (RegEnumKeyEx(hKey, index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY hInst = nullptr;
        // An instance that cannot be opened is skipped without a report; the message is kept for
        // keys that open but hold bad values.
        if (RegOpenKeyEx(hKey, name, 0, KEY_READ, &hInst) != ERROR_SUCCESS) continue;
        RegFilter f;
        bool ok = true;
        char buf[512];
        DWORD cb = sizeof(buf), type = 0;
        if (RegQueryValueEx(hInst, "CLSID", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            // The stored size counts the terminating zero, which is dropped here: a 38-character
            // GUID string has cb 39. The test for zero keeps cb - 1 from wrapping round on an
            // empty value.
            auto g = com::guidFromString(std::string_view(buf, cb > 0 ? cb - 1 : 0));
            if (g)
                f.clsid = *g;
            else
                ok = false;
        } else {
            ok = false;
        }
        // The query above has overwritten cb with the size of the class id, so the full buffer
        // size must be restored or a longer name would not fit. A missing or oversized name only
        // leaves the name empty; it does not make the registration damaged.
        cb = sizeof(buf);
        if (RegQueryValueEx(hInst, "FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
            f.name = com::utf8ToUtf16(std::string_view(buf, cb > 0 ? cb - 1 : 0));
        DWORD size = 0;
        // The first call passes no buffer and only learns type and size; the second fills a vector
        // of that size.
        if (ok && RegQueryValueEx(hInst, "FilterData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_BINARY) {
            std::vector<BYTE> data(size);
            if (RegQueryValueEx(hInst, "FilterData", nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
                !decodeFilterData(data.data(), size, f))
                ok = false;
        } else {
            ok = false;
        }
        RegCloseKey(hInst);
        if (ok)
            result.push_back(std::move(f));
        else
            reportDamagedRegistration(categoryKeyPublic(category) + "\\" + name);
    }
    if (hKey) RegCloseKey(hKey);
    addBuiltinFilters(category, result);
    // Highest merit first, then by name in code unit order, so "Z" sorts before "a". Entries equal
    // in both keep their order, registry entries ahead of built-in ones.
    std::stable_sort(result.begin(), result.end(), [](const RegFilter& a, const RegFilter& b) {
        if (a.merit != b.merit) return a.merit > b.merit;
        return a.name < b.name;
    });
    return result;
}

}  // namespace media

namespace media {
namespace {

using detail::RegFilter;

// The display name is built from category and class, not from the instance name, so two instances
// of one class in a category get the same display name.
HRESULT monikerFor(const RegFilter& f, const CLSID& category, IMoniker** pp) {
    std::u16string display =
        u"@device:sw:" + com::guidToWideString(category) + u"\\" + com::guidToWideString(f.clsid);
    // The callback captures this copy because it can run long after f, often an element of a
    // temporary list, is gone.
    CLSID clsid = f.clsid;
    return createMoniker(
        display, {{u"FriendlyName", f.name}, {u"CLSID", com::guidToWideString(f.clsid)}},
        [clsid](REFIID riid, void** ppv) {
            return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
        },
        pp);
}

class FilterMapper final : public CUnknown, public IFilterMapper2 {
  public:
    FilterMapper() : CUnknown("FilterMapper2", nullptr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // Writes to the category's own class key, above the Instance key that holds the filters. The
    // merit stored here is not read by registeredFilters, which orders by each filter's own merit.
    STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override {
        std::string key = com::classKey(clsidCategory);
        LONG r = com::regSetString(HKEY_CLASSES_ROOT, key, "FriendlyName",
                                   Description ? com::utf16ToUtf8(Description) : std::string());
        if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
        HKEY h = nullptr;
        r = RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
        if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
        r = RegSetValueEx(h, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwCategoryMerit), 4);
        RegCloseKey(h);
        return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(r);
    }

    // The key is derived as in RegisterFilter: no category means the legacy one, no instance name
    // means the class id as text. A filter registered under its own instance name is therefore
    // found only if that name is passed again.
    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                  REFCLSID Filter) override {
        const CLSID& cat = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        std::string instance = szInstance ? com::utf16ToUtf8(szInstance) : com::guidToString(Filter);
        LONG r = RegDeleteTree(HKEY_CLASSES_ROOT, (detail::categoryKeyPublic(cat) + "\\" + instance).c_str());
        // Nothing to remove counts as success, so unregistering can be repeated.
        if (r == ERROR_FILE_NOT_FOUND) return S_OK;
        return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(r);
    }

    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                const REGFILTER2* prf2) override {
        if (!prf2) return E_POINTER;
        if (prf2->dwVersion != 1) return E_INVALIDARG;
        // encodeFilterData indexes rgPins without a test of its own and relies on this one.
        if (prf2->cPins && !prf2->rgPins) return E_POINTER;
        const CLSID& cat = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        std::string instance = szInstance ? com::utf16ToUtf8(szInstance) : com::guidToString(clsidFilter);
        std::string key = detail::categoryKeyPublic(cat) + "\\" + instance;
        std::vector<BYTE> data = detail::encodeFilterData(*prf2);
        HKEY h = nullptr;
        // Opens the key if it exists, so registering the same instance again overwrites its
        // values.
        LONG r = RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                nullptr);
        if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
        std::string name = Name ? com::utf16ToUtf8(Name) : std::string();
        std::string clsid = com::guidToString(clsidFilter);
        // The size includes the terminating zero, which registeredFilters takes off again when
        // reading.
        r = RegSetValueEx(h, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                          DWORD(name.size() + 1));
        // r carries the first failure past the remaining writes, so that the key is closed on
        // every path before the error is returned.
        if (r == ERROR_SUCCESS)
            r = RegSetValueEx(h, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                              DWORD(clsid.size() + 1));
        if (r == ERROR_SUCCESS)
            r = RegSetValueEx(h, "FilterData", 0, REG_BINARY, data.data(), DWORD(data.size()));
        RegCloseKey(h);
        if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
        if (ppMoniker) {
            // Only class id and name are filled in, as monikerFor uses nothing else of the
            // registration.
            RegFilter f;
            f.clsid = clsidFilter;
            f.name = Name ? Name : u"";
            return monikerFor(f, cat, ppMoniker);
        }
        return S_OK;
    }

    // The unnamed parameters take no part in the search. The conditions are cumulative, and since
    // the list arrives sorted, the monikers come out with the highest merit first.
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD dwMerit, BOOL bInputNeeded,
                                     DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM*,
                                     const CLSID*, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
                                     const GUID* pOutputTypes, const REGPINMEDIUM*, const CLSID*) override {
        if (!ppEnum) return E_POINTER;
        std::vector<ComPtr<IMoniker>> list;
        for (const RegFilter& f : registeredFilters()) {
            if (f.merit < dwMerit) continue;
            if (bInputNeeded && !f.hasInput()) continue;
            if (bOutputNeeded && !f.hasOutput()) continue;
            if (bRender && !std::any_of(f.pins.begin(), f.pins.end(),
                                        [](const detail::RegPin& p) { return !p.output && p.rendered; }))
                continue;
            // types holds pairs of major and minor type, so n counts pairs and 2 * n GUIDs are
            // read; with n = 2 the second pair is at indices 2 and 3. One accepted pair is enough,
            // and no pairs means no restriction.
            auto matches = [&](bool output, DWORD n, const GUID* types) {
                if (n == 0 || !types) return true;
                for (DWORD i = 0; i < n; i++)
                    if (f.acceptsType(output, types[2 * i], types[2 * i + 1])) return true;
                return false;
            };
            if (!matches(false, cInputTypes, pInputTypes) || !matches(true, cOutputTypes, pOutputTypes))
                continue;
            ComPtr<IMoniker> m;
            // A filter whose moniker cannot be made is left out rather than failing the whole
            // enumeration.
            if (SUCCEEDED(monikerFor(f, CLSID_LegacyAmFilterCategory, m.put()))) list.push_back(m);
        }
        return createMonikerEnumerator(std::move(list), ppEnum);
    }
};

}  // namespace

HRESULT createFilterMapper(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The constructor passes a null outer object to CUnknown, so aggregation cannot be supported.
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return com::handOutNewObject(new (std::nothrow) FilterMapper, S_OK, riid, ppv);
}

}  // namespace media
