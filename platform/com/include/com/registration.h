// What the registry says about registered classes and their module files: the one place that reads
// a class's InprocServer32 path, and the clean-up of classes whose module file is gone.
#pragma once

#include <string>
#include <vector>

#include "com/guid.h"
#include "com/hresult.h"

namespace com {

// The module file registered for clsid (the default value of HKCR\CLSID\{id}\InprocServer32); false
// when the class has none. Any thread.
bool registeredModulePath(REFCLSID clsid, std::string* path);

struct StaleRegistration {
    CLSID clsid;
    std::string name;        // the class key's default value (may be empty)
    std::string modulePath;  // the module file that no longer exists
};

// The registered classes whose module file does not exist, in registry order.
std::vector<StaleRegistration> staleRegistrations();

// Removes clsid's registration: HKCR\CLSID\{id} with everything below it, and each filter entry
// HKCR\CLSID\{category}\Instance\* whose "CLSID" value names it. ERROR_SUCCESS, or the registry's
// error (e.g. ERROR_ACCESS_DENIED for a read-only hive).
LONG removeRegistration(REFCLSID clsid);

}  // namespace com
