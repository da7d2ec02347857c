// The registry: hives of keys and typed values, persisted on disk.
//
// Root folder: $QUENSA_REGISTRY, else $XDG_CONFIG_HOME/quensa/registry, else ~/.config/quensa/registry.
// HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE\Software\Classes. Key names are case-insensitive,
// separated by "\", a trailing "\" is allowed. Functions return Win32 error numbers (ERROR_SUCCESS = 0).
// Handles may be used from any thread; every change is durable when the call returns.
#pragma once

#include <string>

#include "com/hresult.h"

struct RegistryKey;
using HKEY = RegistryKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

HKEY regPredefinedKey(int which);
#define HKEY_CLASSES_ROOT (regPredefinedKey(0))
#define HKEY_CURRENT_USER (regPredefinedKey(1))
#define HKEY_LOCAL_MACHINE (regPredefinedKey(2))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Narrow names and REG_SZ data are UTF-8 with their terminating NUL counted in cbData, as the
// platform's narrow entry points do.
LONG RegCreateKeyEx(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass, DWORD dwOptions,
                    REGSAM samDesired, void* lpSecurityAttributes, PHKEY phkResult, DWORD* lpdwDisposition);
LONG RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// A too-small buffer gives ERROR_MORE_DATA with *lpcbData set to the size needed; a null lpData asks
// for the size only.
LONG RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                     DWORD* lpcbData);
LONG RegSetValueEx(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                   DWORD cbData);
LONG RegDeleteValue(HKEY hKey, const char* lpValueName);
// Deletes a key with no subkeys.
LONG RegDeleteKey(HKEY hKey, const char* lpSubKey);
// Deletes a key and everything below it.
LONG RegDeleteTree(HKEY hKey, const char* lpSubKey);
LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved, char* lpClass,
                  DWORD* lpcchClass, void* lpftLastWriteTime);
LONG RegEnumValue(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                  DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LONG RegCloseKey(HKEY hKey);

namespace com {
// The registry's root folder as described above (the environment is read at the first registry call).
std::string registryRoot();
// Switches the predefined keys to the hives under root (tools and tests); empty goes back to the
// environment's choice. Handles opened before keep their hive.
void setRegistryRoot(const std::string& root);
// Reads any value in one step: key is relative to root ("" for root itself). ERROR_FILE_NOT_FOUND
// when the key or the value is missing.
LONG regGetValue(HKEY root, const std::string& key, const std::string& value, DWORD* type, std::string& data);
// Convenience: reads a REG_SZ value; false if absent or of another type.
bool regGetString(HKEY root, const std::string& key, const std::string& value, std::string& out);
// Creates key as needed and writes a REG_SZ value (data with its NUL).
LONG regSetString(HKEY root, const std::string& key, const std::string& value, const std::string& data);
}  // namespace com
