// File source and decoder: any file FFmpeg reads (through tarsel's file reader), one output pin
// "Output" with the decoded frames as bottom-up RGB24 at the file's size. Samples carry the frames'
// presentation times from the first frame (the renderer paces by them) and their frame indexes as
// media times; the stream ends after the last frame. Each start from stopped plays from the first
// frame. IPersistStream keeps the file name (UTF-16, terminated by a 16-bit zero). IRecordedFrameTimes
// replaces the file's times by a recording's and orders the frames of several sources.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "media/frame_order.h"
#include "media/kit/allocator.h"
#include "media/kit/source.h"
#include "stock_internal.h"
#include "tarsel/picture.h"
#include "tarsel/video_reader.h"

namespace media::stock {

namespace {

class FileSource;

class FileStream final : public CSourceStream {
  public:
    FileStream(HRESULT* phr, FileSource* parent);

    HRESULT GetMediaType(CMediaType* pmt) override;
    using CSourceStream::GetMediaType;
    // Its own type, or one that differs only in the frame duration and rectangles (a camera's saved
    // connection type, when the file replays a recording).
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT FillBuffer(IMediaSample* pSample) override;

  private:
    // Waits for the stream time t on the graph's clock; false when a stop is asked for meanwhile.
    bool waitForStreamTime(REFERENCE_TIME t);
    // A stop or exit request waits; pause and run requests are answered and the wait goes on.
    bool stopRequested();

    FileSource* m_pSource;
    bool m_first = true;          // streaming thread only
    std::int64_t m_pending = -1;  // streaming thread only: the frame handed to Deliver last
};

class FileSource final : public CSource,
                         public IFileSourceFilter,
                         public IPersistStream,
                         public IRecordedFrameTimes {
  public:
    FileSource(IUnknown* pUnk, HRESULT* phr) : CSource("FileSource", pUnk, CLSID_QuensaFileSource, phr) {
        m_pStream = new (std::nothrow) FileStream(phr, this);
        if (!m_pStream && phr) *phr = E_OUTOFMEMORY;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
        if (riid == IID_IRecordedFrameTimes)
            return GetInterface(static_cast<IRecordedFrameTimes*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }

    // IFileSourceFilter. Load: only while stopped and unconnected (VFW_E_NOT_STOPPED,
    // VFW_E_ALREADY_CONNECTED); a missing file gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), one that
    // does not decode VFW_E_UNKNOWN_FILE_TYPE (lastError() says why). The filter keeps its old file then.
    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
        if (!pszFileName) return E_POINTER;
        CAutoLock lock(&m_cStateLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        if (m_pStream->IsConnected()) return VFW_E_ALREADY_CONNECTED;
        auto reader = std::make_unique<tarsel::FileReader>();
        std::string path = com::utf16ToUtf8(pszFileName);
        if (!reader->open(path, &m_error)) {
            std::error_code ec;
            return std::filesystem::exists(path, ec) ? VFW_E_UNKNOWN_FILE_TYPE
                                                     : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        m_error.clear();
        m_reader = std::move(reader);
        m_file = pszFileName;
        m_pStream->IncrementTypeVersion();
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName) return E_POINTER;
        *ppszFileName = nullptr;
        CAutoLock lock(&m_cStateLock);
        if (!m_reader) return E_FAIL;
        auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(OLECHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::copy(m_file.c_str(), m_file.c_str() + m_file.size() + 1, p);
        *ppszFileName = p;
        if (pmt) {
            CMediaType mt;
            m_pStream->GetMediaType(0, &mt);
            CopyMediaType(pmt, &mt);
        }
        return S_OK;
    }

    // IPersistStream.
    STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream* pStm) override {
        if (!pStm) return E_POINTER;
        std::u16string name;
        const HRESULT hr = com::readUtf16z(pStm, name, 32768);
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) return VFW_E_INVALID_FILE_FORMAT;
        if (name.empty()) return S_OK;  // saved without a file
        return Load(name.c_str(), nullptr);
    }
    STDMETHODIMP Save(IStream* pStm, BOOL) override {
        if (!pStm) return E_POINTER;
        std::u16string name;
        {
            CAutoLock lock(&m_cStateLock);
            name = m_file;
        }
        return com::writeUtf16z(pStm, name);
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override {
        if (!pcbSize) return E_POINTER;
        CAutoLock lock(&m_cStateLock);
        pcbSize->QuadPart = (m_file.size() + 1) * 2;
        return S_OK;
    }

    // IRecordedFrameTimes.
    STDMETHODIMP SetFrameTimes(const REFERENCE_TIME* pStarts, LONG count) override {
        if (count < 0 || (count > 0 && !pStarts)) return E_INVALIDARG;
        for (LONG i = 1; i < count; ++i)
            if (pStarts[i] <= pStarts[i - 1]) return E_INVALIDARG;
        CAutoLock lock(&m_cStateLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        m_times.assign(pStarts, pStarts + count);
        return S_OK;
    }
    STDMETHODIMP SetFrameOrder(std::shared_ptr<FrameOrder> order, LONG member) override {
        CAutoLock lock(&m_cStateLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        if (order && (member < 0 || member >= order->memberCount())) return E_INVALIDARG;
        m_order = std::move(order);
        m_member = member;
        return S_OK;
    }
    STDMETHODIMP SetPaced(BOOL paced) override {
        CAutoLock lock(&m_cStateLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        m_paced = paced != FALSE;
        return S_OK;
    }

    // Set while stopped; used by the stream thread while active.
    tarsel::FileReader* reader() { return m_reader.get(); }
    const std::vector<REFERENCE_TIME>& times() const { return m_times; }
    FrameOrder* order() const { return m_order.get(); }
    int member() const { return m_member; }
    bool paced() const { return m_paced; }
    HRESULT streamTime(CRefTime& t) { return StreamTime(t); }
    std::string lastError() {
        CAutoLock lock(&m_cStateLock);
        return m_error;
    }

  private:
    FileStream* m_pStream = nullptr;  // owned through CSource's stream list
    std::unique_ptr<tarsel::FileReader> m_reader;
    std::u16string m_file;
    std::vector<REFERENCE_TIME> m_times;  // recorded start times; empty: the file's
    std::shared_ptr<FrameOrder> m_order;
    int m_member = 0;
    bool m_paced = false;
    std::string m_error;  // why the last Load failed; guarded by m_cStateLock
};

FileStream::FileStream(HRESULT* phr, FileSource* parent)
    : CSourceStream("FileStream", phr, parent, u"Output"), m_pSource(parent) {}

HRESULT FileStream::GetMediaType(CMediaType* pmt) {
    tarsel::FileReader* r = m_pSource->reader();
    if (!r) return E_UNEXPECTED;
    const double fps = r->fps();
    *pmt = makeVideoType(MEDIASUBTYPE_RGB24, r->width(), r->height(), 24, false,
                         fps > 0 ? REFERENCE_TIME(UNITS / fps + 0.5) : 333333);
    return S_OK;
}

HRESULT FileStream::CheckMediaType(const CMediaType* pmt) {
    CMediaType own;
    if (!pmt || GetMediaType(&own) != S_OK) return E_FAIL;
    if (own == *pmt) return S_OK;
    const VIDEOINFOHEADER* a = own.VideoInfo();
    const VIDEOINFOHEADER* b = pmt->VideoInfo();
    if (!a || !b || pmt->majortype != own.majortype || pmt->subtype != own.subtype) return E_FAIL;
    const BITMAPINFOHEADER &x = a->bmiHeader, &y = b->bmiHeader;
    return x.biWidth == y.biWidth && x.biHeight == y.biHeight && x.biBitCount == y.biBitCount &&
                   x.biCompression == y.biCompression
               ? S_OK
               : E_FAIL;
}

HRESULT FileStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    tarsel::PictureFormat picture;
    if (!pictureFormatOf(m_mt, &picture)) return VFW_E_INVALIDMEDIATYPE;
    return decidePictureBuffers(pAlloc, pProps, picture, 4);
}

HRESULT FileStream::OnThreadCreate() {
    tarsel::FileReader* r = m_pSource->reader();
    if (!r) return E_UNEXPECTED;
    m_first = true;
    m_pending = -1;
    return r->seekToFrame(0) ? S_OK : E_FAIL;
}

HRESULT FileStream::OnThreadDestroy() {
    if (FrameOrder* order = m_pSource->order()) order->stopped(m_pSource->member());
    return S_OK;
}

bool FileStream::stopRequested() {
    Command command;
    if (!CheckRequest(&command)) return false;
    if (command == CMD_RUN || command == CMD_PAUSE) {
        Reply(DWORD(S_OK));
        return false;
    }
    return true;
}

bool FileStream::waitForStreamTime(REFERENCE_TIME t) {
    while (true) {
        if (stopRequested()) return false;
        CRefTime now;
        if (FAILED(m_pSource->streamTime(now))) return true;  // no clock: nothing to wait for
        const REFERENCE_TIME ahead = t - REFERENCE_TIME(now);
        if (ahead <= 0) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<REFERENCE_TIME>(ahead / 10, 10000)));
    }
}

HRESULT FileStream::FillBuffer(IMediaSample* pSample) {
    tarsel::FileReader* r = m_pSource->reader();
    const VIDEOINFOHEADER* vih = m_mt.VideoInfo();
    if (!r || !vih) return E_UNEXPECTED;
    const LONG stride = LONG(DIBWIDTHBYTES(vih->bmiHeader));
    const LONG height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
    if (pSample->GetSize() < stride * height) return VFW_E_BUFFER_OVERFLOW;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    // Bottom-up rows: the top picture row goes into the buffer's last row.
    const std::vector<REFERENCE_TIME>& times = m_pSource->times();
    FrameOrder* order = m_pSource->order();
    const int member = m_pSource->member();
    const bool recorded = !times.empty();
    // The loop delivered the previous frame before asking for this one.
    if (order && m_pending >= 0) order->delivered(member, m_pending);
    m_pending = -1;
    tarsel::FrameInfo info;
    const bool read =
        (!recorded || r->nextFrameIndex() < std::int64_t(times.size())) &&
        r->readFrame(p + std::ptrdiff_t(stride) * (height - 1), -std::ptrdiff_t(stride), &info) &&
        (!recorded || info.index < std::int64_t(times.size()));
    if (!read) {
        if (order) order->finished(member);
        return S_FALSE;
    }
    pSample->SetActualDataLength(stride * height);
    REFERENCE_TIME start = info.time100ns;
    REFERENCE_TIME next = r->frameTime100ns(info.index + 1);
    if (recorded) {
        start = times[info.index];
        next = info.index + 1 < std::int64_t(times.size()) ? times[info.index + 1] : 0;
    }
    REFERENCE_TIME stop = next > start ? next : start + vih->AvgTimePerFrame;
    if (order) {
        const auto turn = order->waitTurn(member, info.index, [this] { return stopRequested(); });
        if (turn == FrameOrder::Turn::Cancelled) return S_FALSE;
        if (turn == FrameOrder::Turn::Late)
            std::fprintf(stderr,
                         "file source: frame %lld left out of the recorded order (another source stalled)\n",
                         static_cast<long long>(info.index));
    }
    if (m_pSource->paced() && !waitForStreamTime(start)) return S_FALSE;
    m_pending = info.index;
    pSample->SetTime(&start, &stop);
    LONGLONG ms = info.index, me = info.index + 1;
    pSample->SetMediaTime(&ms, &me);
    pSample->SetSyncPoint(TRUE);
    pSample->SetDiscontinuity(m_first);
    m_first = false;
    return S_OK;
}

}  // namespace

HRESULT createFileSource(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return createKitObject<FileSource>(pUnkOuter, riid, ppv);
}

}  // namespace media::stock
