// hueward.so as a plug-in: its class table, self-registration and the "Video Trackers" category, with
// a private registry per test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "com/category.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "quensa/hueward.h"

namespace {

using ModuleFn = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Each test works on a registry directory of its own and loads the plug-in the way a host does,
// with dlopen and the exported entry points. SetUp fills the function pointers and the helpers
// read the registration back; a test must call registerServer itself before it can look for any
// class.
class HuewardModule : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test, so no two tests of this fixture share registrations.
        m_registry =
            std::filesystem::path(QUENSA_BINARY_DIR) / "test-registry" / "hueward_module" / info->name();
        // Entries left by an earlier run would let a test pass without registering anything, so
        // the directory starts out empty.
        std::filesystem::remove_all(m_registry);
        std::filesystem::create_directories(m_registry);
        // Set ahead of CoInitializeEx and the module load, so that nothing done from here on sees
        // the previous test's directory.
        setenv("QUENSA_REGISTRY", m_registry.c_str(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // RTLD_NOW resolves the module's functions at load time, so a missing symbol fails here
        // and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global scope,
        // which is why they are fetched with dlsym.
        m_module = dlopen(HUEWARD_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        registerServer = reinterpret_cast<ModuleFn>(dlsym(m_module, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<ModuleFn>(dlsym(m_module, "DllUnregisterServer"));
        getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_module, "DllGetClassObject"));
        // DllCanUnloadNow is only checked for presence; no test calls it.
        ASSERT_TRUE(registerServer && unregisterServer && getClassObject &&
                    dlsym(m_module, "DllCanUnloadNow"));
    }
    // The test body's ComPtr locals are destroyed before TearDown runs, so their interfaces are
    // released while COM is still initialised.
    void TearDown() override { CoUninitialize(); }

    // Classes filed under "Video Trackers".
    std::vector<CLSID> videoTrackers() {
        ComPtr<ICatInformation> info;
        EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                   info.putVoid()),
                  S_OK);
        std::vector<CLSID> out;
        if (!info) return out;
        ComPtr<IEnumGUID> classes;
        CATID catid = CATID_VideoTrackers;
        // A failed enumeration gives the same empty list as a category without classes.
        if (FAILED(info->EnumClassesOfCategories(1, &catid, 0, nullptr, classes.put()))) return out;
        GUID id;
        ULONG fetched = 0;
        while (classes->Next(1, &id, &fetched) == S_OK && fetched == 1) out.push_back(id);
        return out;
    }
    // Looks only for the category's key, whether or not any class is filed under it.
    bool categoryExists() {
        HKEY key = nullptr;
        const std::string name = "Component Categories\\" + com::guidToString(CATID_VideoTrackers);
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    std::filesystem::path m_registry;
    void* m_module = nullptr;
    ModuleFn registerServer = nullptr;
    ModuleFn unregisterServer = nullptr;
    GetClassObjectFn getClassObject = nullptr;
};

// Goes straight to DllGetClassObject, so it needs no registration: the registry is still empty
// here.
TEST_F(HuewardModule, ServesTheTrackerAndRefusesOtherClasses) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_Hueward, IID_IClassFactory, factory.putVoid()), S_OK);
    ComPtr<ITracker> tracker;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITracker, tracker.putVoid()), S_OK);
    GUID page = GUID_NULL;
    EXPECT_EQ(tracker->GetPropertyPage(&page), S_OK);
    EXPECT_EQ(page, CLSID_HuewardPropertyPage);
    ComPtr<IHuewardTracker> hueward;
    EXPECT_EQ(tracker.as(hueward), S_OK);
    EXPECT_EQ(hueward->Calibrate(), S_OK);

    ComPtr<IClassFactory> other;
    // An interface id stands in for a class id that the module's table does not hold.
    EXPECT_EQ(getClassObject(IID_ITracker, IID_IClassFactory, other.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
}

// Registration has to be repeatable: the second call must succeed too, and the tracker must still
// be listed once, not twice.
TEST_F(HuewardModule, RegistersBothClassesAndTheTrackerCategoryOnce) {
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(registerServer(), S_OK);

    std::string name;
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, "CLSID\\" + com::guidToString(CLSID_Hueward), "", name));
    EXPECT_EQ(name, "Hueward");
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, "CLSID\\" + com::guidToString(CLSID_HuewardPropertyPage),
                                  "", name));
    EXPECT_EQ(name, "Hueward Property Page");
    std::string threading;
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT,
                                  "CLSID\\" + com::guidToString(CLSID_Hueward) + "\\InprocServer32",
                                  "ThreadingModel", threading));
    EXPECT_EQ(threading, "Both");
    std::string description;
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT,
                                  "Component Categories\\" + com::guidToString(CATID_VideoTrackers), "409",
                                  description));
    EXPECT_EQ(description, "Video Trackers");

    const auto trackers = videoTrackers();
    ASSERT_EQ(trackers.size(), 1u);
    EXPECT_EQ(trackers[0], CLSID_Hueward);

    // Created by class id through the registry, as the 3D tracker filter does.
    ComPtr<ITracker> tracker;
    EXPECT_EQ(CoCreateInstance(CLSID_Hueward, nullptr, CLSCTX_INPROC_SERVER, IID_ITracker, tracker.putVoid()),
              S_OK);
}

// The category is shared with other tracker modules, multihue.so among them, so unregistering one
// tracker must leave the key in place and remove only its own entries.
TEST_F(HuewardModule, UnregisteringKeepsTheCategoryButNotTheTracker) {
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_TRUE(categoryExists());
    EXPECT_TRUE(videoTrackers().empty());
    std::string name;
    EXPECT_FALSE(
        com::regGetString(HKEY_CLASSES_ROOT, "CLSID\\" + com::guidToString(CLSID_Hueward), "", name));
    ComPtr<ITracker> tracker;
    // The module is still loaded at this point, but creation by class id looks in the registry, so
    // it must fail all the same.
    EXPECT_EQ(CoCreateInstance(CLSID_Hueward, nullptr, CLSCTX_INPROC_SERVER, IID_ITracker, tracker.putVoid()),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
