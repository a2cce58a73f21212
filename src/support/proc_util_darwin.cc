#include <mach-o/dyld.h>
#include <stdint.h>

#include "support/error_numbers.h"
#include "support/proc_util.h"

int get_real_executable_path(char* buf, size_t size) {
    if (!buf || size == 0) return ERR_BUFFER_OVERFLOW;
    uint32_t len = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    if (_NSGetExecutablePath(buf, &len) != 0) return ERR_BUFFER_OVERFLOW;
    return 0;
}
