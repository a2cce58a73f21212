#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform.h"

namespace standin {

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
