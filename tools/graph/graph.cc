// quensa-graph: lists registered filters and devices, inspects a filter, builds a graph from a text
// description, saves it as a .grf, and loads and runs a graph headless. See docs/graph-tool.md.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/errortext.h"
#include "com/number.h"
#include "com/registration.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "com/storage.h"
#include "com/utf.h"
#include "command_line.h"
#include "description.h"
#include "filter_settings.h"
#include "media/devices.h"
#include "media/errortext.h"
#include "media/mapper.h"
#include "media/media.h"
#include "media/stock.h"
#include "media/streams.h"
#include "media/variant.h"
#include "netcam_report.h"
#include "properties.h"
#include "quensa/cli.h"
#include "recording/replay.h"
#include "teaching.h"
#include "trinocle_report.h"
#include "ui/app.h"

namespace {

using graphtool::Endpoint;
using graphtool::Statement;
using media::pinsOf;

// Carries a command line from parsing to exit status. A command lists or inspects what is
// registered, builds a graph from a description, or gets a graph from a description, recording,
// saved graph or media file and runs it. Building takes the parsed statements in order and relies
// on the graph to find filters by name. Running prepares renderers and windows, starts the graph,
// polls for the first reason to end, then stops it and prints counts. The signal handler talks to
// that polling through this flag alone.
volatile sig_atomic_t g_interrupted = 0;

// Does nothing but set the flag and reset the handlers, since few calls are allowed inside a
// signal handler. waitForEnd sees the flag on its next pass, and runGraph then stops the graph in
// order.
void onInterrupt(int) {
    g_interrupted = 1;
    // A second Ctrl-C ends the program at once.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// main sends this to stdout for --help; a command line that does not parse is answered by
// quensa::cli::badUsage instead.
void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: quensa-graph list [filters|devices]\n"
        "       quensa-graph --help | --version\n"
        "       quensa-graph inspect FILTER\n"
        "       quensa-graph build [-o GRAPH.grf] [-f FILE | DESCRIPTION...]\n"
        "       quensa-graph run [--frames N | --seconds S] [--no-clock] [--null-renderer]\n"
        "                        [--properties FILTER] (GRAPH.grf | MEDIAFILE | -e DESCRIPTION | -f FILE)\n"
        "\n"
        "  list      registered filters (name, class id, merit, module) and video input devices\n"
        "  inspect   a filter's pins, media types and merit; FILTER is a registered name, a class\n"
        "            id {...} or a device (device:0, device:sim:left, device:rtsp://host:8554/left)\n"
        "  build     builds a graph from a description and prints it; -o saves it\n"
        "  run       loads a saved graph (or renders a media file, or builds a description) and\n"
        "            runs it until end of stream, N frames at every renderer, S seconds or Ctrl-C\n"
        "  --no-clock       run without a reference clock (as fast as the filters go)\n"
        "  --null-renderer  without a display, render into null renderers instead of video\n"
        "                   windows (video renderers of a loaded graph are replaced)\n"
        "  --properties FILTER  show FILTER's property pages (its name in the graph, or a class\n"
        "                   name or id) while the graph runs; closing them ends the run\n"
        "\n"
        "Description: statements separated by newlines or ';'\n"
        "  cam = device:0     src = file:clip.avi     ren = filter:\"Null Renderer\"\n"
        "  x = {CLSID}        cam -> ren              cam.Capture -> ren.In    render src\n"
        "  t = filter:\"3d Tracker\" cameras=3 tracker=Hueward size=any   (the 3D tracker's settings)\n"
        "Video windows are titled with their filter's name in the graph; closing them all ends a\n"
        "run as Ctrl-C does.\n"
        "Exit status: 0 on success (also after Ctrl-C), 1 on any failure (a run that rendered\n"
        "nothing included), 2 for bad usage.\n");
}

std::string subtypeName(const GUID& g) {
    struct Name {
        const GUID* guid;
        const char* name;
    };
    // Holds major types next to subtypes, as typeText names both through this function. A GUID
    // missing here is printed as its id, so the table can grow without other changes.
    static const Name names[] = {
        {&MEDIASUBTYPE_RGB24, "RGB24"}, {&MEDIASUBTYPE_RGB32, "RGB32"},   {&MEDIASUBTYPE_YUY2, "YUY2"},
        {&MEDIASUBTYPE_UYVY, "UYVY"},   {&MEDIASUBTYPE_I420, "I420"},     {&MEDIASUBTYPE_IYUV, "IYUV"},
        {&MEDIASUBTYPE_YV12, "YV12"},   {&MEDIASUBTYPE_NV12, "NV12"},     {&MEDIASUBTYPE_YVU9, "YVU9"},
        {&MEDIASUBTYPE_MJPG, "MJPG"},   {&MEDIASUBTYPE_RGB565, "RGB565"}, {&MEDIASUBTYPE_RGB555, "RGB555"},
        {&MEDIASUBTYPE_RGB8, "RGB8"},   {&MEDIATYPE_Video, "Video"},      {&MEDIATYPE_Audio, "Audio"},
        {&MEDIATYPE_Stream, "Stream"},
    };
    // GUID_NULL in a media type stands for any type.
    if (g == GUID_NULL) return "*";
    for (const Name& n : names)
        if (*n.guid == g) return n.name;
    return com::guidToString(g);
}

std::string typeText(const AM_MEDIA_TYPE& mt) {
    std::string s = subtypeName(mt.majortype) + "/" + subtypeName(mt.subtype);
    // The format block is read just when the type says it is a VIDEOINFOHEADER and the block is
    // long enough; other types print their names alone.
    if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER vih;
        // Copied out rather than cast, so the block's alignment does not matter.
        std::memcpy(&vih, mt.pbFormat, sizeof vih);
        char buf[96];
        // A negative height marks rows stored from the top, so -240 prints as 240 with top-down
        // after it.
        LONG h = vih.bmiHeader.biHeight;
        std::snprintf(buf, sizeof buf, " %ldx%ld%s", long(vih.bmiHeader.biWidth), long(h < 0 ? -h : h),
                      h < 0 ? " top-down" : "");
        s += buf;
        // AvgTimePerFrame counts units of 100 ns: 400000 gives 1e7 / 400000 = 25 fps. Zero means
        // that no rate is given and would divide by zero.
        if (vih.AvgTimePerFrame > 0) {
            std::snprintf(buf, sizeof buf, " %.3g fps", 1e7 / double(vih.AvgTimePerFrame));
            s += buf;
        }
    }
    return s;
}

std::string meritText(DWORD merit) {
    char buf[64];
    // The limits are tested from the highest down, so a merit gets the first word it reaches.
    // MERIT_DO_NOT_USE itself is not above the last limit and reads as do not use.
    const char* word = merit >= MERIT_PREFERRED   ? "preferred"
                       : merit >= MERIT_NORMAL    ? "normal"
                       : merit > MERIT_DO_NOT_USE ? "unlikely"
                                                  : "do not use";
    std::snprintf(buf, sizeof buf, "0x%06X (%s)", unsigned(merit), word);
    return buf;
}

// Text is UTF-8 inside the program and UTF-16 in the COM interfaces; these two convert at the
// border.
std::string narrow(const std::u16string& s) { return com::utf16ToUtf8(s); }
std::u16string wide(const std::string& s) { return com::utf8ToUtf16(s); }

std::string pinId(IPin* p) {
    LPWSTR id = nullptr;
    if (FAILED(p->QueryId(&id)) || !id) return "?";
    // QueryId hands over a string that the caller frees with CoTaskMemFree, so it is copied into s
    // first.
    std::string s = narrow(id);
    CoTaskMemFree(id);
    return s;
}

PIN_DIRECTION directionOf(IPin* p) {
    // A pin that does not answer counts as an input.
    PIN_DIRECTION d = PINDIR_INPUT;
    p->QueryDirection(&d);
    return d;
}

ComPtr<IPin> connectedTo(IPin* p) {
    // Stays null for an unconnected pin, which is how callers test whether a pin is free.
    ComPtr<IPin> other;
    p->ConnectedTo(other.put());
    return other;
}

std::string filterName(IBaseFilter* f) {
    FILTER_INFO info{};
    if (FAILED(f->QueryFilterInfo(&info))) return "?";
    // QueryFilterInfo adds a reference to the graph; keeping it would hold the graph alive after
    // its owner lets go.
    if (info.pGraph) info.pGraph->Release();
    return narrow(info.achName);
}

// The filter's module, marked when the file is gone.
std::string modulePathOf(const CLSID& clsid) {
    std::string path;
    if (!com::registeredModulePath(clsid, &path)) return "built in";
    std::error_code ec;
    // The mark follows the file name and has no dot or slash, so createNamed still gets pairlock
    // as the stem of pairlock.so with the mark after it.
    if (!std::filesystem::exists(path, ec)) path += "  [module missing: quensa-regsvr --prune removes it]";
    return path;
}

// --- list and inspect --------------------------------------------------------------------------------

int listFilters() {
    auto filters = media::registeredFilters();
    std::printf("Registered filters (%zu; registry %s):\n", filters.size(), com::registryRoot().c_str());
    for (const auto& f : filters)
        std::printf("  %-28s %s  merit %s  %s\n", narrow(f.name).c_str(), com::guidToString(f.clsid).c_str(),
                    meritText(f.merit).c_str(), modulePathOf(f.clsid).c_str());
    // Other classes (property pages, trackers) whose module is gone.
    std::vector<com::StaleRegistration> others;
    // Filters from the list above already carry the missing mark, so they are left out here.
    for (const auto& s : com::staleRegistrations())
        if (std::none_of(filters.begin(), filters.end(), [&](const auto& f) { return f.clsid == s.clsid; }))
            others.push_back(s);
    if (!others.empty()) {
        std::printf("Registered classes whose module is missing (quensa-regsvr --prune removes them):\n");
        for (const auto& s : others)
            std::printf("  %-28s %s  %s\n", s.name.c_str(), com::guidToString(s.clsid).c_str(),
                        s.modulePath.c_str());
    }
    return 0;
}

int listDevices() {
    auto devices = media::listVideoInputDevices();
    std::printf("Video input devices (%zu):\n", devices.size());
    for (std::size_t i = 0; i < devices.size(); i++)
        std::printf("  %zu  @device:%s  \"%s\"  %s\n", i, narrow(devices[i].name).c_str(),
                    narrow(devices[i].friendlyName).c_str(), devices[i].path.c_str());
    // An empty list is an answer, not a failure: the status stays 0.
    if (devices.empty())
        std::printf("  (none: no V4L2 capture device, and $QUENSA_SIM_SCENE names no scene)\n");
    return 0;
}

// Creates a filter named by a registered name, a class id or a device ("device:..."); the message
// says what was not found.
HRESULT createNamed(const std::string& what, IBaseFilter** ppFilter, std::string* error) {
    // The form of what selects the path: device: creates a device filter, a brace starts a class
    // id, and other text is looked up among the registered filters. *error is written on failure;
    // on success *ppFilter holds the filter.
    HRESULT hr;
    if (what.rfind("device:", 0) == 0) {
        std::string v = what.substr(7);
        // listDevices prints names with an @device: prefix, and dropping it here lets such a name
        // be pasted after device:.
        if (v.rfind("@device:", 0) == 0) v = v.substr(8);
        int number = 0;
        // A number from 0 up is an index; other text, such as sim:left or a negative number, is
        // looked up as a device name.
        const bool index = com::parseNumber(v, &number) && number >= 0;
        hr = index ? media::createVideoInputDevice(number, ppFilter)
                   : media::createVideoInputDeviceByName(wide(v), ppFilter);
        // The message is picked from the most specific case down: a network address, then a
        // machine without devices, then any other failure.
        if (FAILED(hr) && v.rfind("rtsp://", 0) == 0)
            *error = "network camera " + v + " is not available (" + media::errorText(hr) +
                     "; the reason is above)";
        else if (FAILED(hr) && media::listVideoInputDevices().empty())
            *error = "no video input device " + v +
                     ": there are none (no V4L2 camera, and $QUENSA_SIM_SCENE names no scene file for "
                     "simulated cameras)";
        else if (FAILED(hr))
            *error = "no video input device " + v + " (" + media::errorText(hr) +
                     "; see 'quensa-graph list devices')";
        return hr;
    }
    if (!what.empty() && what[0] == '{') {
        auto clsid = com::guidFromString(std::string_view(what));
        if (!clsid) {
            *error = "'" + what + "' is not a class id";
            return E_INVALIDARG;
        }
        hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(ppFilter));
        if (FAILED(hr))
            *error = "class " + what + " cannot be created as a filter (" + media::errorText(hr) + ")";
        return hr;
    }
    auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const auto filters = media::registeredFilters();
    // A filter is found by its registered name, or by the name of the one module that serves it
    // ("pairlock" for pairlock.so).
    const media::RegisteredFilter* found = nullptr;
    // The loop has no break, so the last of several filters with the same name wins.
    for (const auto& f : filters)
        if (lower(narrow(f.name)) == lower(what)) found = &f;
    if (!found) {
        // A module that serves several filters raises matches above 1 and is not used, because its
        // name does not say which filter is meant.
        const media::RegisteredFilter* byModule = nullptr;
        int matches = 0;
        for (const auto& f : filters)
            if (lower(std::filesystem::path(modulePathOf(f.clsid)).stem().string()) == lower(what)) {
                byModule = &f;
                ++matches;
            }
        if (matches == 1) found = byModule;
    }
    if (found) {
        hr = CoCreateInstance(found->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(ppFilter));
        if (FAILED(hr)) *error = "filter \"" + what + "\" cannot be created (" + media::errorText(hr) + ")";
        return hr;
    }
    std::vector<std::string> names;
    // Both kinds of name that the lookup accepts are offered for the suggestion.
    for (const auto& f : filters) {
        names.push_back(narrow(f.name));
        const std::string module = std::filesystem::path(modulePathOf(f.clsid)).stem().string();
        if (!module.empty()) names.push_back(module);
    }
    const std::string near = graphtool::nearestName(what, names);
    *error = "no registered filter is named \"" + what + "\" (" +
             (near.empty() ? std::string("see 'quensa-graph list filters'")
                           : "did you mean \"" + near + "\"? 'quensa-graph list filters' lists them") +
             ")";
    return VFW_E_NOT_FOUND;
}

int inspect(const std::string& what) {
    ComPtr<IBaseFilter> f;
    std::string error;
    if (FAILED(createNamed(what, f.put(), &error))) {
        std::fprintf(stderr, "quensa-graph: %s\n", error.c_str());
        return 1;
    }
    CLSID clsid = GUID_NULL;
    f->GetClassID(&clsid);
    std::printf("%s  %s\n", what.c_str(), com::guidToString(clsid).c_str());
    const media::RegisteredFilter* reg = nullptr;
    auto filters = media::registeredFilters();
    // reg points into filters, so that list has to live as long as reg is used. It stays null for
    // a class the mapper does not know.
    for (const auto& r : filters)
        if (r.clsid == clsid) reg = &r;
    if (reg) {
        std::printf("  registered as \"%s\", merit %s, %s\n", narrow(reg->name).c_str(),
                    meritText(reg->merit).c_str(), modulePathOf(clsid).c_str());
        // These pins come from the registration; the ones printed further down come from the
        // filter just created, so the two lists can differ.
        for (const auto& p : reg->pins) {
            std::string types;
            for (const auto& [maj, sub] : p.types) types += " " + subtypeName(maj) + "/" + subtypeName(sub);
            std::printf("  registered pin %s (%s%s):%s\n", narrow(p.name).c_str(),
                        p.output ? "output" : "input", p.rendered ? ", rendered" : "", types.c_str());
        }
    } else if (what.rfind("device:", 0) == 0) {
        std::printf("  a video input device (through the system device enumerator)\n");
    } else {
        std::printf("  not registered with the filter mapper (intelligent connection never picks it)\n");
    }
    for (auto& pin : pinsOf(f.get())) {
        std::printf("  pin %s (%s)\n", pinId(pin.get()).c_str(),
                    directionOf(pin.get()) == PINDIR_OUTPUT ? "output" : "input");
        ComPtr<IEnumMediaTypes> e;
        if (FAILED(pin->EnumMediaTypes(e.put())) || !e) {
            std::printf("    types: decided by the connection\n");
            continue;
        }
        int n = 0;
        // Asks for one type per call and owns each one it gets, so it is deleted after printing. n
        // counts the types and, at 0, selects the message below.
        for (;;) {
            AM_MEDIA_TYPE* pmt = nullptr;
            ULONG got = 0;
            if (e->Next(1, &pmt, &got) != S_OK || got != 1) break;
            std::printf("    type %d: %s\n", n++, typeText(*pmt).c_str());
            DeleteMediaType(pmt);
        }
        if (n == 0) std::printf("    types: any it is offered that it accepts\n");
        if (auto config = query<IAMStreamConfig>(pin.get())) {
            int count = 0, size = 0;
            if (SUCCEEDED(config->GetNumberOfCapabilities(&count, &size)))
                std::printf("    IAMStreamConfig: %d capabilities\n", count);
        }
    }
    if (auto camera = query<ICameraProperties>(f.get())) {
        CameraDescription d;
        if (SUCCEEDED(camera->GetDescription(&d)) && !d.formats.empty()) {
            std::printf("  camera formats (format=%s; frames: %s):\n", d.formatChoice.c_str(),
                        d.decodePath.c_str());
            for (const std::string& line : d.formats) std::printf("    %s\n", line.c_str());
        }
    }
    const std::vector<std::string> settings = graphtool::describeSettings(f.get());
    if (!settings.empty()) {
        std::printf("  settings in a graph description (e.g. t = filter:\"NAME\" key=value ...):\n");
        for (const std::string& line : settings) std::printf("    %s\n", line.c_str());
    }
    // Saves into memory merely to learn the size. FALSE leaves the filter's changed flag as it is.
    if (auto persist = query<IPersistStream>(f.get())) {
        ComPtr<IStream> s;
        com::createMemoryStream(s.put());
        if (SUCCEEDED(persist->Save(s.get(), FALSE))) {
            std::string bytes;
            com::streamContents(s.get(), bytes);
            std::printf("  saved state: %zu bytes\n", bytes.size());
        }
    }
    return 0;
}

// --- build ---------------------------------------------------------------------------------------

bool haveDisplay() {
    // Looks at the variable alone: a DISPLAY whose server does not answer still counts. main asks
    // ui::displayAvailable for the property pages.
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

ComPtr<IPin> findPin(IBaseFilter* f, const std::string& id, PIN_DIRECTION dir) {
    // A pin named by id has to have the right direction but may already be connected; without an
    // id the first unconnected pin of that direction is taken. Either way null means that there is
    // none.
    if (!id.empty()) {
        ComPtr<IPin> p = media::pinById(f, wide(id).c_str());
        return p && directionOf(p.get()) == dir ? p : nullptr;
    }
    for (auto& p : pinsOf(f))
        if (directionOf(p.get()) == dir && !connectedTo(p.get())) return p;
    return nullptr;
}

using Options = graphtool::RunOptions;

// The pins a filter has, for messages: "its pins: In (input, connected), Out (output)".
std::string pinList(IBaseFilter* f) {
    std::string list;
    if (f)
        for (auto& p : pinsOf(f))
            list += std::string(list.empty() ? "" : ", ") + pinId(p.get()) + " (" +
                    (directionOf(p.get()) == PINDIR_OUTPUT ? "output" : "input") +
                    (connectedTo(p.get()) ? ", connected" : "") + ")";
    // A null filter also ends up here; buildGraph passes one when the target was not found.
    return list.empty() ? "it has no pins" : "its pins: " + list;
}

// Adds a null renderer for Render to find (filters already in the graph come first); returns it.
ComPtr<IBaseFilter> addSpareNullRenderer(IGraphBuilder* graph) {
    // A failure gives null, and callers then render without the spare, as if it had not been asked
    // for.
    ComPtr<IBaseFilter> null;
    if (FAILED(com::createInstance(CLSID_NullRenderer, null))) return nullptr;
    if (FAILED(graph->AddFilter(null.get(), u"Null Renderer"))) return nullptr;
    return null;
}

// Renders one pin, on a machine without a display into a null renderer if the options ask for it.
// The spare goes in before Render and comes out again if its input is still free, so a pin that
// found another renderer leaves no unused filter in the graph.
bool renderPin(IGraphBuilder* graph, IPin* pin, const Options& opt, std::string* why) {
    ComPtr<IBaseFilter> spare;
    if (opt.nullRenderer && !haveDisplay()) spare = addSpareNullRenderer(graph);
    HRESULT hr = graph->Render(pin);
    if (spare && findPin(spare.get(), "", PINDIR_INPUT)) graph->RemoveFilter(spare.get());  // not needed
    if (SUCCEEDED(hr)) return true;
    *why = media::errorText(hr);
    // Just this code gets a hint, since it says that no chain of filters was found; other failures
    // stand on their own text.
    if (hr == VFW_E_CANNOT_RENDER) {
        if (!haveDisplay()) {
            *why += "; there is no display: --null-renderer renders into null renderers";
        } else {
            // The video renderer's module is the usual cause; when it loads, the pin's types are.
            ComPtr<IBaseFilter> renderer;
            if (FAILED(com::createInstance(CLSID_VideoRenderer, renderer)))
                *why +=
                    "; the video renderer cannot be created: is videorenderer.so registered (quensa-regsvr)?";
            else
                *why += "; no registered filter takes its media types to a renderer";
        }
    }
    return false;
}

bool buildGraph(IGraphBuilder* graph, const std::string& text, const Options& opt, std::string* error) {
    std::vector<Statement> statements;
    // The entire text is parsed before the graph is touched, so a syntax error or unknown name
    // adds no filters. Failures after this leave the graph partly built, and runCommand then
    // returns status 1 without using it.
    if (!graphtool::parseDescription(text, &statements, error)) return false;
    auto filterOf = [&](const std::string& name) {
        ComPtr<IBaseFilter> f;
        graph->FindFilterByName(wide(name).c_str(), f.put());
        return f;
    };
    for (const Statement& st : statements) {
        const std::string where = "line " + std::to_string(st.line) + " (" + st.text + "): ";
        if (st.kind == Statement::Kind::Add) {
            ComPtr<IBaseFilter> f;
            std::string why;
            HRESULT hr;
            if (st.source == Statement::Source::File) {
                // AddSourceFilter creates the filter and puts it into the graph in one call, so
                // here the settings come after adding.
                hr = graph->AddSourceFilter(wide(st.value).c_str(), wide(st.name).c_str(), f.put());
                if (FAILED(hr)) {
                    *error = where + "cannot open " + st.value + " (" + media::errorText(hr) + ")";
                    return false;
                }
                if (!graphtool::applySettings(f.get(), st.settings, &why)) {
                    *error = where + st.name + ": " + why;
                    return false;
                }
                continue;
            }
            // createNamed tells devices apart by the prefix, which the parser has removed from the
            // value.
            hr = createNamed((st.source == Statement::Source::Device ? "device:" : "") + st.value, f.put(),
                             &why);
            if (FAILED(hr)) {
                *error = where + why;
                return false;
            }
            // Applied before AddFilter: the 3D tracker's camera count creates the pins that later
            // statements connect, and a filter that refuses its settings stays out of the graph.
            if (!graphtool::applySettings(f.get(), st.settings, &why)) {
                *error = where + st.name + ": " + why;
                return false;
            }
            hr = graph->AddFilter(f.get(), wide(st.name).c_str());
            if (FAILED(hr)) {
                *error = where + "cannot add " + st.name + " (" + media::errorText(hr) + ")";
                return false;
            }
            continue;
        }
        // The parser has checked the order of definitions, but the filter itself is looked up in
        // the graph by the name it was added under.
        ComPtr<IBaseFilter> from = filterOf(st.from.filter);
        if (!from) {
            *error = where + "no filter " + st.from.filter;
            return false;
        }
        if (st.kind == Statement::Kind::Render) {
            // Collected before the first Render, because rendering connects pins and can add
            // filters.
            std::vector<ComPtr<IPin>> outs;
            if (!st.from.pin.empty()) {
                ComPtr<IPin> p = findPin(from.get(), st.from.pin, PINDIR_OUTPUT);
                if (!p) {
                    *error = where + st.from.filter + " has no output pin " + st.from.pin + " (" +
                             pinList(from.get()) + ")";
                    return false;
                }
                outs.push_back(p);
            } else {
                for (auto& p : pinsOf(from.get()))
                    if (directionOf(p.get()) == PINDIR_OUTPUT && !connectedTo(p.get())) outs.push_back(p);
                if (outs.empty()) {
                    *error = where + st.from.filter + " has no free output pin to render";
                    return false;
                }
            }
            for (auto& p : outs) {
                std::string why;
                if (!renderPin(graph, p.get(), opt, &why)) {
                    *error =
                        where + "cannot render " + st.from.filter + "." + pinId(p.get()) + " (" + why + ")";
                    return false;
                }
            }
            continue;
        }
        ComPtr<IBaseFilter> to = filterOf(st.to.filter);
        ComPtr<IPin> out = findPin(from.get(), st.from.pin, PINDIR_OUTPUT);
        ComPtr<IPin> in = to ? findPin(to.get(), st.to.pin, PINDIR_INPUT) : nullptr;
        if (!out || !in) {
            // The source end is reported first; if it has its pin, the target is at fault, either
            // missing its pin or not found.
            const Endpoint& bad = out ? st.to : st.from;
            *error = where + bad.filter + " has no " + (bad.pin.empty() ? "free " : "") +
                     (out ? "input" : "output") + " pin" + (bad.pin.empty() ? "" : " " + bad.pin) + " (" +
                     pinList(out ? to.get() : from.get()) + ")";
            return false;
        }
        // May put registered filters between the two pins when they do not agree on a type
        // directly.
        HRESULT hr = graph->Connect(out.get(), in.get());
        if (FAILED(hr)) {
            *error = where + "cannot connect " + st.from.filter + "." + pinId(out.get()) + " to " +
                     st.to.filter + "." + pinId(in.get()) + " (" + media::errorText(hr) + ")";
            return false;
        }
    }
    return true;
}

void printGraph(IFilterGraph* graph) {
    auto filters = media::filtersOf(graph);
    std::printf("Graph: %zu filters\n", filters.size());
    for (auto& f : filters) {
        CLSID c = GUID_NULL;
        f->GetClassID(&c);
        std::printf("  %-20s %s\n", filterName(f.get()).c_str(), com::guidToString(c).c_str());
    }
    for (auto& f : filters)
        for (auto& p : pinsOf(f.get())) {
            // Links are followed from the output side, so a connection is printed once.
            if (directionOf(p.get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> other = connectedTo(p.get());
            if (!other) continue;
            PIN_INFO info{};
            other->QueryPinInfo(&info);
            std::string otherFilter = info.pFilter ? filterName(info.pFilter) : "?";
            if (info.pFilter) info.pFilter->Release();
            // Cleared first, so FreeMediaType has nothing to free when the pin does not report its
            // type. The text is made before the block is freed.
            AM_MEDIA_TYPE mt{};
            std::string type = SUCCEEDED(p->ConnectionMediaType(&mt)) ? typeText(mt) : "?";
            FreeMediaType(mt);
            std::printf("  %s.%s -> %s.%s  %s\n", filterName(f.get()).c_str(), pinId(p.get()).c_str(),
                        otherFilter.c_str(), pinId(other.get()).c_str(), type.c_str());
        }
}

// Replaces every video renderer by a null renderer connected the same way.
bool replaceVideoRenderers(IGraphBuilder* graph, std::string* error) {
    for (auto& f : media::filtersOf(graph)) {
        CLSID c = GUID_NULL;
        f->GetClassID(&c);
        if (c != CLSID_VideoRenderer) continue;
        // Remembered before RemoveFilter, since removing a filter breaks its connections.
        std::vector<ComPtr<IPin>> upstream;
        for (auto& p : pinsOf(f.get()))
            if (auto other = connectedTo(p.get())) upstream.push_back(other);
        // The null renderer takes over the name, so --properties and the final counts still find
        // it under the name the graph gave it.
        std::string name = filterName(f.get());
        graph->RemoveFilter(f.get());
        ComPtr<IBaseFilter> null;
        HRESULT hr = com::createInstance(CLSID_NullRenderer, null);
        // hr runs through the chain: after the first failure the remaining steps are skipped and
        // one message covers them.
        if (SUCCEEDED(hr)) hr = graph->AddFilter(null.get(), wide(name).c_str());
        for (auto& up : upstream)
            if (SUCCEEDED(hr)) hr = graph->Connect(up.get(), findPin(null.get(), "", PINDIR_INPUT).get());
        if (FAILED(hr)) {
            *error = "cannot put a null renderer in place of " + name + " (" + media::errorText(hr) + ")";
            return false;
        }
        std::fprintf(stderr, "quensa-graph: no display: %s renders into a null renderer (--null-renderer)\n",
                     name.c_str());
    }
    return true;
}

std::string readDescription(const std::vector<std::string>& words, const std::string& file,
                            std::string* error) {
    // An empty result can come from a valid file, so callers look at *error, not at the text, to
    // see whether reading failed.
    if (!file.empty()) {
        std::error_code ec;
        // On Linux a folder can be opened like a file and would then read as empty.
        if (file != "-" && std::filesystem::is_directory(file, ec)) {
            *error = "cannot read " + file + ": it is a folder, not a description file";
            return {};
        }
        std::ifstream in(file == "-" ? "/dev/stdin" : file);
        if (!in) {
            *error = "cannot read " + file + ": " + std::strerror(errno);
            return {};
        }
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string text;
    for (const std::string& w : words) text += w + "\n";
    return text;
}

// --- run -----------------------------------------------------------------------------------------

// The filter of --properties: its name in the graph, else the first filter of that class (a class id
// or a registered filter name).
ComPtr<IBaseFilter> filterForProperties(IFilterGraph* graph, const std::string& what, std::string* error) {
    ComPtr<IBaseFilter> found;
    // A name in the graph wins over a class, even if some filter is registered under the same
    // name.
    if (SUCCEEDED(graph->FindFilterByName(wide(what).c_str(), found.put())) && found) return found;
    std::optional<CLSID> clsid;
    if (!what.empty() && what[0] == '{') {
        clsid = com::guidFromString(std::string_view(what));
    } else {
        auto lower = [](std::string t) {
            for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        for (const auto& f : media::registeredFilters())
            if (lower(narrow(f.name)) == lower(what)) clsid = f.clsid;
    }
    std::string names;
    for (auto& f : media::filtersOf(graph)) {
        CLSID c = GUID_NULL;
        f->GetClassID(&c);
        // clsid stays empty for a bad id or unknown name; the loop then just gathers the names for
        // the message.
        if (clsid && c == *clsid) return f;
        names += (names.empty() ? "" : ", ") + filterName(f.get());
    }
    *error = "--properties: no filter of the graph is named or is a \"" + what + "\" (the graph has " +
             (names.empty() ? "no filters" : names) + ")";
    return nullptr;
}

int runGraph(IGraphBuilder* graph, const Options& opt) {
    std::string error;
    // Runs before filters are looked up below, because it removes the video renderers and would
    // leave pointers to filters outside the graph.
    if (opt.nullRenderer && !haveDisplay() && !replaceVideoRenderers(graph, &error)) {
        std::fprintf(stderr, "quensa-graph: %s\n", error.c_str());
        return 1;
    }
    ComPtr<IBaseFilter> pageFilter;
    if (!opt.properties.empty()) {
        pageFilter = filterForProperties(graph, opt.properties, &error);
        if (!pageFilter) {
            std::fprintf(stderr, "quensa-graph: %s\n", error.c_str());
            return 1;
        }
    }
    // With no clock set, samples are not held back until their time.
    if (opt.noClock) query<IMediaFilter>(graph)->SetSyncSource(nullptr);
    std::vector<std::pair<std::string, ComPtr<IRenderedSamples>>> renderers;
    for (auto& f : media::filtersOf(graph))
        if (auto r = query<IRenderedSamples>(f.get())) renderers.emplace_back(filterName(f.get()), r);
    // Needed for the end test in waitForEnd: with an empty list the check for N frames would be
    // true at once.
    if (opt.frames >= 0 && renderers.empty()) {
        std::fprintf(stderr,
                     "quensa-graph: --frames needs a renderer that counts frames (null or video renderer)\n");
        return 1;
    }
    // Without a sink (a filter that takes samples and passes none on) nothing ends the stream; the run
    // needs another end.
    bool haveSink = !renderers.empty();
    for (auto& f : media::filtersOf(graph)) {
        bool in = false, out = false;
        // The conditional picks which flag to set; a filter with inputs and no outputs is a sink,
        // even if it counts no frames.
        for (auto& p : pinsOf(f.get())) (directionOf(p.get()) == PINDIR_OUTPUT ? out : in) = true;
        haveSink |= in && !out;
    }
    // --frames has been refused already if there is no renderer, so the time limit and the
    // property pages are the ends left.
    if (!haveSink && opt.seconds < 0 && opt.properties.empty()) {
        std::fprintf(stderr,
                     "quensa-graph: the graph has no renderer, so its stream never ends: render an output "
                     "('render NAME') or bound the run with --seconds\n");
        return 1;
    }
    // Video windows are titled with their filters' names in the graph. Without the property frame
    // (whose closing ends the run, and whose thread is the windows' UI thread), closing every video
    // window ends the run as Ctrl-C does.
    std::vector<ComPtr<IVideoWindow>> windows;
    if (haveDisplay())
        for (auto& f : media::filtersOf(graph))
            if (auto window = query<IVideoWindow>(f.get())) {
                BSTR caption = SysAllocString(wide(filterName(f.get())).c_str());
                window->put_Caption(caption);
                SysFreeString(caption);
                windows.push_back(window);
            }
    // The windows shown once the graph runs; the run ends when all of them are hidden.
    auto visibleWindows = [&] {
        // A window that does not answer counts as hidden, so it cannot keep the run going.
        std::size_t n = 0;
        for (auto& w : windows) {
            LONG visible = OAFALSE;
            if (SUCCEEDED(w->get_Visible(&visible)) && visible != OAFALSE) ++n;
        }
        return n;
    };
    // A 3D tracker with unconnected inputs never completes a set: say so before it stalls.
    const bool stalls = reportUnconnectedTrackerInputs(graph, stderr) > 0;
    bool watchWindows = false;
    auto control = query<IMediaControl>(graph);
    auto events = query<IMediaEventEx>(graph);
    // Installed before Run, so a Ctrl-C while the filters start is noted and ends the run through
    // the normal path.
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    // Taken before Run, so --seconds and the printed rate include the time the filters need to
    // start.
    const auto started = std::chrono::steady_clock::now();
    HRESULT hr = control->Run();
    if (FAILED(hr)) {
        // Some filters may have started before one refused, so they are stopped before the graph
        // is released.
        control->Stop();
        std::fprintf(stderr, "quensa-graph: the graph does not run (%s)\n", media::errorText(hr).c_str());
        return 1;
    }
    // Renderers make their windows as the graph pauses, so they are shown by now.
    watchWindows = !pageFilter && visibleWindows() > 0;
    // A drag over a camera's window teaches its tracker (the 3D tracker's graphs on a display).
    graphtool::PointingSession pointing;
    if (watchWindows && pointing.start(graph))
        std::printf("Drag over a camera's window to teach its tracker the object there\n");
    std::printf("Running: %zu renderers; Ctrl-C stops\n", renderers.size());
    // Makes the line appear now even when stdout is a pipe, where it would wait in the buffer.
    std::fflush(stdout);
    // status and ending are written inside waitForEnd, which with property pages runs on the
    // watcher thread; they are read after its join, so no lock is needed.
    int status = 0;
    std::string ending;
    // Watches events, Ctrl-C, the frame count and the time until one ends the run or stop is set.
    auto waitForEnd = [&](const std::atomic<bool>& stop) {
        // True means that the run reached an end and ending says which; false means that stop was
        // set first.
        while (!stop) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // Waits up to 20 ms for an event; the loop also watches Ctrl-C, the frame count and the time.
            if (events->GetEvent(&code, &p1, &p2, 20) == S_OK) {
                // Event parameters can own memory, so they are freed for each event received, also
                // for codes ignored here.
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE) {
                    ending = "end of stream";
                    return true;
                }
                // For these codes p1 carries the HRESULT of the failure.
                if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
                    std::fprintf(stderr, "quensa-graph: the stream stopped with an error (%s)\n",
                                 media::errorText(HRESULT(p1)).c_str());
                    status = 1;
                    ending = "error";
                    return true;
                }
                if (code == EC_USERABORT) {
                    ending = "aborted";
                    return true;
                }
            }
            if (g_interrupted) {
                ending = "interrupted (Ctrl-C)";
                return true;
            }
            // watchWindows is false unless a window was visible at the start, so a run without
            // windows does not end here.
            if (watchWindows && visibleWindows() == 0) {
                ending = "video windows closed";
                return true;
            }
            if (opt.frames >= 0) {
                // The slowest renderer decides: with --frames 100, counts of 120 and 99 keep the
                // run going.
                bool all = true;
                for (auto& [name, r] : renderers) {
                    LONG n = 0;
                    r->GetRenderedCount(&n);
                    if (n < opt.frames) all = false;
                }
                if (all) {
                    ending = std::to_string(opt.frames) + " frames";
                    return true;
                }
            }
            // A negative value means no limit; --seconds 0 ends the run on the first pass at the
            // latest.
            if (opt.seconds >= 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >=
                    opt.seconds) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%g s", opt.seconds);
                ending = buf;
                return true;
            }
        }
        return false;
    };
    if (pageFilter) {
        // The frame runs modally on this (the UI) thread, with the video windows; a watcher ends it
        // when the run ends otherwise, asking again until it is gone (it may not be open yet).
        graphtool::tileVideoWindows(graph);
        const std::string pageName = filterName(pageFilter.get());
        std::atomic<bool> closed{false};
        std::thread watcher([&] {
            // False means that showProperties returned first, so there is no frame left to close.
            if (!waitForEnd(closed)) return;
            while (!closed) {
                graphtool::closeProperties(pageName);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        hr = graphtool::showProperties(pageFilter.get(), pageName);
        // Has to be set before join: the watcher leaves both of its loops by this flag, and join
        // could otherwise wait without end.
        closed = true;
        watcher.join();
        if (FAILED(hr)) {
            std::fprintf(stderr, "quensa-graph: cannot show the property pages of %s (%s)\n",
                         pageName.c_str(), media::errorText(hr).c_str());
            status = 1;
        }
        // Still empty if the watcher found no other reason to end.
        if (ending.empty()) ending = "property pages closed";
    } else {
        // Stays false, so here the loop ends through one of its own tests.
        std::atomic<bool> never{false};
        waitForEnd(never);
    }
    pointing.stop();
    control->Stop();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("Stopped after %.2f s: %s\n", elapsed, ending.c_str());
    // Read after Stop, so the counts cover the entire run.
    for (auto& [name, r] : renderers) {
        LONG n = 0;
        r->GetRenderedCount(&n);
        std::printf("  %-20s %ld frames (%.1f frames/s)\n", name.c_str(), long(n),
                    elapsed > 0 ? n / elapsed : 0.0);
    }
    printNetworkCameraStatistics(graph, stdout);
    printTrinocleStatistics(graph, stdout);
    // A run that rendered nothing did not do its job, whatever ended it.
    long rendered = 0;
    for (auto& [name, r] : renderers) {
        LONG n = 0;
        r->GetRenderedCount(&n);
        rendered += n;
    }
    // Keeps an earlier error status as it is, and leaves out graphs without a counting renderer,
    // for which 0 says nothing.
    if (status == 0 && !renderers.empty() && rendered == 0) {
        std::fprintf(stderr, "quensa-graph: nothing was rendered%s\n",
                     stalls ? " (see the unconnected 3D tracker inputs above)" : "");
        status = 1;
    }
    return status;
}

// StgIsStorageFile answers S_FALSE for a file of another kind, and S_FALSE is a success code, so
// the result is compared with S_OK instead of being tested with SUCCEEDED.
bool looksLikeSavedGraph(const std::string& path) {
    // Saved graphs are storage files (known from their first bytes, so a damaged one is reported as
    // such); anything else goes to RenderFile.
    return StgIsStorageFile(wide(path).c_str()) == S_OK;
}

// Does what the parsed command line asks; the exit status.
int runCommand(const graphtool::CommandLine& line) {
    using graphtool::Command;
    const Options& opt = line.run;
    if (line.command == Command::List) {
        int status = 0;
        // An empty list argument selects both; the combined status is nonzero if either fails.
        if (line.list != "devices") status |= listFilters();
        if (line.list != "filters") status |= listDevices();
        return status;
    }
    if (line.command == Command::Inspect) return inspect(line.inspect);
    ComPtr<IGraphBuilder> graph;
    if (FAILED(com::createInstance(CLSID_FilterGraph, graph))) {
        std::fprintf(stderr, "quensa-graph: cannot create a filter graph\n");
        return 1;
    }
    std::string error;
    if (line.command == Command::Build) {
        const std::string text = readDescription(line.words, line.file, &error);
        // Blanks, newlines and semicolons alone are refused here with a clear message. A text with
        // nothing but comments passes and gives a graph without filters.
        if (error.empty() && text.find_first_not_of(" \t\r\n;") == std::string::npos)
            error = line.file.empty() ? "the description is empty (quensa-graph --help shows the language)"
                                      : line.file + " holds no description";
        // A read error skips buildGraph, so the message printed is the one from reading.
        if (!error.empty() || !buildGraph(graph.get(), text, opt, &error)) {
            std::fprintf(stderr, "quensa-graph: %s\n", error.c_str());
            return 1;
        }
        // Printed before saving, so the result is visible even if the file cannot be written.
        printGraph(graph.get());
        if (line.output.empty()) return 0;
        const HRESULT hr = media::saveGraphFile(graph.get(), wide(line.output).c_str());
        if (FAILED(hr)) {
            std::fprintf(stderr, "quensa-graph: cannot save %s (%s)\n", line.output.c_str(),
                         media::errorText(hr).c_str());
            return 1;
        }
        std::printf("Saved %s\n", line.output.c_str());
        return 0;
    }
    if (!line.expression.empty() || !line.file.empty()) {
        const std::string text =
            line.expression.empty() ? readDescription({}, line.file, &error) : line.expression;
        if (!error.empty() || !buildGraph(graph.get(), text, opt, &error)) {
            std::fprintf(stderr, "quensa-graph: %s\n", error.c_str());
            return 1;
        }
        return runGraph(graph.get(), opt);
    }
    const std::string& target = line.target;
    // The target is tried as a recording first, then as a saved graph; what remains goes to
    // RenderFile, which reports what it cannot play.
    if (recording::isRecording(target)) {
        const HRESULT hr =
            recording::openRecordingGraph(graph.get(), target, recording::ReplayOptions{true}, &error);
        if (FAILED(hr)) {
            std::fprintf(stderr, "quensa-graph: %s (%s)\n", error.c_str(), media::errorText(hr).c_str());
            return 1;
        }
        return runGraph(graph.get(), opt);
    }
    if (looksLikeSavedGraph(target)) {
        const HRESULT hr = media::loadGraphFile(graph.get(), wide(target).c_str(), &error);
        if (FAILED(hr)) {
            std::fprintf(stderr, "quensa-graph: %s (%s)\n", error.empty() ? target.c_str() : error.c_str(),
                         media::errorText(hr).c_str());
            return 1;
        }
        return runGraph(graph.get(), opt);
    }
    ComPtr<IBaseFilter> spare;
    if (opt.nullRenderer && !haveDisplay()) spare = addSpareNullRenderer(graph.get());
    const HRESULT hr = graph->RenderFile(wide(target).c_str(), nullptr);
    // Removed whether or not RenderFile succeeded, if its input is still free; one in use has to
    // stay.
    if (spare && findPin(spare.get(), "", PINDIR_INPUT)) graph->RemoveFilter(spare.get());
    if (FAILED(hr)) {
        std::fprintf(stderr, "quensa-graph: cannot play %s (%s)\n", target.c_str(),
                     media::errorText(hr).c_str());
        return 1;
    }
    return runGraph(graph.get(), opt);
}

}  // namespace

int main(int argc, char** argv) {
    using graphtool::Command;
    graphtool::CommandLine line;
    std::string error;
    if (!graphtool::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &error))
        return quensa::cli::badUsage("quensa-graph", error.c_str());
    // Help and version are answered before COM starts, so they work without it.
    if (line.command == Command::Help) {
        usage(stdout);
        return 0;
    }
    if (line.command == Command::Version) {
        quensa::cli::printVersion("quensa-graph");
        return 0;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    media::registerBuiltinClasses();
    // Stays 1 when the display is missing, because runCommand is then not called.
    int status = 1;
    // The property frame and the video windows share this thread as the UI thread.
    if (!line.run.properties.empty() && !ui::displayAvailable()) {
        std::fprintf(stderr,
                     "quensa-graph: --properties needs a display ($DISPLAY is not set or its X "
                     "server does not answer)\n");
    } else {
        if (!line.run.properties.empty()) ui::initialize();
        status = runCommand(line);
    }
    // runCommand has returned, so its graph and filter pointers are released by now; releasing
    // them after this call would be too late.
    CoUninitialize();
    return status;
}
