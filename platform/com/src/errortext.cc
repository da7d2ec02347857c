/*
 * Turns an HRESULT into text for messages: the code in hex, then a short meaning if a fixed table
 * has one. errorText formats the number and asks knownErrorMeaning for the words, so a code the
 * table lacks still yields its number.
 */
#include "com/errortext.h"

#include <cstdio>

namespace com {

// Returns a string literal that the caller must not free, or null for a code outside the table,
// S_OK included. The whole HRESULT is compared, so a Win32 error must go through
// HRESULT_FROM_WIN32 first.
const char* knownErrorMeaning(HRESULT hr) {
    struct Known {
        HRESULT hr;
        const char* text;
    };
    static const Known known[] = {
        {E_FAIL, "failed"},
        {E_INVALIDARG, "invalid argument"},
        {E_OUTOFMEMORY, "out of memory"},
        {E_NOINTERFACE, "interface not supported"},
        {E_POINTER, "null pointer"},
        {E_NOTIMPL, "not implemented"},
        {E_UNEXPECTED, "unexpected"},
        {E_ACCESSDENIED, "access denied"},
        {REGDB_E_CLASSNOTREG, "class not registered"},
        {CLASS_E_CLASSNOTAVAILABLE, "the module does not serve this class"},
        {CLASS_E_NOAGGREGATION, "the class cannot be aggregated"},
        {CO_E_DLLNOTFOUND, "the class's module file is missing"},
        {CO_E_ERRORINDLL, "the class's module cannot be loaded"},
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
        {STG_E_INVALIDNAME, "invalid file name, or not a regular file"},
    };
    for (const Known& k : known)
        if (k.hr == hr) return k.text;
    return nullptr;
}

std::string errorText(HRESULT hr) {
    char code[16];
    // Ten characters and the NUL fit in 16. E_FAIL gives "0x80004005, failed".
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    const char* meaning = knownErrorMeaning(hr);
    return meaning ? std::string(code) + ", " + meaning : std::string(code);
}

}  // namespace com
