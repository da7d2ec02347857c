// Result codes with their standard numeric values.
#pragma once

#include "com/types.h"

// Defines the result codes and the two tests that callers apply to them. The top bit marks
// failure, so with HRESULT a signed 32-bit type a failure is negative and a sign test is enough.
// Registry functions use a second family, the positive ERROR_ numbers, which must pass through
// HRESULT_FROM_WIN32 before these tests mean anything.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Keeps the bit pattern and changes only how it is read: 0x80004005 is 2147500037 unsigned and
// becomes -2147467259, which FAILED recognises.
constexpr HRESULT hresultFromBits(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED although it often means "no" or "fewer than asked", as in ListEnumerator::Next;
// compare with S_OK where the difference matters.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hresultFromBits(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresultFromBits(0x80004002);
constexpr HRESULT E_POINTER = hresultFromBits(0x80004003);
constexpr HRESULT E_ABORT = hresultFromBits(0x80004004);
constexpr HRESULT E_FAIL = hresultFromBits(0x80004005);
constexpr HRESULT E_UNEXPECTED = hresultFromBits(0x8000FFFF);
// This code and the next three equal HRESULT_FROM_WIN32 of 5, 6, 14 and 87, so a converted
// ERROR_ACCESS_DENIED compares equal to E_ACCESSDENIED.
constexpr HRESULT E_ACCESSDENIED = hresultFromBits(0x80070005);
constexpr HRESULT E_HANDLE = hresultFromBits(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hresultFromBits(0x8007000E);
constexpr HRESULT E_INVALIDARG = hresultFromBits(0x80070057);

constexpr HRESULT CLASS_E_NOAGGREGATION = hresultFromBits(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresultFromBits(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresultFromBits(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = hresultFromBits(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hresultFromBits(0x80040151);
constexpr HRESULT CO_E_NOTINITIALIZED = hresultFromBits(0x800401F0);
constexpr HRESULT CO_E_DLLNOTFOUND = hresultFromBits(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hresultFromBits(0x800401F9);
constexpr HRESULT CO_E_CLASSSTRING = hresultFromBits(0x800401F3);
constexpr HRESULT RPC_E_CHANGED_MODE = hresultFromBits(0x80010106);
constexpr HRESULT SELFREG_E_CLASS = hresultFromBits(0x80040201);

// Storage codes carry 0x8003 in the upper half, so even where the low number matches a Win32 error
// they differ from its converted form: this is 0x80030002, while
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) is 0x80070002.
constexpr HRESULT STG_E_FILENOTFOUND = hresultFromBits(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = hresultFromBits(0x80030003);
constexpr HRESULT STG_E_ACCESSDENIED = hresultFromBits(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = hresultFromBits(0x80030009);
constexpr HRESULT STG_E_WRITEFAULT = hresultFromBits(0x8003001D);
constexpr HRESULT STG_E_READFAULT = hresultFromBits(0x8003001E);
constexpr HRESULT STG_E_SHAREVIOLATION = hresultFromBits(0x80030020);
constexpr HRESULT STG_E_LOCKVIOLATION = hresultFromBits(0x80030021);
constexpr HRESULT STG_E_FILEALREADYEXISTS = hresultFromBits(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = hresultFromBits(0x80030057);
constexpr HRESULT STG_E_INVALIDFUNCTION = hresultFromBits(0x80030001);
constexpr HRESULT STG_E_MEDIUMFULL = hresultFromBits(0x80030070);
constexpr HRESULT STG_E_INVALIDFLAG = hresultFromBits(0x800300FF);
constexpr HRESULT STG_E_INVALIDHEADER = hresultFromBits(0x800300FB);
constexpr HRESULT STG_E_INVALIDNAME = hresultFromBits(0x800300FC);
constexpr HRESULT STG_E_UNKNOWN = hresultFromBits(0x800300FD);
constexpr HRESULT STG_E_DOCFILECORRUPT = hresultFromBits(0x80030109);
constexpr HRESULT STG_E_OLDFORMAT = hresultFromBits(0x80030104);
constexpr HRESULT STG_E_DOCFILETOOLARGE = hresultFromBits(0x80030111);
// The top bit is clear, so unlike the storage codes above it counts as success.
constexpr HRESULT STG_S_CONVERTED = 0x00030200;

// Win32 error numbers (registry functions return these as LONG) and their HRESULT form.
constexpr LONG ERROR_SUCCESS = 0;
// Positive like all the error numbers below, so SUCCEEDED would accept it; test a raw LONG result
// against ERROR_SUCCESS.
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_READ_FAULT = 30;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTOPEN = 1011;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;

// Zero gives S_OK, and a negative value is returned unchanged, so a failed HRESULT survives a
// second conversion. A positive number keeps its low 16 bits under 0x8007: ERROR_KEY_DELETED, 1018
// or 0x3FA, becomes 0x800703FA. Higher bits are dropped, so 0x10002 gives the same result as 2.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
    return error <= 0 ? static_cast<HRESULT>(error)
                      : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFF) | 0x80070000u);
}
