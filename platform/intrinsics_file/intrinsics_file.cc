/*
 * Turns a camera's lens numbers into a short text and back again. Reading moves one cursor forward
 * through the nine matrix entries and then the four distortion entries; it does not turn back,
 * which is why the order of the entries matters. The caller's lens is assigned after the last
 * check, in one step. Writing builds the whole text in memory before the file is touched. The
 * calls share no state, and the number conversions avoid the process locale, so a decimal comma
 * set elsewhere cannot change the format.
 */
#include "intrinsics_file/intrinsics_file.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include "com/files.h"

namespace intrinsics_file {
namespace {

// The same six characters as std::isspace in the "C" locale, without its dependence on the current
// locale or its trouble with negative char values.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A cursor with the few conversions the grammar needs ("%d", "%f", "%*[.,]"), in "C" locale syntax.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    // Passes over whatever lies before s, line breaks included, and stays where it was when s does
    // not occur again.
    bool skipPast(std::string_view s) {
        const std::size_t at = m_text.find(s, m_pos);
        if (at == std::string_view::npos) return false;
        m_pos = at + s.size();
        return true;
    }
    bool integer(long long& value) {
        skipSpaces();
        std::size_t p = m_pos;
        bool negative = false;
        // from_chars takes no sign for an unsigned type, so the sign is read by hand. Keeping the
        // magnitude within INT64_MAX makes the negation below free of overflow.
        if (p < m_text.size() && (m_text[p] == '+' || m_text[p] == '-')) negative = m_text[p++] == '-';
        unsigned long long magnitude = 0;
        const auto [end, ec] = std::from_chars(m_text.data() + p, m_text.data() + m_text.size(), magnitude);
        if (ec != std::errc() || end == m_text.data() + p ||
            magnitude > static_cast<unsigned long long>(INT64_MAX))
            return false;
        value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
        m_pos = static_cast<std::size_t>(end - m_text.data());
        return true;
    }
    // A float; "inf", "nan" and values beyond the float range are refused.
    bool number(float& value) {
        skipSpaces();
        std::size_t p = m_pos;
        const bool plus = p < m_text.size() && m_text[p] == '+';
        if (plus) ++p;
        // from_chars accepts a leading minus but no plus, so the plus was skipped above. Without
        // this check "+-1" would then be read as -1.
        if (plus && p < m_text.size() && (m_text[p] == '+' || m_text[p] == '-')) return false;
        float parsed = 0;
        const auto [end, ec] = std::from_chars(m_text.data() + p, m_text.data() + m_text.size(), parsed,
                                               std::chars_format::general);
        if (ec != std::errc() || end == m_text.data() + p || !std::isfinite(parsed)) return false;
        value = parsed;
        m_pos = static_cast<std::size_t>(end - m_text.data());
        return true;
    }
    // Takes a run of one or more dots and commas, so "0.1", "0,1" and "0..1" all pass. Spaces are
    // not skipped here: "0. 1" is readable because integer skips them, but "0 .1" is not.
    bool separators() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && (m_text[m_pos] == '.' || m_text[m_pos] == ',')) ++m_pos;
        return m_pos > start;
    }

  private:
    void skipSpaces() {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos])) ++m_pos;
    }
    // A view and not a copy: the text must outlive the cursor.
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// The matrix is numbered row by row: k = 5 gives row 5 / 3 = 1 and column 5 % 3 = 2, hence
// "M[1.2]".
std::string entryName(char letter, int k) {
    if (letter == 'M') return "M[" + std::to_string(k / 3) + "." + std::to_string(k % 3) + "]";
    return "D[" + std::to_string(k) + "]";
}

std::string fixed6(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : "0";
}

// printf's "%.<digits>g" in the "C" locale.
std::string general(double v, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : "0";
}

// Cutting comes first and each replacement is one character for one, so the limit holds for the
// result. With a limit of 100 a line takes at most 2 + 100 + 1 = 103 bytes, and two of them leave
// 294 of the 500 bytes for the entries.
std::string comment(const std::string& line, std::size_t limit) {
    std::string safe = line.substr(0, limit);
    for (char& c : safe)
        if (c == '[' || c == ']' || c == '=' || c == '\n' || c == '\r' || c == '\0') c = '_';
    return "# " + safe + "\n";
}

}  // namespace

bool parse(std::string_view text, Lens& out, std::string* error) {
    // The text ends at its first zero byte, as the file's bytes are read as one string.
    text = text.substr(0, text.find('\0'));
    Cursor scan(text);
    float matrix[9];
    float distortion[4];
    const auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    // "=" somewhere after the entry, then the number.
    const auto value = [&](float& v) { return scan.skipPast("=") && scan.number(v); };
    for (int k = 0; k < 9; ++k) {
        const std::string entry = entryName('M', k);
        // The search knows nothing of comment lines, so an "M[" inside one would be taken for an
        // entry. This is why comment() replaces the brackets.
        if (!scan.skipPast("M[")) return fail("no entry " + entry);
        long long row = -1, column = -1;
        if (!scan.integer(row) || !scan.separators() || !scan.integer(column))
            return fail("unreadable matrix entry where " + entry + " was expected");
        // For k = 1 the entry must be row 0, column 1. A file that goes from M[0.0] straight to
        // M[0.2] stops here with column 2.
        if (row != k / 3 || column != k % 3)
            return fail("matrix entry M[" + std::to_string(row) + "." + std::to_string(column) + "] where " +
                        entry + " was expected");
        if (!value(matrix[k])) return fail("no number after " + entry);
    }
    for (int k = 0; k < 4; ++k) {
        const std::string entry = entryName('D', k);
        if (!scan.skipPast("D[")) return fail("no entry " + entry);
        long long index = -1;
        if (!scan.integer(index)) return fail("unreadable distortion entry where " + entry + " was expected");
        if (index != k)
            return fail("distortion entry D[" + std::to_string(index) + "] where " + entry + " was expected");
        if (!value(distortion[k])) return fail("no number after " + entry);
    }
    // A lens with no positive focal length maps no ray: calibrating with it could only fail later, with
    // a reason (no board found) that would hide this one.
    if (!(matrix[0] > 0))
        return fail("the focal length M[0.0] = " + general(matrix[0], 6) + " is not positive");
    if (!(matrix[4] > 0))
        return fail("the focal length M[1.1] = " + general(matrix[4], 6) + " is not positive");
    // Row-major positions 0, 4, 2 and 5 are fx, fy, cx and cy. The other five entries had to be
    // present and readable, but their values are not used.
    out = {matrix[0],     matrix[4],     matrix[2],     matrix[5],
           distortion[0], distortion[1], distortion[2], distortion[3]};
    return true;
}

bool read(const char* path, Lens& out, std::string* error) {
    if (!path || !*path) {
        if (error) *error = "no intrinsics file named";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(kReadLimit, '\0');
    if (in) in.read(text.data(), static_cast<std::streamsize>(kReadLimit));
    // A file shorter than the limit sets both the fail and the end-of-file bit, which is the
    // normal case. A file that did not open sets fail alone.
    if (!in && !in.eof()) {
        if (error) *error = std::string(path) + ": cannot read the file";
        return false;
    }
    // Drops the zero padding beyond the bytes that were really read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string why;
    if (!parse(text, out, &why)) {
        // The 500 is spelled out in the message, so it has to change together with kReadLimit.
        if (error) *error = std::string(path) + ": " + why + " in its first 500 bytes";
        return false;
    }
    return true;
}

std::string text(const Lens& lens, const std::vector<std::string>& before,
                 const std::vector<std::string>& after) {
    std::string t;
    for (std::size_t i = 0; i < before.size() && i < 2; ++i) t += comment(before[i], 100);
    // The constant entries are written too, because parse insists on all nine in order.
    t += "M[0.0] = " + fixed6(lens.fx) + "\nM[0.1] = 0\nM[0.2] = " + fixed6(lens.cx) + "\n";
    t += "M[1.0] = 0\nM[1.1] = " + fixed6(lens.fy) + "\nM[1.2] = " + fixed6(lens.cy) + "\n";
    t += "M[2.0] = 0\nM[2.1] = 0\nM[2.2] = 1\n";
    const double d[4] = {lens.k1, lens.k2, lens.p1, lens.p2};
    for (int i = 0; i < 4; ++i) t += "D[" + std::to_string(i) + "] = " + general(d[i], 9) + "\n";
    // These lines need no limit: they follow the entries, so it does no harm when the reader cuts
    // them off.
    for (const std::string& line : after) t += comment(line, std::string::npos);
    return t;
}

bool write(const std::string& path, const Lens& lens, const std::vector<std::string>& before,
           const std::vector<std::string>& after, std::string* error) {
    com::removeStaleTemporaries(path);
    if (const int err = com::writeFileAtomically(path, text(lens, before, after), 0644); err != 0) {
        if (error) *error = path + ": cannot write the file (" + com::fileErrorText(err) + ")";
        return false;
    }
    return true;
}

}  // namespace intrinsics_file
