// The cascade text format (docs/formats/cascade.md): loading, parsing and validation.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "com/number.h"
#include "tarsel/detect.h"
#include "tarsel/internal/core.h"

namespace {

// The window limit also caps each rectangle field, so the sums in the inside test stay small: y +
// width + height is at most 3 * 4096 = 12288, far from int overflow. The total weak limit is
// needed beside the other two, which alone would let through 10000 * 100000 = 10^9 classifiers.
constexpr int kMaxWindow = 4096;
constexpr int kMaxStages = 10000;
constexpr int kMaxWeakPerStage = 100000;
constexpr long kMaxWeakTotal = 1000000;
constexpr long kMaxFileBytes = 256L << 20;

// Reads the text once, front to back. The first fault stores its message and returns false, and
// each caller passes that false straight up. Tokens are views into m_text, so the text must
// outlive the parser. The position is not rewound, so an instance serves for one parse.
class CascadeParser {
  public:
    CascadeParser(std::string_view text, const char* source)
        : m_text(text), m_source(source ? source : "cascade") {}

    // False with m_error set on the first fault.
    bool parse(TsHaarClassifierCascade* c) {
        std::vector<std::string_view> t;
        // A true return from next guarantees at least one token, which is what makes t[0] valid
        // here and in the other callers.
        if (!next(&t) || t[0] != "tarsel-cascade")
            return fault("expected 'tarsel-cascade 1' as the first line");
        int version = 0;
        if (t.size() != 2 || !com::parseNumber(t[1], &version))
            return fault("expected 'tarsel-cascade 1' as the first line");
        if (version != 1) return fault("format version " + std::string(t[1]) + " is not supported (only 1)");

        if (!record(&t, "window", 3, "window WIDTH HEIGHT")) return false;
        // The window has to be known before any stage is read, because parseWeak tests every
        // rectangle against it.
        if (!intField(t[1], "window width", 1, kMaxWindow, &c->origWindowSize.width) ||
            !intField(t[2], "window height", 1, kMaxWindow, &c->origWindowSize.height))
            return false;

        int stageCount = 0;
        if (!record(&t, "stages", 2, "stages COUNT") ||
            !intField(t[1], "stage count", 1, kMaxStages, &stageCount))
            return false;
        long weakTotal = 0;
        for (int s = 0; s < stageCount; ++s) {
            TsHaarStageClassifier stage;
            int weakCount = 0;
            if (!record(&t, "stage", 3, "stage THRESHOLD WEAK-COUNT") ||
                !floatField(t[1], "stage threshold", &stage.threshold) ||
                !intField(t[2], "weak classifier count", 1, kMaxWeakPerStage, &weakCount))
                return false;
            weakTotal += weakCount;
            // Tested before the reserve below, so a count that breaks the total is refused without
            // allocating for it.
            if (weakTotal > kMaxWeakTotal)
                return fault("more than " + std::to_string(kMaxWeakTotal) + " weak classifiers in all");
            stage.classifiers.reserve(static_cast<std::size_t>(weakCount));
            for (int w = 0; w < weakCount; ++w) {
                TsHaarClassifier weak{};
                if (!parseWeak(c->origWindowSize, &weak)) return false;
                c->hasTilted = c->hasTilted || weak.feature.tilted;
                stage.classifiers.push_back(weak);
            }
            c->stages.push_back(std::move(stage));
        }
        if (!record(&t, "end", 1, "end")) return false;
        // Comments and blank lines may still follow 'end', since next skips them.
        if (next(&t)) return fault("unexpected '" + std::string(t[0]) + "' after 'end'");
        return true;
    }

    const std::string& error() const { return m_error; }

  private:
    // Reads the 'weak' line directly instead of through record, because its length varies: five
    // tokens, or six with 'tilted'. The rectangle lines that follow have a fixed form and do use
    // record.
    bool parseWeak(TsSize window, TsHaarClassifier* weak) {
        std::vector<std::string_view> t;
        if (!next(&t)) return fault("unexpected end of file: expected 'weak'");
        if (t[0] != "weak") return fault("expected 'weak', found '" + std::string(t[0]) + "'");
        if (t.size() != 5 && t.size() != 6)
            return fault("expected 'weak THRESHOLD LEFT RIGHT RECT-COUNT [tilted]'");
        if (!floatField(t[1], "weak classifier threshold", &weak->threshold) ||
            !floatField(t[2], "left value", &weak->leftValue) ||
            !floatField(t[3], "right value", &weak->rightValue) ||
            !intField(t[4], "rectangle count", 2, 3, &weak->feature.rectCount))
            return false;
        if (t.size() == 6) {
            if (t[5] != "tilted")
                return fault("unknown word '" + std::string(t[5]) +
                             "' (only 'tilted' may follow the rectangle count)");
            weak->feature.tilted = true;
        }
        // record overwrites t, so everything needed from the 'weak' line must be converted before
        // this loop. The count was held to 2..3, so r never exceeds 2.
        for (int r = 0; r < weak->feature.rectCount; ++r) {
            if (!record(&t, "rect", 6, "rect X Y WIDTH HEIGHT WEIGHT")) return false;
            TsHaarRect& hr = weak->feature.rect[r];
            if (!intField(t[1], "x", 0, kMaxWindow, &hr.r.x) ||
                !intField(t[2], "y", 0, kMaxWindow, &hr.r.y) ||
                !intField(t[3], "width", 1, kMaxWindow, &hr.r.width) ||
                !intField(t[4], "height", 1, kMaxWindow, &hr.r.height) ||
                !floatField(t[5], "weight", &hr.weight))
                return false;
            if (hr.weight == 0.0f) return fault("rectangle weight is 0");
            // Example for a tilted rectangle with x 5, y 0, width 3, height 4: it covers columns
            // 2..7 and rows 0..6, so the window must be at least 8 wide and 7 high. The left edge
            // needs testing only when tilted, as x is already known to be at least 0.
            const TsRect& q = hr.r;
            // Tilted rectangles cover columns x-h+1 .. x+w-1 and rows y .. y+w+h-1.
            const bool inside = weak->feature.tilted
                                    ? q.x - q.height + 1 >= 0 && q.x + q.width <= window.width &&
                                          q.y + q.width + q.height <= window.height
                                    : q.x + q.width <= window.width && q.y + q.height <= window.height;
            if (!inside) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "%srectangle %d %d %d %d leaves the %dx%d window",
                              weak->feature.tilted ? "tilted " : "", q.x, q.y, q.width, q.height,
                              window.width, window.height);
                return fault(buf);
            }
        }
        return true;
    }

    // Reads the next record and checks its keyword and token count.
    bool record(std::vector<std::string_view>* t, const char* keyword, std::size_t count, const char* form) {
        if (!next(t)) return fault(std::string("unexpected end of file: expected '") + keyword + "'");
        if ((*t)[0] != keyword)
            return fault("expected '" + std::string(keyword) + "', found '" + std::string((*t)[0]) + "'");
        if (t->size() != count) return fault(std::string("expected '") + form + "'");
        return true;
    }

    // The next line with tokens (comments from '#' and blank lines skipped); false at the end.
    bool next(std::vector<std::string_view>* tokens) {
        // Clearing first means the previous record's tokens are gone even when the end of the text
        // is reached.
        tokens->clear();
        while (tokens->empty()) {
            if (m_pos >= m_text.size()) return false;
            std::size_t end = m_text.find('\n', m_pos);
            if (end == std::string_view::npos) end = m_text.size();
            std::string_view line = m_text.substr(m_pos, end - m_pos);
            // For a last line without a newline this lands one past the size, which is why the end
            // test above uses >= and not ==.
            m_pos = end + 1;
            ++m_line;
            // The cut comes before splitting, so '#' starts a comment even inside a word: 'end#x'
            // reads as 'end'.
            if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
                line = line.substr(0, hash);
            std::size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
                std::size_t j = i;
                while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
                // j equals i only when trailing blanks end the line; without the test an empty
                // token would be added. Counting '\r' as a blank lets files with CRLF line ends
                // parse the same.
                if (j > i) tokens->push_back(line.substr(i, j - i));
                i = j;
            }
        }
        return true;
    }

    // The bounds lo and hi are both allowed values. *v is already written when the range test
    // fails.
    bool intField(std::string_view s, const char* what, int lo, int hi, int* v) {
        if (!com::parseNumber(s, v))
            return fault(std::string(what) + " '" + std::string(s) + "' is not an integer");
        if (*v < lo || *v > hi)
            return fault(std::string(what) + " " + std::string(s) + " is outside " + std::to_string(lo) +
                         ".." + std::to_string(hi));
        return true;
    }

    bool floatField(std::string_view s, const char* what, float* v) {
        if (!com::parseNumber(s, v))
            return fault(std::string(what) + " '" + std::string(s) + "' is not a finite number");
        return true;
    }

    // Returns false so that callers can report and leave in one statement. The line number is that
    // of the last line read, counted from 1; for an empty text it is 0.
    bool fault(const std::string& what) {
        m_error = m_source + ":" + std::to_string(m_line) + ": " + what;
        return false;
    }

    std::string_view m_text;
    std::string m_source;
    std::size_t m_pos = 0;
    int m_line = 0;
    std::string m_error;
};

}  // namespace

// The caller owns the result and frees it with tsReleaseHaarClassifierCascade. With error given, a
// parse fault goes into *error and only the status is set; without it, the message goes through
// tarsel::fail. A null text of length 0 counts as empty text and so ends in a parse fault.
TsHaarClassifierCascade* tsParseHaarClassifierCascade(const char* text, std::size_t length,
                                                      const char* sourceName, std::string* error) {
    const char* fn = "tsParseHaarClassifierCascade";
    if (!text && length) {
        tarsel::fail(TS_ERR_NULL, fn, "text is null");
        return nullptr;
    }
    auto cascade = std::make_unique<TsHaarClassifierCascade>();
    CascadeParser parser(std::string_view(text ? text : "", length), sourceName);
    if (!parser.parse(cascade.get())) {
        if (error) {
            *error = parser.error();
            tsSetErrStatus(TS_ERR_ARG);
        } else {
            tarsel::fail(TS_ERR_ARG, fn, "%s", parser.error().c_str());
        }
        return nullptr;
    }
    return cascade.release();
}

TsHaarClassifierCascade* tsLoadHaarClassifierCascade(const char* path, TsSize /*origWindowSize*/) {
    const char* fn = "tsLoadHaarClassifierCascade";
    if (!path) {
        tarsel::fail(TS_ERR_NULL, fn, "path is null");
        return nullptr;
    }
    // Compared before any file is opened, so this name selects the built-in detector even if a
    // file is called the same. The cascade made here has a 24 x 24 window and gets no stages from
    // this function.
    if (std::strcmp(path, TS_DEFAULT_FACE_CASCADE) == 0) {
        auto cascade = new TsHaarClassifierCascade();
        cascade->origWindowSize = {24, 24};
        cascade->builtInFace = true;
        return cascade;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        tarsel::fail(TS_ERR_ARG, fn, "cannot open '%s': %s", path, std::strerror(errno));
        return nullptr;
    }
    std::string text;
    char buf[65536];
    // The last, partly filled read fails but still delivers bytes, hence the gcount test. A file
    // of 70000 bytes gives 65536, then 4464 with a failed read, then 0, which ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so an endless source is stopped at most one buffer beyond the
        // limit.
        if (static_cast<long>(text.size()) > kMaxFileBytes) {
            tarsel::fail(TS_ERR_ARG, fn, "'%s' is larger than %ld bytes", path, kMaxFileBytes);
            return nullptr;
        }
    }
    // The loop also ends on a normal end of file; only bad() tells a read error from that.
    if (in.bad()) {
        tarsel::fail(TS_ERR_ARG, fn, "cannot read '%s': %s", path, std::strerror(errno));
        return nullptr;
    }
    std::string error;
    // Passing path as the source name makes faults read 'path:line: message'. Taking the error
    // string back lets the failure be reported under this function's name.
    TsHaarClassifierCascade* cascade = tsParseHaarClassifierCascade(text.data(), text.size(), path, &error);
    if (!cascade) tarsel::fail(TS_ERR_ARG, fn, "%s", error.c_str());
    return cascade;
}

void tsReleaseHaarClassifierCascade(TsHaarClassifierCascade** cascade) {
    if (!cascade) return;
    // Deleting a null pointer does nothing, and the caller's pointer is cleared afterwards, so a
    // second call on the same variable has no effect.
    delete *cascade;
    *cascade = nullptr;
}
