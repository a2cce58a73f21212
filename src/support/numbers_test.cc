/*
 * Runs tables of ordinary, extreme and missing values through both conversions. The row
 * 2147483647.5 lies between INT_MAX and the next integer, and -2.9 tells truncation from rounding
 * down.
 */
#include "support/numbers.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>

TEST(Numbers, DoubleToIntTruncatesAndPinsToTheEnds) {
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0, 0},
        {2.9, 2},
        {-2.9, -2},
        {NAN, 0},
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {INFINITY, INT_MAX},
        {-INFINITY, INT_MIN},
        {2147483647.5, INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(double_to_int(c.value), c.expected) << c.value;
}

TEST(Numbers, TextToIntReadsTheLeadingNumberAndPinsToTheEnds) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"abc", 0},
        {"  42 apples", 42},
        {"-7", -7},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        // Streaming a null char pointer is undefined, so the failure message substitutes a
        // printable text.
        EXPECT_EQ(text_to_int(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}
