// IStorage: a file holding named streams, in our own container format (docs/formats/storage.md).
#pragma once

#include "com/stream.h"

QUENSA_GUID(IID_IStorage, 0x0000000B, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;

constexpr DWORD STGC_DEFAULT = 0;

struct IEnumSTATSTG;
struct IStorage : IUnknown {
    STDMETHOD(CreateStream)
    (LPCOLESTR pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStream** ppstm) PURE;
    STDMETHOD(OpenStream)
    (LPCOLESTR pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2, IStream** ppstm) PURE;
    STDMETHOD(DestroyElement)(LPCOLESTR pwcsName) PURE;
    // Writes every stream to the file (atomically: temporary file and rename).
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(SetClass)(REFCLSID clsid) PURE;

  protected:
    ~IStorage() = default;
};
using LPSTORAGE = IStorage*;
QUENSA_INTERFACE_ID(IStorage, IID_IStorage);

// A storage keeps its streams in memory. Streams it hands out hold a reference on it, so a storage open
// for writing is written when its last stream and its own last reference are released, unless Commit
// wrote it before. Share modes are advisory locks on the file (STG_E_SHAREVIOLATION on conflict).
// Stream names are 1 to 31 characters without NUL / \ : ! (STG_E_INVALIDNAME).

// Creates (STGM_CREATE: replaces) a storage file. A new file is written empty at once; an existing one
// stays as it was until the first commit replaces it whole. Either way a path that cannot be written
// fails here. STG_E_FILEALREADYEXISTS without STGM_CREATE, STG_E_INVALIDFLAG without write access.
HRESULT StgCreateDocfile(LPCOLESTR pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
// Opens an existing storage file. STG_E_FILENOTFOUND, STG_E_INVALIDHEADER (not a storage file, known
// from its first bytes), STG_E_DOCFILECORRUPT (truncated or damaged), STG_E_DOCFILETOOLARGE (over 64 MiB).
// S_OK when the file starts as a storage file does (from its first bytes only), S_FALSE when it does
// not, STG_E_FILENOTFOUND or another STG_E_ code when it cannot be read.
HRESULT StgIsStorageFile(LPCOLESTR pwcsName);
HRESULT StgOpenStorage(LPCOLESTR pwcsName, IStorage* pstgPriority, DWORD grfMode, void* snbExclude,
                       DWORD reserved, IStorage** ppstgOpen);
