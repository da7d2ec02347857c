// Simulated camera source: one virtual camera of the scene, paced by the graph clock. Frame k carries
// the scene time of that camera's frame k (offset + k / fps) as its stream time, so the cameras of
// one graph keep the offsets the scene gives them. A camera that falls behind drops frames, as a
// real one would, rather than delivering late ones.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "camera_source.h"
#include "com/mutex.h"
#include "com/storage.h"
#include "com/utf.h"
#include "devices_internal.h"
#include "sim/scene.h"

namespace media::devices {

std::shared_ptr<const sim::Simulator> simScene(std::string* pathOut) {
    static com::Mutex mutex;
    static std::map<std::string, std::shared_ptr<const sim::Simulator>> scenes QUENSA_GUARDED_BY(mutex);
    const char* env = std::getenv("QUENSA_SIM_SCENE");
    std::string path = env ? env : "";
    if (pathOut) *pathOut = path;
    if (path.empty()) return nullptr;
    com::MutexLock lock(mutex);
    auto it = scenes.find(path);
    if (it != scenes.end()) return it->second;
    std::string error;
    std::shared_ptr<const sim::Simulator> scene = sim::Simulator::load(path, &error);
    if (!scene) std::fprintf(stderr, "simulated cameras: QUENSA_SIM_SCENE: %s\n", error.c_str());
    scenes.emplace(path, scene);
    return scene;
}

std::u16string simDeviceName(const sim::Simulator& scene, int camera) {
    const std::string& name = scene.camera(camera).name;
    return u"sim:" + com::utf8ToUtf16(name.empty() ? "camera" + std::to_string(camera) : name);
}

namespace {

class SimCameraSource final : public CaptureFilter {
  public:
    SimCameraSource(IUnknown* pUnk, HRESULT* phr)
        : CaptureFilter("SimCameraSource", pUnk, CLSID_SimCameraSource, phr) {}

    std::u16string currentDeviceName() override { return m_sim ? simDeviceName(*m_sim, m_camera) : u""; }
    std::string friendlyName() override {
        return m_sim ? com::utf16ToUtf8(simDeviceName(*m_sim, m_camera)).substr(4) : "";
    }
    const char* kindName() override { return "Simulated camera"; }

    std::vector<CaptureSize> deviceSizes() override {
        if (!m_sim) return {};
        const sim::CameraDesc& c = m_sim->camera(m_camera);
        return {{c.width, c.height, REFERENCE_TIME(UNITS / c.fps + 0.5)}};
    }

    HRESULT bindDevice(const std::u16string& name) override {
        if (name.rfind(u"sim:", 0) != 0) return VFW_E_INVALID_FILE_FORMAT;
        std::shared_ptr<const sim::Simulator> scene = simScene();
        if (!scene) return VFW_E_NO_CAPTURE_HARDWARE;
        for (int i = 0; i < scene->cameraCount(); i++) {
            if (simDeviceName(*scene, i) != name) continue;
            if (m_pPin && m_pPin->IsConnected()) {
                // Rebinding a connected source keeps the connection only for a camera of the same size.
                const sim::CameraDesc& c = scene->camera(i);
                CaptureSize size;
                bool topDown;
                if (!sizeOfType(m_pPin->CurrentMediaType(), &size, &topDown) || size.width != c.width ||
                    size.height != c.height)
                    return VFW_E_ALREADY_CONNECTED;
            }
            m_sim = scene;
            m_camera = i;
            return S_OK;
        }
        return VFW_E_NO_CAPTURE_HARDWARE;
    }

    HRESULT startDevice(const CaptureSize& size) override {
        if (!m_sim) return VFW_E_NO_CAPTURE_HARDWARE;
        const sim::CameraDesc& c = m_sim->camera(m_camera);
        if (size.width != c.width || size.height != c.height) return VFW_E_INVALIDMEDIATYPE;
        m_period = REFERENCE_TIME(UNITS / c.fps + 0.5);
        m_next = 0;
        // Now, while the graph pauses, rather than in the first frame: built then, a large camera's tables
        // would hold up its first frame while the clock runs, and it would lose the frames after it.
        m_sim->prepare(m_camera);
        return S_OK;
    }

    void stopDevice() override {}

    HRESULT captureFrame(CapturePin* pin, BYTE* dst, std::ptrdiff_t step, REFERENCE_TIME* start,
                         REFERENCE_TIME* stop) override {
        REFERENCE_TIME now = 0;
        if (!pin->streamTimeNow(&now)) return S_FALSE;
        std::int64_t k = m_next;
        REFERENCE_TIME t = m_sim->frameTime100ns(m_camera, k);
        if (now >= t + m_period) {
            // Behind: take the latest frame that is due, as a camera that kept running would.
            const sim::CameraDesc& c = m_sim->camera(m_camera);
            std::int64_t due = std::int64_t((double(now) / UNITS - c.timeOffset) * c.fps);
            if (due > k) k = due;
            t = m_sim->frameTime100ns(m_camera, k);
        }
        if (now < t && !pin->waitUntilStreamTime(t)) return S_FALSE;
        const bool bottomUp = step < 0;
        BYTE* first = bottomUp ? dst + step * (m_sim->camera(m_camera).height - 1) : dst;
        const int rowStep = int(bottomUp ? -step : step);
        if (!m_sim->render100ns(m_camera, t, first, rowStep, bottomUp, 3)) return E_FAIL;
        *start = t;
        *stop = t + m_period;
        m_next = k + 1;
        return S_OK;
    }

  private:
    // Set by bindDevice (stopped, under the filter lock); read by the streaming thread while active.
    std::shared_ptr<const sim::Simulator> m_sim;
    int m_camera = 0;
    // Streaming thread only.
    REFERENCE_TIME m_period = 333333;
    std::int64_t m_next = 0;
};

}  // namespace

HRESULT createSimCameraSource(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    auto* p = new (std::nothrow) SimCameraSource(pUnkOuter, &hr);
    return com::handOutNewObject(p, hr, riid, ppv);
}

}  // namespace media::devices
