// Text form of a hive:
//
//   QUENSA-REGISTRY 1
//   [Software\Classes\CLSID\{...}]
//   @=sz:"3d Tracker"
//   "Count"=dword:0000002a
//   END
//
// The full grammar is in docs/formats/registry.md. The "END" line makes a truncated file detectable.
#include "hive.h"

#include <cstring>

namespace com::detail {

namespace {

constexpr std::string_view kMagic = "QUENSA-REGISTRY 1";
constexpr std::string_view kEnd = "END";

// ASCII only and independent of the locale, so the order of keys is the same in every process that
// reads the hive.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

constexpr char kHex[] = "0123456789abcdef";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes line breaks and other control bytes, so a value always stays on one line of the file.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
void appendQuoted(std::string& out, std::string_view bytes) {
    out.push_back('"');
    for (unsigned char c : bytes) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    // Two digits always follow: byte 0x1F becomes \x1f.
                    out += "\\x";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(char(c));
                }
        }
    }
    out.push_back('"');
}

// Empty input writes nothing, which readHexBytes takes back as zero bytes.
void appendHexBytes(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
}

// Splits REG_MULTI_SZ data into its strings when it has the canonical shape (each string followed by a
// NUL, then one more NUL; an empty list is a single NUL).
bool splitMulti(std::string_view data, std::vector<std::string_view>& parts) {
    // The parts are views into data and live no longer than it does. For "a", NUL, "b", NUL, NUL
    // the result is "a" and "b".
    parts.clear();
    if (data.size() == 1 && data[0] == '\0') return true;
    if (data.size() < 2 || data[data.size() - 1] != '\0' || data[data.size() - 2] != '\0') return false;
    std::string_view body = data.substr(0, data.size() - 1);  // each part keeps its terminator
    std::size_t start = 0;
    while (start < body.size()) {
        // Always found, because body ends with a NUL.
        std::size_t nul = body.find('\0', start);
        parts.push_back(body.substr(start, nul - start));
        start = nul + 1;
    }
    return true;
}

// A readable form is used only when parseValueLine can restore the exact bytes from it; other data
// falls back to hex with its type number. A type 4 value of the two bytes 01 02 is written as
// hex(4):01,02.
void appendValue(std::string& out, const RegValue& v) {
    if (v.name.empty())
        out.push_back('@');
    else
        appendQuoted(out, v.name);
    out.push_back('=');
    std::vector<std::string_view> parts;
    // The parser adds a NUL to every sz string, so data without one at its end must not be written
    // that way.
    const bool terminated = !v.data.empty() && v.data.back() == '\0';
    if ((v.type == 1 || v.type == 2) && terminated) {
        out += v.type == 1 ? "sz:" : "expand_sz:";
        appendQuoted(out, std::string_view(v.data).substr(0, v.data.size() - 1));
    } else if (v.type == 7 && splitMulti(v.data, parts)) {
        out += "multi_sz:";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out.push_back(',');
            appendQuoted(out, parts[i]);
        }
    } else if (v.type == 4 && v.data.size() == 4) {
        std::uint32_t d;
        std::memcpy(&d, v.data.data(), 4);  // stored little-endian, as set
        out += "dword:";
        for (int i = 7; i >= 0; --i) out.push_back(kHex[(d >> (4 * i)) & 0xF]);
    } else if (v.type == 3) {
        out += "hex:";
        appendHexBytes(out, v.data);
    } else {
        out += "hex(" + std::to_string(v.type) + "):";
        appendHexBytes(out, v.data);
    }
    out.push_back('\n');
}

// Writes each key before its subkeys, with its full path, in the order of the map. A key without
// values still gets its line, or it would be lost on the next load.
void appendKey(std::string& out, const RegNode& node, std::string& path) {
    for (const auto& [name, child] : node.children) {
        const std::size_t mark = path.size();
        if (!path.empty()) path.push_back('\\');
        path += child->name;
        out.push_back('[');
        out += path;
        out += "]\n";
        for (const RegValue& v : child->values) appendValue(out, v);
        appendKey(out, *child, path);
        // One path buffer serves the whole recursion: at "A" the mark is 1, the child makes it
        // "A\B", and this cuts it back to "A" for the next sibling.
        path.resize(mark);
    }
}

// A cursor over one line.
struct LineReader {
    std::string_view s;
    // Never passes s.size(); eatWord needs this, since substr throws beyond the end.
    std::size_t pos = 0;
    bool eat(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Takes the whole word or leaves pos alone, so a caller can try one type prefix after another.
    bool eatWord(std::string_view w) {
        if (s.substr(pos, w.size()) == w) {
            pos += w.size();
            return true;
        }
        return false;
    }
    bool atEnd() const { return pos == s.size(); }
};

// Undoes appendQuoted and stops just behind the closing quote; what may follow is for the caller
// to check.
bool readQuoted(LineReader& r, std::string& out, std::string& err) {
    out.clear();
    if (!r.eat('"')) {
        err = "expected '\"'";
        return false;
    }
    while (r.pos < r.s.size()) {
        char c = r.s[r.pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash at the very end of the line leaves the loop and is reported as an
        // unterminated string.
        if (r.pos >= r.s.size()) break;
        char e = r.s[r.pos++];
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'x': {
                int hi = r.pos < r.s.size() ? hexDigit(r.s[r.pos]) : -1;
                int lo = r.pos + 1 < r.s.size() ? hexDigit(r.s[r.pos + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    err = "bad \\x escape";
                    return false;
                }
                // For \x41, hi is 4 and lo is 1, giving 0x41.
                out.push_back(char(hi << 4 | lo));
                r.pos += 2;
                break;
            }
            default:
                err = std::string("unknown escape \\") + e;
                return false;
        }
    }
    err = "unterminated string";
    return false;
}

// Reads to the end of the line. Once a comma is taken another byte must follow, so "01," is
// refused.
bool readHexBytes(LineReader& r, std::string& out, std::string& err) {
    out.clear();
    if (r.atEnd()) return true;
    for (;;) {
        int hi = r.pos < r.s.size() ? hexDigit(r.s[r.pos]) : -1;
        int lo = r.pos + 1 < r.s.size() ? hexDigit(r.s[r.pos + 1]) : -1;
        if (hi < 0 || lo < 0) {
            err = "expected two hex digits";
            return false;
        }
        out.push_back(char(hi << 4 | lo));
        r.pos += 2;
        if (r.atEnd()) return true;
        if (!r.eat(',')) {
            err = "expected ',' between bytes";
            return false;
        }
    }
}

// On failure v may be half filled, so the caller must discard it.
bool parseValueLine(std::string_view line, RegValue& v, std::string& err) {
    LineReader r{line};
    if (r.eat('@')) {
        v.name.clear();
    } else {
        if (!readQuoted(r, v.name, err)) return false;
        // Gives the default value a single spelling in the file.
        if (v.name.empty()) {
            err = "an empty value name is written @";
            return false;
        }
        if (v.name.size() > kMaxValueNameLength) {
            err = "value name too long";
            return false;
        }
    }
    if (!r.eat('=')) {
        err = "expected '=' after the value name";
        return false;
    }
    const bool sz = r.eatWord("sz:");
    const bool expandSz = !sz && r.eatWord("expand_sz:");
    if (sz || expandSz) {
        v.type = sz ? 1 : 2;
        if (!readQuoted(r, v.data, err)) return false;
        // Puts back the NUL that appendValue left out.
        v.data.push_back('\0');
    } else if (r.eatWord("multi_sz:")) {
        v.type = 7;
        v.data.clear();
        std::string part;
        // Nothing after the colon is the empty list, stored as a single NUL. Otherwise each string
        // gets its NUL and the list one more.
        if (!r.atEnd()) {
            for (;;) {
                if (!readQuoted(r, part, err)) return false;
                // A NUL inside a string would read as the end of it and turn one string into two.
                if (part.find('\0') != std::string::npos) {
                    err = "a multi_sz string cannot hold \\x00";
                    return false;
                }
                v.data += part;
                v.data.push_back('\0');
                if (r.atEnd()) break;
                if (!r.eat(',')) {
                    err = "expected ',' between strings";
                    return false;
                }
            }
        }
        v.data.push_back('\0');
    } else if (r.eatWord("dword:")) {
        v.type = 4;
        // Checked up front, so the loop cannot run past the line and no text can be left over.
        if (r.s.size() - r.pos != 8) {
            err = "a dword is 8 hex digits";
            return false;
        }
        std::uint32_t d = 0;
        for (int i = 0; i < 8; ++i) {
            int h = hexDigit(r.s[r.pos++]);
            if (h < 0) {
                err = "a dword is 8 hex digits";
                return false;
            }
            d = d << 4 | std::uint32_t(h);
        }
        v.data.assign(4, '\0');
        std::memcpy(v.data.data(), &d, 4);
    } else if (r.eatWord("hex:")) {
        v.type = 3;
        if (!readHexBytes(r, v.data, err)) return false;
    } else if (r.eatWord("hex(")) {
        std::uint64_t t = 0;
        std::size_t digits = 0;
        // The largest 32-bit type has 10 digits. Stopping at 11 keeps t far from overflowing 64
        // bits while still letting the range test below see a number that is too big.
        while (r.pos < r.s.size() && r.s[r.pos] >= '0' && r.s[r.pos] <= '9' && digits < 11) {
            t = t * 10 + std::uint64_t(r.s[r.pos++] - '0');
            ++digits;
        }
        if (digits == 0 || t > 0xFFFFFFFFull || !r.eat(')') || !r.eat(':')) {
            err = "expected hex(TYPE): with a decimal type";
            return false;
        }
        v.type = DWORD(t);
        if (!readHexBytes(r, v.data, err)) return false;
    } else {
        err = "unknown value type";
        return false;
    }
    if (!r.atEnd()) {
        err = "unexpected text after the value";
        return false;
    }
    return true;
}

}  // namespace

// Compares as unsigned bytes, so those from 0x80 up sort after ASCII, and a prefix sorts before
// the longer name. It must fold case exactly as caseEqual does, or keys and values would differ on
// which names are the same.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(lower(a[i]));
        const unsigned char y = static_cast<unsigned char>(lower(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool caseEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The pointer leads into the values vector and is no longer valid once a value is added or erased.
RegValue* RegNode::findValue(std::string_view valueName) {
    for (RegValue& v : values)
        if (caseEqual(v.name, valueName)) return &v;
    return nullptr;
}

// The node stays owned by the map. The transparent comparison allows the lookup without building a
// std::string.
RegNode* RegNode::child(std::string_view childName) const {
    auto it = children.find(childName);
    return it == children.end() ? nullptr : it->second.get();
}

// A backslash would read as a path separator and a line break would split the key line in the text
// form. Bytes from 0x80 up are allowed.
bool validKeyName(std::string_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    return true;
}

std::string serializeHive(const RegNode& root) {
    std::string out;
    out += kMagic;
    out.push_back('\n');
    // The root has no name, so its values go under "[]", which parseHive reads as the empty path.
    if (!root.values.empty()) {
        out += "[]\n";
        for (const RegValue& v : root.values) appendValue(out, v);
    }
    std::string path;
    appendKey(out, root, path);
    out += kEnd;
    out.push_back('\n');
    return out;
}

// Goes line by line through three stages: the magic line, then key and value lines, then END. Key
// lines move current, and value lines add to the key it points at.
bool parseHive(std::string_view text, RegNode& root, HiveParseError& error) {
    root.values.clear();
    root.children.clear();
    // Clears the tree on every error, so a caller never sees part of a hive.
    auto fail = [&](int line, std::string message) {
        root.values.clear();
        root.children.clear();
        error.line = line;
        error.message = std::move(message);
        return false;
    };
    RegNode* current = nullptr;
    bool sawMagic = false, sawEnd = false;
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        // Even a final END needs its line end. The line has not been counted yet, hence lineNo +
        // 1.
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            return fail(lineNo + 1, "the last line has no line end (truncated?)");
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        // Accepts files saved with CR LF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (sawEnd) {
            if (!line.empty()) return fail(lineNo, "text after END");
            continue;
        }
        if (!sawMagic) {
            // Blank lines and ";" comments may come before the magic line. They are not kept in
            // the tree, so they vanish when the hive is next written.
            if (line.empty() || line[0] == ';') continue;
            if (line != kMagic)
                return fail(lineNo, "not a hive: the first line must be \"QUENSA-REGISTRY 1\"");
            sawMagic = true;
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line == kEnd) {
            sawEnd = true;
            continue;
        }
        if (line[0] == '[') {
            // Only the last character counts, so "[a]b]" names the key "a]b". A lone "[" fails
            // here, which keeps the size - 2 below from wrapping around.
            if (line.back() != ']') return fail(lineNo, "a key line ends with ']'");
            std::string_view path = line.substr(1, line.size() - 2);
            // Paths are absolute, so each key line starts again at the root. A repeated key line
            // continues the existing key.
            current = &root;
            std::size_t depth = 0;
            while (!path.empty()) {
                std::size_t sep = path.find('\\');
                std::string_view name = path.substr(0, sep);
                if (!validKeyName(name)) return fail(lineNo, "bad key name \"" + std::string(name) + "\"");
                if (++depth > kMaxKeyDepth) return fail(lineNo, "key path too deep");
                // Missing parents are made on the way: "[A\B]" alone creates both A and B. An
                // existing key keeps its first spelling.
                RegNode* next = current->child(name);
                if (!next) {
                    auto node = std::make_unique<RegNode>();
                    node->name = std::string(name);
                    // Taken before the map becomes the owner; the node itself stays where it is.
                    next = node.get();
                    current->children.emplace(node->name, std::move(node));
                }
                current = next;
                if (sep == std::string_view::npos) break;
                path.remove_prefix(sep + 1);
                // Without this test the loop would simply end and accept "A\" as "A".
                if (path.empty()) return fail(lineNo, "a key path ends with '\\'");
            }
            continue;
        }
        if (!current) return fail(lineNo, "a value before the first key line");
        RegValue v;
        std::string err;
        if (!parseValueLine(line, v, err)) return fail(lineNo, err);
        // Names are compared without case, so "Count" and "COUNT" clash, also when the key line
        // was repeated in between.
        if (current->findValue(v.name)) return fail(lineNo, "value \"" + v.name + "\" given twice");
        current->values.push_back(std::move(v));
    }
    if (!sawMagic) return fail(0, "empty file: not a hive");
    if (!sawEnd) return fail(lineNo, "no END line (truncated?)");
    return true;
}

}  // namespace com::detail
