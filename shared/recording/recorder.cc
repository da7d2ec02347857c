/*
 * Puts a tap behind each camera of a stopped graph and keeps the manifest in step with the video
 * files. On attach the recorder rewires the graph, opens a video file per camera and then writes
 * the manifest header. While the graph runs, each tap encodes its frame, adds the frame's manifest
 * line and passes the sample on. The taps and the recorder meet in Shared, which holds the
 * manifest writer, the progress counts and a failure flag that ends the recording for all cameras
 * at once. finish belongs after the graph has stopped, because it closes the writers the streaming
 * threads use.
 */
#include "recording/recorder.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "com/mutex.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/stream.h"
#include "com/utf.h"
#include "media/kit/transinplace.h"
#include "media/media.h"
#include "media/mediatype.h"
#include "media/stock.h"

namespace fs = std::filesystem;

namespace recording {

// Owned jointly by the recorder and its taps through shared_ptr, so a tap still held by the graph
// can use it after the Recorder is gone.
struct Recorder::Shared {
    // Held by a tap from its frame's manifest line until the next filter's Receive returned, so the
    // lines list the frames in the order the next filter (the 3D tracker) received them. Taken before
    // `lock` and before any lock of the filters downstream.
    com::Mutex passOn;
    com::Mutex lock;  // taken by the taps' streaming threads and the recorder's thread
    ManifestWriter manifest QUENSA_GUARDED_BY(lock);
    std::vector<CameraProgress> cameras QUENSA_GUARDED_BY(lock);
    // Goes from false to true once and is never reset here. It is atomic so that record can check
    // it for each frame without taking the lock.
    std::atomic<bool> failed{false};
    std::string folder;  // set by attach before the graph runs

    // Called by a tap after its frame reached the file.
    void frameWritten(int camera, std::int64_t index, REFERENCE_TIME start, std::int64_t gaps) {
        com::MutexLock guard(lock);
        // Checked under the lock, so after a failure no camera adds further lines, even for a
        // frame it had already encoded.
        if (failed) return;
        if (!manifest.appendFrame(camera, index, start)) {
            markFailed("cannot write the manifest");
            return;
        }
        // Indexes start at 0, so after frame 4 five frames are written.
        cameras[camera].written = index + 1;
        cameras[camera].gaps += gaps;
    }
    void markFailed(const std::string& why) {
        // exchange returns the old value, so when several taps fail at once only the first one
        // prints its reason.
        if (!failed.exchange(true))
            std::fprintf(stderr, "recording: %s; the recording ends at its last whole frame\n", why.c_str());
    }
};

namespace {

// {5B8E2E2C-4E7E-4C1B-A0B4-2F0C7C4A9E11}; the tap is made here, never by class id.
QUENSA_GUID(CLSID_RecorderTap, 0x5B8E2E2C, 0x4E7E, 0x4C1B, 0xA0, 0xB4, 0x2F, 0x0C, 0x7C, 0x4A, 0x9E, 0x11);

// The tap for one camera. It is created and connected first, then openFile reads the agreed size,
// then Receive runs on the camera's streaming thread. Its frame counters need no lock, since only
// that thread changes them.
class RecorderTap final : public CTransInPlaceFilter {
  public:
    // The closing false tells the base class that the filter does not modify the samples it passes
    // on.
    RecorderTap(std::shared_ptr<Recorder::Shared> shared, int camera, HRESULT* phr)
        : CTransInPlaceFilter("Recorder tap", nullptr, CLSID_RecorderTap, phr, false),
          m_shared(std::move(shared)),
          m_camera(camera) {}

    HRESULT CheckInputType(const CMediaType* mt) override {
        if (mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (mt->subtype != MEDIASUBTYPE_RGB24 && mt->subtype != MEDIASUBTYPE_RGB32)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // openFile takes size, row order and frame time from this header, so a type without it is
        // refused at connection.
        return mt->VideoInfo() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Opens the camera's file at the connected size (graph thread, before running).
    bool openFile(const std::string& path, tarsel::RecordingCodec codec, int* width, int* height,
                  std::string* error) {
        const VIDEOINFOHEADER* vih = m_pInput->CurrentMediaType().VideoInfo();
        if (!vih) return false;
        m_width = vih->bmiHeader.biWidth;
        // In a bitmap header a negative height means the top row comes first, a positive one that
        // the bottom row does. The file gets the plain height, and m_bottomUp remembers the order
        // for record.
        m_height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
        m_bottomUp = vih->bmiHeader.biHeight > 0;
        m_bytes = vih->bmiHeader.biBitCount / 8;
        // Bitmap rows are padded to a multiple of 4 bytes: 642 pixels of RGB24 take 1926 bytes, so
        // the stride is 1928.
        m_stride = ((m_width * m_bytes) + 3) & ~3;
        // In units of 100 ns; a type that gives no frame time is taken as about 30 frames per
        // second. Only the gap count uses it.
        m_frameTime = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 333333;
        *width = m_width;
        *height = m_height;
        return m_writer.openRecording(path, codec, m_width, m_height, error);
    }
    bool closeFile() { return m_writer.close(); }

    // Records the frame, then passes it on with its manifest line, in one step against the other taps.
    HRESULT Receive(IMediaSample* sample) override {
        if (m_bStopped) return VFW_E_WRONG_STATE;
        REFERENCE_TIME start = 0;
        std::int64_t gaps = 0;
        // Encoding comes before the manifest line, so the manifest never lists a frame the video
        // writer did not accept. It also happens before passOn is taken, so cameras can encode
        // side by side.
        const bool written = record(sample, &start, &gaps);
        com::MutexLock order(m_shared->passOn);
        if (written) {
            m_shared->frameWritten(m_camera, m_index, start, gaps);
            // Index and time advance only for recorded frames, which keeps the manifest's indexes
            // without holes and the next time comparison against the last frame in the file.
            m_last = start;
            ++m_index;
        }
        // Reached for frames that were not recorded too: a full disk ends the recording but not
        // the live graph.
        return CTransInPlaceFilter::Receive(sample);
    }
    // The base class calls this for each sample; there is nothing to change, as Receive has done
    // the recording.
    HRESULT Transform(IMediaSample*) override { return S_OK; }

  private:
    // Writes the frame to the camera's file; false when there was nothing to write or it failed.
    bool record(IMediaSample* sample, REFERENCE_TIME* startOut, std::int64_t* gaps) {
        if (m_broken || m_shared->failed) return false;
        REFERENCE_TIME start = 0, stop = 0;
        BYTE* p = nullptr;
        if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&p)) ||
            sample->GetActualDataLength() < m_stride * m_height)
            return false;                                  // nothing to record: no time or a short buffer
        if (m_index > 0 && start <= m_last) return false;  // a repeated time cannot be replayed
        // The writer wants the top row and the step to the next one down. In a bottom-up buffer
        // the top row is the last: at 640x480 RGB24 it starts 1920 * 479 = 919680 bytes in, and
        // the step is -1920.
        const std::uint8_t* top = m_bottomUp ? p + std::ptrdiff_t(m_stride) * (m_height - 1) : p;
        const std::ptrdiff_t step = m_bottomUp ? -std::ptrdiff_t(m_stride) : m_stride;
        if (!m_writer.writeAt(start, top, step, m_width, m_height,
                              m_bytes == 4 ? tarsel::PixelLayout::Bgra32 : tarsel::PixelLayout::Bgr24)) {
            // This stops the tap itself, while markFailed stops the other cameras.
            m_broken = true;
            m_shared->markFailed("camera " + std::to_string(m_camera) + ": cannot write frame " +
                                 std::to_string(m_index) + " (disk full or file too large?)");
            return false;
        }
        *gaps = 0;
        // The distance to the last recorded frame is rounded to whole frame times, less one. With
        // a frame time of 333333 a step of 1000000 is about 3 frames, so 2 were skipped. Up to 1.5
        // frame times counts as jitter. The first frame has nothing to be measured against.
        if (m_index > 0) {
            const double frames = double(start - m_last) / double(m_frameTime);
            if (frames > 1.5) *gaps = std::int64_t(frames + 0.5) - 1;
        }
        *startOut = start;
        return true;
    }

    std::shared_ptr<Recorder::Shared> m_shared;
    const int m_camera;
    tarsel::VideoWriter m_writer;  // streaming thread while running; graph thread otherwise
    int m_width = 0, m_height = 0, m_bytes = 3, m_stride = 0;
    bool m_bottomUp = true;
    REFERENCE_TIME m_frameTime = 333333;
    // The index the next recorded frame will get, which is also the number recorded so far.
    std::int64_t m_index = 0;
    REFERENCE_TIME m_last = 0;
    bool m_broken = false;
};

// A camera persists its device name ("@device:..." in UTF-16), the name the 3D tracker knows it by;
// other sources are named by their name in the graph.
std::string deviceNameOf(IBaseFilter* filter) {
    // Saves the filter into a memory stream, rewinds it and reads the first string. Only a string
    // starting with "@device:" counts, and its 8 characters are cut off. If any step fails, the
    // graph's name for the filter is used.
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    if (SUCCEEDED(filter->QueryInterface(IID_IPersistStream, persist.putVoid())) &&
        SUCCEEDED(com::createMemoryStream(stream.put())) && SUCCEEDED(persist->Save(stream.get(), FALSE))) {
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        std::u16string name;
        if (com::readUtf16z(stream.get(), name, 4096) == S_OK) {
            std::string text = com::utf16ToUtf8(name);
            if (text.rfind("@device:", 0) == 0) return text.substr(8);
        }
    }
    FILTER_INFO info{};
    std::string name;
    if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
        name = com::utf16ToUtf8(info.achName);
        // QueryFilterInfo hands out a reference to the graph, which would leak without this.
        if (info.pGraph) info.pGraph->Release();
    }
    return name;
}

bool isVideoOutput(IPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE current{};
    // A connected pin is judged by the type in use. An unconnected one is judged by the first type
    // it offers; whether that is RGB is settled later, when the tap is connected.
    if (SUCCEEDED(pin->ConnectionMediaType(&current))) {
        const bool video = current.majortype == MEDIATYPE_Video;
        FreeMediaType(current);
        return video;
    }
    if (FAILED(pin->EnumMediaTypes(types.put()))) return false;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    bool video = false;
    if (types->Next(1, &mt, &got) == S_OK && mt) {
        video = mt->majortype == MEDIATYPE_Video;
        DeleteMediaType(mt);
    }
    return video;
}

}  // namespace

Recorder::Recorder() : m_shared(std::make_shared<Shared>()) {}
Recorder::~Recorder() = default;

// Handles one camera at a time: cut its old connection, put the tap in between, open its video
// file, note it for the header. The manifest is created last, when all cameras and their sizes are
// known, so a failure before that leaves no manifest in the folder.
HRESULT Recorder::attach(IGraphBuilder* graph, const std::string& folder, const RecordOptions& options,
                         std::string* error) {
    auto fail = [&](HRESULT hr, const std::string& why) {
        if (error) *error = why;
        return hr;
    };
    if (!graph) return E_POINTER;
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_empty(folder, ec))
        return fail(E_INVALIDARG, folder + ": exists and is not empty; a recording never replaces one");
    fs::create_directories(folder, ec);
    if (ec) return fail(E_FAIL, folder + ": cannot create (" + ec.message() + ")");
    m_shared->folder = folder;

    Manifest header;
    header.startedUnixSeconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!options.graphFile.empty()) {
        // Unlike the intrinsics further down, a graph that can't be copied ends the attach.
        fs::copy_file(options.graphFile, fs::path(folder) / "graph.grf", ec);
        if (ec)
            return fail(E_FAIL,
                        options.graphFile + ": cannot copy into the recording (" + ec.message() + ")");
        header.graph = "graph.grf";
    }

    // The list is taken once, before any tap is added, so the loop doesn't visit taps and sinks,
    // and f stays the filter's position in the graph as it was.
    const auto filters = media::filtersOf(graph);
    int cameraIndex = 0;
    for (std::size_t f = 0; f < filters.size(); ++f) {
        IBaseFilter* source = filters[f].get();
        if (!media::pinsOf(source, PINDIR_INPUT).empty()) continue;
        const auto outputs = media::pinsOf(source, PINDIR_OUTPUT);
        if (outputs.empty() || !isVideoOutput(outputs[0].get())) continue;
        IPin* out = outputs[0].get();

        ComPtr<IPin> peer;
        CMediaType connected;
        if (SUCCEEDED(out->ConnectedTo(peer.put()))) {
            AM_MEDIA_TYPE amt{};
            out->ConnectionMediaType(&amt);
            connected = amt;
            FreeMediaType(amt);
            // Disconnect releases one pin only, so both ends need their own call. The media type
            // was copied first, because it can't be asked for once the pins are apart.
            graph->Disconnect(out);
            graph->Disconnect(peer.get());
        }
        HRESULT hr = S_OK;
        auto* tap = new (std::nothrow) RecorderTap(m_shared, cameraIndex, &hr);
        if (!tap) return fail(E_OUTOFMEMORY, "out of memory");
        ComPtr<IBaseFilter> tapFilter;
        // Gives tapFilter the reference that keeps the new object alive; tap stays usable as a
        // plain pointer as long as that one is held.
        tap->NonDelegatingQueryInterface(IID_IBaseFilter, tapFilter.putVoid());
        const std::u16string tapName = u"Recorder " + com::utf8ToUtf16(std::to_string(cameraIndex));
        hr = graph->AddFilter(tapFilter.get(), tapName.c_str());
        if (FAILED(hr)) return fail(hr, "cannot add a recorder tap");
        IPin* tapIn = tap->GetPin(0);
        IPin* tapOut = tap->GetPin(1);
        // A camera that had a peer is reconnected with exactly its former type, so the filter
        // behind it sees the same format as before. An unconnected one negotiates with the tap.
        hr = peer ? graph->ConnectDirect(out, tapIn, &connected) : graph->Connect(out, tapIn);
        if (FAILED(hr)) {
            // Tries to put the camera's old connection back before reporting the failure.
            if (peer) graph->ConnectDirect(out, peer.get(), &connected);
            return fail(hr, "camera " + std::to_string(cameraIndex) + " (" + deviceNameOf(source) +
                                "): its output is not RGB24 or RGB32 video, which the recorder takes");
        }
        if (peer) {
            hr = graph->ConnectDirect(tapOut, peer.get(), &connected);
        } else {
            // Gives the tap somewhere to deliver when nothing was connected to the camera.
            ComPtr<IBaseFilter> sink;
            hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  sink.putVoid());
            if (SUCCEEDED(hr)) hr = graph->AddFilter(sink.get(), (tapName + u" sink").c_str());
            if (SUCCEEDED(hr)) hr = graph->Connect(tapOut, media::pinsOf(sink.get(), PINDIR_INPUT)[0].get());
        }
        if (FAILED(hr))
            return fail(hr, "cannot connect the recorder tap of camera " + std::to_string(cameraIndex));

        RecordedCamera camera;
        camera.name = deviceNameOf(source);
        camera.file = "camera-" + std::to_string(cameraIndex) + ".mkv";
        camera.graphFilter = static_cast<int>(f);
        std::string why;
        // Possible only now, as the size comes from the tap's connected input; it also fills in
        // the width and height for the manifest.
        if (!tap->openFile((fs::path(folder) / camera.file).string(), options.codec, &camera.width,
                           &camera.height, &why))
            return fail(E_FAIL, why);
        if (cameraIndex < int(options.intrinsicsFiles.size()) &&
            !options.intrinsicsFiles[cameraIndex].empty()) {
            const std::string copy = "intrinsics-" + std::to_string(cameraIndex) + ".txt";
            fs::copy_file(options.intrinsicsFiles[cameraIndex], fs::path(folder) / copy, ec);
            // A file that can't be copied is left out, and the camera is recorded without
            // intrinsics.
            if (!ec) camera.intrinsics = copy;
        }
        header.cameras.push_back(std::move(camera));
        m_taps.push_back(std::move(tapFilter));
        ++cameraIndex;
    }
    if (header.cameras.empty())
        return fail(VFW_E_NOT_FOUND, "the graph has no camera (a video source) to record");
    // The same limit as in parseManifest, which would refuse a manifest with more cameras.
    if (header.cameras.size() > 64) return fail(E_INVALIDARG, "more than 64 cameras");
    std::string why;
    {
        com::MutexLock guard(m_shared->lock);
        // Sized before the graph runs, because frameWritten uses the camera number as an index
        // without checking it.
        m_shared->cameras.assign(header.cameras.size(), CameraProgress{});
        if (!m_shared->manifest.open((fs::path(folder) / kManifestName).string(), header, &why))
            return fail(E_FAIL, why);
    }
    return S_OK;
}

bool Recorder::noteCalibration(const std::string& nameInFolder) {
    com::MutexLock guard(m_shared->lock);
    // Appended after the header, and possibly between frame lines, under the lock the taps use for
    // their own lines.
    return !m_shared->failed && m_shared->manifest.appendLine("calibration " + quoteName(nameInFolder));
}

bool Recorder::finish(std::string* error) {
    bool ok = true;
    // closeFile stands before && ok, so every file is closed even when an earlier one failed. The
    // cast holds because attach puts nothing but RecorderTaps into m_taps.
    for (auto& tap : m_taps) ok = static_cast<RecorderTap*>(tap.get())->closeFile() && ok;
    com::MutexLock guard(m_shared->lock);
    // The end line comes after the video files are closed.
    ok = m_shared->manifest.finish() && ok;
    if (!ok && error)
        *error = m_shared->folder + ": the recording did not end cleanly (it ends at its last whole frame)";
    return ok && !m_shared->failed;
}

int Recorder::cameraCount() const {
    com::MutexLock guard(m_shared->lock);
    // Stays 0 until attach has connected all the cameras.
    return static_cast<int>(m_shared->cameras.size());
}

CameraProgress Recorder::progress(int camera) const {
    com::MutexLock guard(m_shared->lock);
    // A camera number out of range gives zero counts instead of an error.
    if (camera < 0 || camera >= int(m_shared->cameras.size())) return {};
    return m_shared->cameras[camera];
}

bool Recorder::failed() const { return m_shared->failed; }
std::string Recorder::folder() const { return m_shared->folder; }

}  // namespace recording
