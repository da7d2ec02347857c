// IMultiObjectTracker: a 2D tracker that follows several objects at once. Hosts know two of its
// methods by their places in the table (SetNumberOfObjects at 4, SetOutputFlags at 10, counted from 0
// with the three IUnknown slots), so the order of the slots below is fixed.
#pragma once

#include "com/types.h"
#include "com/unknown.h"

// {77B72A26-9CFD-4AA4-9EAE-E3D06277E629}
QUENSA_GUID(IID_IMultiObjectTracker, 0x77B72A26, 0x9CFD, 0x4AA4, 0x9E, 0xAE, 0xE3, 0xD0, 0x62, 0x77, 0xE6,
            0x29);

// Output flags (SetOutputFlags). Positions are always reported; the drawing bits add to the frame.
enum : int {
    MOT_OUTPUT_POSITIONS = 1,   // report the objects' 2D positions (always on)
    MOT_OUTPUT_CLASSIFIED = 2,  // paint the pixels classified as an object's colour
    MOT_OUTPUT_BOXES = 4,       // draw each object's bounding box and identifier
};

// The largest object count a multi-object tracker accepts.
constexpr int MOT_MAX_OBJECTS = 16;

// Every method may be called from any thread while the tracker processes frames; results of
// SetNumberOfObjects and SetOutputFlags may be ignored by hosts.
struct IMultiObjectTracker : IUnknown {
    // Slot 3. *count = the number of objects followed. E_POINTER when count is null.
    STDMETHOD(GetNumberOfObjects)(int* count) PURE;
    // Slot 4. Follows count objects from the next frame (1 to MOT_MAX_OBJECTS; E_INVALIDARG otherwise).
    // A changed count forgets the colours learnt and learns again.
    STDMETHOD(SetNumberOfObjects)(int count) PURE;
    // Slot 5. *count = the number of objects found in the frame processed last.
    STDMETHOD(GetFoundObjectCount)(int* count) PURE;
    // Slot 6. *rgb = the colour learnt for object id as 0xRRGGBB; S_FALSE (and *rgb = 0) while that
    // object's colour is not learnt yet; E_INVALIDARG for an id outside 0 .. count - 1.
    STDMETHOD(GetObjectColour)(int id, DWORD* rgb) PURE;
    // Slot 7. Forgets every learnt colour and learns them again from the next frames.
    STDMETHOD(Relearn)() PURE;
    // Slot 8. Reserved: E_NOTIMPL.
    STDMETHOD(Reserved8)() PURE;
    // Slot 9. *flags = the output flags in force.
    STDMETHOD(GetOutputFlags)(int* flags) PURE;
    // Slot 10. Sets the output flags (MOT_OUTPUT_*); MOT_OUTPUT_POSITIONS is always added. Unknown bits
    // give E_INVALIDARG and change nothing.
    STDMETHOD(SetOutputFlags)(int flags) PURE;

  protected:
    ~IMultiObjectTracker() = default;
};
QUENSA_INTERFACE_ID(IMultiObjectTracker, IID_IMultiObjectTracker);
