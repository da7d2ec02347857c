// Video capture devices: the system device enumerator (CLSID_SystemDeviceEnum) and the camera
// source filters behind its monikers.
//
// CreateClassEnumerator(CLSID_VideoInputDeviceCategory) lists the V4L2 capture devices first (in the
// order of their /dev nodes), then the virtual cameras of the scene named by $QUENSA_SIM_SCENE, and
// answers S_FALSE with no enumerator when there is none. Each moniker has the display name
// "@device:<name>", the properties "FriendlyName", "DevicePath" and "CLSID", and binds to a new
// camera source (IBaseFilter). A camera source's IPersistStream state is that display name in UTF-16
// with a terminating 16-bit zero; loading it binds the filter to the device again. Names:
//   V4L2:  "v4l2:<driver>:<card>:<bus information>"   (what identifies the physical device)
//   sim:   "sim:<camera name>"                         (name from the scene file)
//
// Each camera source has one output pin, "Capture", offering RGB24 (bottom-up) at every size the
// device lists, with IAMStreamConfig on the pin. Samples carry stream times: the driver's monotonic
// time for V4L2, the scene's frame times for virtual cameras.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/interfaces.h"
#include "media/stock.h"

namespace tarsel {
class V4l2DeviceLayer;
}

// Offered by every camera source: what the camera is and, for V4L2 cameras, the controls the device
// lists. Any thread; the page that shows them (CLSID_CameraPropertyPage, module devicepages.so) is
// what the sources' ISpecifyPropertyPages names.
// {7D128E23-4E2E-4795-9DFE-EA0CBFCAD7E1}
QUENSA_GUID(IID_ICameraProperties, 0x7D128E23, 0x4E2E, 0x4795, 0x9D, 0xFE, 0xEA, 0x0C, 0xBF, 0xCA, 0xD7,
            0xE1);
// {757EB58C-B0EE-4CE5-A850-16BC62898CCB}: the camera sources' property page.
QUENSA_GUID(CLSID_CameraPropertyPage, 0x757EB58C, 0xB0EE, 0x4CE5, 0xA8, 0x50, 0x16, 0xBC, 0x62, 0x89, 0x8C,
            0xCB);

struct CameraDescription {
    std::string name;           // for people: the card name, or the scene camera's name
    std::string device;         // the saved device name (after "@device:")
    std::string kind;           // "V4L2 camera" or "Simulated camera"
    int width = 0, height = 0;  // the connected size, else the preferred one
    double framesPerSecond = 0;
    // V4L2 cameras: what the camera sends, one line a format ("MJPG Motion-JPEG: 640x480 30/15 fps,
    // ..."), the format asked for ("automatic" or its four characters) and the path frames take
    // ("YUYV, converted here (swscale)"; before a start: how they will be decoded).
    std::vector<std::string> formats;
    std::vector<std::uint32_t> fourccs;  // the V4L2 pixel format of each line of `formats`
    std::string formatChoice;
    std::uint32_t formatChoiceFourcc = 0;  // 0: automatic
    std::string decodePath;
};

struct CameraControl {
    enum class Kind { Integer, Boolean, Menu };
    std::uint32_t id = 0;  // V4L2_CID_...
    std::string name;
    Kind kind = Kind::Integer;
    std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0, value = 0;
    bool readOnly = false;
    std::vector<std::pair<std::int32_t, std::string>> menu;  // value and name
};

struct ICameraProperties : IUnknown {
    // E_UNEXPECTED while the source is bound to no device.
    STDMETHOD(GetDescription)(CameraDescription* description) PURE;
    // The device's controls (none for a simulated camera).
    STDMETHOD(GetControls)(std::vector<CameraControl>* controls) PURE;
    // E_INVALIDARG when the device refuses the value or has no such control.
    STDMETHOD(SetControl)(std::uint32_t id, std::int32_t value) PURE;
    // The format the camera streams in from the next start (a V4L2 pixel format; 0: the source's
    // choice, which keeps the connected size at its rate). Stopped only (VFW_E_NOT_STOPPED);
    // E_INVALIDARG for a format the camera does not send, E_NOTIMPL for a simulated camera.
    STDMETHOD(SetPixelFormat)(std::uint32_t fourcc) PURE;

  protected:
    ~ICameraProperties() = default;
};
QUENSA_INTERFACE_ID(ICameraProperties, IID_ICameraProperties);

namespace media {

struct VideoInputDevice {
    std::u16string name;          // after "@device:", as saved by the camera source
    std::u16string friendlyName;  // for people: the card name, or the scene camera's name
    std::string path;             // /dev node, or the scene file for a virtual camera
    CLSID clsid = GUID_NULL;      // CLSID_QuensaCameraSource or CLSID_SimCameraSource
};

// The devices in enumeration order. Any thread.
std::vector<VideoInputDevice> listVideoInputDevices();
// A new camera source bound to device `index` of listVideoInputDevices(); VFW_E_NOT_FOUND past the
// end, the bind error otherwise.
HRESULT createVideoInputDevice(int index, IBaseFilter** ppFilter);
// A new camera source bound to the device of that name (as in VideoInputDevice::name);
// VFW_E_NO_CAPTURE_HARDWARE when no such device is present.
HRESULT createVideoInputDeviceByName(const std::u16string& name, IBaseFilter** ppFilter);

// The device layer the V4L2 camera source and the enumerator use; null restores the system layer
// (libv4l2 over /dev/video*). For tests: set it before creating filters, and keep the layer alive
// while any camera source exists.
void setVideoDeviceLayer(tarsel::V4l2DeviceLayer* layer);

}  // namespace media
