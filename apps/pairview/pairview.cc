/*
 * Checks the command line, measures how far apart two streams of samples start, and draws one
 * frame of a pair into the other. The statistics are the stateful part: observe parks the first
 * half of a pair in a ring of slots until the other output brings the same pair number, then folds
 * their skew into a running summary. The mutex covers the slots, the last start times and that
 * summary, since the two outputs call in from different threads. liveLine and summaryText work on
 * the copy that summary hands out, so formatting needs no lock.
 */
#include "pairview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "com/mutex.h"
#include "com/number.h"
#include "tarsel/core.h"

namespace pairview {

namespace {

// Writes *value after both checks have passed, so a refused text leaves the caller's default in
// place. Negative numbers are refused because -1 stands for no limit in Options.
bool parseNumber(const std::string& text, double* value) {
    double v = 0;
    if (!com::parseNumber(text, &v) || v < 0) return false;
    *value = v;
    return true;
}

}  // namespace

// The captions start with a space so that they can be appended to a title as they are; None gives
// an empty string, not null.
const char* viewCaption(View view) {
    switch (view) {
        case View::Split:
            return " with camera 2 split in";
        case View::Blend:
            return " blended with camera 2";
        case View::None:
            break;
    }
    return "";
}

// An empty list gives true, and a window whose get_Visible fails counts as hidden. One window
// known to be visible settles the answer as false.
bool allHidden(const std::vector<ComPtr<IVideoWindow>>& windows) {
    for (const auto& w : windows) {
        LONG visible = OAFALSE;
        if (SUCCEEDED(w->get_Visible(&visible)) && visible != OAFALSE) return false;
    }
    return true;
}

std::string usageText() {
    return "usage: pairview [--view=split|blend|none] [--pairs N] [--seconds S] [--null-renderer] [--quiet]\n"
           "                [CAMERA1 [CAMERA2]]\n"
           "\n"
           "Shows two cameras in lock-step through the Pairlock filter: each pair of frames reaches its two\n"
           "video windows together, with the same media time. CAMERA is a device index or name as\n"
           "'quensa-graph list devices' shows it (default: 0 and 1; simulated cameras come from the scene\n"
           "named by $QUENSA_SIM_SCENE).\n"
           "  --view=split     Input2's right half drawn beside Input1's left half in the first window\n"
           "  --view=blend     the two frames mixed 50:50 in the first window\n"
           "  --view=none      both frames as they come\n"
           "  --pairs N        stop after N pairs;  --seconds S  stop after S seconds (else Ctrl-C)\n"
           "  --null-renderer  no windows (for machines without a display)\n"
           "  --quiet          no live line, only the summary\n"
           "Every second a line gives the pairs so far, the skew between the two start times of the\n"
           "last pair, its mean and maximum, and the frames each input dropped; the end gives a\n"
           "histogram of the skew. Exit status: 0 on success, 1 on failure, 2 for bad usage.\n";
}

// On a false return, options may already hold settings from the arguments before the bad one, so
// the caller should not use it.
bool parseOptions(const std::vector<std::string>& args, Options* options, bool* help, std::string* error) {
    *help = false;
    int cameras = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](double* out) {
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], out)) {
                *error = a + " needs a number of 0 or more";
                return false;
            }
            // Steps past the number, so the loop does not take it for a camera. From here args[i]
            // is the number, while a still refers to the option.
            ++i;
            return true;
        };
        if (a == "--help" || a == "-h") {
            *help = true;
            // Arguments after --help are not looked at, and the camera check at the end is
            // skipped.
            return true;
        } else if (a.rfind("--view=", 0) == 0) {
            const std::string v = a.substr(7);
            if (v == "split")
                options->view = View::Split;
            else if (v == "blend")
                options->view = View::Blend;
            else if (v == "none")
                options->view = View::None;
            else {
                *error = "unknown view '" + v + "' (split, blend or none)";
                return false;
            }
        } else if (a == "--pairs") {
            double n = 0;
            if (!value(&n)) return false;
            // A count of pairs, whole and within what a long holds.
            if (n != std::floor(n) || n > 1e15) {
                *error = "--pairs needs a whole number up to 10^15, not " + args[i];
                return false;
            }
            options->pairs = long(n);
        } else if (a == "--seconds") {
            if (!value(&options->seconds)) return false;
        } else if (a == "--null-renderer") {
            options->nullRenderer = true;
        } else if (a == "--quiet") {
            options->quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (cameras < 2) {
            options->cameras[cameras++] = a;
        } else {
            *error = "more than two cameras given";
            return false;
        }
    }
    // A lone camera "1" would meet the default second camera, also "1", and be refused below; the
    // second becomes "0" instead.
    if (cameras == 1 && options->cameras[0] == "1") options->cameras[1] = "0";
    if (options->cameras[0] == options->cameras[1]) {
        *error = "the two cameras must differ (both are " + options->cameras[0] + ")";
        return false;
    }
    return true;
}

void PairStats::observe(int output, LONGLONG mediaStart, REFERENCE_TIME start, REFERENCE_TIME frameInterval) {
    com::MutexLock lock(m_mutex);
    ++m_summary.frames[output];
    // A drop count needs a known frame period, an earlier sample (-1 means none yet) and a start
    // time that moved forward. Otherwise the gap is skipped and this start becomes the new base.
    if (frameInterval > 0 && m_lastStart[output] >= 0 && start > m_lastStart[output]) {
        // Rounding to whole periods keeps jitter from counting as a loss. With a period of 333333,
        // a gap of 1000000 gives 3 periods, so 2 frames dropped; a gap of 450000 gives 1, so none.
        const long frames = std::lround(double(start - m_lastStart[output]) / double(frameInterval));
        if (frames > 1) m_summary.dropped[output] += frames - 1;
    }
    m_lastStart[output] = start;
    // A sample without a usable pair number still counts as a frame and in the gaps, but cannot be
    // matched. Returning here also keeps the index below from going negative.
    if (mediaStart < 0) return;
    Slot& slot = m_slots[mediaStart % kSlots];
    // Pair 70 uses slot 6, as pair 6 did. A different number takes the slot over and clears both
    // seen flags, so an older pair still waiting there is given up and not counted.
    if (slot.pair != mediaStart) slot = Slot{mediaStart};
    slot.start[output] = start;
    slot.seen[output] = true;
    if (!slot.seen[0] || !slot.seen[1]) return;
    // Start times are in 100 ns units, 10000 to the millisecond: 1000000 against 1030000 gives -3
    // ms. The sign shows which output started first; the mean, maximum and histogram use the
    // absolute value.
    const double skewMs = double(slot.start[0] - slot.start[1]) / 10000.0;
    const double absMs = std::fabs(skewMs);
    ++m_summary.pairs;
    m_summary.lastSkewMs = skewMs;
    m_sumAbsSkewMs += absMs;
    m_summary.meanAbsSkewMs = m_sumAbsSkewMs / double(m_summary.pairs);
    m_summary.maxAbsSkewMs = std::max(m_summary.maxAbsSkewMs, absMs);
    // Finds the first edge above the skew, so a value on an edge belongs to the higher bin: 2.0 ms
    // passes edges 1 and 2 and lands in bin 2. From 50 ms up it passes all six and lands in the
    // extra last bin.
    std::size_t bin = 0;
    while (bin < kBinEdgesMs.size() && absMs >= kBinEdgesMs[bin]) ++bin;
    ++m_summary.histogram[bin];
    // Frees the slot. No accepted pair number is -1, so the next sample here starts with cleared
    // flags and cannot complete this pair twice.
    slot.pair = -1;
}

PairStats::Summary PairStats::summary() const {
    // The copy is made while the lock is held, so its counts and means belong to the same moment.
    com::MutexLock lock(m_mutex);
    return m_summary;
}

std::string liveLine(const PairStats::Summary& s) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "pairs %ld  skew %+.1f ms (mean %.1f, max %.1f)  dropped: input1 %ld, input2 %ld", s.pairs,
                  s.lastSkewMs, s.meanAbsSkewMs, s.maxAbsSkewMs, s.dropped[0], s.dropped[1]);
    return buf;
}

std::string summaryText(const PairStats::Summary& s) {
    std::string out;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%ld pairs; frames out: %ld and %ld; dropped: input1 %ld, input2 %ld\n"
                  "skew |start1 - start2|: mean %.2f ms, max %.2f ms\n",
                  s.pairs, s.frames[0], s.frames[1], s.dropped[0], s.dropped[1], s.meanAbsSkewMs,
                  s.maxAbsSkewMs);
    out += buf;
    // At least 1, so that an empty histogram does not divide by zero below.
    const long most = std::max<long>(1, *std::max_element(s.histogram.begin(), s.histogram.end()));
    for (std::size_t b = 0; b < s.histogram.size(); ++b) {
        const double low = b == 0 ? 0 : PairStats::kBinEdgesMs[b - 1];
        if (b < PairStats::kBinEdgesMs.size())
            std::snprintf(buf, sizeof buf, "  %4.0f - %4.0f ms %7ld ", low, PairStats::kBinEdgesMs[b],
                          s.histogram[b]);
        else
            std::snprintf(buf, sizeof buf, "  %4.0f ms and up %6ld ", low, s.histogram[b]);
        out += buf;
        // The fullest bin gets 40 marks and the others their share, rounded down: with 48 at most,
        // a count of 10 gives 400 / 48 = 8 marks.
        out += std::string(std::size_t(40 * s.histogram[b] / most), '#');
        out += '\n';
    }
    return out;
}

// Both images must have 3 bytes per pixel, as the offsets below assume. Sizes may differ; what
// lies outside the common width and height stays untouched.
void drawView(View view, PxlImage* first, const PxlImage* second) {
    if (view == View::None || !first || !second || !first->imageData || !second->imageData) return;
    const int width = std::min(first->width, second->width);
    const int height = std::min(first->height, second->height);
    const int from = view == View::Split ? width / 2 : 0;
    for (int y = 0; y < height; ++y) {
        // Rows are found by each image's own widthStep, since padding can make a row longer than
        // width * 3.
        unsigned char* a = first->imageData + std::size_t(y) * first->widthStep;
        const unsigned char* b = second->imageData + std::size_t(y) * second->widthStep;
        if (view == View::Split) {
            std::copy(b + from * 3, b + width * 3, a + from * 3);
            // A dark seam between the halves.
            if (from > 0) std::fill(a + (from - 1) * 3, a + from * 3, 0);
        } else {
            // The sum is taken as int, so it cannot overflow a byte, and the added 1 rounds halves
            // up: 100 and 201 give 151.
            for (int x = 0; x < width * 3; ++x) a[x] = static_cast<unsigned char>((a[x] + b[x] + 1) / 2);
        }
    }
}

}  // namespace pairview
