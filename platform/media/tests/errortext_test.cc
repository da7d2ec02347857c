// com::errorText: the code in hex, and its meaning for the component services' codes and for the
// media platform's, which the library adds when it is loaded.
#include "com/errortext.h"

#include <gtest/gtest.h>

#include "media/errors.h"

namespace {

TEST(ErrorText, CodeInHexThenItsMeaningWhenKnown) {
    const struct {
        HRESULT hr;
        const char* text;
    } cases[] = {
        {E_FAIL, "0x80004005, failed"},
        {REGDB_E_CLASSNOTREG, "0x80040154, class not registered"},
        {STG_E_PATHNOTFOUND, "0x80030003, folder not found"},
        {VFW_E_UNKNOWN_FILE_TYPE, "0x80040240, no source filter reads this file"},  // added by quensa_media
        {VFW_E_NO_CAPTURE_HARDWARE, "0x80040275, capture device not present"},
        {hresultFromBits(0x80041234), "0x80041234"},  // unknown: the code alone
        {S_FALSE, "0x00000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(com::errorText(c.hr), c.text);
}

}  // namespace
