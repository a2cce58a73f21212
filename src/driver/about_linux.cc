// What a Linux build runs on: the glibc whose headers it was compiled with is
// the oldest it needs (the release build's compiler, aimed at glibc 2.17,
// says 2.17; a build for this machine names this machine's).
#include "driver/about.h"

#include <stdlib.h>  // on glibc, every C header defines __GLIBC__

#include "support/host_arch.h"

std::string build_platform() {
    std::string text = std::string("Linux ") + hc::cpu_name(hc::build_cpu());
#if defined(__GLIBC__) && defined(__GLIBC_MINOR__)
    text += ", glibc " + std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__) +
            " or later";
#endif
    return text;
}
