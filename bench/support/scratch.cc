#include "bench/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace bench {
namespace {

class ScratchFolder {
  public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quensa-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("bench: cannot make a scratch folder");
            std::abort();
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Before main: the private registry, so that even a benchmark that never asks for the folder keeps
// out of the user's registry.
const bool g_registry = [] {
    if (!std::getenv("QUENSA_REGISTRY")) setenv("QUENSA_REGISTRY", (scratchFolder() / "registry").c_str(), 1);
    return true;
}();

}  // namespace

const std::filesystem::path& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path();
}

}  // namespace bench
