// A small file system of a test's own (tmpfs of a given size, which needs
// root), mounted over an empty folder and unmounted again, to fill a disk
// for real; and a filler that leaves only a few bytes of it free.
#ifndef HC_TESTS_E2E_SMALL_FS_H
#define HC_TESTS_E2E_SMALL_FS_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <string>

namespace e2e {

class SmallFileSystem {
  public:
    SmallFileSystem() = default;
    ~SmallFileSystem() { unmount(); }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Mounts `size` ("48m") at `folder`; false, with the reason in `why`,
    // where mounting is not permitted.
#ifdef __linux__
    bool mount_at(const std::string& folder, const char* size, std::string& why) {
        std::string options = std::string("size=") + size + ",mode=0755";
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = std::string("cannot mount a small file system here (") + strerror(errno) +
                  "); the test needs root";
            return false;
        }
        folder_ = folder;
        return true;
    }
    void unmount() {
        if (!folder_.empty()) umount2(folder_.c_str(), MNT_DETACH);
        folder_.clear();
    }
    // Takes all but `room` bytes with the file `filler`; false when there
    // is not that much room to begin with.
    bool fill_up_to(const std::string& filler, unsigned long long room) const {
        struct statvfs fs;
        if (statvfs(folder_.c_str(), &fs) != 0) return false;
        unsigned long long free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        if (free_bytes <= room) return false;
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool ok = posix_fallocate(fd, 0, static_cast<off_t>(free_bytes - room)) == 0;
        close(fd);
        return ok;
    }
#else
    bool mount_at(const std::string&, const char*, std::string& why) {
        why = "a small file system of the test's own needs Linux's tmpfs";
        return false;
    }
    void unmount() {}
    bool fill_up_to(const std::string&, unsigned long long) const {
        return false;
    }
#endif

#ifdef __linux__
  private:
    std::string folder_;
#endif
};

}  // namespace e2e

#endif
