#include <unistd.h>

#include "support/error_numbers.h"
#include "support/proc_util.h"

int get_real_executable_path(char* buf, size_t size) {
    if (!buf || size == 0) return ERR_BUFFER_OVERFLOW;
    ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n < 0) return ERR_NOT_FOUND;
    // readlink does not terminate, and a full buffer may hold a cut path.
    if (static_cast<size_t>(n) >= size) return ERR_BUFFER_OVERFLOW;
    buf[n] = '\0';
    return 0;
}
