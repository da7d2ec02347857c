// The one way a result code becomes text in a message.
#pragma once

#include <cstddef>
#include <string>

#include "com/hresult.h"

namespace com {

// A code and what it means, in a few words ("file not found").
struct ErrorText {
    HRESULT hr;
    const char* text;
};

// "0x80004005, failed": the code as eight hexadecimal digits, then its meaning when the code is one of
// the component services' or one a layer above added with addErrorTexts. Any thread.
std::string errorText(HRESULT hr);

// Adds a layer's own codes to what errorText knows; texts must outlive every call (a static table).
// Meant for a library's load time; any thread.
void addErrorTexts(const ErrorText* texts, std::size_t count);

}  // namespace com
