// The system device enumerator (CLSID_SystemDeviceEnum) and the built-in camera classes.
#include "camera_source.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "devices_internal.h"
#include "media/moniker.h"
#include "media/networkcamera.h"
#include "sim/scene.h"
#include "tarsel/video_reader.h"

namespace media {

std::vector<VideoInputDevice> listVideoInputDevices() {
    std::vector<VideoInputDevice> list;
    // A device that reports no card name is shown to people by its path.
    for (const tarsel::V4l2DeviceInfo& info : tarsel::V4l2Camera::enumerate(devices::videoDeviceLayer()))
        list.push_back({devices::v4l2DeviceName(info),
                        com::utf8ToUtf16(info.card.empty() ? info.path : info.card), info.path,
                        CLSID_QuensaCameraSource});
    std::string scenePath;
    // Without a loaded scene the pointer is null and no simulated camera is listed.
    if (auto scene = devices::simScene(&scenePath)) {
        for (int i = 0; i < scene->cameraCount(); i++) {
            std::u16string name = devices::simDeviceName(*scene, i);
            // substr(4) drops the leading "sim:", so "sim:front" is shown as "Simulated camera
            // front". Every camera of the scene carries the scene's path as its own.
            list.push_back({name, u"Simulated camera " + name.substr(4), scenePath, CLSID_SimCameraSource});
        }
    }
    return list;
}

namespace {

// Binds by replaying saved state: the text "@device:<name>" is written to a memory stream and
// loaded as if it came from a stored graph. A failed Load returns its error, and the ComPtr
// releases the half-made filter.
HRESULT createBound(const CLSID& clsid, const std::u16string& name, REFIID riid, void** ppv) {
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid());
    if (FAILED(hr)) return hr;
    // Both camera classes derive from CaptureFilter, which we reach through its persistence.
    ComPtr<IPersistStream> persist;
    hr = filter->QueryInterface(IID_IPersistStream, persist.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    hr = com::createMemoryStream(stream.put());
    if (FAILED(hr)) return hr;
    hr = com::writeUtf16z(stream.get(), std::u16string(devices::kDevicePrefix) + name);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER zero{};
    // Writing left the position behind the text, and Load reads from the current position.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    hr = persist->Load(stream.get());
    if (FAILED(hr)) return hr;
    // The caller's reference comes from this call; the local one is released on return.
    return filter->QueryInterface(riid, ppv);
}

class SystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
  public:
    SystemDeviceEnum() : CUnknown("SystemDeviceEnum", nullptr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                       DWORD) override {
        if (!ppEnumMoniker) return E_POINTER;
        *ppEnumMoniker = nullptr;
        // S_FALSE with a null enumerator means an empty category, so callers must test for S_OK
        // and not just for success.
        if (clsidDeviceClass != CLSID_VideoInputDeviceCategory) return S_FALSE;
        std::vector<ComPtr<IMoniker>> monikers;
        for (const VideoInputDevice& d : listVideoInputDevices()) {
            ComPtr<IMoniker> m;
            // The binding function outlives this loop and the list, so it captures copies and not
            // the reference d.
            const CLSID clsid = d.clsid;
            const std::u16string name = d.name;
            HRESULT hr = createMoniker(
                std::u16string(devices::kDevicePrefix) + d.name,
                {{u"FriendlyName", d.friendlyName},
                 {u"DevicePath", com::utf8ToUtf16(d.path)},
                 {u"CLSID", com::guidToWideString(d.clsid)}},
                [clsid, name](REFIID riid, void** ppv) { return createBound(clsid, name, riid, ppv); },
                m.put());
            // One moniker that cannot be made fails the whole enumeration; no partial list is
            // returned.
            if (FAILED(hr)) return hr;
            monikers.push_back(m);
        }
        if (monikers.empty()) return S_FALSE;
        return createMonikerEnumerator(std::move(monikers), ppEnumMoniker);
    }
};

HRESULT createDeviceEnum(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return com::handOutNewObject(new (std::nothrow) SystemDeviceEnum, S_OK, riid, ppv);
}

// The constructor of the global object does the registering, so no start-up call is needed. The
// network source is registered although the enumerator does not list it, because
// createVideoInputDeviceByName creates it by class.
struct Registrar {
    Registrar() {
        com::registerBuiltinClass(CLSID_SystemDeviceEnum, createDeviceEnum);
        com::registerBuiltinClass(CLSID_SimCameraSource, devices::createSimCameraSource);
        com::registerBuiltinClass(CLSID_QuensaCameraSource, devices::createV4l2CameraSource);
        com::registerBuiltinClass(CLSID_NetworkCameraSource, devices::createNetworkCameraSource);
    }
} g_registrar;

}  // namespace

HRESULT createVideoInputDevice(int index, IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    std::vector<VideoInputDevice> list = listVideoInputDevices();
    if (index < 0 || index >= int(list.size())) return VFW_E_NOT_FOUND;
    const VideoInputDevice& d = list[std::size_t(index)];
    return createBound(d.clsid, d.name, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
}

HRESULT createVideoInputDeviceByName(const std::u16string& name, IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    // Network cameras are named by their URL; nothing lists them.
    if (name.rfind(u"rtsp://", 0) == 0)
        return createBound(CLSID_NetworkCameraSource, name, IID_IBaseFilter,
                           reinterpret_cast<void**>(ppFilter));
    for (const VideoInputDevice& d : listVideoInputDevices())
        if (d.name == name)
            return createBound(d.clsid, d.name, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
    return VFW_E_NO_CAPTURE_HARDWARE;
}

}  // namespace media
