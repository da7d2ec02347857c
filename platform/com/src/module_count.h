// Per-module accounting of live objects and factory locks (internal).
//
// Each plug-in module links quensa_com as a shared library, so a plain counter here would be shared
// by every module. Instead an object is charged to the shared object that holds the vtable of its
// most-derived class, found with dladdr at its first reference; that vtable lives in the module whose
// code the object runs, whatever platform base classes it derives from.
#pragma once

#include <atomic>

namespace com::detail {

struct ModuleCounter {
    std::atomic<long> objects{0};
    std::atomic<long> locks{0};
};

// The counter of the shared object (module, library or executable) that contains address; never null.
ModuleCounter* counterForAddress(const void* address);
// The counter of the shared object holding the vtable of the polymorphic object at object.
ModuleCounter* counterForObject(const void* object);
// Forgets which vtable lies in which shared object; called after a module is unloaded, since its
// addresses may be reused by another.
void forgetModuleAddresses();
// Objects counted by hand through moduleObjectCreated(); they keep every module loaded.
long manualObjectCount();

}  // namespace com::detail
