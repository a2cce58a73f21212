/*
 * Converts text and doubles to int, pinning before the narrowing cast.
 */
#include "support/numbers.h"

#include <limits.h>
#include <stdlib.h>

int text_to_int(const char* text) {
    if (!text) return 0;
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int double_to_int(double value) {
    // NaN is the one value unequal to itself; it would pass both range tests below.
    if (!(value == value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}
