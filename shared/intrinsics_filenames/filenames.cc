// The remembered copy of the intrinsics file list in the registry.
#include "intrinsics/filenames.h"

#include "com/registry.h"

void LoadIntrinsicsFilenames(std::vector<std::string>& filenames) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    char buffer[kIntrinsicsListMaxBytes];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    // The stored type is not examined: any value that fits is taken as a list of names.
    LONG e = RegQueryValueEx(key, kIntrinsicsRegistryValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                             &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) return;
    ParseIntrinsicsFilenames(buffer, size, filenames);
}

bool ParseIntrinsicsFilenames(const char* data, std::size_t size, std::vector<std::string>& out) {
    if (size > kIntrinsicsListMaxBytes) return false;
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t end = pos;
        while (end < size && data[end] != '\0') ++end;
        if (end == pos) break;  // the first empty name ends the list
        if (end - pos > kIntrinsicsNameMaxBytes) return false;
        names.emplace_back(data + pos, end - pos);
        pos = end + 1;
    }
    out = std::move(names);
    return true;
}

bool SaveIntrinsicsFilenames(const std::vector<std::string>& filenames) {
    std::string data;
    for (const std::string& name : filenames) {
        // A zero byte inside a name would split it when read back; such a name cannot be stored.
        if (name.size() > kIntrinsicsNameMaxBytes || name.find('\0') != std::string::npos) return false;
        data += name;
        data.push_back('\0');
    }
    data.push_back('\0');
    if (data.size() > kIntrinsicsListMaxBytes) return false;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG e = RegSetValueEx(key, kIntrinsicsRegistryValue, 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return e == ERROR_SUCCESS;
}
