// The file source, the colour converter and the null renderer in real graphs.
#include "media/stock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "com/utf.h"
#include "devtest.h"
#include "media/kit/renderer.h"
#include "media/kit/source.h"
#include "tarsel/video_reader.h"

using namespace devtest;

namespace {

// --- a solid-colour source of any subtype, and a sink of one subtype --------------------------------

struct Colour {
    BYTE b, g, r;  // what the converter should make of it in RGB
    BYTE y, u, v;  // BT.601, limited range
};
// The RGB and YUV values of a colour must match, since one half is fed in and the other expected.
// For red, Y = 16 + 65.5 = 81, U = 128 - 37.8 = 90 and V = 128 + 112 = 240.
constexpr Colour kRed = {0, 0, 255, 81, 90, 240};
constexpr Colour kBlue = {255, 0, 0, 41, 240, 110};

// Offers exactly one media type and sends a fixed number of identical frames, so a sink of another
// subtype can only be reached through a converter.
class SolidStream final : public CSourceStream {
  public:
    SolidStream(HRESULT* phr, CSource* f, CMediaType mt, Colour c, int frames)
        : CSourceStream("SolidStream", phr, f, u"Out"),
          m_type(std::move(mt)),
          m_colour(c),
          m_frames(frames) {}
    HRESULT GetMediaType(CMediaType* pmt) override {
        *pmt = m_type;
        return S_OK;
    }
    using CSourceStream::GetMediaType;
    // Starts from the caller's request so that fields not set here, such as the prefix, are kept.
    // One buffer holds one whole picture.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES req = *p, got{};
        req.cBuffers = 2;
        req.cbBuffer = LONG(m_type.GetSampleSize());
        req.cbAlign = 1;
        return a->SetProperties(&req, &got);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        // S_FALSE tells the base class's loop that the stream has ended; it then sends the end of
        // stream that lets the graph complete.
        if (m_sent >= m_frames) return S_FALSE;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        const BITMAPINFOHEADER& bi = m_type.VideoInfo()->bmiHeader;
        const int w = bi.biWidth, h = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
        const GUID& st = m_type.subtype;
        const Colour& c = m_colour;
        if (st == MEDIASUBTYPE_RGB24 || st == MEDIASUBTYPE_RGB32) {
            const int bpp = st == MEDIASUBTYPE_RGB24 ? 3 : 4;
            // RGB rows are padded to a multiple of four bytes, so the row step comes from the
            // header and not from w * bpp. The YUV branches below use rows without padding.
            const int stride = int(DIBWIDTHBYTES(bi));
            for (int j = 0; j < h; j++)
                for (int i = 0; i < w; i++) {
                    BYTE* px = p + j * stride + i * bpp;
                    px[0] = c.b, px[1] = c.g, px[2] = c.r;
                    // The fourth byte of RGB32 is set as well; otherwise it would keep whatever
                    // the buffer held before.
                    if (bpp == 4) px[3] = 255;
                }
        } else if (st == MEDIASUBTYPE_YUY2 || st == MEDIASUBTYPE_UYVY) {
            // Four bytes carry two pixels that share one U and one V, hence w * h / 2 groups: 1536
            // groups, or 6144 bytes, for 64x48. The two subtypes differ only in the order of the
            // bytes.
            for (int k = 0; k < w * h / 2; k++) {
                BYTE* q = p + 4 * k;
                if (st == MEDIASUBTYPE_YUY2)
                    q[0] = c.y, q[1] = c.u, q[2] = c.y, q[3] = c.v;
                else
                    q[0] = c.u, q[1] = c.y, q[2] = c.v, q[3] = c.y;
            }
        } else if (st == MEDIASUBTYPE_NV12) {
            std::memset(p, c.y, std::size_t(w) * h);
            // One U,V pair serves a block of 2x2 pixels and follows the Y plane: for 64x48 that is
            // 768 pairs from byte 3072 on.
            for (int k = 0; k < w * h / 4; k++) p[w * h + 2 * k] = c.u, p[w * h + 2 * k + 1] = c.v;
        } else {  // planar: I420 (Y U V), YV12 and YVU9 (Y V U)
            // The divisor applies to both directions. At 64x48 a chroma plane has 32 * 24 = 768
            // bytes with a divisor of 2, and 16 * 12 = 192 bytes for YVU9, whose picture is then
            // 3072 + 2 * 192 = 3456 bytes.
            const int div = st == MEDIASUBTYPE_YVU9 ? 4 : 2;
            const int chroma = (w / div) * (h / div);
            // Swapped chroma planes would still give a picture, but in the wrong colour, which is
            // what the comparison at the sink catches.
            const bool vFirst = st != MEDIASUBTYPE_I420 && st != MEDIASUBTYPE_IYUV;
            std::memset(p, c.y, std::size_t(w) * h);
            std::memset(p + w * h, vFirst ? c.v : c.u, std::size_t(chroma));
            std::memset(p + w * h + chroma, vFirst ? c.u : c.v, std::size_t(chroma));
        }
        s->SetActualDataLength(LONG(m_type.GetSampleSize()));
        // Times are in units of 100 ns, so 400000 is 40 ms, or 25 frames a second. Frame 2 runs
        // from 800000 to 1200000, and each frame starts where the one before it stops.
        REFERENCE_TIME t0 = m_sent * 400000, t1 = t0 + 400000;
        s->SetTime(&t0, &t1);
        ++m_sent;
        return S_OK;
    }

  private:
    CMediaType m_type;
    Colour m_colour;
    int m_frames;
    // Counts over the life of the object and not per run: once all frames are sent, a further run
    // ends at once.
    int m_sent = 0;
};

class SolidSource final : public CSource {
  public:
    SolidSource(CMediaType mt, Colour c, int frames, HRESULT* phr)
        : CSource("SolidSource", nullptr, GUID_NULL, phr) {
        // The result is not kept because the base constructor enters the stream in the parent's
        // list, and the parent deletes it from there.
        new SolidStream(phr, this, std::move(mt), c, frames);
    }
};

// Accepts only one subtype; keeps the centre pixel's three bytes of the last frame (and, for RGB, the
// whole picture).
class OneTypeSink final : public CBaseRenderer {
  public:
    OneTypeSink(const GUID& subtype, HRESULT* phr)
        : CBaseRenderer(GUID_NULL, "OneTypeSink", nullptr, phr), m_sub(subtype) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // Refusing all other subtypes is what makes the graph look for a converter. Types without
        // a video header are refused too, so DoRenderSample can use VideoInfo() without a check.
        return pmt->subtype == m_sub && pmt->VideoInfo() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override {
        // The type is copied under the lock because the connection is made on the test's thread
        // while samples can arrive on a streaming thread.
        std::lock_guard lock(m_mutex);
        m_type = *pmt;
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::lock_guard lock(m_mutex);
        const BITMAPINFOHEADER& bi = m_type.VideoInfo()->bmiHeader;
        const int w = bi.biWidth, h = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
        if (m_sub == MEDIASUBTYPE_YUY2) {
            // Y is taken at the centre: for 64x48 that is pixel 24 * 64 + 32 = 1568, byte 3136. U
            // and V come from the first pixel pair, which is enough only because the sources for
            // this subtype send one solid colour.
            m_centre = {p[(h / 2 * w + w / 2) * 2], p[1], p[3]};  // Y, U, V
        } else {
            const int bpp = bi.biBitCount / 8;
            const int stride = int(DIBWIDTHBYTES(bi));
            // Counts rows as they lie in the buffer, whichever way up the picture is. This suits
            // solid colours; tests that care about orientation use m_top and m_bottom.
            const BYTE* px = p + (h / 2) * stride + (w / 2) * bpp;
            m_centre = {px[0], px[1], px[2]};
            // Picture rows 2 and h - 3: bottom-up buffers hold the top picture row last.
            auto row = [&](int y) { return p + std::ptrdiff_t(bi.biHeight > 0 ? h - 1 - y : y) * stride; };
            // For a bottom-up picture of 48 rows, row(2) is buffer row 45 and row(h - 3) is buffer
            // row 2. The byte read is the pixel's first one, which is blue.
            m_top = row(2)[(w / 2) * bpp];
            m_bottom = row(h - 3)[(w / 2) * bpp];
        }
        if (bi.biCompression == BI_RGB) {  // the whole picture, top row first, B,G,R
            const int bpp = bi.biBitCount / 8;
            const int stride = int(DIBWIDTHBYTES(bi));
            // Stored without row padding and without the fourth byte of RGB32, so RGB24 and RGB32
            // sinks give the same bytes for the same picture and both can be compared with the
            // reader's output. At a width of 357 a row shrinks from 1072 bytes to 1071.
            m_picture.resize(std::size_t(w) * h * 3);
            for (int y = 0; y < h; ++y) {
                const BYTE* line = p + std::ptrdiff_t(bi.biHeight > 0 ? h - 1 - y : y) * stride;
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        m_picture[(std::size_t(y) * w + x) * 3 + c] = line[x * bpp + c];
            }
        }
        ++m_frames;
        return S_OK;
    }
    // The getters return copies made under the lock, so a test can go on using the result whatever
    // the streaming thread does next.
    std::vector<BYTE> picture() {
        std::lock_guard lock(m_mutex);
        return m_picture;
    }
    std::array<BYTE, 3> centre() {
        std::lock_guard lock(m_mutex);
        return m_centre;
    }
    int frames() {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // Blue channel near the top and near the bottom of the picture (RGB types).
    std::pair<BYTE, BYTE> topAndBottom() {
        std::lock_guard lock(m_mutex);
        return {m_top, m_bottom};
    }

  private:
    GUID m_sub;
    std::mutex m_mutex;  // guards the members below
    CMediaType m_type;
    std::array<BYTE, 3> m_centre{};
    std::vector<BYTE> m_picture;  // the last RGB picture
    BYTE m_top = 0, m_bottom = 0;
    int m_frames = 0;
};

// A new kit object starts without a reference, so the one taken by this query makes the ComPtr its
// owner. The raw pointer a test keeps beside it stays valid only while that ComPtr, or a graph
// holding the filter, is alive.
template <class T>
ComPtr<IBaseFilter> adoptFilter(T* f) {
    ComPtr<IBaseFilter> p;
    f->NonDelegatingQueryInterface(IID_IBaseFilter, p.putVoid());
    return p;
}

class DevicesStock : public ::testing::Test {
  protected:
    // COM is entered and left around each test, in the multithreaded apartment. A test's ComPtrs
    // are locals of its body, so they are released before TearDown.
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }

    // An AVI of `frames` frames from the vision library's writer: frame k is a grey of level 10 k.
    std::string writeAvi(int frames, int width = 160, int height = 120, double fps = 25) {
        // The name is fixed, so a second call within the same scratch directory replaces the first
        // clip.
        std::string path = (scratchDir() / "clip.avi").string();
        tarsel::VideoWriter writer;
        std::string error;
        EXPECT_TRUE(writer.open(path, -1, fps, width, height, &error)) << error;
        std::vector<std::uint8_t> frame(std::size_t(width) * height * 3);
        for (int k = 0; k < frames; k++) {
            // The level is cut to a byte and wraps around: frame 25 is 250, frame 26 is 260 - 256
            // = 4.
            std::fill(frame.begin(), frame.end(), std::uint8_t(10 * k));
            EXPECT_TRUE(writer.write(frame.data(), width * 3, width, height));
        }
        // The file has to be closed before the path is handed out, since the callers open it for
        // reading straight away.
        EXPECT_TRUE(writer.close());
        return path;
    }

    // Waits up to 10 s for the graph's completion event and returns its code; a timeout is
    // recorded as a failure. Completion does not stop the graph, so callers still call Stop.
    static LONG waitForCompletion(IUnknown* graph) {
        auto events = query<IMediaEventEx>(graph);
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
        return code;
    }
};

TEST_F(DevicesStock, RenderFilePlaysAviToCompletionWithEveryFrame) {
    const int frames = 30;
    std::string avi = writeAvi(frames);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    ComPtr<IBaseFilter> null;
    ASSERT_EQ(com::createInstance(CLSID_NullRenderer, null), S_OK);
    // The null renderer is in the graph before RenderFile, which tries filters already present
    // before it adds others.
    ASSERT_EQ(graph->AddFilter(null.get(), u"Null"), S_OK);
    ASSERT_EQ(graph->RenderFile(com::utf8ToUtf16(avi).c_str(), nullptr), S_OK);
    // The file source went straight into the null renderer (RGB24, no converter needed).
    std::vector<CLSID> classes;
    for (auto& f : filtersOf(graph.get())) classes.push_back(classOf(f.get()));
    EXPECT_EQ(classes, (std::vector<CLSID>{CLSID_NullRenderer, CLSID_QuensaFileSource}));
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(media::firstPin(null.get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 160);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight, 120);
    // ConnectionMediaType hands out a copy whose format block belongs to the caller, so it is
    // freed after the last look at pbFormat.
    FreeMediaType(mt);

    // Unpaced (no clock), so the test does not take the clip's own length.
    query<IMediaFilter>(graph.get())->SetSyncSource(nullptr);
    ASSERT_EQ(query<IMediaControl>(graph.get())->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(graph.get()), EC_COMPLETE);
    auto stats = query<IRenderedSamples>(null.get());
    LONG count = 0;
    stats->GetRenderedCount(&count);
    EXPECT_EQ(count, frames);
    std::vector<REFERENCE_TIME> times;
    stats->GetSampleTimes(&times);
    ASSERT_EQ(times.size(), std::size_t(frames));
    // At 25 frames a second the start times are multiples of 400000, from 0 to 11600000 for frame
    // 29. Exact equality also shows that no frame was doubled or reordered.
    for (int k = 0; k < frames; k++) EXPECT_EQ(times[std::size_t(k)], REFERENCE_TIME(k) * 400000) << k;
    query<IMediaControl>(graph.get())->Stop();

    // Played again from the start.
    ASSERT_EQ(query<IMediaControl>(graph.get())->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(graph.get()), EC_COMPLETE);
    stats->GetRenderedCount(&count);
    // Again 30 and not 60: the renderer is expected to count each run afresh.
    EXPECT_EQ(count, frames);
    query<IMediaControl>(graph.get())->Stop();
}

TEST_F(DevicesStock, RenderFileRefusesMissingAndUnreadableFilesLeavingTheGraph) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    std::string text = (scratchDir() / "not-a-video.grf").string();
    // The temporary stream is destroyed at the end of the statement, so the text is written out
    // before RenderFile opens the file. The file must exist, because Load tells an undecodable
    // file from a missing one by that.
    std::ofstream(text) << "QUENSA-GRAPH 1\nFILTERS 0\nCONNECTIONS 0\nEND\n";
    EXPECT_EQ(graph->RenderFile(com::utf8ToUtf16(text).c_str(), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
    std::string missing = (scratchDir() / "missing.avi").string();
    EXPECT_EQ(graph->RenderFile(com::utf8ToUtf16(missing).c_str(), nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Both failed calls must also take back any filter they added on the way.
    EXPECT_TRUE(filtersOf(graph.get()).empty());

    // A file source asked directly says the same, and keeps no file.
    ComPtr<IFileSourceFilter> source;
    ASSERT_EQ(com::createInstance(CLSID_QuensaFileSource, source), S_OK);
    EXPECT_EQ(source->Load(com::utf8ToUtf16(text).c_str(), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
    LPOLESTR name = nullptr;
    // E_FAIL means that no reader was ever stored. The name stays null, so there is nothing to
    // free.
    EXPECT_EQ(source->GetCurFile(&name, nullptr), E_FAIL);
}

TEST_F(DevicesStock, FileSourceSavesItsFileInAGraphAndLoadsIt) {
    std::string avi = writeAvi(5);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    ComPtr<IBaseFilter> source;
    // The name given here is the one FindFilterByName uses on the loaded graph below.
    ASSERT_EQ(graph->AddSourceFilter(com::utf8ToUtf16(avi).c_str(), u"Clip", source.put()), S_OK);
    ComPtr<IBaseFilter> null;
    ASSERT_EQ(com::createInstance(CLSID_NullRenderer, null), S_OK);
    ASSERT_EQ(graph->AddFilter(null.get(), u"Null"), S_OK);
    ASSERT_EQ(graph->Connect(media::firstPin(source.get(), PINDIR_OUTPUT).get(),
                             media::firstPin(null.get(), PINDIR_INPUT).get()),
              S_OK);
    std::u16string grf = com::utf8ToUtf16((scratchDir() / "clip.grf").string());
    ASSERT_EQ(media::saveGraphFile(graph.get(), grf.c_str()), S_OK);

    // A second, empty graph is used, so whatever it holds can only come from the saved file.
    ComPtr<IGraphBuilder> loaded;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, loaded), S_OK);
    std::string error;
    ASSERT_EQ(media::loadGraphFile(loaded.get(), grf.c_str(), &error), S_OK) << error;
    ComPtr<IBaseFilter> clip;
    ASSERT_EQ(loaded->FindFilterByName(u"Clip", clip.put()), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(query<IFileSourceFilter>(clip.get())->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(com::utf16ToUtf8(name), avi);
    // GetCurFile allocates the name with CoTaskMemAlloc and leaves it to the caller to free.
    CoTaskMemFree(name);
    query<IMediaFilter>(loaded.get())->SetSyncSource(nullptr);
    // Running to the end shows that the connection was restored as well as the file name: without
    // a connected renderer there would be no completion to wait for.
    ASSERT_EQ(query<IMediaControl>(loaded.get())->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(loaded.get()), EC_COMPLETE);
    query<IMediaControl>(loaded.get())->Stop();
}

TEST_F(DevicesStock, FileSourceDeliversThePictureUpright) {
    // Top half white, bottom half black, written top row first as the vision library does.
    std::string path = (scratchDir() / "halves.avi").string();
    {
        tarsel::VideoWriter writer;
        ASSERT_TRUE(writer.open(path, -1, 25, 64, 48));
        std::vector<std::uint8_t> frame(64 * 48 * 3, 0);
        // 64 * 24 * 3 = 4608 bytes are the first 24 of the 48 rows.
        std::fill(frame.begin(), frame.begin() + 64 * 24 * 3, 255);
        for (int k = 0; k < 3; k++) ASSERT_TRUE(writer.write(frame.data(), 64 * 3, 64, 48));
        ASSERT_TRUE(writer.close());
    }
    HRESULT hr = S_OK;
    // The raw pointer is kept for the sink's own getters; renderer holds the reference that keeps
    // the object alive to the end of the test.
    auto* sink = new OneTypeSink(MEDIASUBTYPE_RGB24, &hr);
    ComPtr<IBaseFilter> renderer = adoptFilter(sink);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph->RenderFile(com::utf8ToUtf16(path).c_str(), nullptr), S_OK);
    query<IMediaFilter>(graph.get())->SetSyncSource(nullptr);
    ASSERT_EQ(query<IMediaControl>(graph.get())->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(graph.get()), EC_COMPLETE);
    query<IMediaControl>(graph.get())->Stop();
    EXPECT_EQ(sink->frames(), 3);
    auto [top, bottom] = sink->topAndBottom();
    // An upside-down picture would swap the two values and fail both checks. The limits leave room
    // for an error of up to 24 levels from pure white and black.
    EXPECT_GT(top, 230);
    EXPECT_LT(bottom, 25);
}

// Files whose width is 2, 8 (the 4:2:0 converter's over-write) and 5 mod 16, and of odd height, play
// through the file source straight into RGB24 and through the colour converter into RGB32: every
// pixel arrives as the reader decodes it, and no buffer of the pool is written past.
TEST_F(DevicesStock, OddSizedFilesArriveWholeThroughTheSourceAndTheConverter) {
    // In RGB24 the rows take 1062, 1080 and 1071 bytes and are padded to 1064, 1080 and 1072, so
    // both padded and unpadded rows are covered.
    for (const auto& [width, height] : {std::pair{354, 240}, std::pair{360, 288}, std::pair{357, 241}})
        for (const GUID* subtype : {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}) {
            SCOPED_TRACE(testing::Message()
                         << width << "x" << height << (*subtype == MEDIASUBTYPE_RGB32 ? " RGB32" : ""));
            const std::string path = (scratchDir() / "odd.avi").string();
            {
                tarsel::VideoWriter writer;
                ASSERT_TRUE(writer.open(path, -1, 25, width, height));
                std::vector<std::uint8_t> frame(std::size_t(width) * height * 3);
                // The value depends on column and channel, 5 * x + 70 * c cut to a byte: column 10
                // gives 50, 120, 190. A shift sideways or a swap of channels therefore shows up in
                // the comparison.
                for (std::size_t i = 0; i < frame.size(); ++i)
                    frame[i] = std::uint8_t((i / 3 % width) * 5 + i % 3 * 70);
                for (int k = 0; k < 3; k++) ASSERT_TRUE(writer.write(frame.data(), width * 3, width, height));
                ASSERT_TRUE(writer.close());
            }
            tarsel::FileReader reader;
            ASSERT_TRUE(reader.open(path));
            std::vector<std::uint8_t> want(std::size_t(width) * height * 3);
            // The reference is the reader's decoded frame and not the picture written, so losses
            // in encoding do not count. It is the first frame while the sink keeps the last; all
            // three were written from the same picture.
            ASSERT_TRUE(reader.readFrame(want.data(), width * 3));

            HRESULT hr = S_OK;
            auto* sink = new OneTypeSink(*subtype, &hr);
            ComPtr<IBaseFilter> renderer = adoptFilter(sink);
            ComPtr<IGraphBuilder> graph;
            ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
            ASSERT_EQ(graph->AddFilter(renderer.get(), u"Sink"), S_OK);
            // The source straight to the sink: the graph puts the converter between them for RGB32.
            ComPtr<IBaseFilter> source;
            ASSERT_EQ(graph->AddSourceFilter(com::utf8ToUtf16(path).c_str(), u"File", source.put()), S_OK);
            ASSERT_EQ(graph->Connect(media::firstPin(source.get(), PINDIR_OUTPUT).get(),
                                     media::firstPin(renderer.get(), PINDIR_INPUT).get()),
                      S_OK);
            query<IMediaFilter>(graph.get())->SetSyncSource(nullptr);
            ASSERT_EQ(query<IMediaControl>(graph.get())->Run(), S_OK);
            EXPECT_EQ(waitForCompletion(graph.get()), EC_COMPLETE);
            query<IMediaControl>(graph.get())->Stop();
            EXPECT_EQ(sink->frames(), 3);
            // Source and sink alone for RGB24, with the converter as third for RGB32. This makes
            // sure that each case took the path it is meant to test.
            EXPECT_EQ(filtersOf(graph.get()).size(), *subtype == MEDIASUBTYPE_RGB32 ? 3u : 2u);
            const std::vector<BYTE> got = sink->picture();
            // The sizes must agree before the rows are compared, or memcmp could read past the end
            // of the sink's copy.
            ASSERT_EQ(got.size(), want.size());
            for (int y = 0; y < height; ++y)
                ASSERT_EQ(0, std::memcmp(got.data() + std::size_t(y) * width * 3,
                                         want.data() + std::size_t(y) * width * 3, std::size_t(width) * 3))
                    << "row " << y;
        }
}

struct ConvertCase {
    const char* name;
    const GUID* from;
    // Bits per pixel of the source type, averaged over the planes. For YVU9 it is 9: 8 bits of Y
    // plus two chroma bytes shared by 16 pixels, which adds 1.
    WORD bits;
    const GUID* to;
    Colour colour;
};

// googletest finds this by argument lookup and prints the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class DevicesColorConverter : public DevicesStock, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(DevicesColorConverter, ConnectInsertsTheConverterAndColoursSurvive) {
    const ConvertCase& c = GetParam();
    HRESULT hr = S_OK;
    auto* src = new SolidSource(media::makeVideoType(*c.from, 64, 48, c.bits), c.colour, 3, &hr);
    auto* sink = new OneTypeSink(*c.to, &hr);
    // Both constructors report through the same hr, so it is checked once, before either filter is
    // used.
    ASSERT_EQ(hr, S_OK);
    ComPtr<IBaseFilter> source = adoptFilter(src), renderer = adoptFilter(sink);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(com::createInstance(CLSID_FilterGraph, graph), S_OK);
    ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph->Connect(media::firstPin(source.get(), PINDIR_OUTPUT).get(),
                             media::firstPin(renderer.get(), PINDIR_INPUT).get()),
              S_OK);
    auto filters = filtersOf(graph.get());
    // Source, sink and one inserted filter. The check has to be fatal because the next line
    // indexes the third entry.
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(classOf(filters[2].get()), CLSID_QuensaColorConverter);

    query<IMediaFilter>(graph.get())->SetSyncSource(nullptr);
    ASSERT_EQ(query<IMediaControl>(graph.get())->Run(), S_OK);
    EXPECT_EQ(waitForCompletion(graph.get()), EC_COMPLETE);
    query<IMediaControl>(graph.get())->Stop();
    EXPECT_EQ(sink->frames(), 3);
    auto px = sink->centre();
    // The order follows OneTypeSink::centre(): Y, U, V for a YUY2 sink and B, G, R for the RGB
    // ones.
    std::array<BYTE, 3> want = *c.to == MEDIASUBTYPE_YUY2
                                   ? std::array<BYTE, 3>{c.colour.y, c.colour.u, c.colour.v}
                                   : std::array<BYTE, 3>{c.colour.b, c.colour.g, c.colour.r};
    // Eight-bit YUV does not give the colour back exactly. Red as 81, 90, 240 yields R = 1.164 *
    // 65 + 1.596 * 112 = 254 instead of 255, so a difference of up to 6 is accepted.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(px[std::size_t(i)], want[std::size_t(i)], 6) << "channel " << i;
}

// The case names become part of the test names through the function at the end, so they must be
// unique and consist of letters, digits or underscores. The last two cases cover RGB24 as input,
// to YUY2 and to RGB32.
INSTANTIATE_TEST_SUITE_P(
    Subtypes, DevicesColorConverter,
    ::testing::Values(ConvertCase{"RGB32", &MEDIASUBTYPE_RGB32, 32, &MEDIASUBTYPE_RGB24, kRed},
                      ConvertCase{"YUY2", &MEDIASUBTYPE_YUY2, 16, &MEDIASUBTYPE_RGB24, kRed},
                      ConvertCase{"UYVY", &MEDIASUBTYPE_UYVY, 16, &MEDIASUBTYPE_RGB24, kBlue},
                      ConvertCase{"I420", &MEDIASUBTYPE_I420, 12, &MEDIASUBTYPE_RGB24, kRed},
                      ConvertCase{"YV12", &MEDIASUBTYPE_YV12, 12, &MEDIASUBTYPE_RGB24, kBlue},
                      ConvertCase{"NV12", &MEDIASUBTYPE_NV12, 12, &MEDIASUBTYPE_RGB24, kBlue},
                      ConvertCase{"YVU9", &MEDIASUBTYPE_YVU9, 9, &MEDIASUBTYPE_RGB24, kBlue},
                      ConvertCase{"RGB24toYUY2", &MEDIASUBTYPE_RGB24, 24, &MEDIASUBTYPE_YUY2, kRed},
                      ConvertCase{"RGB24toRGB32", &MEDIASUBTYPE_RGB24, 24, &MEDIASUBTYPE_RGB32, kBlue}),
    [](const ::testing::TestParamInfo<ConvertCase>& tested) { return std::string(tested.param.name); });

}  // namespace
