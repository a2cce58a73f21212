// The known name a mistyped one most resembles, for "did you mean" hints
// in the task log (job description keys, command-line options).
#ifndef HC_SUPPORT_SIMILAR_NAME_H
#define HC_SUPPORT_SIMILAR_NAME_H

#include <string>
#include <vector>

namespace hc {

// Edits (insert, delete, replace, swap of two neighbours) that turn `a` into
// `b`, letters compared without case.
size_t edit_distance(const std::string& a, const std::string& b);

// The name of `known` nearest to `word`, or "" when none is near enough to
// be a slip of the keyboard (at most a third of the name changed, and never
// more than three edits). Ties go to the first.
std::string similar_name(const std::string& word, const std::vector<std::string>& known);

}  // namespace hc

#endif
