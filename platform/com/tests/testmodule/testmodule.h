// The test plug-in module's class ids and interface, shared by the module and the tests.
#pragma once

#include "com/unknown.h"

// The counter class: aggregatable, implements ITestCounter.
QUENSA_GUID(CLSID_TestCounter, 0x5E2C7A10, 0x93B4, 0x4C1D, 0x8F, 0x61, 0x2A, 0x0B, 0x7C, 0x44, 0xD1, 0x01);
// A second class in the same table.
QUENSA_GUID(CLSID_TestOther, 0x5E2C7A10, 0x93B4, 0x4C1D, 0x8F, 0x61, 0x2A, 0x0B, 0x7C, 0x44, 0xD1, 0x02);
// The category the module files the counter class under from its register hook.
QUENSA_GUID(CATID_TestThings, 0x5E2C7A10, 0x93B4, 0x4C1D, 0x8F, 0x61, 0x2A, 0x0B, 0x7C, 0x44, 0xD1, 0x10);
QUENSA_GUID(IID_ITestCounter, 0x5E2C7A10, 0x93B4, 0x4C1D, 0x8F, 0x61, 0x2A, 0x0B, 0x7C, 0x44, 0xD1, 0x20);

struct ITestCounter : IUnknown {
    STDMETHOD(Increment)() PURE;
    STDMETHOD(GetValue)(int* value) PURE;

protected:
    ~ITestCounter() = default;
};
QUENSA_INTERFACE_ID(ITestCounter, IID_ITestCounter);
