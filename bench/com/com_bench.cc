// Creation of a class in a loaded module, registry value reads, durable registry writes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/scratch.h"
#include "com/factory.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "testmodule.h"

namespace {

// A private registry in the scratch folder for one benchmark run, removed when it goes: every case
// starts from an empty registry with just what it adds, whatever ran before it.
class ScratchRegistry {
  public:
    ScratchRegistry() {
        std::string tmpl = (bench::scratchFolder() / "registry-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        m_root = tmpl;
        com::setRegistryRoot(m_root);
    }
    ~ScratchRegistry() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  private:
    std::string m_root;
};

// Registers the test module (in the current registry) and keeps it loaded, as a program does once
// it has used a class.
void registerTestModule() {
    static void* handle = dlopen(COM_TEST_MODULE, RTLD_NOW);
    if (!handle) std::abort();
    auto reg = reinterpret_cast<PFN_DllRegisterServer>(dlsym(handle, "DllRegisterServer"));
    if (!reg || FAILED(reg())) std::abort();
}

// Fills HKCR with n more classes so the hive has a realistic size.
void addClasses(int n) {
    for (int i = 0; i < n; ++i) {
        GUID g{0xBE000000u + unsigned(i), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        const std::string key = "CLSID\\" + com::guidToString(g);
        com::regSetString(HKEY_CLASSES_ROOT, key, "", "Some Class");
        com::regSetString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "", "/usr/lib/quensa/modules/some.so");
        com::regSetString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", "Both");
    }
}

void BM_CoCreateInstanceLoadedModule(benchmark::State& state) {
    ScratchRegistry scratch;
    registerTestModule();
    ITestCounter* p = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                                reinterpret_cast<void**>(&p))))
        state.SkipWithError("CoCreateInstance failed");
    if (p) p->Release();
    for (auto _ : state) {
        CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                         reinterpret_cast<void**>(&p));
        p->Release();
    }
}
BENCHMARK(BM_CoCreateInstanceLoadedModule);

void BM_RegQueryValueOpenKey(benchmark::State& state) {
    ScratchRegistry scratch;
    com::regSetString(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker",
                      "CameraIntrinsicsFilenames", "/home/user/calibration/camera-0-intrinsics.txt");
    HKEY key = nullptr;
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker", 0, KEY_READ, &key);
    BYTE buf[2000];
    for (auto _ : state) {
        DWORD size = sizeof(buf), type = 0;
        LONG e = RegQueryValueEx(key, "CameraIntrinsicsFilenames", nullptr, &type, buf, &size);
        benchmark::DoNotOptimize(e);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_RegQueryValueOpenKey);

// Open, read, close: what a caller without a cached handle pays.
void BM_RegOpenQueryClose(benchmark::State& state) {
    ScratchRegistry scratch;
    addClasses(int(state.range(0)));
    com::regSetString(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker", "Camera0", "calibration");
    BYTE buf[256];
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker", 0, KEY_READ, &key);
        DWORD size = sizeof(buf);
        LONG e = RegQueryValueEx(key, "Camera0", nullptr, nullptr, buf, &size);
        benchmark::DoNotOptimize(e);
        RegCloseKey(key);
    }
}
BENCHMARK(BM_RegOpenQueryClose)->Arg(0)->Arg(200);

// A durable write: the value is on disk (file and folder synced) when the call returns.
void BM_RegSetValueDurable(benchmark::State& state) {
    ScratchRegistry scratch;
    addClasses(int(state.range(0)));
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker", 0, nullptr, 0, KEY_ALL_ACCESS,
                   nullptr, &key, nullptr);
    DWORD n = 0;
    for (auto _ : state) {
        ++n;  // a new value each time, so every call writes
        LONG e = RegSetValueEx(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
        if (e != ERROR_SUCCESS) state.SkipWithError("write failed");
    }
    RegCloseKey(key);
}
BENCHMARK(BM_RegSetValueDurable)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
