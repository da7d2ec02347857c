// IStream over growable memory or a file, and IPersist/IPersistStream.
#pragma once

#include <string>
#include <string_view>

#include "com/unknown.h"

QUENSA_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77,
            0x3D);
QUENSA_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QUENSA_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QUENSA_GUID(IID_IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

union LARGE_INTEGER {
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

struct STATSTG {
    LPOLESTR pwcsName;  // CoTaskMemAlloc'ed unless STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    DWORD grfMode;
    CLSID clsid;
};
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;

struct ISequentialStream : IUnknown {
    // Reads up to cb bytes; S_OK with *pcbRead < cb at the end of the stream.
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;

  protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    STDMETHOD(CopyTo)
    (IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(Clone)(IStream** ppstm) PURE;

  protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

struct IPersist : IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;

  protected:
    ~IPersist() = default;
};

struct IPersistStream : IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;

  protected:
    ~IPersistStream() = default;
};

QUENSA_INTERFACE_ID(ISequentialStream, IID_ISequentialStream);
QUENSA_INTERFACE_ID(IStream, IID_IStream);
QUENSA_INTERFACE_ID(IPersist, IID_IPersist);
QUENSA_INTERFACE_ID(IPersistStream, IID_IPersistStream);

// A stream over growable memory, initially empty, positioned at 0.
HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);

namespace com {
HRESULT createMemoryStream(IStream** ppstm);
// Copies the whole content of a memory or file stream (from offset 0); the position is unchanged.
HRESULT streamContents(IStream* pstm, std::string& bytes);
// mode: STGM_READ, STGM_WRITE or STGM_READWRITE, with STGM_CREATE to create or truncate.
HRESULT createFileStream(const char* path, DWORD grfMode, IStream** ppstm);

// A string as filters persist it: UTF-16 code units, little-endian, then a zero unit.
// writeUtf16z: the stream's failure, STG_E_MEDIUMFULL when it took fewer bytes, else S_OK.
// readUtf16z: up to the terminating zero; the stream's failure, S_FALSE when the stream ends before
// the zero or the text exceeds maxUnits (out is then undefined), else S_OK. Any thread.
HRESULT writeUtf16z(IStream* stream, std::u16string_view text);
HRESULT readUtf16z(IStream* stream, std::u16string& out, std::size_t maxUnits);
}  // namespace com
