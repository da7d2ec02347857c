// IUnknown and IClassFactory.
#pragma once

#include "com/guid.h"
#include "com/hresult.h"

// Defines the root interface for object lifetime and interface lookup, the class factory built on
// it, and a compile-time map from interface type to identifier that lets templates supply the
// right id for a pointer type.
QUENSA_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QUENSA_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

  protected:
    ~IUnknown() = default;  // objects die through Release
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;

  protected:
    ~IClassFactory() = default;
};

// Binds an interface type to its identifier so templates can ask for it: __uuidof-like.
template <class I>
struct InterfaceId;
// Use at global scope, once per interface. The primary template is only declared, so asking for an
// unmapped interface's id fails to compile.
#define QUENSA_INTERFACE_ID(I, iid)               \
    template <>                                   \
    struct InterfaceId<I> {                       \
        static constexpr const GUID& value = iid; \
    }
QUENSA_INTERFACE_ID(IUnknown, IID_IUnknown);
QUENSA_INTERFACE_ID(IClassFactory, IID_IClassFactory);
