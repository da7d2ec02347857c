// The class id of the multi-object colour tracker module (multihue.so), a tracker offering ITracker and
// IMultiObjectTracker (quensa/multiobjecttracker.h).
#pragma once

#include "com/unknown.h"

// {A867996E-2CF2-4FB1-860B-787E776431C2}: the tracker, "Multihue".
QUENSA_GUID(CLSID_Multihue, 0xA867996E, 0x2CF2, 0x4FB1, 0x86, 0x0B, 0x78, 0x7E, 0x77, 0x64, 0x31, 0xC2);
