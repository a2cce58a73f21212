/*
 * Joins st_mtim's seconds and nanoseconds: 2 s plus 5 ns gives 2000000005.
 */
#include "support/file_stamp.h"

namespace hc {

int64_t mtime_ns(const struct stat& status) {
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace hc
