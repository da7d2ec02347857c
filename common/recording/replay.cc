/*
 * Rebuilds a recorded filter graph so that it plays from the recording's video files in place of
 * its cameras. openRecordingGraph() reads the manifest and the saved graph text, rewrites the text
 * line by line, loads it into the caller's graph through a memory stream, then sets the frame
 * times, connects the cameras' videos and loads the calibration. Filter numbers tie these steps
 * together: manifest, graph text and the list of loaded filters are indexed alike, so the
 * rewriting must keep the FILTER lines in their order.
 */
#include "recording/replay.h"

#include <filesystem>
#include <sstream>

#include "com/runtime.h"
#include "com/storage.h"
#include "com/stream.h"
#include "com/utf.h"
#include "media/frame_order.h"
#include "media/media.h"
#include "media/stock.h"
#include "quensa/trinocle.h"

namespace fs = std::filesystem;

namespace recording {

namespace {

// The saved graph's ActiveMovieGraph text.
HRESULT readGraphText(const std::string& file, std::string& text) {
    // The text is a stream inside a compound file, so the storage is opened first and must outlive
    // the reads. OpenStream() accepts no share mode but the exclusive one.
    ComPtr<IStorage> stg;
    const std::u16string path = com::utf8ToUtf16(file);
    HRESULT hr = StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, stg.put());
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stm;
    hr = stg->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stm.put());
    if (FAILED(hr)) return hr;
    char buffer[65536];
    ULONG got = 0;
    text.clear();
    // The end of the stream comes as a success code with a count of 0, so got has to be tested as
    // well as the result.
    while (SUCCEEDED(stm->Read(buffer, sizeof buffer, &got)) && got > 0) {
        text.append(buffer, got);
        // Caps the text at 64 MiB (64 << 20 bytes), so that a damaged file cannot fill the memory.
        if (text.size() > (std::size_t(64) << 20)) return VFW_E_CORRUPT_GRAPH_FILE;
    }
    return S_OK;
}

// Writes the string as hex of its UTF-16 bytes, low byte first, with a two-byte terminator: "A"
// (0x0041) gives "41000000", 8 digits for 4 bytes.
std::string hexOf(const std::u16string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    auto put = [&](unsigned char b) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    };
    for (char16_t c : s) {
        put(static_cast<unsigned char>(c & 0xFF));
        put(static_cast<unsigned char>(c >> 8));
    }
    put(0);
    put(0);
    return hex;
}

// Reads the quoted token starting at line[i] (graph text escapes); i moves past it.
bool quotedAt(const std::string& line, std::size_t& i, std::string& out) {
    while (i < line.size() && line[i] == ' ') ++i;
    // A failure here leaves i at the offending character and out as it was; a missing closing
    // quote is found later, when out already holds the partial token.
    if (i >= line.size() || line[i] != '"') return false;
    out.clear();
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            ++i;
            return true;
        }
        // A backslash takes the next character literally, except that \n becomes a line feed: a\"b
        // reads as a"b without ending the token.
        if (c == '\\' && i + 1 < line.size()) {
            c = line[++i];
            if (c == 'n') c = '\n';
        }
        out += c;
    }
    return false;
}

// A connection taken out of the graph text, to be made once the filters are loaded. camera indexes
// manifest.cameras, while toFilter is a filter number in the graph; -1 there is rejected before
// use.
struct CameraLink {
    int camera = -1;
    int toFilter = -1;
    std::string inputPin;
};

}  // namespace

// Accepts either the folder or the manifest file itself, and tests existence without reading the
// contents. The error_code overloads turn an unreadable path into false instead of an exception.
bool isRecording(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fs::exists(fs::path(path) / kManifestName, ec);
    return fs::path(path).filename() == kManifestName && fs::exists(path, ec);
}

HRESULT openRecordingGraph(IGraphBuilder* graph, const std::string& path, const ReplayOptions& options,
                           std::string* error, Manifest* manifestOut) {
    if (!graph) return E_POINTER;
    // Failures from here on leave the graph empty, including filters it held before the call, so a
    // half-built graph is not left to the caller.
    auto fail = [&](HRESULT hr, const std::string& why) {
        if (error) *error = why;
        for (auto& f : media::filtersOf(graph)) graph->RemoveFilter(f.get());
        return hr;
    };
    Manifest manifest;
    std::string why;
    if (!readManifest(path, manifest, &why)) return fail(VFW_E_INVALID_FILE_FORMAT, why);
    std::error_code ec;
    const fs::path folder = fs::is_directory(path, ec) ? fs::path(path) : fs::path(path).parent_path();
    if (manifest.graph.empty())
        return fail(VFW_E_NOT_FOUND, (folder / kManifestName).string() + ": the recording has no saved graph");
    const std::string graphFile = (folder / manifest.graph).string();
    std::string text;
    HRESULT hr = readGraphText(graphFile, text);
    if (FAILED(hr)) return fail(hr, graphFile + ": cannot read the saved graph");

    // Each recorded camera's FILTER line becomes a file source of its video; its connections are made
    // afterwards, through a converter where the saved type is not the file source's.
    std::vector<int> cameraOfFilter;
    // Inverts the manifest's camera-to-filter numbers, with -1 for filters that are no camera:
    // cameras on filters 0 and 3 give {0, -1, -1, 1}.
    for (std::size_t c = 0; c < manifest.cameras.size(); ++c) {
        const int f = manifest.cameras[c].graphFilter;
        if (f < 0) continue;
        if (f >= int(cameraOfFilter.size())) cameraOfFilter.resize(f + 1, -1);
        cameraOfFilter[f] = int(c);
    }
    auto cameraAt = [&](int f) { return f >= 0 && f < int(cameraOfFilter.size()) ? cameraOfFilter[f] : -1; };
    std::istringstream lines(text);
    std::string line, rewritten;
    std::vector<CameraLink> links;
    int connections = 0;
    std::vector<std::string> kept;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        int index = -1;
        if (key == "FILTER" && (words >> index) && cameraAt(index) >= 0) {
            const RecordedCamera& camera = manifest.cameras[cameraAt(index)];
            // The manifest names the video relative to the recording's folder; the absolute path
            // keeps the file source independent of the current directory.
            const std::u16string file = com::utf8ToUtf16(fs::absolute(folder / camera.file).string());
            const std::string hex = hexOf(file);
            std::string quoted = "\"";
            // Quotes and backslashes get the escapes that quotedAt() undoes, and a line feed
            // becomes a space because the FILTER entry must stay on one line.
            for (char ch : camera.name) {
                if (ch == '"' || ch == '\\') quoted += '\\';
                quoted += ch == '\n' ? ' ' : ch;
            }
            quoted += "\"";
            // The replacement keeps the filter's number and its place among the lines, so other
            // connections still refer to the right filters. The byte count is half the number of
            // hex digits.
            kept.push_back("FILTER " + std::to_string(index) + " " + com::guidToString(CLSID_QuensaFileSource) + " " +
                           quoted + " " + std::to_string(hex.size() / 2) + " " + hex);
            continue;
        }
        // The first number is the filter the connection starts from. Such lines leave the text,
        // since the saved media type may not suit the file source.
        if (key == "CONNECT" && (words >> index) && cameraAt(index) >= 0) {
            std::size_t i = line.find('"');
            std::string outPin, inPin;
            int to = -1;
            if (i != std::string::npos && quotedAt(line, i, outPin)) {
                std::istringstream rest(line.substr(i));
                rest >> to;
                std::size_t j = line.find('"', i);
                if (j != std::string::npos && quotedAt(line, j, inPin)) links.push_back({cameraAt(index), to, inPin});
            }
            continue;
        }
        if (key == "CONNECTIONS") continue;  // recounted below
        if (key == "CONNECT") ++connections;
        kept.push_back(line);
    }
    for (const std::string& l : kept) {
        // The new count goes before the first remaining CONNECT, or before END when none remains.
        // With 5 saved connections, 3 of them from cameras, the line reads CONNECTIONS 2.
        if (l.rfind("CONNECT ", 0) == 0 && rewritten.find("CONNECTIONS ") == std::string::npos)
            rewritten += "CONNECTIONS " + std::to_string(connections) + "\n";
        if (l == "END" && rewritten.find("CONNECTIONS ") == std::string::npos)
            rewritten += "CONNECTIONS " + std::to_string(connections) + "\n";
        rewritten += l + "\n";
    }

    ComPtr<IStream> stream;
    hr = com::createMemoryStream(stream.put());
    if (FAILED(hr)) return fail(hr, "out of memory");
    ULONG written = 0;
    stream->Write(rewritten.data(), ULONG(rewritten.size()), &written);
    LARGE_INTEGER zero{};
    // Writing left the position at the end; Load() reads from the current position, so it has to
    // go back to the start.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ComPtr<IPersistStream> persist;
    hr = graph->QueryInterface(IID_IPersistStream, persist.putVoid());
    if (SUCCEEDED(hr)) hr = persist->Load(stream.get());
    if (FAILED(hr)) return fail(hr, graphFile + ": " + media::lastGraphLoadError());

    // Taken before the connections are made, because Connect() may add converters to the graph;
    // the numbers used below index this list.
    const auto filters = media::filtersOf(graph);
    std::vector<std::vector<REFERENCE_TIME>> times;
    for (const RecordedCamera& camera : manifest.cameras) times.push_back(camera.frameTimes100ns);
    // One order object is shared by all the file sources, and c is the camera's place in it, so
    // times must follow the manifest's order.
    auto order = std::make_shared<media::FrameOrder>(std::move(times));
    for (std::size_t c = 0; c < manifest.cameras.size(); ++c) {
        const RecordedCamera& camera = manifest.cameras[c];
        // A camera without a filter number was passed over when the text was rewritten, but it
        // ends the opening here.
        if (camera.graphFilter < 0 || camera.graphFilter >= int(filters.size()))
            return fail(VFW_E_NOT_FOUND, "camera " + std::to_string(c) + ": no such filter in the saved graph");
        ComPtr<IRecordedFrameTimes> timing;
        hr = filters[camera.graphFilter]->QueryInterface(IID_IRecordedFrameTimes, timing.putVoid());
        if (FAILED(hr)) return fail(hr, "camera " + std::to_string(c) + ": its file source takes no recorded times");
        const auto& t = camera.frameTimes100ns;
        hr = timing->SetFrameTimes(t.empty() ? nullptr : t.data(), LONG(t.size()));
        if (SUCCEEDED(hr)) hr = timing->SetFrameOrder(order, LONG(c));
        if (SUCCEEDED(hr)) hr = timing->SetPaced(options.paced ? TRUE : FALSE);
        if (FAILED(hr)) return fail(hr, "camera " + std::to_string(c) + ": cannot set its recorded times");
    }
    for (const CameraLink& link : links) {
        const RecordedCamera& camera = manifest.cameras[link.camera];
        if (link.toFilter < 0 || link.toFilter >= int(filters.size()))
            return fail(VFW_E_CORRUPT_GRAPH_FILE, graphFile + ": a connection names no filter");
        ComPtr<IPin> in;
        const std::u16string pinId = com::utf8ToUtf16(link.inputPin);
        hr = filters[link.toFilter]->FindPin(pinId.c_str(), in.put());
        if (FAILED(hr)) return fail(hr, graphFile + ": no input pin \"" + link.inputPin + "\"");
        auto outs = media::pinsOf(filters[camera.graphFilter].get(), PINDIR_OUTPUT);
        if (outs.empty()) return fail(E_UNEXPECTED, "camera " + std::to_string(link.camera) + ": file source has no output");
        // Connect() may insert intermediate filters, which lets the video reach a pin that was
        // saved with another type.
        hr = graph->Connect(outs[0].get(), in.get());
        if (FAILED(hr))
            return fail(hr, "camera " + std::to_string(link.camera) + ": its video does not connect to the graph");
    }

    // The calibration in use while recording.
    if (!manifest.calibration.empty()) {
        const std::string calibration = (folder / manifest.calibration).string();
        // Each filter that offers ITrinocleFilter gets the file; a graph without one opens all the
        // same.
        for (const auto& f : filters) {
            ComPtr<ITrinocleFilter> tracker;
            if (FAILED(f->QueryInterface(IID_ITrinocleFilter, tracker.putVoid()))) continue;
            hr = tracker->LoadCalibration(calibration.c_str());
            if (FAILED(hr)) return fail(hr, calibration + ": the 3D tracker does not take this calibration");
        }
    }
    // Without a reference clock the renderers do not wait for sample times, so the graph runs as
    // fast as it can.
    if (!options.paced) {
        ComPtr<IMediaFilter> timing;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, timing.putVoid()))) timing->SetSyncSource(nullptr);
    }
    // The move comes last because the steps above still use references into the manifest. On
    // failure the caller's manifest stays unchanged.
    if (manifestOut) *manifestOut = std::move(manifest);
    if (error) error->clear();
    return S_OK;
}

}  // namespace recording
