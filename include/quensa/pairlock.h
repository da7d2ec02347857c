// IPairlockFilter and the class id of the lock-step filter for two video streams (module pairlock.so).
#pragma once

#include "com/unknown.h"

struct PxlImage;

// {2564686F-011F-4B86-AE80-96BDB3FD389A}: the filter, "VideoSync Filter for Tarsel".
QUENSA_GUID(CLSID_Pairlock, 0x2564686F, 0x011F, 0x4B86, 0xAE, 0x80, 0x96, 0xBD, 0xB3, 0xFD, 0x38, 0x9A);
// {ECEC07A3-E3ED-4F11-BD48-5773F84778B3}
QUENSA_GUID(IID_IPairlockFilter, 0xECEC07A3, 0xE3ED, 0x4F11, 0xBD, 0x48, 0x57, 0x73, 0xF8, 0x47, 0x78, 0xB3);

// Called just before a pair leaves the filter, on the streaming thread that completed the pair and with
// the filter lock held: image1 lies over Input1's sample, image2 over Input2's (24-bit B,G,R, origin
// bottom-left). The headers live for the call only; the pixels may be changed in place.
extern "C" {
typedef void (*PairlockCallback)(PxlImage* image1, PxlImage* image2);
}

struct IPairlockFilter : IUnknown {
    // Slot 3. Stores fn (null: no callback) and returns S_OK. Any thread; the next pair sees it.
    STDMETHOD(SetCallback)(PairlockCallback fn) PURE;

  protected:
    ~IPairlockFilter() = default;
};
QUENSA_INTERFACE_ID(IPairlockFilter, IID_IPairlockFilter);
