// The shared identifiers against their published text form.
#include <gtest/gtest.h>

#include "com/guid.h"
#include "quensa/interfaces.h"

namespace {

// Formats each listed identifier as text and compares it with a literal, so that a changed digit
// on either side fails the test.
TEST(TrinocleIds, MatchTheirPublishedText) {
    struct Case {
        const GUID& id;
        const char* text;
    } cases[] = {
        {IID_ITrinocleFilter, "{7CD9FE5C-AEDB-4D66-A22F-EA1A48256D5F}"},
        {IID_ITrinocleCameraInfo, "{0CFDE75C-F623-4320-A46F-2F751EA8712A}"},
        {IID_ITracker, "{FC2DF436-EBBB-42B7-BC83-7D536D65F413}"},
        {IID_ITrinocleCallback, "{C4A7F22C-DD1A-4AD8-81CA-773C10BEA6D2}"},
        {IID_IHuewardTracker, "{073531E4-1D5E-4990-9DD6-595929C8AD50}"},
        {CLSID_Trinocle, "{E08D9471-8C14-4547-9B61-0D8A89E7C42B}"},
        {CLSID_TrinoclePropertyPage, "{9AC294E2-5F53-4E08-AF35-69B9BE5B4723}"},
        {CLSID_Hueward, "{04C17309-FD54-473A-B2B7-5899592BFDE2}"},
        {CLSID_HuewardPropertyPage, "{5C4C56C6-5739-42AC-973F-5A1CC0844407}"},
        {CATID_VideoTrackers, "{D9EFDB52-BCCA-4B4C-BC04-A78184FB2052}"},
    };
    // The comparison is exact, braces and upper-case digits included. EXPECT lets the loop go on
    // after a mismatch, so one run reports every row that differs.
    for (const Case& c : cases) EXPECT_EQ(com::guidToString(c.id), c.text);
}

}  // namespace
