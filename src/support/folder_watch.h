// Telling, for a few folders, whether anything in them may have changed
// since a reader last looked, so that a loop that looks at files once a
// second need not look them up by path when nothing happened. The system's
// change notices say so (inotify on Linux); where there are none, or the
// watch cannot tell (a folder not there, replaced, or more notices than a
// look reads), every look says "may have changed", and every tenth pass
// every reader looks anyway.
#ifndef HC_SUPPORT_FOLDER_WATCH_H
#define HC_SUPPORT_FOLDER_WATCH_H

#include <stdint.h>

#include <string>
#include <vector>

namespace hc {

class FolderWatch {
  public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // A reader of `folder` (a path as the reader uses it): the number its
    // looks are asked with. Its first look says changed.
    int reader(const std::string& folder);

    // False only when nothing in the reader's folder changed since its last
    // look in an earlier pass. A second look within one pass always says
    // true: the watch answers each reader once a pass.
    bool changed(int id);

    // A new pass of the loop that uses the watch; every tenth one, every
    // reader looks again and folders that could not be watched are tried.
    void next_pass();

    // Whether the system tells this watch of changes at all.
    bool supported();

    // The descriptor the notices arrive on (-1 for none), for a caller
    // that looks at it with other descriptors in one system call, and
    // what that look found: with no notice waiting, none is read this pass.
    int fd() const { return fd_; }
    void polled(bool notice_waiting);

  private:
    struct Reader {
        std::string folder;
        int watch = -1;  // the system's number for the folder; -1: none
        bool dirty = true;
        uint64_t looked = 0;  // pass of the last look
    };
    // Starts the system's notices (fd_), when it can.
    void open_notices();
    // The system's watch on `folder`, -1 when it cannot watch it.
    int add(const std::string& folder);
    // Reads the notices waiting; marks the readers they concern.
    void drain();
    void mark_all();

    std::vector<Reader> readers_;
    int fd_ = -1;
    bool tried_ = false;
    uint64_t pass_ = 1;
    uint64_t drained_ = 0;
};

}  // namespace hc

#endif
