// Result codes in messages: the code and, where it is known, what it means, in either layer's table.
#include "media/errortext.h"

#include <gtest/gtest.h>

#include "media/errors.h"

namespace {

TEST(ErrorText, CodeAndMeaningWhereKnown) {
    const struct {
        HRESULT hr;
        const char* com;
        const char* media;
    } cases[] = {
        {REGDB_E_CLASSNOTREG, "0x80040154, class not registered", "0x80040154, class not registered"},
        {CO_E_DLLNOTFOUND, "0x800401F8, the class's module file is missing",
         "0x800401F8, the class's module file is missing"},
        {STG_E_MEDIUMFULL, "0x80030070, disk full", "0x80030070, disk full"},
        {VFW_E_CANNOT_CONNECT, "0x80040217", "0x80040217, no combination of filters connects them"},
        {hresultFromBits(0x8123ABCD), "0x8123ABCD", "0x8123ABCD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(com::errorText(c.hr), c.com);
        EXPECT_EQ(media::errorText(c.hr), c.media);
    }
}

}  // namespace
