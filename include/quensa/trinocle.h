// The 3D tracker filter's interfaces: ITrinocleFilter and ITrinocleCameraInfo (on the filter object)
// and ITrinocleCallback (implemented by hosts), with the filter's class ids.
//
// Lists cross these interfaces as std::vector objects owned by the caller and filled by the callee;
// names as std::string. Every module is built with the same toolchain, so the layouts agree.
#pragma once

#include <string>
#include <vector>

#include "com/comptr.h"
#include "com/unknown.h"
#include "quensa/tracker.h"
#include "tarsel/tracker3d.h"

struct IMediaSample;  // media platform

// {7CD9FE5C-AEDB-4D66-A22F-EA1A48256D5F}
QUENSA_GUID(IID_ITrinocleFilter, 0x7CD9FE5C, 0xAEDB, 0x4D66, 0xA2, 0x2F, 0xEA, 0x1A, 0x48, 0x25, 0x6D, 0x5F);
// {0CFDE75C-F623-4320-A46F-2F751EA8712A}
QUENSA_GUID(IID_ITrinocleCameraInfo, 0x0CFDE75C, 0xF623, 0x4320, 0xA4, 0x6F, 0x2F, 0x75, 0x1E, 0xA8, 0x71,
            0x2A);
// {C4A7F22C-DD1A-4AD8-81CA-773C10BEA6D2}
QUENSA_GUID(IID_ITrinocleCallback, 0xC4A7F22C, 0xDD1A, 0x4AD8, 0x81, 0xCA, 0x77, 0x3C, 0x10, 0xBE, 0xA6,
            0xD2);

// {E08D9471-8C14-4547-9B61-0D8A89E7C42B}: the 3D tracker filter, registered as "3d Tracker".
QUENSA_GUID(CLSID_Trinocle, 0xE08D9471, 0x8C14, 0x4547, 0x9B, 0x61, 0x0D, 0x8A, 0x89, 0xE7, 0xC4, 0x2B);
// {9AC294E2-5F53-4E08-AF35-69B9BE5B4723}: its property page, "3d Tracker Property Page".
QUENSA_GUID(CLSID_TrinoclePropertyPage, 0x9AC294E2, 0x5F53, 0x4E08, 0xAF, 0x35, 0x69, 0xB9, 0xBE, 0x5B, 0x47,
            0x23);

// The most cameras the filter takes (SetTrackers, its page, saved graphs, calibration files): a saved
// graph keeps the count in six bits.
constexpr int TRINOCLE_MAX_CAMERAS = 63;

// Image size codes of SetImageSize / GetImageSize.
constexpr int TRINOCLE_SIZE_ANY = 0;
constexpr int TRINOCLE_SIZE_320x240 = 1;
constexpr int TRINOCLE_SIZE_640x480 = 2;

// Results callback. Called once per processed frame set on the streaming thread that completed the set,
// after the filter's receive lock is released. Everything passed is valid only during the call (a callee
// that keeps the sample adds a reference); objects does not change during the call. The result is ignored.
struct ITrinocleCallback : IUnknown {
    // Slot 3.
    STDMETHOD(Callback)
    (const std::vector<TrackedObject3d>* objects, BYTE* referenceImageData,
     IMediaSample* referenceSample) PURE;

  protected:
    ~ITrinocleCallback() = default;
};

// Called from the application's thread unless noted.
struct ITrinocleFilter : IUnknown {
    // Slot 3. S_OK; the camera count.
    STDMETHOD(GetNumberOfCameras)(int* count) PURE;
    // Slot 4. Reads a calibration file and sets the camera count from it; S_OK or E_FAIL.
    STDMETHOD(LoadCalibration)(const char* filename) PURE;
    // Slot 5. Writes the calibration file; E_FAIL without camera infos or when the file cannot be created.
    STDMETHOD(SaveCalibration)(const char* filename) PURE;
    // Slot 6. S_OK; the class used for per-camera trackers, GUID_NULL when none.
    STDMETHOD(GetTrackerClsid)(GUID* clsid) PURE;
    // Slot 7. S_OK; existing trackers are kept until SetTrackers.
    STDMETHOD(SetTrackerClsid)(const GUID* clsid) PURE;
    // Slot 8. Sets the camera count, then replaces every camera's tracker: trackers[i] (a reference is
    // added; null entries allowed) or, when trackers is null, a new instance of the tracker class (none
    // for GUID_NULL or when creation fails). A camera with a media type gives its new tracker SetFormat.
    STDMETHOD(SetTrackers)(int cameraCount, ITracker** trackers) PURE;
    // Slot 9. S_OK; one entry per camera, each with a reference for the caller, or null.
    STDMETHOD(GetTrackers)(std::vector<ITracker*>* trackers) PURE;
    // Slot 10. Starts a calibration with one intrinsics file per camera (an empty name is ""); E_FAIL when
    // an intrinsics file cannot be read.
    STDMETHOD(CalibrateCameras)
    (int boardWidth, int boardHeight, const char* const* intrinsicsFilenames, float squareSize,
     bool continuous) PURE;
    // Slot 11. S_OK; a copy of the results of the last processed set.
    STDMETHOD(GetTrackedObjects)(std::vector<TrackedObject3d>* objects) PURE;
    // Slot 12. E_INVALIDARG unless 0 <= camera < camera count.
    STDMETHOD(SetReferenceCamera)(int camera) PURE;
    // Slot 13.
    STDMETHOD(GetReferenceCamera)(int* camera) PURE;
    // Slot 14. The device name of the source feeding input `camera`; E_FAIL (name = the camera digit)
    // when none is found, or the error of the first failing pin or filter query.
    STDMETHOD(GetCameraName)(int camera, std::string* name) PURE;
    // Slot 15. 0 any size, 1 only 320 x 240, 2 only 640 x 480; takes effect at the next connection.
    STDMETHOD(SetImageSize)(int sizeCode) PURE;
    // Slot 16.
    STDMETHOD(GetImageSize)(int* sizeCode) PURE;
    // Slot 17. E_INVALIDARG for null; appends with a reference (added twice, called twice).
    STDMETHOD(AddCallback)(ITrinocleCallback* callback) PURE;
    // Slot 18. E_INVALIDARG for null; removes and releases the first match, S_OK also when absent. Once it
    // returns, the callback is not called again.
    STDMETHOD(RemoveCallback)(ITrinocleCallback* callback) PURE;
    // Slot 19. anyConnected: some pin is connected; allConnected: every pin is (true with no cameras).
    STDMETHOD(GetConnectionStatus)(bool* anyConnected, bool* allConnected) PURE;

  protected:
    ~ITrinocleFilter() = default;
};

struct ITrinocleCameraInfo : IUnknown {
    // Slot 3. S_OK; one record per camera, valid or not. Takes no lock: may be called from a Callback.
    STDMETHOD(GetCameraInfo)(std::vector<CameraInfo>* infos) PURE;

  protected:
    ~ITrinocleCameraInfo() = default;
};

QUENSA_INTERFACE_ID(ITrinocleCallback, IID_ITrinocleCallback);
QUENSA_INTERFACE_ID(ITrinocleFilter, IID_ITrinocleFilter);
QUENSA_INTERFACE_ID(ITrinocleCameraInfo, IID_ITrinocleCameraInfo);

// The filter's trackers, one per camera (null for a camera without one), each holding the reference
// GetTrackers gives the caller, so no caller releases them by hand. Empty for a null filter.
inline std::vector<ComPtr<ITracker>> trackersOf(ITrinocleFilter* filter) {
    std::vector<ITracker*> raw;
    if (!filter || FAILED(filter->GetTrackers(&raw))) return {};
    std::vector<ComPtr<ITracker>> held;
    held.reserve(raw.size());
    for (ITracker* t : raw) held.push_back(ComPtr<ITracker>::adopt(t));
    return held;
}
