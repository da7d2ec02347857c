// IHuewardTracker and the class ids of the CamShift colour tracker module.
#pragma once

#include "com/unknown.h"
#include "quensa/tracker.h"

// {073531E4-1D5E-4990-9DD6-595929C8AD50}
QUENSA_GUID(IID_IHuewardTracker, 0x073531E4, 0x1D5E, 0x4990, 0x9D, 0xD6, 0x59, 0x59, 0x29, 0xC8, 0xAD, 0x50);
// {04C17309-FD54-473A-B2B7-5899592BFDE2}: the tracker, "Hueward".
QUENSA_GUID(CLSID_Hueward, 0x04C17309, 0xFD54, 0x473A, 0xB2, 0xB7, 0x58, 0x99, 0x59, 0x2B, 0xFD, 0xE2);
// {5C4C56C6-5739-42AC-973F-5A1CC0844407}: its property page, "Hueward Property Page".
QUENSA_GUID(CLSID_HuewardPropertyPage, 0x5C4C56C6, 0x5739, 0x42AC, 0x97, 0x3F, 0x5A, 0x1C, 0xC0, 0x84, 0x44,
            0x07);

struct IHuewardTracker : IUnknown {
    // Slot 3. S_OK; forgets the colour model and learns a new one from the centre of the next 30 frames.
    // Safe to call from any thread while the tracker processes frames.
    STDMETHOD(Calibrate)() PURE;

  protected:
    ~IHuewardTracker() = default;
};
QUENSA_INTERFACE_ID(IHuewardTracker, IID_IHuewardTracker);
