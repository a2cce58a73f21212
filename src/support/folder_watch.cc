#include "support/folder_watch.h"

#include <unistd.h>

namespace hc {

namespace {
// Every tenth pass every reader looks: a change the notices missed (a file
// system that sends none for some writes) waits at most that long.
constexpr uint64_t kLookAnywayPasses = 10;
}  // namespace

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) close(fd_);
}

int FolderWatch::reader(const std::string& folder) {
    Reader r;
    r.folder = folder;
    r.watch = supported() ? add(folder) : -1;
    readers_.push_back(r);
    return static_cast<int>(readers_.size() - 1);
}

bool FolderWatch::changed(int id) {
    if (id < 0 || static_cast<size_t>(id) >= readers_.size()) return true;
    Reader& r = readers_[static_cast<size_t>(id)];
    if (r.looked == pass_) return true;
    r.looked = pass_;
    if (fd_ < 0) return true;
    if (drained_ != pass_) {
        drain();
        drained_ = pass_;
    }
    if (r.watch < 0) return true;
    bool dirty = r.dirty;
    r.dirty = false;
    return dirty;
}

void FolderWatch::next_pass() {
    ++pass_;
    if (pass_ % kLookAnywayPasses) return;
    mark_all();
    if (fd_ < 0) return;
    for (Reader& r : readers_) {
        if (r.watch < 0) r.watch = add(r.folder);
    }
}

bool FolderWatch::supported() {
    if (!tried_) {
        tried_ = true;
        open_notices();
    }
    return fd_ >= 0;
}

void FolderWatch::polled(bool notice_waiting) {
    if (fd_ >= 0 && !notice_waiting) drained_ = pass_;
}

void FolderWatch::mark_all() {
    for (Reader& r : readers_) r.dirty = true;
}

}  // namespace hc
