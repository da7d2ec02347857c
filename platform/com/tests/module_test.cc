// Plug-in modules: registration (in process and through quensa-regsvr), creation by class id,
// aggregation, unloading, modules that fail to load; the component category manager.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "com/category.h"
#include "com/cunknown.h"
#include "com/factory.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "test_util.h"
#include "testmodule.h"

namespace {

// Tests plug-in modules end to end against a registry: a command-line tool registers them in a
// child process, then the tests create, aggregate and unload their classes in this process. The
// paths below name modules from the build tree, one of them well-behaved and the others failing in
// different ways. Most module tests run regsvr first, since creation by class id goes through the
// InprocServer32 key that it writes. The last test drives the category manager directly, without a
// plug-in.
const std::string kModule = std::string(QUENSA_BINARY_DIR) + "/modules/com_testmodule.so";
const std::string kNoExports = std::string(QUENSA_BINARY_DIR) + "/modules/com_noexports.so";
const std::string kThrowing = std::string(QUENSA_BINARY_DIR) + "/modules/com_throwing.so";
const std::string kThrowingHook = std::string(QUENSA_BINARY_DIR) + "/modules/com_throwinghook.so";
const std::string kRegsvr = std::string(QUENSA_BINARY_DIR) + "/bin/quensa-regsvr";

QUENSA_GUID(CLSID_Unlisted, 0x5E2C7A10, 0x93B4, 0x4C1D, 0x8F, 0x61, 0x2A, 0x0B, 0x7C, 0x44, 0xD1, 0x99);

// Resolves links and relative parts, because the tool registers and prints the resolved path. A
// path that cannot be resolved is returned unchanged.
std::string realPath(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? buf : p;
}

// The exit code is -1 when the tool did not exit normally, for example when a signal killed it, so
// a crash cannot pass for one of the expected codes 0, 1 or 2.
struct RunResult {
    int status;
    std::string output;
};

// Runs quensa-regsvr with the given arguments against the registry under root.
RunResult regsvr(const std::string& root, const std::string& args) {
    // The variable is set for the child alone. Standard error is merged into the output, so the
    // tests can search for messages and results in one string.
    const std::string cmd = "QUENSA_REGISTRY='" + root + "' '" + kRegsvr + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool moduleLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the module is already in the process, so asking does not
    // load it. A handle obtained this way adds a reference, and without the dlclose the module
    // could no longer be unloaded by the code under test.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Lists the names of the direct subkeys. A missing key gives an empty list, the same as a key
// without subkeys.
std::vector<std::string> subkeys(HKEY root, const std::string& path) {
    std::vector<std::string> out;
    HKEY h = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // Goes in as the buffer's capacity and comes back as the name's length, so it has to be
        // reset on each round.
        DWORD cch = sizeof(name);
        if (RegEnumKeyEx(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, cch);
    }
    RegCloseKey(h);
    return out;
}

std::vector<GUID> classesOf(REFCATID catid) {
    std::vector<GUID> out;
    ComPtr<ICatInformation> info;
    EXPECT_EQ(com::createInstance(CLSID_StdComponentCategoriesMgr, info), S_OK);
    ComPtr<IEnumGUID> e;
    CATID id = catid;
    // A required count of -1 with a null array means that no condition is put on the categories a
    // class requires.
    EXPECT_EQ(info->EnumClassesOfCategories(1, &id, ULONG(-1), nullptr, e.put()), S_OK);
    GUID g;
    ULONG n = 0;
    while (e->Next(1, &g, &n) == S_OK) out.push_back(g);
    return out;
}

const std::string kCounterKey = "CLSID\\" + com::guidToString(CLSID_TestCounter);

using ComModules = RegistryTest;

TEST_F(ComModules, RegsvrWritesClassKeysWithTheAbsoluteModulePath) {
    RunResult r = regsvr(m_root, kModule);
    ASSERT_EQ(r.status, 0) << r.output;
    // Compares the entire output, so an additional warning from the tool would fail the test too.
    EXPECT_EQ(r.output, "registered " + realPath(kModule) + "\n");
    std::string s;
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, kCounterKey, "", s));
    EXPECT_EQ(s, "Test Counter");
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, kCounterKey + "\\InprocServer32", "", s));
    EXPECT_EQ(s, realPath(kModule));
    EXPECT_EQ(s.front(), '/');
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, kCounterKey + "\\InprocServer32", "ThreadingModel", s));
    EXPECT_EQ(s, "Both");
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, "CLSID\\" + com::guidToString(CLSID_TestOther), "", s));
    EXPECT_EQ(s, "Test Other");
    // The register hook filed the counter class under its category.
    EXPECT_EQ(classesOf(CATID_TestThings), std::vector<GUID>{CLSID_TestCounter});
}

TEST_F(ComModules, RegisteringTwiceLeavesOneEntryAndUnregisteringKeepsTheCategory) {
    ASSERT_EQ(regsvr(m_root, kModule).status, 0);
    // The second run has to find the keys of the first one and leave a single subkey in each
    // place, as counted below.
    ASSERT_EQ(regsvr(m_root, kModule).status, 0);
    EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT, kCounterKey + "\\Implemented Categories").size(), 1u);
    EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT, "Component Categories").size(), 1u);

    RunResult r = regsvr(m_root, "-u " + kModule);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "unregistered " + realPath(kModule) + "\n");
    std::string s;
    EXPECT_FALSE(com::regGetString(HKEY_CLASSES_ROOT, kCounterKey, "", s));
    // Unregistering removes the class but not the category, whose description is still found while
    // its list of classes is empty.
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT,
                                  "Component Categories\\" + com::guidToString(CATID_TestThings), "409", s));
    EXPECT_EQ(s, "Test Things");
    EXPECT_TRUE(classesOf(CATID_TestThings).empty());
}

// A registration hook that throws, and an export that throws: each is reported with its module and its
// exception, the hook's class keys are taken back, and the modules after them are still registered.
TEST_F(ComModules, RegsvrReportsThrowingRegistrationsAndGoesOn) {
    // The two failing modules come first, so the success of the third shows that the tool carried
    // on after them. The exit code is still 1.
    RunResult r = regsvr(m_root, "'" + kThrowingHook + "' '" + kThrowing + "' '" + kModule + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the registration hook of module \"" + realPath(kThrowingHook) +
                            "\" threw std::runtime_error: filter mapper is missing"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(realPath(kThrowing) + ": DllRegisterServer threw: registry layout unknown"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("registered " + realPath(kModule)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 of 3 modules failed"), std::string::npos) << r.output;
    std::string s;
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, kCounterKey, "", s));
    EXPECT_FALSE(com::regGetString(HKEY_CLASSES_ROOT, "CLSID\\{6A1D37E2-58C4-4B1F-9E0B-2F6C1D4A7B93}", "", s))
        << "the half-registered class is left";
}

TEST_F(ComModules, RegsvrFailsOnBadModulesButDoesTheGoodOnes) {
    // The good module stands between two bad ones, one without the exports and one that does not
    // exist, so a failure on either side of it must not stop its registration.
    RunResult r = regsvr(m_root, "'" + kNoExports + "' '" + kModule + "' '" + (m_dir / "absent.so") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("not a plug-in module (no DllRegisterServer)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("absent.so: No such file or directory"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 of 3 modules failed"), std::string::npos) << r.output;
    std::string s;
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, kCounterKey, "", s));
    // Usage errors, here no arguments and an unknown option, exit with 2, which sets them apart
    // from the 1 of a module that failed.
    EXPECT_EQ(regsvr(m_root, "").status, 2);
    EXPECT_EQ(regsvr(m_root, "-x " + kModule).status, 2);
}

TEST_F(ComModules, CreatesARegisteredClassByIdAndRefusesClassesNotInTheTable) {
    ASSERT_EQ(regsvr(m_root, kModule).status, 0);
    ComPtr<ITestCounter> c;
    ASSERT_EQ(com::createInstance(CLSID_TestCounter, c), S_OK);
    c->Increment();
    c->Increment();
    int v = 0;
    EXPECT_EQ(c->GetValue(&v), S_OK);
    EXPECT_EQ(v, 2);
    ComPtr<ITestCounter> none;
    // This class is registered and can be reached, but it lacks the requested interface, so the
    // error concerns the interface and not the registration.
    EXPECT_EQ(com::createInstance(CLSID_TestOther, none), E_NOINTERFACE);
    // A constructor that throws fails the creation with a message naming the class, module and exception.
    testing::internal::CaptureStderr();
    ComPtr<IUnknown> thrown;
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestThrowing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, thrown.putVoid()),
        E_FAIL);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"Test Throwing\""), std::string::npos) << err;
    EXPECT_NE(err.find(realPath(kModule)), std::string::npos) << err;
    EXPECT_NE(err.find("std::logic_error: constructor failed on purpose"), std::string::npos) << err;

    // A class id registered for the module but absent from its table.
    ASSERT_EQ(com::regSetString(HKEY_CLASSES_ROOT,
                                "CLSID\\" + com::guidToString(CLSID_Unlisted) + "\\InprocServer32", "",
                                realPath(kModule)),
              ERROR_SUCCESS);
    ComPtr<IUnknown> u;
    // The two failures differ in how far creation gets. Here the registry leads to the module,
    // which then does not know the class; the id in the next check has no registry key at all.
    EXPECT_EQ(CoCreateInstance(CLSID_Unlisted, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.putVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CoCreateInstance(GUID{1, 2, 3, {4}}, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.putVoid()),
              REGDB_E_CLASSNOTREG);
}

// An outer object that aggregates the module's counter.
class Outer final : public CUnknown {
  public:
    // With a null outer, CUnknown uses its own non-delegating IUnknown as the controlling one, so
    // this object is the top of the aggregate.
    Outer() : CUnknown("Outer", nullptr) {}
    IUnknown* self() { return GetNonDelegatingUnknown(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Passes on just this one interface, so m_inner must be set before anyone asks for it.
        // Other ids, IUnknown included, are answered by the outer object itself.
        if (riid == IID_ITestCounter) return m_inner->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    long refs() const { return m_cRef.load(); }
    // The inner object's own IUnknown, obtained at creation. Holding it keeps the inner object
    // alive for as long as the outer one.
    ComPtr<IUnknown> m_inner;
};

TEST_F(ComModules, ModuleObjectAggregatesUnderAnOuterObject) {
    ASSERT_EQ(regsvr(m_root, kModule).status, 0);
    auto* outer = new Outer;
    // The first reference is taken by hand, as nothing has handed the object out. The matching
    // release at the end of the test brings the count to 0 and deletes the object.
    outer->NonDelegatingAddRef();
    void* p = nullptr;
    // An object being aggregated may be asked only for IUnknown at creation, because the outer
    // object needs the inner one's own IUnknown to control its lifetime. Asking for another
    // interface must fail and leave p null.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, outer->self(), CLSCTX_INPROC_SERVER, IID_ITestCounter, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, outer->self(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               outer->m_inner.putVoid()),
              S_OK);
    ComPtr<ITestCounter> c;
    ASSERT_EQ(outer->self()->QueryInterface(IID_ITestCounter, c.putVoid()), S_OK);
    // One reference is the one taken by hand above, the other is held by c.
    EXPECT_EQ(outer->refs(), 2);  // the inner interface counts on the outer object
    ComPtr<IUnknown> back;
    ASSERT_EQ(c->QueryInterface(IID_IUnknown, back.putVoid()), S_OK);
    // COM identity: asking an inner interface for IUnknown has to lead back to the outer object,
    // so that the aggregate looks like a single object.
    EXPECT_EQ(back.get(), outer->self());
    // Both pointers count on the outer object, so they are dropped before its count is checked and
    // before its last release.
    back.reset();
    c.reset();
    EXPECT_EQ(outer->refs(), 1);
    outer->NonDelegatingRelease();
}

TEST_F(ComModules, ModuleUnloadsOnlyWhenNoObjectOrFactoryLockIsAlive) {
    ASSERT_EQ(regsvr(m_root, kModule).status, 0);
    const std::string path = realPath(kModule);
    ComPtr<ITestCounter> c;
    ASSERT_EQ(com::createInstance(CLSID_TestCounter, c), S_OK);
    ASSERT_TRUE(moduleLoaded(path));
    // A delay of 0 asks for idle modules to be unloaded at once, so the module staying loaded can
    // be put down to the live object and not to a waiting period.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(moduleLoaded(path)) << "unloaded under a live object";

    ComPtr<IClassFactory> f;
    ASSERT_EQ(
        CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f.putVoid()),
        S_OK);
    // The object goes while the factory stays, so from here on the factory reference alone has to
    // hold the module.
    c.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(moduleLoaded(path)) << "unloaded under a live factory";
    // The lock has to outlive the factory pointer it was taken through, which is dropped on the
    // next line.
    ASSERT_EQ(f->LockServer(TRUE), S_OK);
    f.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(moduleLoaded(path)) << "unloaded under a factory lock";

    // The pointer used for locking is gone, so the class object is fetched again to undo the lock.
    // This works only because the module is still loaded with its lock count.
    ASSERT_EQ(
        CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f.putVoid()),
        S_OK);
    ASSERT_EQ(f->LockServer(FALSE), S_OK);
    f.reset();
    CoFreeUnusedLibraries();  // the default waits for the module to stay idle
    EXPECT_TRUE(moduleLoaded(path));
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(moduleLoaded(path));

    // Loads again on the next request.
    ASSERT_EQ(com::createInstance(CLSID_TestCounter, c), S_OK);
    EXPECT_TRUE(moduleLoaded(path));
}

TEST_F(ComModules, ModuleThatCannotLoadFailsWithACodeAndOneMessage) {
    const std::string notElf = m_dir / "text.so";
    // The file exists under a library name but is not a library, which separates a failure to load
    // from a missing file.
    writeFileBytes(notElf, "not an ELF file\n");
    struct Case {
        const char* what;
        std::string path;
        HRESULT hr;
        std::string message;
    };
    const Case cases[] = {
        {"missing file", m_dir / "absent.so", CO_E_DLLNOTFOUND, "does not exist"},
        {"not a shared object", notElf, CO_E_ERRORINDLL, "cannot be loaded"},
        {"no exports", kNoExports, CO_E_ERRORINDLL, "does not export DllGetClassObject"},
        {"DllGetClassObject throws", kThrowing, CO_E_ERRORINDLL,
         "DllGetClassObject of module \"" + kThrowing + "\" threw std::runtime_error: class table not ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Points the class at the case's path directly. The registration tool cannot be used here,
        // since it refuses modules like these.
        ASSERT_EQ(com::regSetString(HKEY_CLASSES_ROOT, kCounterKey + "\\InprocServer32", "", c.path),
                  ERROR_SUCCESS);
        // Both attempts must return the same code, but only the first may print a message. Each
        // case has its own path, so the silence after one case does not hide the first report of
        // the next.
        for (int attempt = 0; attempt < 2; ++attempt) {
            testing::internal::CaptureStderr();
            ComPtr<ITestCounter> p;
            EXPECT_EQ(com::createInstance(CLSID_TestCounter, p), c.hr);
            const std::string err = testing::internal::GetCapturedStderr();
            if (attempt == 0) {
                EXPECT_NE(err.find(c.path), std::string::npos) << err;
                EXPECT_NE(err.find(c.message), std::string::npos) << err;
                EXPECT_NE(err.find(com::guidToString(CLSID_TestCounter)), std::string::npos) << err;
            } else {
                EXPECT_EQ(err, "") << "reported twice";
            }
        }
    }
}

TEST_F(ComModules, CanUnloadNowCountsEachModuleOnItsOwn) {
    ASSERT_EQ(regsvr(m_root, kModule).status, 0);
    ComPtr<ITestCounter> c;
    ASSERT_EQ(com::createInstance(CLSID_TestCounter, c), S_OK);
    // This additional handle keeps the module mapped, so the function pointer taken from it stays
    // valid until the dlclose at the end, even with no object alive.
    void* h = dlopen(realPath(kModule).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(h, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);
    // Objects of this executable and of quensa_com (the category manager) are not the module's.
    c.reset();
    ComPtr<ICatInformation> info;
    ASSERT_EQ(com::createInstance(CLSID_StdComponentCategoriesMgr, info), S_OK);
    auto* local = new Outer;
    // The first reference is what counts an object against the module that holds its vtable, here
    // the test executable. Without this call the object would not be counted anywhere and the
    // check below would prove less.
    local->NonDelegatingAddRef();
    EXPECT_EQ(canUnload(), S_OK);
    local->NonDelegatingRelease();
    dlclose(h);
}

TEST_F(ComModules, CreationIsSafeWhileUnloadingPassesRun) {
    ASSERT_EQ(regsvr(m_root, kModule).status, 0);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Runs unloading passes without pause while three threads each create and use 300 objects, 900
    // in all. Each object dies at the end of its round, so the module keeps falling idle between
    // creations.
    std::thread unloader([&] {
        while (!done) CoFreeUnusedLibrariesEx(1000, 0);
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < 3; ++t)
        creators.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                ComPtr<ITestCounter> c;
                // The threads only count failures; the single expectation comes after they have
                // been joined.
                if (FAILED(com::createInstance(CLSID_TestCounter, c)) || FAILED(c->Increment())) ++failures;
            }
        });
    for (auto& t : creators) t.join();
    // Set after the creators have finished, so unloading passes go on for the whole of their run.
    // The unloader can be joined only once this is true.
    done = true;
    unloader.join();
    EXPECT_EQ(failures.load(), 0);
}

using ComCategories = RegistryTest;

QUENSA_GUID(CATID_A, 0xA0000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
QUENSA_GUID(CATID_B, 0xB0000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
QUENSA_GUID(CLSID_1, 0x10000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
QUENSA_GUID(CLSID_2, 0x20000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

TEST_F(ComCategories, RegistersOnceAndListsImplementers) {
    ComPtr<ICatRegister> reg;
    ASSERT_EQ(com::createInstance(CLSID_StdComponentCategoriesMgr, reg), S_OK);
    // Registration and queries are two interfaces of the same manager object.
    ComPtr<ICatInformation> info = reg.as<ICatInformation>();
    ASSERT_TRUE(info);
    // The empty braces zero the description, so the text copied in below is terminated without an
    // explicit zero.
    CATEGORYINFO ci{CATID_A, 1033, {}};
    std::u16string d = u"Video Trackers";
    std::copy(d.begin(), d.end(), ci.szDescription);
    CATID a = CATID_A, b = CATID_B, both[] = {CATID_A, CATID_B};
    // Everything is registered twice, and the second round must succeed without adding a second
    // entry.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(reg->RegisterCategories(1, &ci), S_OK);
        ASSERT_EQ(reg->RegisterClassImplCategories(CLSID_1, 1, &a), S_OK);
    }
    ASSERT_EQ(reg->RegisterClassImplCategories(CLSID_2, 1, &b), S_OK);
    EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT, "CLSID\\" + com::guidToString(CLSID_1) + "\\Implemented Categories")
                  .size(),
              1u);
    EXPECT_EQ(classesOf(CATID_A), std::vector<GUID>{CLSID_1});

    ComPtr<IEnumGUID> e;
    // Naming two categories asks for classes in either of them, not in both: each class here
    // implements just one, and both are expected.
    ASSERT_EQ(info->EnumClassesOfCategories(2, both, ULONG(-1), nullptr, e.put()), S_OK);
    GUID got[3];
    ULONG n = 0;
    // Three were asked for and two exist, so Next returns S_FALSE but still delivers the two and
    // sets n to 2.
    EXPECT_EQ(e->Next(3, got, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(got[0], CLSID_1);
    EXPECT_EQ(got[1], CLSID_2);
    EXPECT_EQ(info->IsClassOfCategories(CLSID_2, 1, &a, ULONG(-1), nullptr), S_FALSE);
    EXPECT_EQ(info->IsClassOfCategories(CLSID_2, 1, &b, ULONG(-1), nullptr), S_OK);

    LPWSTR desc = nullptr;
    ASSERT_EQ(info->GetCategoryDesc(CATID_A, 1033, &desc), S_OK);
    EXPECT_EQ(std::u16string(desc), u"Video Trackers");
    // The description was allocated for the caller, who frees it.
    CoTaskMemFree(desc);
    // CATID_B was given to a class but never registered with a description, so it can be searched
    // by, as above, yet has no text to return.
    EXPECT_EQ(info->GetCategoryDesc(CATID_B, 1033, &desc), CAT_E_CATIDNOEXIST);

    ASSERT_EQ(reg->UnRegisterClassImplCategories(CLSID_1, 1, &a), S_OK);
    EXPECT_TRUE(classesOf(CATID_A).empty());
    std::string s;
    // The category outlives its last class. Its description is stored under the locale in
    // hexadecimal: 1033 is 0x409.
    EXPECT_TRUE(com::regGetString(HKEY_CLASSES_ROOT, "Component Categories\\" + com::guidToString(CATID_A),
                                  "409", s));
}

}  // namespace
