// UTF-8 and UTF-16 conversion for captions and titles that cross the component interfaces.
#include "internal.h"

namespace ui::detail {

// Converts text between UTF-8 and UTF-16 one code point at a time. Decoding reads the length from
// the lead byte, gathers six bits from each following byte and writes one unit or a surrogate
// pair. Malformed input yields U+FFFD instead of an error. The way back joins pairs before
// encoding.
std::u16string utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c >> 3) == 30) {
            cp = c & 0x07;
            n = 4;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // The text ends inside a sequence: one U+FFFD stands for the rest.
        if (i + n > s.size()) {
            out += u'\uFFFD';
            break;
        }
        bool bad = false;
        for (int k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (bad) {
            out += u'\uFFFD';
            // Skips just the lead byte, so the byte that broke the sequence is decoded afresh: C3
            // 41 42 gives U+FFFD, A, B.
            ++i;
            continue;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* s) {
    std::string out;
    if (!s) return out;
    for (; *s; ++s) {
        char32_t cp = *s;
        // Reading s[1] stays in bounds, since s[0] is not the terminator.
        if (cp >= 0xD800 && cp < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        }
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace ui::detail
