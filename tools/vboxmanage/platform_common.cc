#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "platform.h"

namespace standin {

const char* host_arch_tag() {
    // The variable the test build of the program reads too, so that both
    // see the same host. Else an x86 host whatever the machine, so that
    // machines of x86 jobs run alike everywhere.
    const char* played = getenv("HC_TEST_HOST_ARCH");
    return played && !strcmp(played, "arm64") ? "arm64" : "amd64";
}

void close_descriptors_from(int first) {
    // List first, close afterwards: closing while reading the directory would
    // close the directory's own descriptor.
    std::vector<int> fds;
    if (DIR* dir = opendir("/dev/fd")) {
        int own = dirfd(dir);
        while (struct dirent* e = readdir(dir)) {
            int fd = atoi(e->d_name);
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fd >= first && fd != own)
                fds.push_back(fd);
        }
        closedir(dir);
        for (int fd : fds) close(fd);
        return;
    }
    for (int fd = first; fd < 1024; ++fd) close(fd);
}

}  // namespace standin
