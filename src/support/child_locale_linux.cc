// The host UTF-8 locale on Linux.
#include "support/child_locale.h"

namespace hc {

// glibc has had it built in since 2.35, and distributions long before.
const char* host_utf8_locale() {
    return "C.UTF-8";
}

}  // namespace hc
