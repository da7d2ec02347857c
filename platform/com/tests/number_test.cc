// com::parseNumber: one rule for every number a file, setting or command line gives.
#include "com/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Runs a table of decimal texts, then a few integers in base 10 and 16, and checks both the result
// and the output variable: a rejected text has to leave that variable as it was.
TEST(ParseNumber, TakesTheWholeTextInTheCLocalesSyntaxOnly) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } doubles[] = {
        {"1.5", true, 1.5}, {"-2e-3", true, -2e-3}, {"0", true, 0},      {"", false, 0},
        {" 1", false, 0},   {"1 ", false, 0},       {"+1", false, 0},    {"1,5", false, 0},
        {"inf", false, 0},  {"nan", false, 0},      {"1e999", false, 0}, {"1x", false, 0},
    };
    for (const auto& c : doubles) {
        // 42 is the value of no row, so a failed parse that wrote anything, even 0, shows up in
        // the second check.
        double v = 42;
        EXPECT_EQ(com::parseNumber(c.text, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 42) << '"' << c.text << "\" changed the value";
    }
    int i = 0;
    EXPECT_TRUE(com::parseNumber("-17", &i));
    EXPECT_EQ(i, -17);
    // 2147483648 is 2^31, one past the largest 32-bit int.
    EXPECT_FALSE(com::parseNumber("2147483648", &i)) << "an int that does not fit";
    EXPECT_FALSE(com::parseNumber("1.0", &i));
    std::uint32_t colour = 0;
    EXPECT_TRUE(com::parseNumber("E02020", &colour, 16));
    EXPECT_EQ(colour, 0xE02020u);
    EXPECT_FALSE(com::parseNumber("-1", &colour, 16)) << "no sign on an unsigned number";
    // The explicit length 2 keeps the zero byte in the string.
    EXPECT_FALSE(com::parseNumber(std::string("5\0", 2), &i)) << "an embedded zero byte is not the end";
}

}  // namespace
