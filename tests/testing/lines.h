// Checks on lists of lines, such as task log messages or the commands a test
// saw run, written for assertions.
#ifndef HC_TESTS_TESTING_LINES_H
#define HC_TESTS_TESTING_LINES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hc_test {

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Some line contains `part`.
inline bool has_line_with(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The lines `wanted` lists appear in `lines` in this order (others may come
// between); a failure names the first one missing and shows all lines.
inline ::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) {
            std::string all;
            for (const std::string& l : lines) all += "\n  " + l;
            return ::testing::AssertionFailure()
                   << "missing or out of order: " << w << "\nlines:" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace hc_test

#endif
