// The folder watch's notices from inotify.
#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/folder_watch.h"

namespace hc {

namespace {
// What counts as a change: an entry made, removed, renamed, written or its
// status changed; and the folder itself removed or moved away.
constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
// Reads of notices a look makes at most; more waiting and every reader looks.
constexpr int kMostReads = 8;
}  // namespace

void FolderWatch::open_notices() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

int FolderWatch::add(const std::string& folder) {
    int wd = inotify_add_watch(fd_, folder.c_str(), kChanges | IN_ONLYDIR | IN_DONT_FOLLOW);
    return wd >= 0 ? wd : -1;
}

void FolderWatch::drain() {
    alignas(struct inotify_event) char buf[4096];
    for (int reads = 0;; ++reads) {
        if (reads == kMostReads) {
            mark_all();
            return;
        }
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            mark_all();
            return;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                mark_all();
                continue;
            }
            // The folder went, or is now elsewhere: the path no longer names
            // what is watched, so it is watched again from its path later.
            bool lost = e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
            bool dropped = false;
            for (Reader& r : readers_) {
                if (r.watch != e->wd) continue;
                r.dirty = true;
                if (!lost) continue;
                if (!dropped && !(e->mask & IN_IGNORED)) inotify_rm_watch(fd_, e->wd);
                dropped = true;
                r.watch = -1;
            }
        }
    }
}

}  // namespace hc
