#include "support/similar_name.h"

#include <ctype.h>

#include <algorithm>

namespace hc {

namespace {

const size_t kMostEdits = 3;

char lower(char c) {
    return static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

}  // namespace

size_t edit_distance(const std::string& a, const std::string& b) {
    // Three rows of the table are enough for the swap of two neighbours.
    std::vector<size_t> before(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        before.swap(prev);
        prev.swap(row);
    }
    return prev[b.size()];
}

std::string similar_name(const std::string& word, const std::vector<std::string>& known) {
    std::string best;
    size_t best_distance = kMostEdits + 1;
    for (const std::string& name : known) {
        // Lengths further apart than the edits allowed cannot match: a long
        // word costs nothing.
        size_t gap = word.size() > name.size() ? word.size() - name.size()
                                               : name.size() - word.size();
        if (gap > kMostEdits) continue;
        size_t d = edit_distance(word, name);
        size_t longer = std::max(word.size(), name.size());
        if (d * 3 > longer || d >= best_distance) continue;
        best = name;
        best_distance = d;
    }
    return best;
}

}  // namespace hc
