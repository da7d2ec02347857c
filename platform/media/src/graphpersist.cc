// Saving and loading whole graphs: the text of the stream "ActiveMovieGraph" (docs/formats/graph.md).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <sstream>

#include "com/errortext.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "graph_internal.h"
#include "media/errortext.h"
#include "media/media.h"

namespace media {

namespace {

// Turns a filter graph into lines of text and builds it again from them. Save writes a numbered
// line for each filter, with its class, name and private state in hex, and then the connections,
// which refer to filters by number. Load reads the same order back: it creates and adds the
// filters, collects the connections, and joins the pins last. The two file functions wrap this in
// a compound file with one named stream. Load leaves its error text in this variable, which is per
// thread, so loads on different threads do not overwrite each other's message.
thread_local std::string t_lastError;

const char kHex[] = "0123456789ABCDEF";

// Writes two upper-case digits per byte, so 3F 0A becomes "3F0A". Empty input gives "-" because
// the tokenizer skips blanks: an empty field would vanish and the line would be one token short.
// The pointer is not read when n is 0, so it may be null.
std::string hexOf(const BYTE* p, std::size_t n) {
    if (n == 0) return "-";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; i++) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

// Reverses hexOf, and also checks the text against the byte count stored in its own field: "3F0A"
// passes only with count 2. Lower-case digits are accepted too. After a false return, out may hold
// the bytes decoded so far.
bool bytesOf(std::string_view hex, std::size_t count, std::string& out) {
    out.clear();
    if (count == 0) return hex == "-";
    if (hex.size() != 2 * count) return false;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < count; i++) {
        int hi = val(hex[2 * i]), lo = val(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(char(hi << 4 | lo));
    }
    return true;
}

// Escapes what would end the string or the line early, so the name a"b is written as "a\"b".
// Testing single bytes is enough in UTF-8, since the bytes of multi-byte characters are all 0x80
// or above.
std::string quoted(const std::u16string& s) {
    std::string u = com::utf16ToUtf8(s), q = "\"";
    for (char c : u) {
        if (c == '"' || c == '\\') {
            q.push_back('\\');
            q.push_back(c);
        } else if (c == '\n') {
            // Load cuts the text into lines before it looks at quotes, so a raw newline in a name
            // would split the record in two.
            q += "\\n";
        } else {
            q.push_back(c);
        }
    }
    return q + "\"";
}

// Splits a line into tokens: bare words and "quoted strings" (with \" \\ \n escapes).
bool tokenize(const std::string& line, std::vector<std::string>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        // Counting the carriage return as a blank lets files with CR LF line ends load as well.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        std::string tok;
        if (line[i] == '"') {
            i++;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // A backslash as the last character has nothing to escape, so the line is
                    // malformed.
                    if (i >= line.size()) return false;
                    char e = line[i++];
                    // Only n is translated; any other escaped character stands for itself, which
                    // covers the quote and the backslash.
                    tok.push_back(e == 'n' ? '\n' : e);
                } else {
                    tok.push_back(c);
                }
            }
            if (!closed) return false;
        } else {
            // A quote inside a bare word is an ordinary character: ab"c stays one token.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                tok.push_back(line[i++]);
        }
        // An empty pair of quotes still adds a token, so an unnamed filter does not change the
        // token count that Load checks.
        out.push_back(std::move(tok));
    }
    return true;
}

// Accepts decimal digits only, with no sign or blanks. The limit is tested after every digit:
// "10001" with max 10000 passes 1000 and stops at 10001. The largest limit used here is
// 0xFFFFFFFF, so the multiplication cannot overflow 64 bits. On failure v may already have
// changed.
bool parseUInt(const std::string& s, unsigned long long max, unsigned long long& v) {
    if (s.empty() || s.size() > 20) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
        if (v > max) return false;
    }
    return true;
}

HRESULT readAll(IStream* stm, std::string& text) {
    text.clear();
    char buf[4096];
    for (;;) {
        ULONG n = 0;
        HRESULT hr = stm->Read(buf, sizeof(buf), &n);
        if (FAILED(hr)) return hr;
        text.append(buf, n);
        // A read that does not fill the buffer is taken as the end. A stream of 10000 bytes gives
        // 4096, 4096 and 1808; one of exactly 8192 needs a third read that returns 0.
        if (n < sizeof(buf)) return S_OK;
        if (text.size() > (64u << 20)) return VFW_E_CORRUPT_GRAPH_FILE;  // no graph is this large
    }
}

HRESULT writeAll(IStream* stm, const std::string& text) {
    ULONG written = 0;
    HRESULT hr = stm->Write(text.data(), ULONG(text.size()), &written);
    if (FAILED(hr)) return hr;
    // A write can succeed yet store fewer bytes than asked; that becomes an error here, so a
    // cut-off graph is not reported as saved.
    return written == text.size() ? S_OK : STG_E_MEDIUMFULL;
}

// The id string is allocated by the pin and owned by the caller, so it is copied first and then
// freed. A pin that gives no id yields an empty string.
std::u16string pinId(IPin* p) {
    LPWSTR id = nullptr;
    if (FAILED(p->QueryId(&id)) || !id) return {};
    std::u16string s(id);
    CoTaskMemFree(id);
    return s;
}

}  // namespace

// Speaks of the last Load on the calling thread. Load clears the text when it starts, so it is
// empty after a success.
std::string lastGraphLoadError() { return t_lastError; }

namespace {

// A capture filter's saved state is "@device:NAME" in UTF-16: when it is refused, the device is missing.
std::string savedDeviceHint(const std::string& state) {
    std::string name;
    // Walks the state two bytes at a time, low byte first; a single byte left at the end is
    // ignored.
    for (std::size_t i = 0; i + 1 < state.size(); i += 2) {
        // The casts to an unsigned byte come first because char may be signed, and a byte such as
        // 0xE9 would otherwise widen to a negative value.
        const unsigned c = unsigned(std::uint8_t(state[i])) | unsigned(std::uint8_t(state[i + 1])) << 8;
        if (c == 0) break;
        // Binary state of other filters usually fails here or at the prefix test, and then the
        // message gets no hint.
        if (c < 0x20 || c > 0x7E) return {};
        name.push_back(char(c));
    }
    const std::string prefix = "@device:";
    // A name shorter than the prefix compares as different, so the erase below always has the full
    // prefix to remove.
    if (name.compare(0, prefix.size(), prefix) != 0) return {};
    name.erase(0, prefix.size());
    std::string hint = ": device \"" + name + "\" is not present";
    // Only whether the variable is set matters for the wording; its value is not looked at.
    if (name.compare(0, 4, "sim:") == 0)
        hint += std::getenv("QUENSA_SIM_SCENE") ? " in the scene $QUENSA_SIM_SCENE names"
                                                : "; simulated cameras come from a scene file: set "
                                                  "$QUENSA_SIM_SCENE to the scene the graph was "
                                                  "saved with";
    return hint;
}

}  // namespace

namespace detail {

// Runs a complete Save into memory and measures the result, so it costs as much as saving and
// calls into the filters. The size is that of the graph as it stands now and may be outdated once
// the graph changes.
STDMETHODIMP FilterGraph::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (!pcbSize) return E_POINTER;
    ComPtr<IStream> mem;
    HRESULT hr = com::createMemoryStream(mem.put());
    if (FAILED(hr)) return hr;
    hr = Save(mem.get(), FALSE);
    if (FAILED(hr)) return hr;
    std::string bytes;
    com::streamContents(mem.get(), bytes);
    pcbSize->QuadPart = bytes.size();
    return S_OK;
}

// Builds the whole text in memory and writes it in the last step, so a filter that fails to save
// leaves the target stream untouched. The clear-dirty flag is ignored, which fits IsDirty
// answering S_OK at all times.
STDMETHODIMP FilterGraph::Save(IStream* pStm, BOOL) {
    if (!pStm) return E_POINTER;
    CAutoLock lock(&m_lock);
    std::ostringstream out;
    out << "QUENSA-GRAPH 1\n";
    out << "FILTERS " << m_filters.size() << "\n";
    for (std::size_t i = 0; i < m_filters.size(); i++) {
        IBaseFilter* f = m_filters[i].filter.get();
        CLSID clsid = GUID_NULL;
        // Without a class id Load could not create the filter again, so the whole save is refused.
        if (FAILED(f->GetClassID(&clsid))) return VFW_E_NOT_ALLOWED_TO_SAVE;
        std::string state = "-";
        std::size_t size = 0;
        ComPtr<IPersistStream> ps;
        // A filter without IPersistStream is written with size 0 and "-", and Load then creates it
        // without restoring any state.
        if (SUCCEEDED(f->QueryInterface(IID_IPersistStream, ps.putVoid())) && ps) {
            // Each filter saves into a stream of its own, because the byte count has to be known
            // before the bytes go on the line.
            ComPtr<IStream> mem;
            HRESULT hr = com::createMemoryStream(mem.put());
            if (FAILED(hr)) return hr;
            hr = ps->Save(mem.get(), TRUE);
            if (FAILED(hr)) return hr;
            std::string bytes;
            hr = com::streamContents(mem.get(), bytes);
            if (FAILED(hr)) return hr;
            size = bytes.size();
            state = hexOf(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
        }
        // Gives six tokens, for example: FILTER 0 {class id} "Source" 2 3F0A. Load insists on that
        // number and on the index matching the line's position.
        out << "FILTER " << i << " " << com::guidToString(clsid) << " " << quoted(m_filters[i].name) << " "
            << size << " " << state << "\n";
    }
    // Collected first because the count line comes before the connections, and the count is known
    // only once all pins have been visited.
    std::vector<std::string> connections;
    for (std::size_t i = 0; i < m_filters.size(); i++) {
        for (auto& pin : pinsOf(m_filters[i].filter.get())) {
            PIN_DIRECTION d;
            // Looking at output pins only records a connection once; visiting input pins as well
            // would list it from both ends.
            if (FAILED(pin->QueryDirection(&d)) || d != PINDIR_OUTPUT) continue;
            ComPtr<IPin> other;
            if (FAILED(pin->ConnectedTo(other.put())) || !other) continue;
            ComPtr<IBaseFilter> down = filterOfPin(other.get());
            std::size_t j = 0;
            while (j < m_filters.size() && m_filters[j].filter.get() != down.get()) j++;
            if (j == m_filters.size()) continue;  // connected outside the graph: not ours to save
            AM_MEDIA_TYPE mt{};
            if (FAILED(pin->ConnectionMediaType(&mt))) continue;
            std::ostringstream c;
            // Thirteen tokens: the keyword, two pairs of filter number and pin id, and eight
            // fields of the media type. Load reads them by position, so a change here needs the
            // same change there.
            c << "CONNECT " << i << " " << quoted(pinId(pin.get())) << " " << j << " "
              << quoted(pinId(other.get())) << " " << com::guidToString(mt.majortype) << " "
              << com::guidToString(mt.subtype) << " " << (mt.bFixedSizeSamples ? 1 : 0) << " "
              << (mt.bTemporalCompression ? 1 : 0) << " " << mt.lSampleSize << " "
              << com::guidToString(mt.formattype) << " " << mt.cbFormat << " "
              << hexOf(mt.pbFormat, mt.pbFormat ? mt.cbFormat : 0) << "\n";
            // ConnectionMediaType hands over a format block that the caller must free. This comes
            // after the hex text has been made from it.
            FreeMediaType(mt);
            connections.push_back(c.str());
        }
    }
    out << "CONNECTIONS " << connections.size() << "\n";
    for (auto& c : connections) out << c;
    out << "END\n";
    return writeAll(pStm, out.str());
}

// Adds the saved graph to whatever filters are already present. The connection lines are all
// parsed and their pins found before the first connection is made, so a syntax error is met while
// the new filters are still unconnected.
STDMETHODIMP FilterGraph::Load(IStream* pStm) {
    t_lastError.clear();
    if (!pStm) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    std::string text;
    HRESULT hr = readAll(pStm, text);
    if (FAILED(hr)) {
        t_lastError = "graph: cannot read the stream";
        return hr;
    }

    // The mark for undoing a failed load. With 3 filters present and 2 added, fail removes index 4
    // and then index 3, leaving the first three.
    std::size_t kept = m_filters.size();
    std::vector<ComPtr<IBaseFilter>> loaded;
    int lineNo = 0;
    // Used for failures after the stream has been read: records the message with the current line
    // number, takes the added filters out again and passes the code through.
    auto fail = [&](HRESULT code, const std::string& what) {
        t_lastError = "graph line " + std::to_string(lineNo) + ": " + what;
        while (m_filters.size() > kept) removeLocked(m_filters.size() - 1);
        return code;
    };

    std::istringstream in(text);
    std::string line;
    std::vector<std::string> tok;
    // Moves to the next line that has tokens. Blank lines are skipped but counted, so error
    // messages match the text. False means either the end or broken quoting, and the callers treat
    // both as a corrupt graph.
    auto next = [&]() -> bool {
        while (std::getline(in, line)) {
            lineNo++;
            if (!tokenize(line, tok)) return false;
            if (!tok.empty()) return true;
        }
        tok.clear();
        return false;
    };
    constexpr HRESULT kCorrupt = VFW_E_CORRUPT_GRAPH_FILE;
    unsigned long long n = 0;

    if (!next() || tok.size() != 2 || tok[0] != "QUENSA-GRAPH")
        return fail(kCorrupt, "not a saved graph (expected \"QUENSA-GRAPH 1\")");
    // Tested apart from the keyword so that a graph of another version gets its own error code
    // instead of the one for corrupt data.
    if (tok[1] != "1")
        return fail(VFW_E_INVALID_FILE_VERSION, "unsupported graph version \"" + tok[1] + "\"");
    if (!next() || tok.size() != 2 || tok[0] != "FILTERS" || !parseUInt(tok[1], 10000, n))
        return fail(kCorrupt, "expected \"FILTERS <count>\"");
    unsigned long long filterCount = n;
    for (unsigned long long i = 0; i < filterCount; i++) {
        unsigned long long index = 0, size = 0;
        if (!next() || tok.size() != 6 || tok[0] != "FILTER" || !parseUInt(tok[1], 10000, index) ||
            index != i || !parseUInt(tok[4], 16u << 20, size))
            return fail(kCorrupt,
                        "expected \"FILTER " + std::to_string(i) + " {clsid} \\\"name\\\" <size> <hex>\"");
        auto clsid = com::guidFromString(tok[2]);
        if (!clsid) return fail(kCorrupt, "bad class id \"" + tok[2] + "\"");
        std::string state;
        if (!bytesOf(tok[5], std::size_t(size), state))
            return fail(kCorrupt, "filter state is not " + std::to_string(size) + " hex bytes");
        ComPtr<IBaseFilter> f;
        hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid());
        if (FAILED(hr) || !f)
            return fail(FAILED(hr) ? hr : E_NOINTERFACE,
                        "filter \"" + tok[3] + "\": class " + tok[2] + " cannot be created (" +
                            media::errorText(FAILED(hr) ? hr : E_NOINTERFACE) +
                            (hr == REGDB_E_CLASSNOTREG ? "; register its module with quensa-regsvr)" : ")"));
        // Size 0 means no state was saved, so a filter without IPersistStream passes here.
        if (size > 0) {
            ComPtr<IPersistStream> ps;
            if (FAILED(f->QueryInterface(IID_IPersistStream, ps.putVoid())) || !ps)
                return fail(kCorrupt, "filter \"" + tok[3] + "\" has saved state but cannot load it");
            ComPtr<IStream> mem;
            hr = com::createMemoryStream(mem.put());
            if (FAILED(hr)) return fail(hr, "out of memory");
            ULONG written = 0;
            mem->Write(state.data(), ULONG(state.size()), &written);
            LARGE_INTEGER zero{0};
            // Writing leaves the position at the end; without going back to the start the filter
            // would find nothing to read.
            mem->Seek(zero, STREAM_SEEK_SET, nullptr);
            // The state goes in before any pin is looked up, because the pins a filter offers may
            // depend on it.
            hr = ps->Load(mem.get());
            if (FAILED(hr))
                return fail(hr, "filter \"" + tok[3] + "\" refused its saved state" + savedDeviceHint(state));
        }
        std::u16string name = com::utf8ToUtf16(tok[3]);
        hr = AddFilter(f.get(), name.c_str());
        if (FAILED(hr)) return fail(hr, "filter \"" + tok[3] + "\" cannot be added");
        // Connection lines count from the first filter of this load, not from the start of
        // m_filters, which may hold earlier ones. Keeping the pointers also makes the lookup
        // independent of filter names.
        loaded.push_back(f);
    }
    if (!next() || tok.size() != 2 || tok[0] != "CONNECTIONS" || !parseUInt(tok[1], 100000, n))
        return fail(kCorrupt, "expected \"CONNECTIONS <count>\"");
    unsigned long long connCount = n;
    // Keeps the pins alive and their type at hand until the joining stage. The names and the line
    // number are copied because tok and lineNo move on with the next line.
    struct PendingConnection {
        ComPtr<IPin> out, in;
        CMediaType type;
        std::string outName, inName;
        int line = 0;
    };
    // A list, so an entry can be erased in the middle of a pass without moving the others.
    std::list<PendingConnection> pending;
    for (unsigned long long c = 0; c < connCount; c++) {
        unsigned long long from = 0, to = 0, fixed = 0, temporal = 0, sampleSize = 0, cbFormat = 0;
        if (!next() || tok.size() != 13 || tok[0] != "CONNECT" || !parseUInt(tok[1], 10000, from) ||
            !parseUInt(tok[3], 10000, to) || !parseUInt(tok[7], 1, fixed) ||
            !parseUInt(tok[8], 1, temporal) || !parseUInt(tok[9], 0xFFFFFFFFull, sampleSize) ||
            !parseUInt(tok[11], 16u << 20, cbFormat))
            return fail(kCorrupt, "expected \"CONNECT <from> \\\"pin\\\" <to> \\\"pin\\\" <media type>\"");
        // The parser only limits the numbers to 10000; this ties them to the filters really loaded
        // before they are used as indexes.
        if (from >= loaded.size() || to >= loaded.size()) return fail(kCorrupt, "filter index out of range");
        auto major = com::guidFromString(tok[5]), minor = com::guidFromString(tok[6]),
             format = com::guidFromString(tok[10]);
        std::string block;
        if (!major || !minor || !format || !bytesOf(tok[12], std::size_t(cbFormat), block))
            return fail(kCorrupt, "bad media type");
        CMediaType mt;
        mt.majortype = *major;
        mt.subtype = *minor;
        mt.formattype = *format;
        mt.bFixedSizeSamples = fixed ? TRUE : FALSE;
        mt.bTemporalCompression = temporal ? TRUE : FALSE;
        mt.lSampleSize = ULONG(sampleSize);
        if (!mt.SetFormat(reinterpret_cast<const BYTE*>(block.data()), ULONG(block.size())))
            return fail(E_OUTOFMEMORY, "out of memory");
        ComPtr<IPin> out, inPin;
        std::u16string outId = com::utf8ToUtf16(tok[2]), inId = com::utf8ToUtf16(tok[4]);
        // The saved pin text came from QueryId, and FindPin is its counterpart that turns such an
        // id back into a pin.
        if (FAILED(loaded[from]->FindPin(outId.c_str(), out.put())) || !out)
            return fail(VFW_E_NOT_FOUND, "filter " + std::to_string(from) + " has no pin \"" + tok[2] + "\"");
        if (FAILED(loaded[to]->FindPin(inId.c_str(), inPin.put())) || !inPin)
            return fail(VFW_E_NOT_FOUND, "filter " + std::to_string(to) + " has no pin \"" + tok[4] + "\"");
        pending.push_back({out, inPin, mt, tok[2], tok[4], lineNo});
    }
    // The closing word shows that the text was not cut off after the last connection.
    if (!next() || tok.size() != 1 || tok[0] != "END") return fail(kCorrupt, "expected \"END\"");
    // Some filters accept a connection only after another one (an output pin that follows its input's
    // type), so connections that fail are tried again while any other succeeds.
    HRESULT lastFailure = S_OK;
    // Each further pass needs at least one success in the pass before, so the loop ends. If A
    // works only after B and the list is A, B, the first pass joins B and the second joins A.
    for (bool progress = true; progress && !pending.empty();) {
        progress = false;
        for (auto it = pending.begin(); it != pending.end();) {
            hr = ConnectDirect(it->out.get(), it->in.get(), &it->type);
            if (SUCCEEDED(hr)) {
                it = pending.erase(it);
                progress = true;
            } else {
                lastFailure = hr;
                ++it;
            }
        }
    }
    if (!pending.empty()) {
        // By now lineNo stands at the END line; it is set back so that the message points to the
        // connection that failed.
        lineNo = pending.front().line;
        return fail(lastFailure, "pins \"" + pending.front().outName + "\" and \"" + pending.front().inName +
                                     "\" do not connect with the saved type (" +
                                     media::errorText(lastFailure) + ")");
    }
    return S_OK;
}

}  // namespace detail

// Creates the file, replacing an existing one, and lets the graph write itself into the named
// stream. Any object that offers IPersistStream is accepted.
HRESULT saveGraphFile(IUnknown* graph, LPCOLESTR path) {
    if (!graph || !path) return E_POINTER;
    ComPtr<IPersistStream> ps;
    HRESULT hr = graph->QueryInterface(IID_IPersistStream, ps.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IStorage> stg;
    hr = StgCreateDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.put());
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stm;
    hr =
        stg->CreateStream(kGraphStreamName, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stm.put());
    if (FAILED(hr)) return hr;
    hr = ps->Save(stm.get(), TRUE);
    if (FAILED(hr)) return hr;
    // Releases the stream before the commit, so that it is no longer open for writing when the
    // storage is made final.
    stm.reset();
    return stg->Commit(STGC_DEFAULT);
}

// The error pointer may be null. Otherwise it receives the path followed by the reason, and is
// emptied on success; the early return for null arguments leaves it as it was.
HRESULT loadGraphFile(IUnknown* graph, LPCOLESTR path, std::string* error) {
    if (!graph || !path) return E_POINTER;
    std::string file = com::utf16ToUtf8(path);
    auto report = [&](HRESULT hr, const std::string& what) {
        if (error) *error = file + ": " + what;
        return hr;
    };
    ComPtr<IPersistStream> ps;
    HRESULT hr = graph->QueryInterface(IID_IPersistStream, ps.putVoid());
    if (FAILED(hr)) return report(hr, "not a graph");
    ComPtr<IStorage> stg;
    hr = StgOpenStorage(path, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, stg.put());
    if (FAILED(hr)) return report(hr, "cannot open as a graph file");
    ComPtr<IStream> stm;
    // Compound files require a stream inside a storage to be opened with exclusive sharing, even
    // for reading.
    hr = stg->OpenStream(kGraphStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stm.put());
    if (FAILED(hr)) return report(hr, "has no stream \"ActiveMovieGraph\"");
    hr = ps->Load(stm.get());
    if (FAILED(hr)) return report(hr, lastGraphLoadError());
    if (error) error->clear();
    return S_OK;
}

}  // namespace media
