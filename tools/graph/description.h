// The graph description language of quensa-graph (docs/graph-tool.md):
//
//   cam = device:0              a video input device, by index or by name (device:"sim:left")
//   conv = filter:"Colour Converter"   a filter by registered name, or by class id
//   ren = {C1F400A4-3F08-11D3-9F0B-006008039E37}
//   clip = file:movie.avi       a file through its registered source (AddSourceFilter)
//   t = filter:"3d Tracker" cameras=3 tracker=Hueward   settings applied as the filter is added
//   cam -> ren                  connect (intelligent): first free output to first free input
//   cam.Capture -> ren.In       ... or the pins named by their ids
//   render clip                 render every free output of a filter (or "render clip.Output")
//
// Statements end at a newline or ";"; "#" starts a comment. Names are letters, digits and "_".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace graphtool {

struct Endpoint {
    std::string filter;
    std::string pin;  // empty: the first free pin of the right direction
};

struct Setting {
    std::string key;
    std::string value;
};

// The longest filter name a graph keeps whole (its 128 characters less room for a " 0001" suffix and
// the terminating zero); a description's longer names are refused rather than cut.
constexpr std::size_t kMaxFilterNameLength = 122;

struct Statement {
    enum class Kind { Add, Connect, Render };
    enum class Source { Device, Filter, File };
    Kind kind = Kind::Add;
    int line = 0;
    std::string text;  // the statement as written, for messages
    // Add
    std::string name;
    Source source = Source::Filter;
    std::string value;              // device index or name, filter name or braced class id, file path
    std::vector<Setting> settings;  // key=value words after the value, in order
    // Connect (from -> to) and Render (from)
    Endpoint from, to;
};

// Parses a description. False with *error = "line N: ..." on the first fault; names are checked
// too (a filter defined twice, a link to a name never defined).
bool parseDescription(std::string_view text, std::vector<Statement>* out, std::string* error);

// Of names, the one closest to what (case ignored, by edit distance) when it is close enough to be a
// likely slip; empty otherwise.
std::string nearestName(const std::string& what, const std::vector<std::string>& names);

}  // namespace graphtool
