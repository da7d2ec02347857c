// The 3D tracker's key under HKEY_LOCAL_MACHINE: the filter keeps its per-camera calibrations there,
// and the intrinsics file-name list (the filter's page and the demo program) its remembered names.
#pragma once

inline constexpr char kTrackerRegistryKey[] = "Software\\Norvale\\Quensa\\3d Tracker\\";
