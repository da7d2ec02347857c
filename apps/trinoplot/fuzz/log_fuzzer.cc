// Feeds arbitrary bytes to the log reader, whole and in pieces of the first byte's size: the state it
// keeps holds only numbers the plot can scale to, trails stay within their length, and the pieces
// give the state the whole does.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trinolog.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool plottable(const trinoplot::Point3& p) {
    return std::fabs(p.x) <= trinoplot::kMaxLoggedValue && std::fabs(p.y) <= trinoplot::kMaxLoggedValue &&
           std::fabs(p.z) <= trinoplot::kMaxLoggedValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    trinoplot::LogReader whole(5), pieces(5);
    whole.feed(text);
    for (std::size_t i = 0; i < text.size(); i += piece) pieces.feed(text.substr(i, piece));
    check(whole.frame() == pieces.frame() && whole.badLines() == pieces.badLines());
    check(whole.objects().size() == pieces.objects().size() &&
          whole.cameras().size() == pieces.cameras().size());
    for (const trinoplot::LoggedCamera& c : whole.cameras())
        if (c.valid) check(plottable(c.centre()) && plottable(c.direction()));
    for (const trinoplot::LoggedObject& o : whole.objects()) check(plottable(o.position));
    for (const auto& [id, trail] : whole.trails()) {
        check(trail.size() <= 5);
        for (const trinoplot::Point3& p : trail) check(plottable(p));
    }
    return 0;
}
