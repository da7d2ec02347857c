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

#include <string>
#include <vector>

#include "media/interfaces.h"
#include "media/stock.h"

namespace tarsel {
class V4l2DeviceLayer;
}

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
