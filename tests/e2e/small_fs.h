// A small disk of a test's own, to fill for real: a tmpfs of the given size
// mounted over an empty folder where the test may mount one (Linux with
// CAP_SYS_ADMIN), else one that the VirtualBox stand-in and the test build
// play over that folder (the stand-in's fault "disk-size", the task's
// HC_TEST_DISK_FOLDER and HC_TEST_DISK_SIZE), so that the full-disk tests
// run everywhere. HC_TEST_PLAY_SMALL_DISK=1 plays it even where mounting
// works. A filler leaves only a few bytes of it free.
#ifndef HC_TESTS_E2E_SMALL_FS_H
#define HC_TESTS_E2E_SMALL_FS_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <string>
#include <utility>
#include <vector>

#include "support/disk_space.h"
#include "support/filesys.h"

namespace e2e {

class SmallFileSystem {
  public:
    SmallFileSystem() = default;
    ~SmallFileSystem() { unmount(); }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // A disk of `size` bytes at `folder`; `how` tells which kind.
    void make_at(const std::string& folder, unsigned long long size, std::string& how) {
        folder_ = folder;
        size_ = size;
        const char* play = getenv("HC_TEST_PLAY_SMALL_DISK");
        bool must_play = play && strcmp(play, "1") == 0;
#ifdef __linux__
        std::string options = "size=" + std::to_string(size) + ",mode=0755";
        if (!must_play && mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
            how = "a tmpfs mounted";
            return;
        }
        how = must_play ? std::string("played, as HC_TEST_PLAY_SMALL_DISK asks")
                        : std::string("played: cannot mount here (") + strerror(errno) + ")";
#else
        (void)must_play;
        how = "played: no tmpfs here";
#endif
    }
    bool played() const { return !folder_.empty() && !mounted_; }
    // What the stand-in's faults file needs for a played disk ("" else).
    std::string standin_faults() const {
        if (!played()) return "";
        return "disk-size " + std::to_string(size_) + " " + folder_ + "\n";
    }
    // What the task's environment needs for a played disk.
    std::vector<std::pair<std::string, std::string>> task_env() const {
        if (!played()) return {};
        return {{"HC_TEST_DISK_FOLDER", folder_}, {"HC_TEST_DISK_SIZE", std::to_string(size_)}};
    }
    void unmount() {
#ifdef __linux__
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
#endif
        mounted_ = false;
        folder_.clear();
    }
    // The bytes still free on the disk.
    unsigned long long free_bytes() const {
        uint64_t real = 0;
        if (!hc::free_disk_bytes(folder_, real)) return 0;
        if (mounted_) return real;
        double held = 0;
        dir_size(folder_.c_str(), held);
        unsigned long long used = static_cast<unsigned long long>(held);
        unsigned long long played = used < size_ ? size_ - used : 0;
        return played < real ? played : real;
    }
    // Takes all but `room` bytes with the file `filler` (a sparse one on a
    // played disk, which counts its whole size); false when there is not
    // that much room to begin with.
    bool fill_up_to(const std::string& filler, unsigned long long room) const {
        unsigned long long free_now = free_bytes();
        if (free_now <= room) return false;
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        off_t length = static_cast<off_t>(free_now - room);
#ifdef __linux__
        bool ok = mounted_ ? posix_fallocate(fd, 0, length) == 0 : ftruncate(fd, length) == 0;
#else
        bool ok = ftruncate(fd, length) == 0;
#endif
        close(fd);
        return ok;
    }

  private:
    std::string folder_;
    unsigned long long size_ = 0;
    bool mounted_ = false;
};

}  // namespace e2e

#endif
