// Internal hooks of the registry, for tests and benchmarks.
#pragma once

namespace com::detail {
// Called by a writer after the new hive is written and synced to its temporary file and before it is
// renamed over the hive; null removes it. Lets a test stop a writer at the worst moment.
void setBeforeRenameHook(void (*hook)());
}  // namespace com::detail
