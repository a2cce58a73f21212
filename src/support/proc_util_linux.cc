#include <fcntl.h>
#include <stdio.h>
#include <string.h>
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

bool process_is_zombie(int pid) {
    if (pid <= 0) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    // "pid (command) S ...": the command may hold blanks and parentheses.
    const char* end = strrchr(buf, ')');
    if (!end || end[1] != ' ') return false;
    return end[2] == 'Z' || end[2] == 'X';
}
