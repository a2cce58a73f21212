/*
 * Walks one directory through a single opendir stream, so each scan resumes where the last one
 * stopped and a failed open yields no entries.
 */
#include "support/dir_scanner.h"

#include "support/cloexec.h"

DirScanner::DirScanner(const std::string& path) : dir(opendir(path.c_str())) {
    if (dir) hc::set_cloexec(dirfd(dir));
}

DirScanner::~DirScanner() {
    if (dir) closedir(dir);
}

bool DirScanner::scan(std::string& name) {
    if (!dir) return false;
    while (struct dirent* de = readdir(dir)) {
        if (de->d_name[0] == '.') continue;
        name = de->d_name;
        return true;
    }
    return false;
}
