// The CamShift filter (camshift.so) and the Bouncing Ball source (bouncingball.so): class ids, the
// control interface ICamShift with its 40-byte parameter record, and the inspection interfaces that
// the filters' property pages and tests use.
#pragma once

#include <cstdint>

#include "com/unknown.h"

// {A515A464-199E-11D3-9893-009027350DE4}: the CamShift filter, "CamShift".
QUENSA_GUID(CLSID_CamShift, 0xA515A464, 0x199E, 0x11D3, 0x98, 0x93, 0x00, 0x90, 0x27, 0x35, 0x0D, 0xE4);
// {A515A466-199E-11D3-9893-009027350DE4}
QUENSA_GUID(IID_ICamShift, 0xA515A466, 0x199E, 0x11D3, 0x98, 0x93, 0x00, 0x90, 0x27, 0x35, 0x0D, 0xE4);
// {FD501041-8EBE-11CE-8183-00AA00577DA1}: the test source, "Bouncing Ball".
QUENSA_GUID(CLSID_BouncingBall, 0xFD501041, 0x8EBE, 0x11CE, 0x81, 0x83, 0x00, 0xAA, 0x00, 0x57, 0x7D, 0xA1);

// {9877A942-01A3-470F-8E91-014443141EC9}: the CamShift filter's property page.
QUENSA_GUID(CLSID_CamShiftPropertyPage, 0x9877A942, 0x01A3, 0x470F, 0x8E, 0x91, 0x01, 0x44, 0x43, 0x14, 0x1E,
            0xC9);
// {C608096A-271B-44FA-B94A-B556A55FCCEA}
QUENSA_GUID(IID_ICamShiftStatus, 0xC608096A, 0x271B, 0x44FA, 0xB9, 0x4A, 0xB5, 0x56, 0xA5, 0x5F, 0xCC, 0xEA);
// {FE5D3AAB-0B3D-48FE-8289-35C3BDFDAB42}: the Bouncing Ball's property page.
QUENSA_GUID(CLSID_BouncingBallPropertyPage, 0xFE5D3AAB, 0x0B3D, 0x48FE, 0x82, 0x89, 0x35, 0xC3, 0xBD, 0xFD,
            0xAB, 0x42);
// {B5180214-C45C-49B1-BF35-3C4C67BA2B93}
QUENSA_GUID(IID_IBouncingBall, 0xB5180214, 0xC45C, 0x49B1, 0xBF, 0x35, 0x3C, 0x4C, 0x67, 0xBA, 0x2B, 0x93);

// What the filter tracks and shows. The rectangle is in fractions of the frame, with y measured
// upward from the frame's bottom row.
struct CamShiftParams {
    float x;  // left edge
    float y;  // lower edge
    float width;
    float height;
    std::int32_t sValue;     // least saturation learnt and tracked, 0..255
    std::int32_t v1Value;    // least value (brightness), 0..255
    std::int32_t v2Value;    // greatest value, 0..255
    std::int32_t threshold;  // back-projection level below which a pixel counts as zero, 0..255
    std::int32_t bins;       // hue histogram bins, 2..255
    std::int32_t view;       // output: 0 the picture with the tracked object, 1 back projection, 2 histogram
};
static_assert(sizeof(CamShiftParams) == 40);

// The filter's defaults (what GetParams returns before any SetParams).
inline constexpr CamShiftParams kCamShiftDefaults{0.0f, 0.0f, 0.0f, 0.0f, 60, 32, 255, 24, 20, 0};

// Every method may be called from any thread; the filter takes the values up at its next frame.
struct ICamShift : IUnknown {
    // Slot 3. The whole record. E_POINTER for null.
    STDMETHOD(GetParams)(CamShiftParams* params) PURE;
    // Slot 4. Takes the whole record: integers outside their ranges are clamped, a bins change forgets
    // what was learnt (StartTracking learns again), a view outside 0..2 shows the picture. E_POINTER
    // for null, E_INVALIDARG (nothing changed) for a rectangle that is not finite.
    STDMETHOD(SetParams)(const CamShiftParams* params) PURE;
    // Slot 5. At the next frame: learn the colours inside the rectangle and follow them from there.
    STDMETHOD(StartTracking)() PURE;
    // Slot 6. Stop following; the picture passes through unmarked.
    STDMETHOD(StopTracking)() PURE;

  protected:
    ~ICamShift() = default;
};
QUENSA_INTERFACE_ID(ICamShift, IID_ICamShift);

// What the filter found in the last frame, in that frame's pixels with y upward from its bottom row.
struct CamShiftStatus {
    std::int32_t tracking;                                     // nonzero while following an object
    std::int32_t found;                                        // nonzero when the last frame showed it
    float cx, cy;                                              // centre of the object
    float length, width;                                       // extent along and across its main axis
    float angle;                                               // degrees from the x axis toward y
    std::int32_t windowX, windowY, windowWidth, windowHeight;  // the search window
    std::int32_t frameWidth, frameHeight;
    std::int64_t frames;  // frames seen since the filter was created
    // Nonzero when the picture has too little colour for hue (greyscale, or saturation below the
    // parameters' least): CamShift can follow nothing in it.
    std::int32_t colourless;
};

struct ICamShiftStatus : IUnknown {
    // Any thread. E_POINTER for null.
    STDMETHOD(GetStatus)(CamShiftStatus* status) PURE;

  protected:
    ~ICamShiftStatus() = default;
};
QUENSA_INTERFACE_ID(ICamShiftStatus, IID_ICamShiftStatus);

// The Bouncing Ball's look and motion. Colour 0xRRGGBB; sizes in pixels; speed in pixels per second
// along each axis.
struct BouncingBallSettings {
    std::uint32_t ballColour;
    std::uint32_t backgroundColour;
    std::int32_t radius;  // 2 .. 200, and at most a third of the smaller image side when drawn
    std::int32_t speed;   // 0 .. 2000
    std::int32_t imageWidth, imageHeight;  // one of the sizes the pin offers (IAMStreamConfig)
};

struct IBouncingBall : IUnknown {
    // Any thread. E_POINTER for null.
    STDMETHOD(GetSettings)(BouncingBallSettings* settings) PURE;
    // While stopped (VFW_E_NOT_STOPPED otherwise). E_INVALIDARG (nothing changed) for a size the pin
    // does not offer, a radius or speed out of range; a new size reconnects a connected pin.
    STDMETHOD(SetSettings)(const BouncingBallSettings* settings) PURE;
    // The ball's centre at stream time t (100 ns units) in picture pixels, x rightward and y downward
    // from the top-left corner. The motion depends only on t and the settings.
    STDMETHOD(GetBallPosition)(std::int64_t time100ns, float* x, float* y) PURE;

  protected:
    ~IBouncingBall() = default;
};
QUENSA_INTERFACE_ID(IBouncingBall, IID_IBouncingBall);
