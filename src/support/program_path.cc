#include "support/program_path.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hc {

namespace {

// What execvp searches when PATH is not set.
const char kDefaultSearchPath[] = "/bin:/usr/bin";

}  // namespace

std::string program_search_path() {
    const char* path = getenv("PATH");
    return path ? path : kDefaultSearchPath;
}

std::string find_program(const std::string& name, const std::string& search_path) {
    size_t begin = 0;
    while (begin <= search_path.size()) {
        size_t end = search_path.find(':', begin);
        if (end == std::string::npos) end = search_path.size();
        std::string dir = search_path.substr(begin, end - begin);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return "";
}

}  // namespace hc
