// Parser of the graph description language.
#include "description.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace graphtool {

namespace {

// Turns description text into a list of statements in source order, stopping at the first fault.
// Text is cut into lines, comments are dropped, and each line is split at semicolons outside
// quotes; a scanner then walks one piece and keeps both its position and its error. Grammar is
// checked first, then names are checked against those defined so far, so a filter has to be added
// before a link or render uses it. The results own copies of their text, while the scanner holds
// just a view, and the caller's list is replaced once the entire text has passed.
std::string trimmed(std::string_view text);

// Reads one statement in small steps that skip leading blanks and consume what they match. m_pos
// stays between 0 and m_text.size(), which keeps substr from throwing. The viewed text has to
// outlive the scanner.
class Scanner {
  public:
    Scanner(std::string_view text, int line) : m_text(text), m_line(line) {}

    void skipBlanks() {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    bool atEnd() {
        skipBlanks();
        return m_pos >= m_text.size();
    }
    bool take(std::string_view s) {
        skipBlanks();
        // A remainder shorter than s gives a shorter substr and compares unequal, so no length
        // test is needed. On a mismatch blanks stay skipped but nothing else is consumed, which
        // lets callers try one keyword after another.
        if (m_text.substr(m_pos, s.size()) != s) return false;
        m_pos += s.size();
        return true;
    }
    std::string name() {
        skipBlanks();
        std::size_t start = m_pos;
        while (m_pos < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
            ++m_pos;
        return std::string(m_text.substr(start, m_pos - start));
    }
    // A quoted string ("..." with \" and \\) or bare text up to a blank; false for a bad quote.
    bool value(std::string* out, bool stopAtArrow = false) {
        skipBlanks();
        out->clear();
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            ++m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != '"') {
                // A backslash drops out and the character after it is taken as it stands, so a
                // quoted path writes each of its backslashes twice. A lone backslash at the very
                // end is kept, and the missing quote is then reported.
                if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size()) ++m_pos;
                out->push_back(m_text[m_pos++]);
            }
            if (m_pos >= m_text.size()) return fail("unterminated quote");
            ++m_pos;
            return true;
        }
        while (m_pos < m_text.size() && m_text[m_pos] != ' ' && m_text[m_pos] != '\t' &&
               m_text[m_pos] != '\r') {
            // Lets cam.Capture->ren.In be written without blanks: the pin id ends at Capture.
            // Values after = or a source prefix are read without this stop and keep an arrow as
            // text.
            if (stopAtArrow && m_text.substr(m_pos, 2) == "->") break;
            out->push_back(m_text[m_pos++]);
        }
        return true;
    }
    bool endpoint(Endpoint* e, const char* what) {
        e->filter = name();
        if (e->filter.empty()) return fail(std::string("expected a filter name ") + what);
        e->pin.clear();
        // The dot has to touch the name, so no blanks are skipped before this test. Without a dot
        // the pin stays empty, which later means the first free pin.
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (!value(&e->pin, true)) return false;
            if (e->pin.empty()) return fail("expected a pin id after '" + e->filter + ".'");
        }
        return true;
    }
    std::string rest() {
        skipBlanks();
        return std::string(m_text.substr(m_pos));
    }
    bool fail(const std::string& message) {
        m_error = "line " + std::to_string(m_line) + " (" + trimmed(m_text) + "): " + message;
        return false;
    }
    const std::string& error() const { return m_error; }
    int line() const { return m_line; }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line;
    std::string m_error;
};

// key=value words after an added filter; a key appears once.
bool parseSettings(Scanner& s, Statement* st) {
    // Ends without error when nothing is left, so settings are optional. Blanks around = are
    // skipped, so cameras = 3 reads like cameras=3.
    while (!s.atEnd()) {
        Setting setting;
        const std::string at = s.rest();
        setting.key = s.name();
        if (setting.key.empty() || !s.take("=")) {
            std::string hint;
            // The hint is for a name left unquoted. In filter:Null Renderer the value ends at
            // Null, the rest is Renderer with no = in it, and the message proposes filter:"Null
            // Renderer". It is left out once a setting was read or for a class id.
            if (st->settings.empty() && at.find('=') == std::string::npos && st->value.rfind('{', 0) != 0) {
                const char* prefix = st->source == Statement::Source::Device ? "device:"
                                     : st->source == Statement::Source::File ? "file:"
                                                                             : "filter:";
                hint = " (a name with blanks is quoted: " + std::string(prefix) + "\"" + st->value + " " +
                       at + "\")";
            }
            return s.fail("expected a setting key=value after '" + st->name + " = ...', not '" + at + "'" +
                          hint);
        }
        if (!s.value(&setting.value)) return false;
        if (setting.value.empty()) return s.fail("missing value after '" + setting.key + "='");
        for (const Setting& other : st->settings)
            if (other.key == setting.key) return s.fail("setting '" + setting.key + "' given twice");
        st->settings.push_back(std::move(setting));
    }
    return true;
}

bool parseStatement(Scanner& s, Statement* st) {
    st->line = s.line();
    // The blank belongs to the match so that a filter called renderer is still read as a name.
    if (s.take("render ") || s.take("render\t")) {
        st->kind = Statement::Kind::Render;
        if (!s.endpoint(&st->from, "after 'render'")) return false;
    } else {
        Endpoint first;
        if (!s.endpoint(&first, "at the start of the statement")) return false;
        if (s.take("=")) {
            if (!first.pin.empty())
                return s.fail("a filter name has no pin part: '" + first.filter + "." + first.pin + "'");
            st->kind = Statement::Kind::Add;
            st->name = first.filter;
            if (st->name.size() > kMaxFilterNameLength)
                return s.fail("the name '" + st->name.substr(0, 16) + "...' has " +
                              std::to_string(st->name.size()) + " characters; a graph keeps at most " +
                              std::to_string(kMaxFilterNameLength));
            std::string word;
            if (s.take("device:")) {
                st->source = Statement::Source::Device;
            } else if (s.take("filter:")) {
                st->source = Statement::Source::Filter;
            } else if (s.take("file:")) {
                st->source = Statement::Source::File;
            } else if (s.take("{")) {
                st->source = Statement::Source::Filter;
                if (!s.value(&word)) return false;
                // take() has consumed the brace, so it is put back; that also keeps back() from
                // reading an empty string. Just the closing brace is tested here, and createNamed
                // decides whether the id is valid.
                st->value = "{" + word;
                if (st->value.back() != '}')
                    return s.fail("expected a class id {XXXXXXXX-XXXX-...} after '='");
                return parseSettings(s, st);
            } else {
                return s.fail("expected device:, filter:, file: or a class id after '" + first.filter +
                              " ='");
            }
            if (!s.value(&st->value)) return false;
            if (st->value.empty()) return s.fail("missing value after '" + st->name + " = ...:'");
            return parseSettings(s, st);
        } else if (s.take("->")) {
            st->from = first;
            if (s.take("render") && s.atEnd()) {
                st->kind = Statement::Kind::Render;
                return true;
            }
            st->kind = Statement::Kind::Connect;
            if (!s.endpoint(&st->to, "after '->'")) return false;
        } else {
            return s.fail("expected '=' or '->' after '" + first.filter + "'");
        }
    }
    return s.atEnd() ? true : s.fail("unexpected text '" + s.rest() + "'");
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// Counts the insertions, deletions and replacements that turn a into b, ignoring case, in one row
// of the usual table: after step i, row[j] is the distance from the first i letters of a to the
// first j of b. For camra and camera the last cell is 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the cell up and to the left, which writing row[j] would otherwise destroy before
        // the next column needs it.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string nearestName(const std::string& what, const std::vector<std::string>& names) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& n : names) {
        const std::size_t d = editDistance(what, n);
        if (d < bestDistance) {
            bestDistance = d;
            best = n;
        }
    }
    // A slip is a few letters: at most a third of the name (so names under three letters get none).
    const std::size_t allowed = std::min(what.size(), best.size()) / 3;
    // camra against camera has distance 1 and min(5, 6) / 3 = 1, so it is proposed; cma against
    // cam has distance 2 with 1 allowed and is not. Names that differ in case alone have distance
    // 0 and pass at any length. With no names, the distance is still npos and fails.
    return bestDistance <= allowed ? best : std::string();
}

bool parseDescription(std::string_view text, std::vector<Statement>* out, std::string* error) {
    std::vector<Statement> list;
    std::set<std::string> names;
    int line = 1;
    std::size_t pos = 0;
    // Text that ends in a newline leaves pos equal to the size, where find and substr still work
    // and give one last empty line.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view lineText =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // A comment runs to the end of the line, unless the "#" sits inside quotes.
        bool quoted = false;
        for (std::size_t i = 0; i < lineText.size(); i++) {
            if (lineText[i] == '"') quoted = !quoted;
            if (lineText[i] == '#' && !quoted) {
                lineText = lineText.substr(0, i);
                break;
            }
        }
        // Statements separated by ";" outside quotes.
        std::size_t start = 0;
        quoted = false;
        // Runs one past the last character so that the end of the line closes the final statement
        // like a semicolon.
        for (std::size_t i = 0; i <= lineText.size(); i++) {
            if (i < lineText.size() && lineText[i] == '"') quoted = !quoted;
            if (i < lineText.size() && (lineText[i] != ';' || quoted)) continue;
            const std::string_view written = lineText.substr(start, i - start);
            Scanner s(written, line);
            start = i + 1;
            if (s.atEnd()) continue;
            Statement st;
            st.text = trimmed(written);
            if (!parseStatement(s, &st)) {
                *error = s.error();
                return false;
            }
            auto known = [&](const Endpoint& e) { return names.count(e.filter) > 0; };
            const std::string where = "line " + std::to_string(line) + " (" + st.text + "): ";
            if (st.kind == Statement::Kind::Add) {
                if (!names.insert(st.name).second) {
                    *error = where + "'" + st.name + "' is defined twice";
                    return false;
                }
            } else if (!known(st.from) || (st.kind == Statement::Kind::Connect && !known(st.to))) {
                // When both ends are unknown the left one is reported.
                const std::string& bad = known(st.from) ? st.to.filter : st.from.filter;
                const std::string near =
                    nearestName(bad, std::vector<std::string>(names.begin(), names.end()));
                *error =
                    where + "'" + bad + "' is not defined (" +
                    (near.empty() ? "define it first: " + bad + " = ..." : "did you mean '" + near + "'?") +
                    ")";
                return false;
            }
            list.push_back(std::move(st));
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
        ++line;
    }
    *out = std::move(list);
    return true;
}

}  // namespace graphtool
