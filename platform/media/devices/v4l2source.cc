// Camera source over a V4L2 device, through tarsel's camera reader (which decodes the camera's own
// formats). Sample times are the driver's CLOCK_MONOTONIC capture times mapped to stream time;
// frames taken before the graph ran are not delivered.
#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "camera_source.h"
#include "com/storage.h"
#include "com/utf.h"
#include "devices_internal.h"
#include "tarsel/video_reader.h"

namespace media::devices {

namespace {

// Presents V4L2 cameras as capture source filters. A device is found by a name built from its
// driver, card and bus texts: binding enumerates the devices, opens the one whose name matches and
// lists its sizes. Starting the device sets rate and size and settles the frame period, after
// which each capture call fills one buffer and stamps it with stream time until the device is
// stopped. Enumeration and binding go through one process-wide device layer, which tests can
// replace.
tarsel::V4l2DeviceLayer* g_layer = nullptr;  // test layer; null: the system's

// Same clock as the driver's capture times, so the two can be subtracted. 2 s and 500 ns give
// 20000005. The cast comes before the multiplication so that it is done in 64 bits.
std::int64_t monotonic100ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

}  // namespace

// The pointer is read at each call, so a new layer affects later enumerations and binds, while a
// camera already bound was built on the earlier one.
tarsel::V4l2DeviceLayer& videoDeviceLayer() { return g_layer ? *g_layer : tarsel::systemV4l2Layer(); }

// This text is the saved identity that bindDevice compares whole, so changing its form stops saved
// names from matching. The /dev path is left out: a camera that moves to another node keeps its
// name.
std::u16string v4l2DeviceName(const tarsel::V4l2DeviceInfo& info) {
    return com::utf8ToUtf16("v4l2:" + info.driver + ":" + info.card + ":" + info.busInfo);
}

namespace {

// m_camera is null until a bind succeeds, and most methods check for that. captureFrame does not:
// it relies on a successful startDevice before it.
class V4l2CameraSource final : public CaptureFilter {
  public:
    V4l2CameraSource(IUnknown* pUnk, HRESULT* phr)
        : CaptureFilter("V4l2CameraSource", pUnk, CLSID_QuensaCameraSource, phr) {}

    std::u16string currentDeviceName() override { return m_camera ? v4l2DeviceName(m_camera->info()) : u""; }
    std::string friendlyName() override { return m_camera ? m_camera->info().card : ""; }
    const char* kindName() override { return "V4L2 camera"; }
    std::vector<CameraControl> deviceControls() override {
        std::vector<CameraControl> list;
        if (!m_camera) return list;
        for (const tarsel::V4l2Control& c : m_camera->controls()) {
            CameraControl d;
            d.id = c.id;
            d.name = c.name;
            // Any kind other than Boolean or Menu is passed on as Integer.
            d.kind = c.kind == tarsel::V4l2Control::Kind::Boolean ? CameraControl::Kind::Boolean
                     : c.kind == tarsel::V4l2Control::Kind::Menu  ? CameraControl::Kind::Menu
                                                                  : CameraControl::Kind::Integer;
            d.minimum = c.minimum;
            d.maximum = c.maximum;
            d.step = c.step;
            d.defaultValue = c.defaultValue;
            d.value = c.value;
            d.readOnly = c.readOnly;
            d.menu = c.menu;
            list.push_back(std::move(d));
        }
        return list;
    }
    HRESULT setDeviceControl(std::uint32_t id, std::int32_t value) override {
        if (!m_camera) return E_UNEXPECTED;
        return m_camera->setControl(id, value) ? S_OK : E_INVALIDARG;
    }

    // Answers from the list made at bind time, without asking the device again; empty before the
    // first bind.
    std::vector<CaptureSize> deviceSizes() override { return m_sizes; }

    void describeFormats(CameraDescription* d) override {
        if (!m_camera) return;
        for (const tarsel::V4l2Format& f : m_camera->formats()) {
            std::string line = tarsel::fourccText(f.fourcc) + " " + f.description + ":";
            // Sizes and rates are asked for per format, as a camera may offer different ones in
            // each.
            const std::vector<tarsel::V4l2FrameSize> sizes = m_camera->frameSizes(f.fourcc);
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                line +=
                    (i ? ", " : " ") + std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height);
                std::string rates;
                // Rates are rounded to whole numbers, so 29.97 shows as 30, and joined by slashes:
                // "640x480 30/15 fps". A size without listed rates shows its dimensions alone.
                for (double r : m_camera->frameRates(f.fourcc, sizes[i]))
                    rates += (rates.empty() ? " " : "/") + std::to_string(int(r + 0.5));
                if (!rates.empty()) line += rates + " fps";
            }
            // Both lists grow together, so that entry i of fourccs belongs to line i of formats.
            d->formats.push_back(std::move(line));
            d->fourccs.push_back(f.fourcc);
        }
        d->formatChoiceFourcc = m_pixelFormat;
        d->formatChoice = m_pixelFormat ? tarsel::fourccText(m_pixelFormat) : "automatic";
        d->decodePath = m_camera->decodePath();
    }

    HRESULT setDevicePixelFormat(std::uint32_t fourcc) override {
        if (!m_camera) return E_UNEXPECTED;
        // 0 means automatic and needs no check. A format the camera does not list is refused
        // before anything changes, so the earlier choice stays.
        if (fourcc) {
            const std::vector<tarsel::V4l2Format> formats = m_camera->formats();
            if (std::none_of(formats.begin(), formats.end(),
                             [&](const tarsel::V4l2Format& f) { return f.fourcc == fourcc; }))
                return E_INVALIDARG;
        }
        m_pixelFormat = fourcc;
        m_camera->setPixelFormat(fourcc);
        return S_OK;
    }

    // The new camera is opened and its sizes listed in locals first, so any failure leaves an
    // earlier binding as it was.
    HRESULT bindDevice(const std::u16string& name) override {
        if (name.rfind(u"v4l2:", 0) != 0) return VFW_E_INVALID_FILE_FORMAT;
        tarsel::V4l2DeviceLayer& layer = videoDeviceLayer();
        for (const tarsel::V4l2DeviceInfo& info : tarsel::V4l2Camera::enumerate(layer)) {
            // The first match decides: if it cannot be opened, no later device of the same name is
            // tried.
            if (v4l2DeviceName(info) != name) continue;
            auto camera = std::make_unique<tarsel::V4l2Camera>(layer);
            if (!camera->open(info.path)) return VFW_E_NO_CAPTURE_HARDWARE;
            std::vector<CaptureSize> sizes = listSizes(*camera);
            if (sizes.empty()) return VFW_E_NO_TYPES;
            m_camera = std::move(camera);
            m_sizes = std::move(sizes);
            // The choice belonged to the previous camera; the new reader has been given none.
            m_pixelFormat = 0;
            return S_OK;
        }
        return VFW_E_NO_CAPTURE_HARDWARE;
    }

    HRESULT startDevice(const CaptureSize& size) override {
        if (!m_camera) return VFW_E_NO_CAPTURE_HARDWARE;
        // Turns a period into a rate: 400000 gives 25 fps. It must precede start; a period of 0
        // leaves the reader's rate alone.
        if (size.avgTimePerFrame > 0) m_camera->setFrameRate(double(UNITS) / double(size.avgTimePerFrame));
        if (!m_camera->start(size.width, size.height)) {
            std::fprintf(stderr, "camera %s: cannot start streaming at %dx%d\n",
                         m_camera->info().path.c_str(), size.width, size.height);
            return VFW_E_NO_CAPTURE_HARDWARE;
        }
        // The caller's buffer and step belong to the requested size, so another size cannot be
        // accepted. Streaming has already begun here and must be stopped before failing.
        if (m_camera->width() != size.width || m_camera->height() != size.height) {
            std::fprintf(stderr, "camera %s: the driver chose %dx%d instead of %dx%d\n",
                         m_camera->info().path.c_str(), m_camera->width(), m_camera->height(), size.width,
                         size.height);
            m_camera->stop();
            return VFW_E_INVALIDMEDIATYPE;
        }
        // The rate the reader reports wins over the one requested: 25 fps gives 400000. Without
        // one, the requested period is used, then 333333, about 30 fps.
        const double fps = m_camera->frameRate();
        m_period = fps > 0 ? REFERENCE_TIME(UNITS / fps + 0.5)
                           : (size.avgTimePerFrame > 0 ? size.avgTimePerFrame : 333333);
        m_skipped = 0;
        return S_OK;
    }

    void stopDevice() override {
        if (m_camera) m_camera->stop();
    }

    // S_OK means dst holds a frame with its times set, S_FALSE that this call has nothing to
    // deliver, and an error that the camera is lost. Time-outs stay in the loop, which asks about
    // an abort each round.
    HRESULT captureFrame(CapturePin* pin, BYTE* dst, std::ptrdiff_t step, REFERENCE_TIME* start,
                         REFERENCE_TIME* stop) override {
        while (!pin->aborted()) {
            tarsel::FrameInfo info;
            // Set to -1 so that an index of 0 or more after a failed read shows that a frame did
            // arrive.
            info.index = -1;
            // Cleared so that a value left by some earlier call is not taken for a lost device.
            errno = 0;
            // A short time-out so that stopping the graph is never held up for long.
            const bool ok = m_camera->readFrame(dst, step, &info, 100);
            // Saved at once, since later calls may overwrite errno.
            const int err = errno;
            if (ok) {
                REFERENCE_TIME now = 0;
                if (!pin->streamTimeNow(&now)) return S_FALSE;  // paused meanwhile
                // With stream time 5000000 and a frame 200000 old, the start is 4800000. A
                // negative age counts as 0, so a sample is never stamped later than now.
                const REFERENCE_TIME age = monotonic100ns() - info.time100ns;
                const REFERENCE_TIME t = now - (age > 0 ? age : 0);
                if (t < 0) return S_FALSE;  // taken before the graph ran
                *start = t;
                *stop = t + m_period;
                return S_OK;
            }
            if (info.index >= 0) {
                // The driver delivered a frame that does not decode: skip it, keep streaming.
                ++m_skipped;
                return S_FALSE;
            }
            if (err == 0 || err == EAGAIN || err == EINTR || err == ETIMEDOUT) continue;  // no frame yet
            std::fprintf(stderr, "camera %s: lost (%s)\n", m_camera->info().path.c_str(), std::strerror(err));
            return VFW_E_NO_CAPTURE_HARDWARE;
        }
        return S_FALSE;
    }

  private:
    // Uses the sizes offered for BGR24; only if there are none does it merge those of all formats,
    // without duplicates. Every size gets the same period, from the camera's current rate.
    static std::vector<CaptureSize> listSizes(tarsel::V4l2Camera& camera) {
        std::vector<tarsel::V4l2FrameSize> offered = camera.frameSizes(V4L2_PIX_FMT_BGR24);
        if (offered.empty())
            for (const tarsel::V4l2Format& f : camera.formats())
                for (const tarsel::V4l2FrameSize& s : camera.frameSizes(f.fourcc))
                    if (std::find(offered.begin(), offered.end(), s) == offered.end()) offered.push_back(s);
        const double fps = camera.frameRate();
        const REFERENCE_TIME period = fps > 0 ? REFERENCE_TIME(UNITS / fps + 0.5) : 333333;
        // The preferred size first, the others in the driver's order.
        const tarsel::V4l2FrameSize preferred = camera.defaultSize();
        // If the preferred size is not in the list, the order stays unchanged.
        std::stable_partition(offered.begin(), offered.end(),
                              [&](const tarsel::V4l2FrameSize& s) { return s == preferred; });
        std::vector<CaptureSize> sizes;
        // Entries without a positive width and height are dropped; if none remain, bindDevice
        // fails with VFW_E_NO_TYPES.
        for (const tarsel::V4l2FrameSize& s : offered)
            if (s.width > 0 && s.height > 0) sizes.push_back({s.width, s.height, period});
        return sizes;
    }

    // Set by bindDevice (stopped, under the filter lock); the camera is used by the streaming thread
    // while the filter is active.
    std::unique_ptr<tarsel::V4l2Camera> m_camera;
    // Replaced together with m_camera, so it describes the bound device.
    std::vector<CaptureSize> m_sizes;
    std::uint32_t m_pixelFormat = 0;  // the format asked for; 0: the reader's choice
    // Streaming thread only.
    REFERENCE_TIME m_period = 333333;
    long m_skipped = 0;
};

}  // namespace

HRESULT createV4l2CameraSource(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object must first be asked for IUnknown, as COM requires, so that the outer
    // object holds its real identity.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    // When memory runs out p is null while hr is still S_OK, so both are handed on.
    auto* p = new (std::nothrow) V4l2CameraSource(pUnkOuter, &hr);
    return com::handOutNewObject(p, hr, riid, ppv);
}

}  // namespace media::devices

// Stores the bare pointer, without a lock and without taking ownership.
void media::setVideoDeviceLayer(tarsel::V4l2DeviceLayer* layer) { devices::g_layer = layer; }
