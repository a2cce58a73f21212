#include "support/confined_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "support/error_numbers.h"
#include "support/filesys.h"

namespace {

// Closes `fd` without losing the errno of what failed before.
void close_keeping_errno(int fd) {
    int e = errno;
    close(fd);
    errno = e;
}

// The errno that refuses an entry of this kind.
int refusal(const struct stat& sb) {
    if (S_ISLNK(sb.st_mode)) return ELOOP;
    if (S_ISDIR(sb.st_mode)) return EISDIR;
    return EINVAL;
}

// The directory that holds `rel`, reached one real directory at a time,
// and the last component of `rel` in `leaf`. -1 with errno.
int walk_to_parent(const char* dir, const char* rel, std::string& leaf) {
    if (!dir || !rel) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string path = rel;
    size_t begin = 0;
    for (;;) {
        size_t slash = path.find('/', begin);
        std::string part = path.substr(begin, slash == std::string::npos ? slash : slash - begin);
        if (slash == std::string::npos) {
            if (part.empty() || part == "." || part == "..") {
                close(fd);
                errno = EINVAL;
                return -1;
            }
            leaf = part;
            return fd;
        }
        begin = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOTDIR) {
            // Some systems say so for a link too.
            struct stat sb;
            if (fstatat(fd, part.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(sb.st_mode)) {
                errno = ELOOP;
            }
        }
        close_keeping_errno(fd);
        if (next < 0) return -1;
        fd = next;
    }
}

// Where the entry `rel` lives, for the *at calls: the directory holding
// it (open, `owned`) and its name there. An entry of `dir` itself, the
// usual case, needs no walk: "dir/rel" from the working directory follows
// links in `dir` only, as opening `dir` would, in one lookup per call.
struct Parent {
    int fd = -1;
    bool owned = false;
    std::string leaf;

    Parent() = default;
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    ~Parent() {
        if (owned) close_keeping_errno(fd);
    }
};

bool is_entry_name(const char* rel) {
    return *rel && !strchr(rel, '/') && strcmp(rel, ".") != 0 && strcmp(rel, "..") != 0;
}

int find_parent(const char* dir, const char* rel, Parent& parent) {
    if (dir && rel && *dir && is_entry_name(rel)) {
        parent.fd = AT_FDCWD;
        parent.leaf = std::string(dir) + "/" + rel;
        return 0;
    }
    parent.fd = walk_to_parent(dir, rel, parent.leaf);
    parent.owned = parent.fd >= 0;
    return parent.owned ? 0 : -1;
}

// Status of `leaf` in `parent`, a link not followed; 0 only for a regular
// file.
int stat_regular_at(int parent, const std::string& leaf, struct stat& sb) {
    if (fstatat(parent, leaf.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISREG(sb.st_mode)) return 0;
    errno = refusal(sb);
    return -1;
}

}  // namespace

int stat_confined(const char* dir, const char* rel, struct stat& status) {
    Parent parent;
    if (find_parent(dir, rel, parent) != 0) return -1;
    return stat_regular_at(parent.fd, parent.leaf, status);
}

int open_confined(const char* dir, const char* rel, int flags) {
    struct stat status;
    return open_confined(dir, rel, flags, status);
}

int open_confined(const char* dir, const char* rel, int flags, struct stat& status) {
    Parent parent;
    if (find_parent(dir, rel, parent) != 0) return -1;
    struct stat sb;
    int fd = -1;
    // Looked at before it is opened: opening a device can act on it. A new
    // file is made exclusively, so nothing that is there is opened.
    if (flags & O_CREAT) flags |= O_EXCL;
    if ((flags & O_CREAT) || stat_regular_at(parent.fd, parent.leaf, sb) == 0) {
        fd = openat(parent.fd, parent.leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0666);
    }
    if (fd < 0) return -1;
    // It may have been swapped between the look and the open.
    if (fstat(fd, &status) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        errno = refusal(status);
        return -1;
    }
    return fd;
}

FILE* fopen_confined(const char* dir, const char* rel) {
    int fd = open_confined(dir, rel, O_RDONLY);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "r");
    if (!f) close_keeping_errno(fd);
    return f;
}

int rename_confined(const char* dir, const char* from, const char* to) {
    Parent source;
    Parent target;
    if (find_parent(dir, from, source) != 0 || find_parent(dir, to, target) != 0) return -1;
    return renameat(source.fd, source.leaf.c_str(), target.fd, target.leaf.c_str());
}

int delete_confined(const char* dir, const char* rel) {
    std::string leaf;
    int parent = walk_to_parent(dir, rel, leaf);
    if (parent < 0) {
        // No real directory on the way: no such entry below `dir` either.
        bool no_entry = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
        return no_entry ? 0 : ERR_UNLINK;
    }
    int rc = kavri_delete_file_at(parent, leaf.c_str());
    close(parent);
    return rc;
}
