/*
 * Finds registered classes whose module file cannot be reached, and removes a class along with the
 * instance entries that name it. Both tasks walk the keys under CLSID through a helper that copies
 * the subkey names and closes its handle first. Deleting keys during the walk therefore cannot
 * shift the index of an enumeration still running.
 */
#include "com/registration.h"

#include <sys/stat.h>

#include "com/registry.h"
#include "com/runtime.h"

namespace com {

namespace {

// The names of the subkeys of root\key (none when it cannot be opened).
std::vector<std::string> subkeys(HKEY root, const std::string& key) {
    std::vector<std::string> names;
    HKEY h = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[512];
        // Reset on each turn, because the call replaces it with the length of the name.
        DWORD size = sizeof name;
        if (RegEnumKeyEx(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    RegCloseKey(h);
    return names;
}

}  // namespace

bool registeredModulePath(REFCLSID clsid, std::string* path) {
    return regGetString(HKEY_CLASSES_ROOT, inprocServerKey(clsid), "", *path) && !path->empty();
}

std::vector<StaleRegistration> staleRegistrations() {
    std::vector<StaleRegistration> stale;
    for (const std::string& name : subkeys(HKEY_CLASSES_ROOT, "CLSID")) {
        const auto clsid = guidFromString(std::string_view(name));
        std::string path;
        struct stat st;
        // Any failure of stat counts, not just a missing file.
        if (!clsid || !registeredModulePath(*clsid, &path) || stat(path.c_str(), &st) == 0) continue;
        StaleRegistration s{*clsid, {}, path};
        // The result is ignored: a class without a stored name is still listed, with an empty one.
        regGetString(HKEY_CLASSES_ROOT, classKey(*clsid), "", s.name);
        stale.push_back(std::move(s));
    }
    return stale;
}

LONG removeRegistration(REFCLSID clsid) {
    const std::string id = guidToString(clsid);
    for (const std::string& category : subkeys(HKEY_CLASSES_ROOT, "CLSID")) {
        const std::string instances = "CLSID\\" + category + "\\Instance";
        for (const std::string& instance : subkeys(HKEY_CLASSES_ROOT, instances)) {
            std::string named;
            const std::string key = instances + "\\" + instance;
            if (!regGetString(HKEY_CLASSES_ROOT, key, "CLSID", named)) continue;
            const auto namedId = guidFromString(std::string_view(named));
            // Compares parsed ids, so the case of the hex digits does not matter.
            if (!namedId || *namedId != clsid) continue;
            if (const LONG r = RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str()); r != ERROR_SUCCESS) return r;
        }
    }
    // The class key goes last, so after an error above it is still there for another attempt.
    const LONG r = RegDeleteTree(HKEY_CLASSES_ROOT, ("CLSID\\" + id).c_str());
    return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

}  // namespace com
