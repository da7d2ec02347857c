// Pairview's logic without the graph: the command line, the statistics of the synchronised pairs
// (skew between the two start times of each pair, frames dropped per input) and the views drawn
// into the frames of each pair.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "com/mutex.h"
#include "com/types.h"
#include "media/interfaces.h"

struct PxlImage;

namespace pairview {

enum class View { None, Blend, Split };

struct Options {
    std::string cameras[2] = {"0", "1"};  // device index or name (as quensa-graph list devices shows)
    View view = View::Split;
    long pairs = -1;      // stop after this many pairs (-1: no limit)
    double seconds = -1;  // stop after this long (-1: no limit)
    bool nullRenderer = false;
    bool quiet = false;  // no live line
};

// Parses argv (without the program name). False with a message in *error for bad usage; *help is
// set for --help.
bool parseOptions(const std::vector<std::string>& args, Options* options, bool* help, std::string* error);
std::string usageText();

// What the first window's caption adds for a view: " with camera 2 split in", " blended with camera 2".
const char* viewCaption(View view);

// True when every window of the list is hidden (the user closed them all).
bool allHidden(const std::vector<ComPtr<IVideoWindow>>& windows);

// Collects what the two probes behind Pairlock's outputs see. Thread-safe: each output's streaming
// thread calls observe.
class PairStats {
  public:
    // Bins of |skew| in milliseconds: [0,1), [1,2), [2,5), [5,10), [10,20), [20,50), [50,inf).
    static constexpr std::array<double, 6> kBinEdgesMs = {1, 2, 5, 10, 20, 50};

    struct Summary {
        long pairs = 0;         // pairs seen on both outputs
        double lastSkewMs = 0;  // start time of Output1's frame minus Output2's, last pair
        double meanAbsSkewMs = 0;
        double maxAbsSkewMs = 0;
        long dropped[2] = {0, 0};  // frames of each input that never left, from start-time gaps
        long frames[2] = {0, 0};   // frames delivered on each output
        std::array<long, kBinEdgesMs.size() + 1> histogram{};
    };

    // A sample left output (0 or 1) with pair number mediaStart and start time start; frameInterval
    // is the stream's frame period (100 ns units, 0 when unknown: no drop count).
    void observe(int output, LONGLONG mediaStart, REFERENCE_TIME start, REFERENCE_TIME frameInterval);
    Summary summary() const;

  private:
    static constexpr int kSlots = 64;  // pairs in flight between the two outputs
    struct Slot {
        LONGLONG pair = -1;
        REFERENCE_TIME start[2] = {0, 0};
        bool seen[2] = {false, false};
    };

    mutable com::Mutex m_mutex;
    Slot m_slots[kSlots] QUENSA_GUARDED_BY(m_mutex);
    REFERENCE_TIME m_lastStart[2] QUENSA_GUARDED_BY(m_mutex) = {-1, -1};
    double m_sumAbsSkewMs QUENSA_GUARDED_BY(m_mutex) = 0;
    Summary m_summary QUENSA_GUARDED_BY(m_mutex);
};

// One line for the terminal: pairs, skew now / mean / max, drops per input.
std::string liveLine(const PairStats::Summary& s);
// The closing report with the skew histogram.
std::string summaryText(const PairStats::Summary& s);

// Draws Input2's frame into Input1's in place: Blend mixes the two 50:50, Split puts Input2's right
// half beside Input1's left half. Only where both frames overlap; None leaves them alone.
void drawView(View view, PxlImage* first, const PxlImage* second);

}  // namespace pairview
