// Stock filters of the media library: class ids, and the interface the null renderer offers for
// inspection. Every class here is built into quensa_media (CoCreateInstance works without any
// registration) and is known to the filter mapper, so intelligent connection, Render and RenderFile
// find the file source and the colour converter on a fresh machine. Devices (cameras) are in
// media/devices.h; the video renderer is the module videorenderer.so (CLSID_VideoRenderer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "com/mutex.h"
#include "media/guids.h"
#include "media/interfaces.h"

// Camera source over a V4L2 device (bound through the device enumerator or IPersistStream::Load).
QUENSA_GUID(CLSID_QuensaCameraSource, 0x1D625DDD, 0x6A4F, 0x4338, 0xAB, 0x3F, 0xA5, 0x1D, 0x22, 0xC7, 0x34,
            0x61);
// Source for one virtual camera of the scene named by $QUENSA_SIM_SCENE.
QUENSA_GUID(CLSID_SimCameraSource, 0xE458F28A, 0xB11F, 0x4C97, 0x9E, 0xB4, 0xBD, 0x37, 0x49, 0xE5, 0x00,
            0x20);
// File source and decoder (FFmpeg): IFileSourceFilter, one decoded RGB24 output.
QUENSA_GUID(CLSID_QuensaFileSource, 0xC46EE86E, 0xE53D, 0x4BD5, 0xAC, 0xF5, 0x18, 0xFD, 0x4A, 0x1A, 0x18,
            0x8D);
// Colour converter between RGB24, RGB32 and the YUV subtypes (YUY2, UYVY, I420/IYUV, YV12, NV12, YVU9).
QUENSA_GUID(CLSID_QuensaColorConverter, 0xB117BC01, 0x4D63, 0x4811, 0x94, 0xCC, 0xC5, 0x39, 0x84, 0x36, 0x0F,
            0x9A);
// CLSID_NullRenderer (media/guids.h): renders every sample at its time and keeps statistics.

QUENSA_GUID(IID_IRenderedSamples, 0x6AC25051, 0x6B32, 0x4819, 0x84, 0xE3, 0xC6, 0xB1, 0x64, 0x91, 0xD7, 0x3A);

// Offered by the null renderer (and the video renderer): what reached the screen, or would have.
// Counts restart when the filter pauses from stopped. Any thread.
struct IRenderedSamples : IUnknown {
    // Samples rendered since the last start.
    STDMETHOD(GetRenderedCount)(LONG* pCount) PURE;
    // Start times of the first samples rendered since the last start (at most 4096, in order; samples
    // without a time are left out).
    STDMETHOD(GetSampleTimes)(std::vector<REFERENCE_TIME>* pStarts) PURE;
    // Waits until count samples have been rendered or end of stream has been reached: S_OK when the
    // count was reached, S_FALSE at end of stream with fewer, VFW_E_TIMEOUT after msTimeout
    // (INFINITE waits for ever).
    STDMETHOD(WaitForRendered)(LONG count, LONG msTimeout) PURE;

  protected:
    ~IRenderedSamples() = default;
};
QUENSA_INTERFACE_ID(IRenderedSamples, IID_IRenderedSamples);

QUENSA_GUID(IID_IRecordedFrameTimes, 0x0B6F1E5C, 0x4C2B, 0x4E9A, 0x9D, 0x1F, 0x62, 0x35, 0x7A, 0x0C, 0x41,
            0xD8);

namespace media {
class FrameOrder;
}

// Offered by the file source, for replaying a recording: frames carry the times the camera gave
// them, not the file's. Calls are made while the filter is stopped (VFW_E_NOT_STOPPED otherwise), on
// the graph thread; the settings stay until changed.
struct IRecordedFrameTimes : IUnknown {
    // Frame i gets start time pStarts[i] and the next frame's start as its stop (the last: start plus
    // the file's frame duration); the stream ends after count frames even when the file has more.
    // count 0 goes back to the file's own times. E_INVALIDARG when the times do not increase.
    STDMETHOD(SetFrameTimes)(const REFERENCE_TIME* pStarts, LONG count) PURE;
    // Frames leave in the order (media/frame_order.h) as the given member; null leaves any order.
    STDMETHOD(SetFrameOrder)(std::shared_ptr<media::FrameOrder> order, LONG member) PURE;
    // TRUE: a frame leaves no earlier than its start time on the graph's clock, as from the camera;
    // FALSE (the default): as fast as downstream takes frames.
    STDMETHOD(SetPaced)(BOOL paced) PURE;

  protected:
    ~IRecordedFrameTimes() = default;
};
QUENSA_INTERFACE_ID(IRecordedFrameTimes, IID_IRecordedFrameTimes);

// Merits the stock filters register with (the filter mapper uses filters above MERIT_DO_NOT_USE).
inline constexpr DWORD kFileSourceMerit = MERIT_NORMAL;
inline constexpr DWORD kColorConverterMerit = MERIT_UNLIKELY;
// Never chosen by Render: a graph gets a null renderer only when someone adds it.
inline constexpr DWORD kNullRendererMerit = MERIT_DO_NOT_USE;

// The bookkeeping behind IRenderedSamples, for renderers of any kind (the null renderer, the video
// renderer module). Thread-safe; rendered() and ended() run on the streaming thread.
namespace media {

class RenderStats {
  public:
    // A new run from stopped: counts and times start again.
    void reset() {
        com::MutexLock lock(m_mutex);
        m_count = 0;
        m_ended = false;
        m_starts.clear();
    }
    void rendered(IMediaSample* sample) {
        REFERENCE_TIME start = 0, stop = 0;
        bool timed = sample && SUCCEEDED(sample->GetTime(&start, &stop));
        {
            com::MutexLock lock(m_mutex);
            ++m_count;
            if (timed && m_starts.size() < kMaxTimes) m_starts.push_back(start);
        }
        m_changed.notifyAll();
    }
    void ended() {
        {
            com::MutexLock lock(m_mutex);
            m_ended = true;
        }
        m_changed.notifyAll();
    }

    HRESULT count(LONG* pCount) {
        if (!pCount) return E_POINTER;
        com::MutexLock lock(m_mutex);
        *pCount = m_count;
        return S_OK;
    }
    HRESULT times(std::vector<REFERENCE_TIME>* pStarts) {
        if (!pStarts) return E_POINTER;
        com::MutexLock lock(m_mutex);
        *pStarts = m_starts;
        return S_OK;
    }
    HRESULT wait(LONG count, LONG msTimeout) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
        com::MutexLock lock(m_mutex);
        while (m_count < count && !m_ended) {
            if (msTimeout == INFINITE)
                m_changed.wait(m_mutex);
            else if (!m_changed.waitUntil(m_mutex, deadline) && m_count < count && !m_ended)
                return VFW_E_TIMEOUT;
        }
        return m_count >= count ? S_OK : S_FALSE;
    }

  private:
    static constexpr std::size_t kMaxTimes = 4096;
    com::Mutex m_mutex;
    com::CondVar m_changed;
    LONG m_count QUENSA_GUARDED_BY(m_mutex) = 0;
    bool m_ended QUENSA_GUARDED_BY(m_mutex) = false;
    std::vector<REFERENCE_TIME> m_starts QUENSA_GUARDED_BY(m_mutex);
};

}  // namespace media
