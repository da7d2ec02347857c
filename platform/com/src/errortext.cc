#include "com/errortext.h"

#include <cstdio>
#include <vector>

#include "com/mutex.h"

namespace com {
namespace {

constexpr ErrorText kComTexts[] = {
    {E_FAIL, "failed"},
    {E_INVALIDARG, "invalid argument"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_NOINTERFACE, "interface not supported"},
    {E_UNEXPECTED, "unexpected"},
    {REGDB_E_CLASSNOTREG, "class not registered"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "file not found"},
    {STG_E_FILENOTFOUND, "file not found"},
    {STG_E_PATHNOTFOUND, "folder not found"},
    {STG_E_ACCESSDENIED, "access denied"},
    {STG_E_WRITEFAULT, "cannot write"},
    {STG_E_READFAULT, "cannot read"},
    {STG_E_MEDIUMFULL, "disk full"},
    {STG_E_SHAREVIOLATION, "in use by another program"},
    {STG_E_INVALIDHEADER, "not a graph file"},
    {STG_E_DOCFILECORRUPT, "damaged or truncated graph file"},
    {STG_E_DOCFILETOOLARGE, "too large for a graph file"},
    {STG_E_INVALIDNAME, "invalid file name"},
};

struct Tables {
    Mutex lock;
    std::vector<std::pair<const ErrorText*, std::size_t>> added QUENSA_GUARDED_BY(lock);
};

Tables& tables() {
    static Tables t;
    return t;
}

const char* meaning(HRESULT hr) {
    for (const ErrorText& e : kComTexts)
        if (e.hr == hr) return e.text;
    Tables& t = tables();
    MutexLock lock(t.lock);
    for (const auto& [texts, count] : t.added)
        for (std::size_t i = 0; i < count; ++i)
            if (texts[i].hr == hr) return texts[i].text;
    return nullptr;
}

}  // namespace

std::string errorText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    const char* text = meaning(hr);
    return text ? std::string(code) + ", " + text : std::string(code);
}

void addErrorTexts(const ErrorText* texts, std::size_t count) {
    Tables& t = tables();
    MutexLock lock(t.lock);
    t.added.emplace_back(texts, count);
}

}  // namespace com
