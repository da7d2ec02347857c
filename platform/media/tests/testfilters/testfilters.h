// Test filters of the media tests, served by the plug-in module media_testfilters.so:
// a pattern source, an in-place pass-through, an RGB24 to RGB32 converter, a file source for
// ".qtv" files, and a null renderer that records what it saw.
#pragma once

#include <vector>

#include "media/interfaces.h"

QUENSA_GUID(CLSID_QTestSource, 0x5F9DF1E1, 0xD244, 0x421B, 0x81, 0x72, 0xD6, 0xF5, 0xBC, 0xFF, 0x52, 0x0F);
QUENSA_GUID(CLSID_QTestPassThrough, 0xE3DBF2D6, 0x9968, 0x4AB9, 0xB4, 0xB8, 0x0C, 0xE7, 0x11, 0x37, 0x62,
            0xEC);
QUENSA_GUID(CLSID_QTestNullRenderer, 0x18648FB1, 0x8B42, 0x4E66, 0xAC, 0xB2, 0xB9, 0x42, 0x7F, 0x8E, 0xFD,
            0x58);
QUENSA_GUID(CLSID_QTestConverter, 0x183768FA, 0x49A8, 0x4996, 0xA8, 0x5D, 0x98, 0xA3, 0xC1, 0x6F, 0xB7, 0xA4);
QUENSA_GUID(CLSID_QTestFileSource, 0x59EE841F, 0x1EB7, 0x4486, 0xA7, 0x83, 0x13, 0xAD, 0xDE, 0x10, 0x63,
            0xA2);
QUENSA_GUID(IID_ITestSource, 0x9DCB78CC, 0x9616, 0x4630, 0xAD, 0x86, 0x1F, 0xEE, 0x7E, 0x7A, 0x68, 0xD2);
QUENSA_GUID(IID_ITestRenderer, 0xFF4F290A, 0xA8D9, 0x4711, 0x8F, 0xDC, 0x7C, 0x95, 0xE2, 0x74, 0x09, 0x84);
QUENSA_GUID(IID_ITestPassThrough, 0x8EC03B2C, 0x0EA5, 0x42A9, 0xA5, 0x23, 0x4D, 0xE7, 0xB2, 0x1C, 0x6E, 0xD8);

// Frame i of the pattern: byte j is (i * 7 + j) & 0xFF. Times: start i * period, stop (i + 1) * period;
// media times i to i + 1; every frame a sync point, frame 0 a discontinuity.
inline BYTE testPatternByte(LONG frame, std::size_t offset) {
    return BYTE((frame * 7 + LONG(offset)) & 0xFF);
}

struct TestSourceSettings {
    LONG width = 64;
    LONG height = 48;
    GUID subtype{};        // GUID_NULL: RGB24
    LONG frameCount = 10;  // -1: endless
    REFERENCE_TIME period = 333333;
    LONG buffers = 3;
    BOOL fill = TRUE;  // write the pattern (benchmarks turn it off)
};

// Settings are saved with the filter (IPersistStream) and take effect at the next connection.
struct ITestSource : IUnknown {
    STDMETHOD(SetSettings)(const TestSourceSettings* settings) PURE;
    STDMETHOD(GetSettings)(TestSourceSettings* settings) PURE;
    // Buffer pointers of the frames filled so far (the first 4096).
    STDMETHOD(GetFilled)(std::vector<BYTE*>* pointers) PURE;

  protected:
    ~ITestSource() = default;
};

struct RenderedSample {
    BYTE* pointer;
    LONG length;
    REFERENCE_TIME start, stop;  // -1 when the sample had no time
    LONGLONG mediaStart, mediaStop;
    bool syncPoint, discontinuity;
    BYTE firstByte;
    REFERENCE_TIME streamTimeAtRender;  // -1 without a clock
};

struct ITestRenderer : IUnknown {
    // GUID_NULL accepts every video type with a video-info format.
    STDMETHOD(SetAcceptedSubtype)(REFGUID subtype) PURE;
    // Keeps the last n samples referenced (the allocator then runs dry); released on Stop.
    STDMETHOD(SetHoldCount)(LONG n) PURE;
    // A copy of the record since the last pause from stopped.
    STDMETHOD(GetRecord)(std::vector<RenderedSample>* record) PURE;
    // Waits until at least n samples were rendered (S_OK) or timeoutMs passed (E_ABORT).
    STDMETHOD(WaitForSamples)(LONG n, LONG timeoutMs) PURE;
    STDMETHOD_(LONG, HeldCount)() PURE;

  protected:
    ~ITestRenderer() = default;
};

struct ITestPassThrough : IUnknown {
    // Transform adds 1 to the first byte of every sample when set.
    STDMETHOD(SetMarking)(BOOL mark) PURE;
    STDMETHOD_(LONG, TransformCount)() PURE;

  protected:
    ~ITestPassThrough() = default;
};

QUENSA_INTERFACE_ID(ITestSource, IID_ITestSource);
QUENSA_INTERFACE_ID(ITestRenderer, IID_ITestRenderer);
QUENSA_INTERFACE_ID(ITestPassThrough, IID_ITestPassThrough);
