// Small helpers of the component-services tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "com/registry.h"

// A fresh folder under the build tree, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::filesystem::path base = std::filesystem::path(QUENSA_BINARY_DIR) / "test-registry" / "tmp";
        std::filesystem::create_directories(base);
        std::string tmpl = (base / "com-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

inline std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Each test case gets its own registry root, since ctest runs the cases of one executable in parallel.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root = m_dir / "registry";
        com::setRegistryRoot(m_root);
    }
    void TearDown() override { com::setRegistryRoot(""); }
    TempDir m_dir;
    std::string m_root;
};
