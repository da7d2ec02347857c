// The one folder a benchmark process writes into: made under $TMPDIR (or /tmp) on first use, private
// to the process, and removed with everything in it when the process exits. Every benchmark executable
// also gets a private registry in it ($QUENSA_REGISTRY, unless the caller set one), so a run never
// touches the user's registry or another run's files.
#pragma once

#include <filesystem>

namespace bench {

// The process's scratch folder; aborts when no folder can be made.
const std::filesystem::path& scratchFolder();

}  // namespace bench
