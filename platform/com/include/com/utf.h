// UTF-8 <-> UTF-16, the one conversion of the tree. Wide strings crossing the component interfaces are
// UTF-16; narrow strings are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace com {

// Decodes UTF-8. Every malformed sequence (a stray continuation byte, a truncated sequence, an overlong
// form such as C0 AF, a surrogate or a value above U+10FFFF) becomes one U+FFFD for its first byte,
// and decoding resumes at the next byte. Any thread.
std::u16string utf8ToUtf16(std::string_view s);
// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD. Any thread.
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace com
