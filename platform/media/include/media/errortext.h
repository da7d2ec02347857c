// Result codes as users read them, the media platform's included. Any thread.
#pragma once

#include <string>

#include "com/errortext.h"

namespace media {

// As com::errorText, knowing the media platform's codes as well ("0x80040217, no combination of
// filters connects them").
std::string errorText(HRESULT hr);

}  // namespace media
