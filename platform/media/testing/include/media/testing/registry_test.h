// A test fixture with a scratch folder and a private registry per test case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "com/registry.h"
#include "com/runtime.h"
#include "media/testing/modules.h"

namespace media::test {

// Each test case gets <build>/test-scratch/<area>/<test name>, empty, with the process's registry in its
// "registry" folder (ctest runs the cases in parallel processes), inside an initialised runtime.
class RegistryTest : public ::testing::Test {
  protected:
    explicit RegistryTest(std::string area) : m_area(std::move(area)) {}
    void SetUp() override {
        folder = std::filesystem::path(QUENSA_BINARY_DIR) / "test-scratch" / m_area /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "registry");
        com::setRegistryRoot((folder / "registry").string());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    // After the test's own objects are gone.
    void TearDown() override {
        CoUninitialize();
        com::setRegistryRoot("");
        std::filesystem::remove_all(folder);
    }
    // Registers the module files in the test's registry.
    static void registerModules(std::initializer_list<const char*> paths) {
        for (const char* path : paths) {
            std::string error;
            ASSERT_EQ(registerModule(path, &error), S_OK) << path << " " << error;
        }
    }

    std::filesystem::path folder;

  private:
    std::string m_area;
};

}  // namespace media::test
