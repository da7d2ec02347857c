/*
 * Turns a recording back into a playable filter graph, with a file source standing where each
 * recorded camera was. The manifest names the saved graph and says which filter index belonged to
 * which camera. The graph's text is read from its storage file, its camera lines are rewritten in
 * memory, and the result is loaded into the caller's graph. The filters exist only after that
 * load, so frame times, frame order, pacing and calibration are applied to them afterwards. Once
 * the graph pointer has passed its null check, a failure takes the graph's filters out again
 * before the error is returned.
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
    ComPtr<IStorage> stg;
    const std::u16string path = com::utf8ToUtf16(file);
    HRESULT hr =
        StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, stg.put());
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stm;
    // Compound storage opens a stream only with exclusive sharing, so this flag is needed here
    // even for reading.
    hr = stg->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stm.put());
    if (FAILED(hr)) return hr;
    char buffer[65536];
    ULONG got = 0;
    text.clear();
    while (SUCCEEDED(stm->Read(buffer, sizeof buffer, &got)) && got > 0) {
        text.append(buffer, got);
        // Checked after the append, so the text may pass 64 MiB by at most one buffer before it is
        // refused.
        if (text.size() > (std::size_t(64) << 20)) return VFW_E_CORRUPT_GRAPH_FILE;
    }
    return S_OK;
}

// Writes each UTF-16 unit low byte first and ends with a zero unit, so "A" (0x0041) becomes
// 41000000. The result has four digits per unit plus four for the terminator.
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

}  // namespace

// Accepts either the recording folder or the manifest file inside it. The error_code overloads
// turn an unreadable path into false instead of an exception.
bool isRecording(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fs::exists(fs::path(path) / kManifestName, ec);
    return fs::path(path).filename() == kManifestName && fs::exists(path, ec);
}

HRESULT openRecordingGraph(IGraphBuilder* graph, const std::string& path, const ReplayOptions& options,
                           std::string* error, Manifest* manifestOut) {
    if (!graph) return E_POINTER;
    auto fail = [&](HRESULT hr, const std::string& why) {
        if (error) *error = why;
        for (auto& f : media::filtersOf(graph)) graph->RemoveFilter(f.get());
        return hr;
    };
    Manifest manifest;
    std::string why;
    if (!readManifest(path, manifest, &why)) return fail(VFW_E_INVALID_FILE_FORMAT, why);
    std::error_code ec;
    // File names in the manifest are relative to this folder, whichever of the two path forms the
    // caller gave.
    const fs::path folder = fs::is_directory(path, ec) ? fs::path(path) : fs::path(path).parent_path();
    if (manifest.graph.empty())
        return fail(VFW_E_NOT_FOUND,
                    (folder / kManifestName).string() + ": the recording has no saved graph");
    const std::string graphFile = (folder / manifest.graph).string();
    std::string text;
    HRESULT hr = readGraphText(graphFile, text);
    if (FAILED(hr)) return fail(hr, graphFile + ": cannot read the saved graph");

    // Each recorded camera's FILTER line becomes a file source of its video, which connects with the
    // camera's saved type (RGB24 of the recorded size).
    std::vector<int> cameraOfFilter;
    // Inverts the manifest's camera-to-filter mapping, with -1 for filters that were no camera.
    // Cameras at filters 0 and 2 give {0, -1, 1}. A camera with a negative index is passed over
    // here and refused after the load.
    for (std::size_t c = 0; c < manifest.cameras.size(); ++c) {
        const int f = manifest.cameras[c].graphFilter;
        if (f < 0) continue;
        if (f >= int(cameraOfFilter.size())) cameraOfFilter.resize(f + 1, -1);
        cameraOfFilter[f] = int(c);
    }
    auto cameraAt = [&](int f) { return f >= 0 && f < int(cameraOfFilter.size()) ? cameraOfFilter[f] : -1; };
    std::istringstream lines(text);
    std::string line, rewritten;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        int index = -1;
        if (key == "FILTER" && (words >> index) && cameraAt(index) >= 0) {
            const RecordedCamera& camera = manifest.cameras[cameraAt(index)];
            const std::u16string file = com::utf8ToUtf16(fs::absolute(folder / camera.file).string());
            const std::string hex = hexOf(file);
            std::string quoted = "\"";
            // Quotes and backslashes are escaped because the name sits inside quotes, and a
            // newline becomes a space because the graph text is handled line by line.
            for (char ch : camera.name) {
                if (ch == '"' || ch == '\\') quoted += '\\';
                quoted += ch == '\n' ? ' ' : ch;
            }
            quoted += "\"";
            // The filter keeps its index, so CONNECT lines still refer to it. The length counts
            // bytes, which is half the hex digits: a 10-unit path gives 44 digits and 22 bytes.
            rewritten += "FILTER " + std::to_string(index) + " " + com::guidToString(CLSID_QuensaFileSource) +
                         " " + quoted + " " + std::to_string(hex.size() / 2) + " " + hex + "\n";
            continue;
        }
        if (key == "CONNECT" && (words >> index) && cameraAt(index) >= 0) {
            // The file source's one output pin instead of the camera's.
            const std::size_t open = line.find('"');
            // A backslash skips the character after it, so an escaped quote does not end the pin
            // name. A missing quote leaves close at npos or past the end, and both are refused
            // below.
            std::size_t close = open == std::string::npos ? open : open + 1;
            while (close != std::string::npos && close < line.size() && line[close] != '"')
                close += line[close] == '\\' ? 2 : 1;
            if (close == std::string::npos || close >= line.size())
                return fail(VFW_E_CORRUPT_GRAPH_FILE, graphFile + ": a connection line without its pin name");
            line = line.substr(0, open) + "\"Output\"" + line.substr(close + 1);
        }
        rewritten += line + "\n";
    }

    ComPtr<IStream> stream;
    hr = com::createMemoryStream(stream.put());
    if (FAILED(hr)) return fail(hr, "out of memory");
    ULONG written = 0;
    stream->Write(rewritten.data(), ULONG(rewritten.size()), &written);
    LARGE_INTEGER zero{};
    // Load reads from the current position, which the write has left at the end.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ComPtr<IPersistStream> persist;
    hr = graph->QueryInterface(IID_IPersistStream, persist.putVoid());
    if (SUCCEEDED(hr)) hr = persist->Load(stream.get());
    if (FAILED(hr)) return fail(hr, graphFile + ": " + media::lastGraphLoadError());

    const auto filters = media::filtersOf(graph);
    // One order object is shared by the sources of all cameras, each of which gets it together
    // with its own camera number.
    auto order = std::make_shared<media::FrameOrder>(int(manifest.cameras.size()), manifest.frameOrder);
    for (std::size_t c = 0; c < manifest.cameras.size(); ++c) {
        const RecordedCamera& camera = manifest.cameras[c];
        // The manifest's index is used directly as a position in this list, so the list must
        // follow the saved graph's filter numbering.
        if (camera.graphFilter < 0 || camera.graphFilter >= int(filters.size()))
            return fail(VFW_E_NOT_FOUND,
                        "camera " + std::to_string(c) + ": no such filter in the saved graph");
        ComPtr<IRecordedFrameTimes> timing;
        hr = filters[camera.graphFilter]->QueryInterface(IID_IRecordedFrameTimes, timing.putVoid());
        if (FAILED(hr))
            return fail(hr, "camera " + std::to_string(c) + ": its file source takes no recorded times");
        const auto& t = camera.frameTimes100ns;
        hr = timing->SetFrameTimes(t.empty() ? nullptr : t.data(), LONG(t.size()));
        if (SUCCEEDED(hr)) hr = timing->SetFrameOrder(order, LONG(c));
        if (SUCCEEDED(hr)) hr = timing->SetPaced(options.paced ? TRUE : FALSE);
        if (FAILED(hr)) return fail(hr, "camera " + std::to_string(c) + ": cannot set its recorded times");
    }
    // The calibration in use while recording.
    if (!manifest.calibration.empty()) {
        const std::string calibration = (folder / manifest.calibration).string();
        for (const auto& f : filters) {
            ComPtr<ITrinocleFilter> tracker;
            if (FAILED(f->QueryInterface(IID_ITrinocleFilter, tracker.putVoid()))) continue;
            hr = tracker->LoadCalibration(calibration.c_str());
            if (FAILED(hr)) return fail(hr, calibration + ": the 3D tracker does not take this calibration");
        }
    }
    // Without a reference clock, renderers do not hold samples until their time stamps, so an
    // unpaced replay runs as fast as the graph can process it.
    if (!options.paced) {
        ComPtr<IMediaFilter> timing;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, timing.putVoid())))
            timing->SetSyncSource(nullptr);
    }
    // Moved out only on success, so a failed call leaves the caller's manifest untouched.
    if (manifestOut) *manifestOut = std::move(manifest);
    if (error) error->clear();
    return S_OK;
}

}  // namespace recording
