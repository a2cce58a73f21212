// Where a program named without a folder is found on the search path, as
// the launcher finds it, so that a missing one is named before it is run.
#ifndef HC_SUPPORT_PROGRAM_PATH_H
#define HC_SUPPORT_PROGRAM_PATH_H

#include <string>

namespace hc {

// The search path in force: PATH, or the launcher's default when unset.
std::string program_search_path();

// The first "DIR/name" of `search_path` (folders split at ':', an empty
// entry being the working directory) that is an executable regular file;
// "" when there is none.
std::string find_program(const std::string& name, const std::string& search_path);

}  // namespace hc

#endif
