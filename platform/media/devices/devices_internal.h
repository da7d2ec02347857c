// What the device enumerator and the two camera sources share.
#pragma once

#include <memory>
#include <string>

#include "media/devices.h"

namespace sim {
class Simulator;
}
namespace tarsel {
struct V4l2DeviceInfo;
}

namespace media::devices {

// The scene of $QUENSA_SIM_SCENE (loaded once per path and kept; null without one or when it does
// not load, which is reported on standard error once per path).
std::shared_ptr<const sim::Simulator> simScene(std::string* path = nullptr);
// "sim:<name>" of a virtual camera (its scene name, or "camera<index>" when it has none).
std::u16string simDeviceName(const sim::Simulator& scene, int camera);

// "v4l2:<driver>:<card>:<bus information>" of a V4L2 device.
std::u16string v4l2DeviceName(const tarsel::V4l2DeviceInfo& info);

// The V4L2 device layer in use (setVideoDeviceLayer).
tarsel::V4l2DeviceLayer& videoDeviceLayer();

// New, unbound sources (built-in class creation functions).
HRESULT createSimCameraSource(IUnknown* pUnkOuter, REFIID riid, void** ppv);
HRESULT createV4l2CameraSource(IUnknown* pUnkOuter, REFIID riid, void** ppv);
HRESULT createNetworkCameraSource(IUnknown* pUnkOuter, REFIID riid, void** ppv);

}  // namespace media::devices
