// Result codes as users read them. Any thread.
#pragma once

#include <string>

#include "com/hresult.h"

namespace com {

// "0x80040154, class not registered": the code in hex, then what it means when the code is one of
// the component services', storage's or a wrapped system error's; the hex alone for any other.
std::string errorText(HRESULT hr);

// The meaning alone ("class not registered"), or null for a code not known here.
const char* knownErrorMeaning(HRESULT hr);

}  // namespace com
