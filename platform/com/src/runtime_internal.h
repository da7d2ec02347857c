// Internal hooks of the runtime, for tests.
#pragma once

#include <string>

namespace com::detail {
// Describes the exception being handled ("std::runtime_error: text"); call only inside a catch block.
std::string currentExceptionText();
// Drops cached load failures so a module can be tried again.
void forgetModuleFailures();
// True when the module at path (as registered) is loaded and cached.
bool isModuleLoaded(const std::string& path);
}  // namespace com::detail
