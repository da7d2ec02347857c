// Intelligent connection: Connect through registered intermediate filters, Render to renderers,
// RenderFile through registered file sources.
#include <filesystem>
#include <set>

#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "graph_internal.h"
#include "mapper_internal.h"
#include "media/media.h"

namespace media::detail {

namespace {

// Builds chains of filters by searching and backtracking. The public calls take m_lock and hand
// over to connectVia, renderPin or findSourceFor, which try candidates one after another. Each
// attempt records the filters it adds and the connections it makes in a BuildLog; when it fails,
// undo rolls the log back to the sizes noted beforehand, so the next candidate starts from the
// same graph. renderPin and renderOutputs call each other, one filter further downstream each
// time, until no free output is left or the depth limit is reached.
constexpr int kMaxDepth = 4;  // intermediate filters on one path

bool isConnected(IPin* p) {
    ComPtr<IPin> other;
    return SUCCEEDED(p->ConnectedTo(other.put())) && other;
}

// The (major, minor) pairs an output pin proposes; a connected-upstream-less pin may propose none.
std::vector<GUID> proposedTypes(IPin* out) {
    // Stored flat, major type at even and subtype at odd positions: three proposed types give six
    // entries, which registeredAccepts walks in steps of two.
    std::vector<GUID> pairs;
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(out->EnumMediaTypes(e.put())) || !e) return pairs;
    // The cap ends the loop even if an enumerator never reports its end.
    for (int i = 0; i < 64; i++) {
        AM_MEDIA_TYPE* pmt = nullptr;
        ULONG n = 0;
        if (e->Next(1, &pmt, &n) != S_OK || n != 1) break;
        pairs.push_back(pmt->majortype);
        pairs.push_back(pmt->subtype);
        // Next passes ownership of the structure and its format block to the caller, so it is
        // freed once both GUIDs are copied.
        DeleteMediaType(pmt);
    }
    return pairs;
}

bool registeredAccepts(const RegFilter& f, const std::vector<GUID>& pairs) {
    if (pairs.empty()) return true;  // nothing to go by: let the pins decide
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (f.acceptsType(false, pairs[i], pairs[i + 1])) return true;
    return false;
}

ComPtr<IBaseFilter> createFilter(const CLSID& clsid) {
    ComPtr<IBaseFilter> f;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid())))
        return nullptr;
    return f;
}

// Filters upstream of f, f included.
void collectUpstream(IBaseFilter* f, std::set<IBaseFilter*>& seen) {
    // A filter already seen is not walked again, which ends the recursion when branches share a
    // source. The raw pointers hold no reference and serve only for comparison.
    if (!seen.insert(f).second) return;
    for (auto& in : pinsOf(f, PINDIR_INPUT)) {
        ComPtr<IPin> other;
        if (FAILED(in->ConnectedTo(other.put())) || !other) continue;
        PIN_INFO info{};
        if (SUCCEEDED(other->QueryPinInfo(&info)) && info.pFilter) {
            collectUpstream(info.pFilter, seen);
            // QueryPinInfo returns pFilter with a reference added, which is given back here.
            info.pFilter->Release();
        }
    }
}

}  // namespace

HRESULT FilterGraph::connectLogged(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt, BuildLog& log) {
    HRESULT hr = ConnectDirect(out, in, pmt);
    if (SUCCEEDED(hr)) log.connections.emplace_back(ComPtr<IPin>(out), ComPtr<IPin>(in));
    return hr;
}

HRESULT FilterGraph::addLogged(IBaseFilter* f, const std::u16string& name, BuildLog& log) {
    HRESULT hr = AddFilter(f, name.c_str());
    if (SUCCEEDED(hr)) log.filters.emplace_back(f);
    return hr;
}

// The marks are log sizes taken before an attempt: with connMark 2 and five logged connections,
// the last three are undone, newest first. Connections go before filters, so the filters being
// removed have already lost the links made in this attempt.
void FilterGraph::undo(BuildLog& log, std::size_t connMark, std::size_t filterMark) {
    while (log.connections.size() > connMark) {
        auto& [out, in] = log.connections.back();
        // Disconnect on a pin clears only that pin's side, so both ends need the call.
        out->Disconnect();
        in->Disconnect();
        log.connections.pop_back();
    }
    while (log.filters.size() > filterMark) {
        RemoveFilter(log.filters.back().get());
        log.filters.pop_back();
    }
}

// out -> (registered intermediate filter) -> ... -> in.
HRESULT FilterGraph::connectVia(IPin* out, IPin* in, int depth, BuildLog& log) {
    HRESULT hr = connectLogged(out, in, nullptr, log);
    // Depth counts the filters already inserted. Depths 0 to 3 may insert one more; at 4 only the
    // direct attempt above is made, which gives at most four intermediates.
    if (SUCCEEDED(hr) || depth >= kMaxDepth) return hr;
    HRESULT direct = hr;
    std::vector<GUID> pairs = proposedTypes(out);
    for (const RegFilter& reg : registeredFilters()) {
        if (reg.merit <= MERIT_DO_NOT_USE || !reg.hasInput() || !reg.hasOutput() ||
            !registeredAccepts(reg, pairs))
            continue;
        ComPtr<IBaseFilter> f = createFilter(reg.clsid);
        if (!f) continue;
        // Taken before the filter is added, so undoing to these marks removes the filter as well
        // as its connections.
        std::size_t connMark = log.connections.size(), filterMark = log.filters.size();
        if (FAILED(addLogged(f.get(), reg.name, log))) continue;
        bool done = false;
        for (auto& fin : pinsOf(f.get(), PINDIR_INPUT)) {
            if (isConnected(fin.get()) || FAILED(connectLogged(out, fin.get(), nullptr, log))) continue;
            for (auto& fout : pinsOf(f.get(), PINDIR_OUTPUT)) {
                if (isConnected(fout.get())) continue;
                // The recursion treats this output as the new start and tries it directly against
                // the target before inserting anything else.
                if (SUCCEEDED(connectVia(fout.get(), in, depth + 1, log))) {
                    done = true;
                    break;
                }
            }
            break;  // the filter's first free input that took the stream decides
        }
        if (done) return S_OK;
        undo(log, connMark, filterMark);
    }
    // The caller gets the error of the direct attempt, not that of whichever candidate happened to
    // fail last.
    return direct;
}

STDMETHODIMP FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    CAutoLock lock(&m_lock);
    BuildLog log;
    HRESULT hr = connectVia(ppinOut, ppinIn, 0, log);
    if (FAILED(hr)) undo(log, 0, 0);
    return hr;
}

// A filter without free outputs succeeds at once, which is how the search ends at a renderer. On
// failure, outputs rendered earlier stay in the log, and the caller undoes them.
HRESULT FilterGraph::renderOutputs(IBaseFilter* f, int depth, BuildLog& log) {
    for (auto& out : pinsOf(f, PINDIR_OUTPUT)) {
        if (isConnected(out.get())) continue;
        HRESULT hr = renderPin(out.get(), depth, log);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT FilterGraph::renderPin(IPin* out, int depth, BuildLog& log) {
    // A filter attached at depth 4 must have no free outputs, because rendering them would be
    // depth 5. A path can thus hold four intermediates and a renderer.
    if (depth > kMaxDepth) return VFW_E_CANNOT_RENDER;
    ComPtr<IBaseFilter> self = filterOfPin(out);
    std::set<IBaseFilter*> upstream;
    if (self) collectUpstream(self.get(), upstream);

    // Filters already in the graph with a free input come first, in graph order.
    std::vector<ComPtr<IBaseFilter>> present;
    // Upstream filters are left out so that the stream cannot be fed back into its own source
    // chain. The list is a copy because the recursion below adds filters to m_filters and removes
    // them, which would invalidate an iterator over it.
    for (const Entry& e : m_filters)
        if (!upstream.count(e.filter.get())) present.push_back(e.filter);
    for (auto& f : present) {
        for (auto& in : pinsOf(f.get(), PINDIR_INPUT)) {
            if (isConnected(in.get())) continue;
            std::size_t connMark = log.connections.size(), filterMark = log.filters.size();
            if (FAILED(connectLogged(out, in.get(), nullptr, log))) continue;
            if (SUCCEEDED(renderOutputs(f.get(), depth + 1, log))) return S_OK;
            // The connection worked but something further down could not be rendered, so the whole
            // branch is dropped before the next input is tried.
            undo(log, connMark, filterMark);
        }
    }

    std::vector<GUID> pairs = proposedTypes(out);
    for (const RegFilter& reg : registeredFilters()) {
        // Outputs are not required here, unlike in connectVia: a filter with inputs only is a
        // renderer and completes the path.
        if (reg.merit <= MERIT_DO_NOT_USE || !reg.hasInput() || !registeredAccepts(reg, pairs)) continue;
        ComPtr<IBaseFilter> f = createFilter(reg.clsid);
        if (!f) continue;
        std::size_t connMark = log.connections.size(), filterMark = log.filters.size();
        if (FAILED(addLogged(f.get(), reg.name, log))) continue;
        for (auto& in : pinsOf(f.get(), PINDIR_INPUT)) {
            if (isConnected(in.get())) continue;
            if (FAILED(connectLogged(out, in.get(), nullptr, log))) continue;
            if (SUCCEEDED(renderOutputs(f.get(), depth + 1, log))) return S_OK;
            // Only the first input that takes the stream is followed; if its outputs fail, the
            // undo below discards the filter.
            break;
        }
        undo(log, connMark, filterMark);
    }
    return VFW_E_CANNOT_RENDER;
}

STDMETHODIMP FilterGraph::Render(IPin* ppinOut) {
    if (!ppinOut) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION d;
    if (FAILED(ppinOut->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (isConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
    BuildLog log;
    HRESULT hr = renderPin(ppinOut, 0, log);
    if (FAILED(hr)) undo(log, 0, 0);
    return hr;
}

// Takes the first registered source that loads the file and, when render is set, gets at least one
// output rendered. The caller must hold m_lock.
HRESULT FilterGraph::findSourceFor(LPCWSTR file, LPCWSTR name, bool render, IBaseFilter** ppFilter) {
    if (!file) return E_POINTER;
    // Devices, pipes and folders are not media files, and reading them could block or never end.
    std::error_code ec;
    const std::filesystem::path path(com::utf16ToUtf8(file));
    // The overloads taking an error code do not throw; a path that cannot be examined counts as
    // not found.
    if (!std::filesystem::exists(path, ec)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!std::filesystem::is_regular_file(path, ec)) return VFW_E_UNKNOWN_FILE_TYPE;
    HRESULT failure = VFW_E_UNKNOWN_FILE_TYPE;
    for (const RegFilter& reg : registeredFilters()) {
        if (reg.merit <= MERIT_DO_NOT_USE || reg.hasInput() || !reg.hasOutput()) continue;
        ComPtr<IBaseFilter> f = createFilter(reg.clsid);
        if (!f) continue;
        ComPtr<IFileSourceFilter> source;
        if (FAILED(f->QueryInterface(IID_IFileSourceFilter, source.putVoid())) || !source) continue;
        if (FAILED(source->Load(file, nullptr))) continue;
        BuildLog log;
        // Without a given name the filter is named after the file path.
        HRESULT hr = addLogged(f.get(), name && *name ? std::u16string(name) : std::u16string(file), log);
        if (FAILED(hr)) return hr;
        if (render) {
            // With two outputs of which one renders, any is true and all is false: the call
            // returns VFW_S_PARTIAL_RENDER, a success code, and the rendered branch stays.
            bool any = false, all = true;
            for (auto& out : pinsOf(f.get(), PINDIR_OUTPUT)) {
                std::size_t connMark = log.connections.size(), filterMark = log.filters.size();
                if (SUCCEEDED(renderPin(out.get(), 0, log))) {
                    any = true;
                } else {
                    all = false;
                    undo(log, connMark, filterMark);
                }
            }
            if (!any) {
                // The log was started for this candidate, so going back to zero removes the source
                // filter too. The changed failure code then tells the caller that some source did
                // load the file.
                undo(log, 0, 0);
                failure = VFW_E_CANNOT_RENDER;
                continue;
            }
            if (ppFilter) f.copyTo(ppFilter);
            return all ? S_OK : VFW_S_PARTIAL_RENDER;
        }
        if (ppFilter) f.copyTo(ppFilter);
        return S_OK;
    }
    return failure;
}

STDMETHODIMP FilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    return findSourceFor(lpcwstrFile, nullptr, true, nullptr);
}

STDMETHODIMP FilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                          IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    // Nothing is connected on this path, since render is false; the source's outputs are left free
    // for the caller.
    CAutoLock lock(&m_lock);
    return findSourceFor(lpcwstrFileName, lpcwstrFilterName, false, ppFilter);
}

}  // namespace media::detail
