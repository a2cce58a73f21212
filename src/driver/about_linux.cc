// What a Linux build runs on. A release build states the oldest glibc it
// was linked for (HC_OLDEST_GLIBC, e.g. "2.17"); other builds name the glibc
// whose headers they were compiled with, which they need at least.
#include "driver/about.h"

#include "support/host_arch.h"

#ifndef HC_OLDEST_GLIBC
#include <stdlib.h>  // any C header defines __GLIBC__ on glibc
#endif

std::string build_platform() {
    std::string text = std::string("Linux ") + hc::cpu_name(hc::build_cpu());
#if defined(HC_OLDEST_GLIBC)
    text += ", glibc " HC_OLDEST_GLIBC " or later";
#elif defined(__GLIBC__) && defined(__GLIBC_MINOR__)
    text += ", glibc " + std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__) +
            " or later";
#endif
    return text;
}
