// Network camera source: one RTSP stream received through quensa_netcam, its capture stamps mapped
// onto the graph clock. The streaming thread owns the receiver; the status is shared under a mutex.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "camera_source.h"
#include "com/mutex.h"
#include "com/utf.h"
#include "devices_internal.h"
#include "media/networkcamera.h"
#include "netcam/clockmap.h"
#include "netcam/receiver.h"

// Receives one RTSP stream and delivers its frames as a live source, timed by when the camera
// captured them and not by when they arrived. bindDevice probes the URL for the size and frame
// period, startDevice prepares a receiver without connecting, and captureFrame connects,
// reconnects after a loss, and filters and copies frames on the streaming thread. Along the way it
// updates the status under m_statusLock; GetNetworkStatus hands out a copy, which
// networkCameraStatusText turns into one line.
std::string networkCameraStatusText(const NetworkCameraStatus& s) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s, %lld frames (%lld late, %lld unstamped, %lld dropped, %lld reconnect%s), capture to "
                  "arrival %.1f ms median / %.1f ms p95, offset %.1f ms",
                  s.state.c_str(), (long long)s.frames, (long long)s.late, (long long)s.unstamped,
                  (long long)s.dropped, (long long)s.reconnects, s.reconnects == 1 ? "" : "s",
                  s.delayMedianMs, s.delayP95Ms, s.offsetMs);
    // The notes are appended outside the fixed buffer, so their length is not limited by it;
    // snprintf cuts the first part if it is too long.
    std::string line = text;
    if (!s.clockNote.empty()) line += "; " + s.clockNote;
    // A new connection does not clear lastError, so the state is checked to keep an old error out
    // of the line.
    if (s.state != "connected" && !s.lastError.empty()) line += "; last error: " + s.lastError;
    return line;
}

namespace media::devices {

namespace {

using Clock = std::chrono::steady_clock;

class NetworkCameraSource final : public CaptureFilter, public INetworkCameraStatus {
  public:
    NetworkCameraSource(IUnknown* pUnk, HRESULT* phr)
        : CaptureFilter("NetworkCameraSource", pUnk, CLSID_NetworkCameraSource, phr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_INetworkCameraStatus)
            return GetInterface(static_cast<INetworkCameraStatus*>(this), ppv);
        return CaptureFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetNetworkStatus(NetworkCameraStatus* status) override {
        if (!status) return E_POINTER;
        com::MutexLock lock(m_statusLock);
        *status = m_status;
        // bindDevice and startDevice replace m_status with a blank one, so the URL is filled in
        // here from m_url.
        status->url = m_url;
        return S_OK;
    }

    // An empty m_url is the unbound state, which gives the empty name the base class expects.
    std::u16string currentDeviceName() override { return com::utf8ToUtf16(m_url); }
    std::string friendlyName() override { return m_url; }
    const char* kindName() override { return "Network camera"; }
    std::vector<CaptureSize> deviceSizes() override { return m_sizes; }

    // Connects to the camera, so it can block for several seconds. The members change only after
    // every check has passed; a failed bind leaves the earlier binding as it was.
    HRESULT bindDevice(const std::u16string& name) override {
        if (name.rfind(u"rtsp://", 0) != 0) return VFW_E_INVALID_FILE_FORMAT;
        const std::string url = com::utf16ToUtf8(name);
        std::string error;
        netcam::RtspUrl parts;
        // Only the verdict of the parser is used; the receiver gets the whole URL.
        if (!netcam::parseRtspUrl(url, &parts, &error)) {
            std::fprintf(stderr, "network camera: %s\n", error.c_str());
            return VFW_E_NO_CAPTURE_HARDWARE;
        }
        CaptureSize size;
        if (!probe(url, &size, &error)) {
            std::fprintf(stderr, "network camera %s: %s\n", url.c_str(), error.c_str());
            return VFW_E_NO_CAPTURE_HARDWARE;
        }
        // A connected pin keeps its media type, so another camera is accepted only at the same
        // width and height. The frame period may differ.
        if (m_pPin && m_pPin->IsConnected()) {
            CaptureSize connected;
            bool topDown;
            if (!sizeOfType(m_pPin->CurrentMediaType(), &connected, &topDown) ||
                connected.width != size.width || connected.height != size.height)
                return VFW_E_ALREADY_CONNECTED;
        }
        m_url = url;
        m_sizes = {size};
        com::MutexLock lock(m_statusLock);
        m_status = NetworkCameraStatus{};
        m_status.state = "stopped";
        return S_OK;
    }

    // Does not contact the server, so a camera that is switched off does not fail the pause;
    // captureFrame makes the connection and goes on trying.
    HRESULT startDevice(const CaptureSize& size) override {
        if (m_url.empty()) return VFW_E_NO_CAPTURE_HARDWARE;
        m_size = size;
        // The period must be positive because captureFrame divides by it when it counts missing
        // frames.
        m_period = size.avgTimePerFrame > 0 ? size.avgTimePerFrame : 333333;
        std::string error;
        m_receiver = netcam::createReceiver(m_url, {}, &error);
        if (!m_receiver) {
            std::fprintf(stderr, "network camera %s: %s\n", m_url.c_str(), error.c_str());
            return VFW_E_NO_CAPTURE_HARDWARE;
        }
        m_watch.reset();
        m_everConnected = false;
        m_lastCaptureNs = 0;
        // Below zero, so that a frame at stream time 0 still counts as later than the last one.
        m_lastStart = -1;
        m_unstampedRun = 0;
        // Due at once: the first captureFrame connects without the delay used after a loss.
        m_retryAt = Clock::now();
        com::MutexLock lock(m_statusLock);
        m_status = NetworkCameraStatus{};
        m_status.state = "waiting for the server";
        return S_OK;
    }

    void stopDevice() override {
        m_receiver.reset();
        com::MutexLock lock(m_statusLock);
        m_status.state = "stopped";
    }

    // Returns S_OK or S_FALSE but no failure: a lost server is retried here, since a failure code
    // would end the stream downstream. Needs the receiver made by startDevice.
    HRESULT captureFrame(CapturePin* pin, BYTE* dst, std::ptrdiff_t step, REFERENCE_TIME* start,
                         REFERENCE_TIME* stop) override {
        while (!pin->aborted()) {
            if (!m_receiver->isOpen()) {
                if (Clock::now() < m_retryAt) {
                    // Sleeps in short slices so that the loop condition sees a stop soon, without
                    // waiting out the whole retry delay.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                std::string error;
                if (!m_receiver->open(&error)) {
                    lost(error);
                    continue;
                }
                // The stall time counts from the connection, so the time spent waiting for the
                // server is not held against it.
                m_lastFrameAt = Clock::now();
            }
            netcam::FrameInfo info;
            std::string error;
            const netcam::Receiver::Result r = m_receiver->next(&info, 100, &error);
            if (r == netcam::Receiver::Result::Ended) {
                lost(error);
                continue;
            }
            if (r == netcam::Receiver::Result::Timeout) {
                // A single 100 ms timeout is normal for a slow camera; only a longer silence
                // closes the connection.
                if (Clock::now() - m_lastFrameAt > std::chrono::seconds(kNetworkCameraStallSeconds))
                    lost(m_connected ? "no frames for " + std::to_string(kNetworkCameraStallSeconds) + " s"
                                     : "no answer");
                continue;
            }
            m_lastFrameAt = Clock::now();
            if (!m_connected) {
                m_connected = true;
                com::MutexLock lock(m_statusLock);
                m_status.state = "connected";
                // The first connection after a start is not a reconnect; m_everConnected tells
                // them apart.
                if (m_everConnected) {
                    ++m_status.reconnects;
                    std::fprintf(stderr, "network camera %s: receiving again\n", m_url.c_str());
                }
                m_everConnected = true;
            }
            // A frame without a capture stamp has no place on the stream's time line, so it is
            // counted and skipped.
            if (info.captureUnixNs == 0) {
                com::MutexLock lock(m_statusLock);
                ++m_status.unstamped;
                // Testing for equality reports once per run of 30 or more unstamped frames; a
                // stamped frame starts the count again.
                if (++m_unstampedRun == 30)
                    std::fprintf(
                        stderr,
                        "network camera %s: frames arrive without capture stamps (the sender sends no "
                        "RFC 6051 NTP-64 header extension); they are not passed on\n",
                        m_url.c_str());
                continue;
            }
            m_unstampedRun = 0;
            // Fed before the frame is judged, so the delay figures also cover frames refused
            // below.
            m_watch.add(info.captureUnixNs, info.arrivalUnixNs);
            std::int64_t gapFrames = 0;
            if (m_lastCaptureNs != 0) {
                const std::int64_t gap = info.captureUnixNs - m_lastCaptureNs;
                const std::int64_t period = m_period * 100;
                // Estimates the frames missing between two stamps, with half a period of tolerance
                // for jitter. At a period of 33.3 ms, a gap of 100 ms exceeds 50 ms and rounds to
                // 3 periods, so 2 frames are missing; a gap of 45 ms counts none.
                if (gap > period * 3 / 2) gapFrames = (gap + period / 2) / period - 1;
            }
            // Kept for refused frames too, so that the next gap does not count them a second time.
            m_lastCaptureNs = info.captureUnixNs;
            REFERENCE_TIME runStart = pin->runStart();
            if (!pin->streamTimeNow(nullptr)) return S_FALSE;  // paused meanwhile
            const REFERENCE_TIME t =
                netcam::streamTimeOfCapture(info.captureUnixNs, netcam::wallMinusMonotonicNs(), runStart);
            // The order matters: copyFrame comes last and writes to dst only when the time and
            // size have passed, as dst is laid out for m_size. A camera that comes back at another
            // size has its frames refused.
            const bool refused = t < 0 || t <= m_lastStart || info.width != m_size.width ||
                                 info.height != m_size.height ||
                                 !m_receiver->copyFrame(dst, step, m_size.width, m_size.height);
            {
                com::MutexLock lock(m_statusLock);
                // A frame captured before the run started (t < 0) is refused but is not itself
                // counted as dropped.
                m_status.dropped += gapFrames + (refused && t >= 0 ? 1 : 0);
                if (!refused) ++m_status.frames;
                m_status.late = m_watch.late();
                m_status.delayMedianMs = double(m_watch.medianDelayNs()) / 1e6;
                m_status.delayP95Ms = double(m_watch.p95DelayNs()) / 1e6;
                m_status.offsetMs = double(m_watch.offsetNs()) / 1e6;
                m_status.clockNote = m_watch.note();
            }
            if (refused) continue;  // before the run, out of order or of another size
            // Only a delivered frame moves this on, which keeps the start times strictly
            // increasing.
            m_lastStart = t;
            *start = t;
            *stop = t + m_period;
            return S_OK;
        }
        // Reached only when the stream is being stopped.
        return S_FALSE;
    }

  private:
    // Connects, and reads frames until one gives the size and a few stamped ones the frame period: the
    // least interval between them, since a frame lost while probing doubles one.
    static bool probe(const std::string& url, CaptureSize* size, std::string* error) {
        // A receiver of its own, released on return; streaming uses another one made by
        // startDevice.
        std::unique_ptr<netcam::Receiver> receiver = netcam::createReceiver(url, {}, error);
        if (!receiver || !receiver->open(error)) return false;
        const auto deadline = Clock::now() + std::chrono::seconds(kNetworkCameraAnswerSeconds);
        std::int64_t last = 0, period = 0;
        int intervals = 0;
        bool sized = false;
        while (Clock::now() < deadline) {
            netcam::FrameInfo info;
            std::string why;
            const netcam::Receiver::Result r = receiver->next(&info, 100, &why);
            if (r == netcam::Receiver::Result::Ended) {
                *error = "does not answer (" + why + ")";
                return false;
            }
            // A timeout only means trying again until the deadline.
            if (r != netcam::Receiver::Result::Frame) continue;
            size->width = info.width;
            size->height = info.height;
            size->avgTimePerFrame = 333333;
            sized = true;
            // An unstamped frame still settles the size, but says nothing about the period.
            if (info.captureUnixNs == 0) continue;
            if (last != 0 && info.captureUnixNs > last) {
                const std::int64_t interval = info.captureUnixNs - last;
                // With a frame lost, intervals of 40, 80 and 40 ms still give 40 ms, where an
                // average would give about 53.
                period = period == 0 ? interval : std::min(period, interval);
                // Five usable intervals are enough, which takes at least six stamped frames.
                if (++intervals == 5) break;
            }
            last = info.captureUnixNs;
        }
        // Converts nanoseconds to 100 ns units, rounded to nearest: 33333333 ns becomes 333333.
        if (period > 0) size->avgTimePerFrame = (period + 50) / 100;
        if (sized) return true;  // unstamped or very slow: the period stays 1/30 s
        *error = "no answer within " + std::to_string(kNetworkCameraAnswerSeconds) + " s";
        return false;
    }

    // Closing the receiver sends captureFrame back to its connecting branch, where m_retryAt holds
    // off the next attempt for a second.
    void lost(const std::string& why) {
        if (m_receiver) m_receiver->close();
        m_retryAt = Clock::now() + std::chrono::seconds(1);
        m_lastFrameAt = Clock::now() + std::chrono::seconds(1);
        com::MutexLock lock(m_statusLock);
        // Reports the end of a working connection or a new reason, so that repeated attempts
        // failing alike do not fill the log.
        if (m_connected || m_status.lastError != why)
            std::fprintf(stderr, "network camera %s: %s; waiting for the server\n", m_url.c_str(),
                         why.c_str());
        m_connected = false;
        m_status.state = "waiting for the server";
        m_status.lastError = why;
    }

    // Set by bindDevice (stopped, under the filter lock); read by the streaming thread while active.
    std::string m_url;
    // Empty until bound, then exactly the one size that probe found.
    std::vector<CaptureSize> m_sizes;
    // Streaming thread only.
    std::unique_ptr<netcam::Receiver> m_receiver;
    netcam::ClockWatch m_watch;
    CaptureSize m_size;
    REFERENCE_TIME m_period = 333333;
    REFERENCE_TIME m_lastStart = -1;
    std::int64_t m_lastCaptureNs = 0;
    int m_unstampedRun = 0;
    bool m_connected = false;
    bool m_everConnected = false;
    Clock::time_point m_retryAt, m_lastFrameAt;

    com::Mutex m_statusLock;  // a leaf: taken by the streaming thread and by any caller of the status
    NetworkCameraStatus m_status QUENSA_GUARDED_BY(m_statusLock);
};

}  // namespace

HRESULT createNetworkCameraSource(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // COM allows an aggregated object to be created only through IID_IUnknown, because the outer
    // object must hold the inner, non-delegating IUnknown.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    auto* p = new (std::nothrow) NetworkCameraSource(pUnkOuter, &hr);
    return com::handOutNewObject(p, hr, riid, ppv);
}

}  // namespace media::devices
