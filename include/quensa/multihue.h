// The class id of the multi-object colour tracker module (multihue.so), a tracker offering ITracker and
// IMultiObjectTracker (quensa/multiobjecttracker.h).
#pragma once

#include "com/unknown.h"

// {A867996E-2CF2-4FB1-860B-787E776431C2}: the tracker, "Multihue".
QUENSA_GUID(CLSID_Multihue, 0xA867996E, 0x2CF2, 0x4FB1, 0x86, 0x0B, 0x78, 0x7E, 0x77, 0x64, 0x31, 0xC2);
// {8CE0528F-3702-4F51-B186-7BC52A1B2C22}: its property page, "Multihue Property Page" (object count,
// the colours learnt, learning again).
QUENSA_GUID(CLSID_MultihuePropertyPage, 0x8CE0528F, 0x3702, 0x4F51, 0xB1, 0x86, 0x7B, 0xC5, 0x2A, 0x1B, 0x2C,
            0x22);
