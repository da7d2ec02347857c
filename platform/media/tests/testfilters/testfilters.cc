// The media tests' filters (see testfilters.h), built as a plug-in module.
#include "testfilters.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include "com/storage.h"
#include "com/utf.h"
#include "media/streams.h"

namespace {

// --- sources ---

class TestSourceBase;

// The base class runs the thread and calls back here: OnThreadCreate once for a run, then
// FillBuffer for each frame until it returns S_FALSE. The type and buffer size are settled
// earlier, while the pin connects.
class TestStream final : public CSourceStream {
  public:
    TestStream(HRESULT* phr, TestSourceBase* pParent);

    HRESULT GetMediaType(CMediaType* pmt) override;
    using CSourceStream::GetMediaType;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;

  private:
    // This is a plain pointer, because a counted reference from the pin to its own filter would
    // keep the filter alive for ever.
    TestSourceBase* m_pParent;
    TestSourceSettings m_run;  // the settings of the current run, owned by the stream thread
    LONG m_frame = 0;
};

// This base joins the stream to the settings and to the list of filled buffers, each under its own
// mutex. Derived filters only decide where the settings come from and how they are saved.
class TestSourceBase : public CSource, public IPersistStream {
  public:
    TestSourceBase(const char* name, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr)
        : CSource(name, pUnk, clsid, phr) {
        m_pStream = new (std::nothrow) TestStream(phr, this);
        // A constructor returns no value, so running out of memory is reported through phr.
        if (!m_pStream && phr) *phr = E_OUTOFMEMORY;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }
    // GetClassID is inherited both from the filter and from IPersistStream. This one override
    // answers for both.
    STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }
    // S_OK means changed, so a caller that asks before saving never skips the settings.
    STDMETHODIMP IsDirty() override { return S_OK; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcb) override {
        if (!pcb) return E_POINTER;
        pcb->QuadPart = 4096;
        return S_OK;
    }

    // Not under the state lock: the stream thread reads the settings while the graph thread holds it.
    TestSourceSettings settings() {
        // The copy is made under the lock, so the caller gets values that belong together and can
        // use them without holding it.
        std::lock_guard lock(m_settingsMutex);
        return m_settings;
    }
    void recordFilled(BYTE* p) {
        std::lock_guard lock(m_filledMutex);
        // The list stops at 4096 entries, which bounds its memory when a source runs without end.
        if (m_filled.size() < 4096) m_filled.push_back(p);
    }
    void resetFilled() {
        std::lock_guard lock(m_filledMutex);
        m_filled.clear();
    }

  protected:
    std::mutex m_settingsMutex;
    TestSourceSettings m_settings;  // guarded by m_settingsMutex
    TestStream* m_pStream = nullptr;
    std::mutex m_filledMutex;
    std::vector<BYTE*> m_filled;  // guarded by m_filledMutex
};

TestStream::TestStream(HRESULT* phr, TestSourceBase* pParent)
    : CSourceStream("TestStream", phr, pParent, u"Out"), m_pParent(pParent) {}

HRESULT TestStream::GetMediaType(CMediaType* pmt) {
    // One snapshot serves the whole type, so size, subtype and period agree even if the settings
    // change meanwhile.
    TestSourceSettings s = m_pParent->settings();
    // GUID_NULL stands for RGB24. Only RGB32 is described with 32 bits a pixel, every other
    // subtype with 24. The fallback period of 333,333 units of 100 ns is about 30 frames a second.
    const GUID& sub = s.subtype == GUID_NULL ? MEDIASUBTYPE_RGB24 : s.subtype;
    *pmt = media::makeVideoType(sub, s.width, s.height, sub == MEDIASUBTYPE_RGB32 ? 32 : 24, false,
                                s.period > 0 ? s.period : 333333);
    return S_OK;
}

HRESULT TestStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    TestSourceSettings s = m_pParent->settings();
    ALLOCATOR_PROPERTIES req = *pProps, actual{};
    // Requests are only ever raised, so a larger wish from downstream stays. For a 4 by 4 RGB24
    // frame, 16 bytes become 48, while 64 would stay 64.
    if (req.cBuffers < s.buffers) req.cBuffers = s.buffers;
    if (req.cbBuffer < LONG(m_mt.GetSampleSize())) req.cbBuffer = LONG(m_mt.GetSampleSize());
    // An alignment of 0 is not valid for an allocator, and 1 means no constraint.
    if (req.cbAlign < 1) req.cbAlign = 1;
    return pAlloc->SetProperties(&req, &actual);
}

// This runs on the stream thread before the first frame. Taking the settings here fixes them for
// the whole run, so a change made meanwhile applies to the next one. Since the thread lives on
// through pause and run, the frame count goes on across a pause and starts at 0 only after a stop.
HRESULT TestStream::OnThreadCreate() {
    m_run = m_pParent->settings();
    m_frame = 0;
    m_pParent->resetFilled();
    return S_OK;
}

HRESULT TestStream::FillBuffer(IMediaSample* pSample) {
    // S_FALSE tells the base class that the stream has ended. With a count of 2, frames 0 and 1
    // are filled and the third call stops here; a negative count never does.
    if (m_run.frameCount >= 0 && m_frame >= m_run.frameCount) return S_FALSE;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    LONG size = LONG(m_mt.GetSampleSize());
    // The frame is cut to the buffer, so the loop below cannot write past its end.
    if (size > pSample->GetSize()) size = pSample->GetSize();
    if (m_run.fill)
        for (LONG j = 0; j < size; j++) p[j] = testPatternByte(m_frame, std::size_t(j));
    pSample->SetActualDataLength(size);
    // Each frame starts where the one before it stops. At a period of 200,000, frame 3 runs from
    // 600,000 to 800,000.
    REFERENCE_TIME start = m_frame * m_run.period, stop = start + m_run.period;
    pSample->SetTime(&start, &stop);
    // Media time counts frames, so a test can recognise a frame by its number.
    LONGLONG ms = m_frame, me = m_frame + 1;
    pSample->SetMediaTime(&ms, &me);
    pSample->SetSyncPoint(TRUE);
    // Only the first frame of a run is marked, as there is nothing before it to continue.
    pSample->SetDiscontinuity(m_frame == 0);
    // The buffer is noted before the sample leaves this method, so a frame that reaches the
    // renderer is already in the list, up to the list's limit.
    m_pParent->recordFilled(p);
    m_frame++;
    return S_OK;
}

class TestSource final : public TestSourceBase, public ITestSource {
  public:
    TestSource(IUnknown* pUnk, HRESULT* phr) : TestSourceBase("TestSource", pUnk, CLSID_QTestSource, phr) {}

    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) {
        auto* p = new (std::nothrow) TestSource(pUnk, phr);
        // If the allocation fails the constructor has not run, so nothing else has set the error
        // code.
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Interfaces added by this class are answered first and all others go to the base class,
        // so each level knows only its own.
        if (riid == IID_ITestSource) return GetInterface(static_cast<ITestSource*>(this), ppv);
        return TestSourceBase::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP SetSettings(const TestSourceSettings* s) override {
        if (!s) return E_POINTER;
        // Zero or negative sizes, buffer counts and periods are refused before anything is stored.
        // The frame count is not tested, since a negative one means an endless stream.
        if (s->width <= 0 || s->height <= 0 || s->buffers <= 0 || s->period <= 0) return E_INVALIDARG;
        std::lock_guard lock(m_settingsMutex);
        m_settings = *s;
        return S_OK;
    }
    STDMETHODIMP GetSettings(TestSourceSettings* s) override {
        if (!s) return E_POINTER;
        *s = settings();
        return S_OK;
    }
    STDMETHODIMP GetFilled(std::vector<BYTE*>* pointers) override {
        if (!pointers) return E_POINTER;
        // The caller gets a copy, so the stream thread can go on adding to the list.
        std::lock_guard lock(m_filledMutex);
        *pointers = m_filled;
        return S_OK;
    }

    // Saved state: version 1, then the settings in a fixed little-endian layout (48 bytes).
    STDMETHODIMP Save(IStream* pStm, BOOL) override {
        TestSourceSettings s = settings();
        // The initializer puts the version in byte 0 and zeroes the rest, so the bytes that no
        // field uses are always 0.
        BYTE b[48] = {1};
        // Writing byte by byte, lowest first, makes the layout the same on any host. A width of
        // 320 at offset 4 becomes 64, 1, 0, 0.
        auto put = [&](int at, std::uint64_t v, int n) {
            for (int i = 0; i < n; i++) b[at + i] = BYTE(v >> (8 * i));
        };
        put(4, std::uint32_t(s.width), 4);
        put(8, std::uint32_t(s.height), 4);
        put(12, std::uint32_t(s.frameCount), 4);
        put(16, std::uint64_t(s.period), 8);
        put(24, std::uint32_t(s.buffers), 4);
        put(28, s.fill ? 1 : 0, 4);
        // The 16 bytes of the GUID fill offsets 32 to 47 and end the block.
        std::memcpy(b + 32, &s.subtype, 16);
        ULONG written = 0;
        return pStm->Write(b, sizeof b, &written);
    }
    STDMETHODIMP Load(IStream* pStm) override {
        BYTE b[48];
        ULONG read = 0;
        HRESULT hr = pStm->Read(b, sizeof b, &read);
        if (FAILED(hr)) return hr;
        // A short block or another version is refused before any field is used.
        if (read != sizeof b || b[0] != 1) return E_FAIL;
        auto get = [&](int at, int n) {
            std::uint64_t v = 0;
            // The byte is widened before the shift, because an int cannot be shifted by 32 or
            // more, as the high half of the period needs.
            for (int i = 0; i < n; i++) v |= std::uint64_t(b[at + i]) << (8 * i);
            return v;
        };
        TestSourceSettings s;
        s.width = LONG(get(4, 4));
        s.height = LONG(get(8, 4));
        // An endless count survives the round trip: -1 is saved as four bytes of 255 and turns
        // back into -1 here.
        s.frameCount = LONG(std::uint32_t(get(12, 4)));
        s.period = REFERENCE_TIME(get(16, 8));
        s.buffers = LONG(get(24, 4));
        s.fill = get(28, 4) != 0;
        std::memcpy(&s.subtype, b + 32, 16);
        // Loaded values pass the same checks as set ones, and the current settings stay untouched
        // if they fail.
        return SetSettings(&s);
    }
};

// Reads ".qtv" files: the 8 bytes "QTESTVID", then frame count, width and height (little-endian int32).
class FileSource final : public TestSourceBase, public IFileSourceFilter {
  public:
    FileSource(IUnknown* pUnk, HRESULT* phr)
        : TestSourceBase("FileSource", pUnk, CLSID_QTestFileSource, phr) {}

    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) {
        auto* p = new (std::nothrow) FileSource(pUnk, phr);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return TestSourceBase::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
        if (!pszFileName) return E_POINTER;
        std::ifstream f(com::utf16ToUtf8(pszFileName), std::ios::binary);
        char head[20];
        // The header is 20 bytes: 8 for the signature and three numbers of 4 bytes. A file that is
        // missing or too short gets the same answer as one with the wrong signature.
        if (!f.read(head, sizeof head) || std::memcmp(head, "QTESTVID", 8) != 0)
            return VFW_E_UNKNOWN_FILE_TYPE;
        auto get = [&](int at) {
            std::uint32_t v;
            // memcpy is used because head is a char array with no alignment for an integer.
            std::memcpy(&v, head + at, 4);
            return LONG(v);
        };
        TestSourceSettings s;
        s.frameCount = get(8);
        s.width = get(12);
        s.height = get(16);
        s.period = 10;
        // The upper limit keeps the frame size well within a LONG: 4096 by 4096 pixels of 3 bytes
        // are 50,331,648 bytes.
        if (s.width <= 0 || s.height <= 0 || s.width > 4096 || s.height > 4096)
            return VFW_E_INVALID_FILE_FORMAT;
        // Everything that can be refused has been checked by now. Settings and name change under
        // one lock, so they always describe the same file, and a failed load leaves the old pair
        // in place.
        std::lock_guard lock(m_settingsMutex);
        m_settings = s;
        m_file = pszFileName;
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName) return E_POINTER;
        std::lock_guard lock(m_settingsMutex);
        // The string is copied with its terminator into task memory, which the caller must free
        // with CoTaskMemFree.
        auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(OLECHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, m_file.c_str(), (m_file.size() + 1) * sizeof(OLECHAR));
        *ppszFileName = p;
        // The type is cleared rather than filled in, as the file itself names none.
        if (pmt) std::memset(pmt, 0, sizeof *pmt);
        return S_OK;
    }

    // Saved state: the file name in UTF-16.
    STDMETHODIMP Save(IStream* pStm, BOOL) override {
        std::u16string name;
        {
            // The lock covers only the copy of the name, so it is not held while the stream is
            // written.
            std::lock_guard lock(m_settingsMutex);
            name = m_file;
        }
        ULONG written = 0;
        // Two bytes are written for each UTF-16 unit, without a length or terminator. The five
        // units of "a.qtv" take 10 bytes.
        return pStm->Write(name.data(), ULONG(name.size() * 2), &written);
    }
    STDMETHODIMP Load(IStream* pStm) override {
        // As no length is saved, the name is read unit by unit until the stream ends. A single odd
        // byte at the end gives a read of 1 and stops the loop too.
        std::u16string name;
        char16_t c;
        ULONG read = 0;
        while (SUCCEEDED(pStm->Read(&c, 2, &read)) && read == 2) name.push_back(c);
        // Only the name was saved, so the file is opened and checked again, and restoring fails if
        // it has gone.
        return Load(name.c_str(), nullptr);
    }

  private:
    std::u16string m_file;  // guarded by m_settingsMutex
};

// --- pass-through ---

class PassThrough final : public CTransInPlaceFilter, public ITestPassThrough {
  public:
    PassThrough(IUnknown* pUnk, HRESULT* phr)
        : CTransInPlaceFilter("PassThrough", pUnk, CLSID_QTestPassThrough, phr) {}

    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) {
        auto* p = new (std::nothrow) PassThrough(pUnk, phr);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ITestPassThrough) return GetInterface(static_cast<ITestPassThrough*>(this), ppv);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckInputType(const CMediaType* mt) override {
        // Any subtype will do, as Transform touches a single byte at most. A type without a video
        // format block is refused.
        return *mt->Type() == MEDIATYPE_Video && mt->VideoInfo() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The sample is changed in its own buffer and goes on downstream, so nothing is copied. The
    // mark wraps round: a first byte of 255 becomes 0.
    HRESULT Transform(IMediaSample* pSample) override {
        if (m_mark) {
            BYTE* p = nullptr;
            pSample->GetPointer(&p);
            p[0] = BYTE(p[0] + 1);
        }
        ++m_count;
        return S_OK;
    }

    STDMETHODIMP SetMarking(BOOL mark) override {
        m_mark = mark != FALSE;
        return S_OK;
    }
    STDMETHODIMP_(LONG) TransformCount() override { return m_count; }

  private:
    // Both members are atomic because tests set and read them while the streaming thread is inside
    // Transform.
    std::atomic<bool> m_mark{false};
    std::atomic<LONG> m_count{0};
};

// --- converter: RGB24 in, RGB32 out ---

class Converter;

// The input pin does the base class's checks and passes everything on to the filter or to its
// output pin. It keeps no samples.
class ConverterIn final : public CBaseInputPin {
  public:
    ConverterIn(Converter* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // Only RGB24 is accepted, because the copy loop in the filter takes three bytes for each
        // pixel.
        return *mt->Subtype() == MEDIASUBTYPE_RGB24 && mt->VideoInfo() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

  private:
    Converter* m_pConv;
};

class ConverterOut final : public CBaseOutputPin {
  public:
    ConverterOut(Converter* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        ALLOCATOR_PROPERTIES req = *pProps, actual{};
        // At least two buffers are asked for, each large enough for a whole frame of the output
        // type. Larger requests are kept.
        if (req.cBuffers < 2) req.cBuffers = 2;
        if (req.cbBuffer < LONG(m_mt.GetSampleSize())) req.cbBuffer = LONG(m_mt.GetSampleSize());
        return pAlloc->SetProperties(&req, &actual);
    }

  private:
    Converter* m_pConv;
};

// A sample is converted and delivered on the thread that brings it, under m_csReceive. Stop takes
// m_csFilter first and m_csReceive second, so receive must not ask for the filter lock while it
// holds its own, or the two could wait for each other.
class Converter final : public CBaseFilter {
  public:
    Converter(IUnknown* pUnk, HRESULT* phr)
        : CBaseFilter("Converter", pUnk, &m_csFilter, CLSID_QTestConverter, phr),
          m_in(this, &m_csFilter, phr),
          m_out(this, &m_csFilter, phr) {}

    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) {
        auto* p = new (std::nothrow) Converter(pUnk, phr);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        // Pin 0 is the input and pin 1 the output. Any other index gives null.
        return n == 0 ? static_cast<CBasePin*>(&m_in) : n == 1 ? &m_out : nullptr;
    }

    STDMETHODIMP Stop() override {
        CAutoLock lock(&m_csFilter);
        // This has to come before the next lock. The receiving thread holds m_csReceive while it
        // waits for a buffer, so Stop would otherwise wait for it for ever.
        if (m_out.IsConnected()) m_out.Inactive();  // a Receive waiting for a buffer wakes up
        // Taking this lock waits until the Receive in progress has left, so no sample is on its
        // way through the filter when the state changes.
        CAutoLock receive(&m_csReceive);
        return CBaseFilter::Stop();
    }

    HRESULT receive(IMediaSample* in) {
        CAutoLock lock(&m_csReceive);
        // A thread that waited for the lock during Stop gets in afterwards and is turned away
        // here.
        if (IsStopped()) return VFW_E_WRONG_STATE;
        IMediaSample* out = nullptr;
        // This can block until downstream gives a buffer back, and it fails once Stop has made the
        // output inactive.
        HRESULT hr = m_out.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        const VIDEOINFOHEADER* vi = m_in.CurrentMediaType().VideoInfo();
        LONG w = vi->bmiHeader.biWidth,
             h = vi->bmiHeader.biHeight < 0 ? -vi->bmiHeader.biHeight : vi->bmiHeader.biHeight;
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // RGB24 rows are padded to a multiple of 4 bytes, so 5 pixels take 16 bytes and not 15.
        // RGB32 rows need no padding, which is why the target offset is simply y * w + x.
        LONG srcStride = LONG(DIBWIDTHBYTES(vi->bmiHeader));
        for (LONG y = 0; y < h; y++)
            for (LONG x = 0; x < w; x++) {
                // At a width of 5, the pixel at x 2 and y 1 is read from byte 16 + 6 = 22 and
                // written to byte 7 * 4 = 28.
                std::memcpy(dst + (y * w + x) * 4, src + y * srcStride + x * 3, 3);
                // The fourth byte carries no colour. It is cleared because the buffer may still
                // hold an older frame.
                dst[(y * w + x) * 4 + 3] = 0;
            }
        out->SetActualDataLength(w * h * 4);
        REFERENCE_TIME s, e;
        // A sample without times is normal, so a failed GetTime is not an error and no time is
        // set.
        if (SUCCEEDED(in->GetTime(&s, &e))) out->SetTime(&s, &e);
        // Deliver does not take over the reference, so it is released here whatever the result.
        // The result goes back to the sender, which learns in this way that downstream wants no
        // more.
        hr = m_out.Deliver(out);
        out->Release();
        return hr;
    }
    ConverterIn& in() { return m_in; }
    ConverterOut& out() { return m_out; }

  private:
    // Members are built in this order and destroyed in reverse, so the locks exist for as long as
    // the pins that use them.
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    ConverterIn m_in;
    ConverterOut m_out;
};

ConverterIn::ConverterIn(Converter* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("ConverterIn", f, lock, phr, u"Input"), m_pConv(f) {}
STDMETHODIMP ConverterIn::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // The test is against S_OK and not for failure, because the base class answers S_FALSE while
    // the pin is flushing, and such a sample must not be converted.
    if (hr != S_OK) return hr;
    return m_pConv->receive(pSample);
}
STDMETHODIMP ConverterIn::EndOfStream() {
    // Nothing is stored in the filter, so the end of the stream can go straight on. With no output
    // connected there is nobody to tell, which counts as success.
    return m_pConv->out().IsConnected() ? m_pConv->out().DeliverEndOfStream() : S_OK;
}
STDMETHODIMP ConverterIn::BeginFlush() {
    // The input refuses samples before the flush goes downstream, so no new frame can follow it.
    // Downstream then lets go of a delivery that is blocked there.
    CBaseInputPin::BeginFlush();
    return m_pConv->out().IsConnected() ? m_pConv->out().DeliverBeginFlush() : S_OK;
}
STDMETHODIMP ConverterIn::EndFlush() {
    // The order is the reverse of BeginFlush: downstream leaves the flush first. If the input
    // opened first, a new sample could reach a pin that is still flushing and be lost.
    if (m_pConv->out().IsConnected()) m_pConv->out().DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

ConverterOut::ConverterOut(Converter* f, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("ConverterOut", f, lock, phr, u"Output"), m_pConv(f) {}
HRESULT ConverterOut::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    // The output type is derived from the input type, so there is none to offer until the input is
    // connected.
    if (!m_pConv->in().IsConnected()) return VFW_E_NOT_CONNECTED;
    // There is exactly one type, at position 0. It keeps the size and frame time of the input and
    // changes only the pixel format.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    const VIDEOINFOHEADER* vi = m_pConv->in().CurrentMediaType().VideoInfo();
    *pmt = media::makeVideoType(MEDIASUBTYPE_RGB32, vi->bmiHeader.biWidth, vi->bmiHeader.biHeight, 32, false,
                                vi->AvgTimePerFrame);
    return S_OK;
}
HRESULT ConverterOut::CheckMediaType(const CMediaType* mt) {
    // The proposal must equal the one type on offer, so a different size or frame time is refused
    // as well as a different format.
    CMediaType mine;
    if (GetMediaType(0, &mine) != S_OK) return VFW_E_NOT_CONNECTED;
    return mine == *mt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// --- null renderer ---

// The null renderer offers a video window that only remembers its owner and position, so that the
// graph's forwarding can be seen.
// The formatter rewraps this list differently on every run, so it is left as written.
// clang-format off
#define TEST_VW_UNUSED(X)                                                                                  \
    X(put_Caption, (BSTR)) X(get_Caption, (BSTR*)) X(put_WindowStyle, (LONG)) X(get_WindowStyle, (LONG*))  \
    X(put_WindowStyleEx, (LONG)) X(get_WindowStyleEx, (LONG*)) X(put_AutoShow, (LONG)) X(get_AutoShow, (LONG*)) \
    X(put_WindowState, (LONG)) X(get_WindowState, (LONG*)) X(put_Visible, (LONG)) X(get_Visible, (LONG*))  \
    X(put_Left, (LONG)) X(get_Left, (LONG*)) X(put_Width, (LONG)) X(get_Width, (LONG*)) X(put_Top, (LONG)) \
    X(get_Top, (LONG*)) X(put_Height, (LONG)) X(get_Height, (LONG*)) X(put_MessageDrain, (OAHWND))         \
    X(get_MessageDrain, (OAHWND*)) X(get_BorderColor, (LONG*)) X(put_BorderColor, (LONG))                  \
    X(get_FullScreenMode, (LONG*)) X(put_FullScreenMode, (LONG)) X(SetWindowForeground, (LONG))            \
    X(NotifyOwnerMessage, (OAHWND, LONG, LONG_PTR, LONG_PTR)) X(GetMinIdealImageSize, (LONG*, LONG*))      \
    X(GetMaxIdealImageSize, (LONG*, LONG*)) X(GetRestorePosition, (LONG*, LONG*, LONG*, LONG*))            \
    X(HideCursor, (LONG)) X(IsCursorHidden, (LONG*))
// clang-format on
#define TEST_VW_NOTIMPL(name, params) \
    STDMETHODIMP name params override { return E_NOTIMPL; }

// The base class holds each sample until it is due and then calls DoRenderSample, which only notes
// what arrived. Tests read the notes from their own thread, so everything they share with the
// streaming thread is under m_mutex.
class NullRenderer final : public CBaseRenderer, public ITestRenderer, public IVideoWindow {
  public:
    // This expands to one stub for each method in the list above, all returning E_NOTIMPL. Only
    // the owner and the position are implemented by hand.
    TEST_VW_UNUSED(TEST_VW_NOTIMPL)
    STDMETHODIMP put_Owner(OAHWND owner) override {
        std::lock_guard lock(m_mutex);
        m_owner = owner;
        return S_OK;
    }
    STDMETHODIMP get_Owner(OAHWND* owner) override {
        std::lock_guard lock(m_mutex);
        *owner = m_owner;
        return S_OK;
    }
    STDMETHODIMP SetWindowPosition(LONG l, LONG t, LONG w, LONG h) override {
        std::lock_guard lock(m_mutex);
        m_pos[0] = l, m_pos[1] = t, m_pos[2] = w, m_pos[3] = h;
        return S_OK;
    }
    STDMETHODIMP GetWindowPosition(LONG* l, LONG* t, LONG* w, LONG* h) override {
        std::lock_guard lock(m_mutex);
        *l = m_pos[0], *t = m_pos[1], *w = m_pos[2], *h = m_pos[3];
        return S_OK;
    }

    NullRenderer(IUnknown* pUnk, HRESULT* phr)
        : CBaseRenderer(CLSID_QTestNullRenderer, "NullRenderer", pUnk, phr) {}

    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) {
        auto* p = new (std::nothrow) NullRenderer(pUnk, phr);
        if (!p) *phr = E_OUTOFMEMORY;
        return p;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ITestRenderer) return GetInterface(static_cast<ITestRenderer*>(this), ppv);
        if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (*mt->Type() != MEDIATYPE_Video || !mt->VideoInfo()) return VFW_E_TYPE_NOT_ACCEPTED;
        std::lock_guard lock(m_mutex);
        // GUID_NULL accepts every subtype. With RGB32 set here, an RGB24 source can no longer be
        // connected directly.
        if (m_subtype != GUID_NULL && *mt->Subtype() != m_subtype) return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT DoRenderSample(IMediaSample* s) override {
        RenderedSample r{};
        s->GetPointer(&r.pointer);
        r.length = s->GetActualDataLength();
        // A missing time is recorded as -1, because 0 is the valid start of the first frame.
        if (FAILED(s->GetTime(&r.start, &r.stop))) r.start = r.stop = -1;
        if (FAILED(s->GetMediaTime(&r.mediaStart, &r.mediaStop))) r.mediaStart = r.mediaStop = -1;
        r.syncPoint = s->IsSyncPoint() == S_OK;
        r.discontinuity = s->IsDiscontinuity() == S_OK;
        // The byte is copied now, as the buffer may be filled again once the sample is released.
        r.firstByte = r.pointer && r.length > 0 ? r.pointer[0] : 0;
        CRefTime now;
        // The stream time is taken at the moment of rendering, so a test can compare it with the
        // frame's start.
        r.streamTimeAtRender = SUCCEEDED(StreamTime(now)) ? now.m_time : -1;
        {
            std::lock_guard lock(m_mutex);
            m_record.push_back(r);
            if (m_holdCount > 0) {
                // The extra reference keeps the buffer out of its pool, so a hold count as large
                // as the pool leaves the source without buffers.
                s->AddRef();
                m_held.push_back(s);
                // The oldest samples go first. With a hold count of 2, the third sample pushes out
                // the first; after the count has been lowered, one pass may release several.
                while (LONG(m_held.size()) > m_holdCount) {
                    m_held.front()->Release();
                    m_held.pop_front();
                }
            }
        }
        // All waiters are woken, since each may wait for a different number of samples.
        m_cv.notify_all();
        return S_OK;
    }

    HRESULT OnStartStreaming() override {
        std::lock_guard lock(m_mutex);
        // The record is cleared at the start and not at the stop, so it can still be read after a
        // run.
        m_record.clear();
        return S_OK;
    }
    HRESULT OnStopStreaming() override {
        std::deque<IMediaSample*> held;
        {
            std::lock_guard lock(m_mutex);
            // The samples are taken out under the lock and released after it. Release calls into
            // the allocator and can wake a waiting source, which should not happen with m_mutex
            // held.
            held.swap(m_held);
        }
        for (IMediaSample* s : held) s->Release();
        return S_OK;
    }

    STDMETHODIMP SetAcceptedSubtype(REFGUID subtype) override {
        std::lock_guard lock(m_mutex);
        m_subtype = subtype;
        return S_OK;
    }
    STDMETHODIMP SetHoldCount(LONG n) override {
        std::lock_guard lock(m_mutex);
        // Negative counts are taken as 0. Samples that are already held stay until the next one
        // arrives or streaming stops; with a count of 0, only stopping releases them.
        m_holdCount = n < 0 ? 0 : n;
        return S_OK;
    }
    STDMETHODIMP GetRecord(std::vector<RenderedSample>* record) override {
        if (!record) return E_POINTER;
        std::lock_guard lock(m_mutex);
        *record = m_record;
        return S_OK;
    }
    STDMETHODIMP WaitForSamples(LONG n, LONG timeoutMs) override {
        std::unique_lock lock(m_mutex);
        // This returns at once if the current run already has n samples, and gives E_ABORT when
        // the time is up. The wait gives up the lock, so rendering goes on meanwhile.
        bool ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return LONG(m_record.size()) >= n; });
        return ok ? S_OK : E_ABORT;
    }
    STDMETHODIMP_(LONG) HeldCount() override {
        std::lock_guard lock(m_mutex);
        return LONG(m_held.size());
    }

  private:
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_cv;
    GUID m_subtype = GUID_NULL;
    LONG m_holdCount = 0;
    std::vector<RenderedSample> m_record;
    std::deque<IMediaSample*> m_held;  // one reference each
    OAHWND m_owner = 0;
    LONG m_pos[4] = {};
};

// --- registration ---

const AMOVIESETUP_MEDIATYPE kAnyVideo[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
// The converter's pins name their exact subtypes, so a search by media type can find it as a step
// from RGB24 to RGB32.
const AMOVIESETUP_MEDIATYPE kRgb24[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_MEDIATYPE kRgb32[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};

// The flags after the name say whether the pin is rendered, is an output, may have no instance and
// may have many. The names match the ids that the pins are created with.
const AMOVIESETUP_PIN kSourcePins[] = {
    {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyVideo}};
const AMOVIESETUP_PIN kPassPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyVideo},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyVideo}};
const AMOVIESETUP_PIN kConvPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb24},
                                     {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb32}};
// The first flag is TRUE here because the stream ends at this pin, which marks the filter as a
// renderer.
const AMOVIESETUP_PIN kRendererPins[] = {
    {u"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyVideo}};

// MERIT_DO_NOT_USE keeps a filter out of automatic graph building, so this one appears only where
// a test creates it by its class.
const AMOVIESETUP_FILTER kSource = {&CLSID_QTestSource, u"Quensa Test Source", MERIT_DO_NOT_USE, 1,
                                    kSourcePins};
// Normal merit lets the graph builder pick this filter by itself, which the plain test source must
// not allow.
const AMOVIESETUP_FILTER kFileSource = {&CLSID_QTestFileSource, u"Quensa Test File Source", MERIT_NORMAL, 1,
                                        kSourcePins};
const AMOVIESETUP_FILTER kPass = {&CLSID_QTestPassThrough, u"Quensa Test Pass-Through", MERIT_DO_NOT_USE, 2,
                                  kPassPins};
// A low merit still lets the graph builder use the converter, but only after filters of higher
// merit have been tried.
const AMOVIESETUP_FILTER kConv = {&CLSID_QTestConverter, u"Quensa Test Converter", MERIT_UNLIKELY, 2,
                                  kConvPins};
const AMOVIESETUP_FILTER kRenderer = {&CLSID_QTestNullRenderer, u"Quensa Test Null Renderer", MERIT_NORMAL, 1,
                                      kRendererPins};

}  // namespace

// Each row ties a class id to the function that creates the object and to its registration data. A
// new filter needs a row here as well as its own set-up structures, or it can be neither created
// nor registered.
CFactoryTemplate g_Templates[] = {
    {u"Quensa Test Source", &CLSID_QTestSource, TestSource::CreateInstance, nullptr, &kSource},
    {u"Quensa Test File Source", &CLSID_QTestFileSource, FileSource::CreateInstance, nullptr, &kFileSource},
    {u"Quensa Test Pass-Through", &CLSID_QTestPassThrough, PassThrough::CreateInstance, nullptr, &kPass},
    {u"Quensa Test Converter", &CLSID_QTestConverter, Converter::CreateInstance, nullptr, &kConv},
    {u"Quensa Test Null Renderer", &CLSID_QTestNullRenderer, NullRenderer::CreateInstance, nullptr,
     &kRenderer},
};
// The count is computed from the table, so adding a row needs no change here.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

static HRESULT registerFilters(bool bRegister) {
    // The same table serves both directions: TRUE registers the filters and FALSE removes them, so
    // the two cannot drift apart.
    return AMovieSetupRegisterServer(g_Templates, g_cTemplates, bRegister);
}

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilters)
