// The camera intrinsics file list: one file name per camera (name i belongs to camera i), edited in
// the modal dialog "Camera Intrinsics Filenames" and remembered in the machine-wide registry, shared
// by the 3D tracker's property page and the 3D demo program. Names are UTF-8 and may be empty.
//
// Stored form: HKEY_LOCAL_MACHINE "Software\Norvale\Quensa\3d Tracker\", value
// "CameraIntrinsicsFilenames", REG_MULTI_SZ: each name followed by a zero byte, then one more zero
// byte, at most kIntrinsicsListMaxBytes bytes in all. Reading stops at the first empty name.
//
// Bounds (so that whatever is saved reads back whole): a name is at most kIntrinsicsNameMaxBytes
// bytes. Save refuses a list with a longer name or one whose stored form exceeds the size limit (the
// stored value is then left as it was); Load refuses a stored value holding a longer name (the list
// is then left as it was); the dialog's entries give back at most kIntrinsicsNameMaxBytes bytes.
//
// All three run on the caller's UI thread. None of them shows a message on failure.
#pragma once

#include <string>
#include <vector>

#include "com/window.h"
#include "quensa/registrykey.h"

inline constexpr char kIntrinsicsRegistryValue[] = "CameraIntrinsicsFilenames";
inline constexpr std::size_t kIntrinsicsNameMaxBytes = 259;
inline constexpr std::size_t kIntrinsicsListMaxBytes = 2000;
// The dialog holds at most this many cameras (labels 20+i, entries 40+i, browse buttons 60+i).
inline constexpr int kIntrinsicsMaxCameras = 20;

// Lets the user edit the list for cameraCount cameras in a modal dialog owned by owner (may be
// null). False at once for more than kIntrinsicsMaxCameras cameras (list untouched, no dialog). An
// empty list is first loaded from the registry; the list is then padded with empty names or cut to
// cameraCount names. On OK the entries become the list, which is saved, and the result is true; on
// Cancel (or when the dialog cannot be shown) false, the list keeping the load and the padding.
bool EditIntrinsicsFilenames(HWND owner, int cameraCount, std::vector<std::string>& filenames);

// Replaces the list by the stored one; leaves it unchanged when the key or value is missing, the
// value is over kIntrinsicsListMaxBytes, or it holds a name over kIntrinsicsNameMaxBytes.
void LoadIntrinsicsFilenames(std::vector<std::string>& filenames);

// The names of a stored value (data as read, size bytes, at most kIntrinsicsListMaxBytes): zero-
// terminated names up to the first empty one or the end of the data. False, with out untouched, for
// data over the size limit or with a name over kIntrinsicsNameMaxBytes. Any thread.
bool ParseIntrinsicsFilenames(const char* data, std::size_t size, std::vector<std::string>& out);

// Stores the list (an empty list as a single zero byte). False, with nothing written, when a name
// is too long, the stored form would exceed the size limit, or the registry refuses the write (for
// example a machine-wide hive the user may not write).
bool SaveIntrinsicsFilenames(const std::vector<std::string>& filenames);
