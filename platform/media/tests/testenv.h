// Shared set-up of the media tests: the test filters registered in the test's private registry.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "com/runtime.h"
#include "media/streams.h"
#include "testfilters/testfilters.h"

// Registers media_testfilters.so (its own DllRegisterServer) once per process.
inline void registerTestFilters() {
    // The static initialiser runs on the first call only and its result is kept. After a failed
    // registration every later call fails at the ASSERT too, without another attempt.
    static bool done = [] {
        void* h = dlopen(MEDIA_TESTFILTERS_PATH, RTLD_NOW);
        if (!h) {
            ADD_FAILURE() << "cannot load " << MEDIA_TESTFILTERS_PATH << ": " << dlerror();
            return false;
        }
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
        // A module without the export counts as failed, since dlsym then returns null and is not
        // called.
        HRESULT hr = reg ? reg() : E_FAIL;
        EXPECT_EQ(hr, S_OK) << "DllRegisterServer";
        return SUCCEEDED(hr);
    }();
    ASSERT_TRUE(done);
}

template <class I>
ComPtr<I> create(REFCLSID clsid) {
    ComPtr<I> p;
    // On failure the test is marked as failed but continues, so callers that need the object must
    // check the pointer.
    HRESULT hr = com::createInstance(clsid, p);
    EXPECT_EQ(hr, S_OK) << com::guidToString(clsid);
    return p;
}

inline ComPtr<IPin> pinOf(IBaseFilter* f, const char16_t* id) {
    ComPtr<IPin> p = media::pinById(f, id);
    EXPECT_TRUE(p) << "no pin";
    return p;
}

inline ComPtr<IPin> connectedTo(IPin* p) {
    ComPtr<IPin> other;
    // The result code is ignored on purpose: for an unconnected pin the pointer stays empty, which
    // is the answer tests check.
    p->ConnectedTo(other.put());
    return other;
}

inline std::u16string filterName(IBaseFilter* f) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

inline CLSID classOf(IBaseFilter* f) {
    CLSID c = GUID_NULL;
    f->GetClassID(&c);
    return c;
}
