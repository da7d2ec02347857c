// A renderer of the tests' own: hands every sample to a function on the streaming thread, at once
// (the graphs here run without a clock, as fast as the filters go).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "media/streams.h"

class ProbeRenderer final : public CBaseRenderer {
  public:
    explicit ProbeRenderer(HRESULT* phr) : CBaseRenderer(GUID_NULL, "ProbeRenderer", nullptr, phr) {}

    // The sample and its format; runs on the streaming thread.
    std::function<void(IMediaSample*, const VIDEOINFOHEADER&)> onSample;

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Subtype() == MEDIASUBTYPE_RGB24 && pmt->VideoInfo() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override {
        m_format = *pmt->VideoInfo();
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        if (onSample) onSample(sample, m_format);
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_cv.notify_all();
        return S_OK;
    }
    // Waits (bounded) until n samples have been rendered.
    bool waitFor(long n, int seconds = 60) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_count >= n; });
    }

  private:
    VIDEOINFOHEADER m_format{};
    std::mutex m_mutex;  // guards m_count
    std::condition_variable m_cv;
    long m_count = 0;
};
