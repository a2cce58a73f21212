// The files the guest leaves for the task in the slot's "shared" directory
// (which the VM sees as a shared folder): the progress, heartbeat,
// completion and temporary-exit files the job description names. Names are
// relative to "shared".
#ifndef HC_DRIVER_GUEST_FILES_H
#define HC_DRIVER_GUEST_FILES_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "hypervisor/vbox_base.h"
#include "support/folder_watch.h"

// The guest controls the folder: a guest file counts only as a regular file
// reached without a symbolic link. Anything else (a link, which could lead
// out of the slot, a FIFO, which would block a reader, a directory or a
// device) is taken for a missing file, and is never opened.

// "shared/" + `filename` exists; false for an empty name.
bool shared_file_exists(const std::string& filename);
// Whether "shared/" + `filename` may have changed since `watch`'s reader
// `reader` last looked (the reader is made on the first call, from -1).
// True for an empty name.
bool shared_file_may_have_changed(hc::FolderWatch& watch, int& reader,
                                  const std::string& filename);
// Deletes "shared/" + `filename` (a link itself, never what it points to).
void shared_delete_file(const std::string& filename);
// stat of "shared/" + `filename`: 0, else -1 with errno set.
int shared_stat(const std::string& filename, struct stat& status);
// The first `max_len` bytes of "shared/" + `filename` at most; `size` gets
// the file's size as it was opened, so a bigger file shows. 0, -108 when it
// cannot be opened, or another error of read_fd_string.
int shared_read_file(const std::string& filename, std::string& text, size_t max_len, int64_t& size);

// The fraction done from the progress file: the last line within its last
// 32 bytes that begins with a number, kept within 0..1 (0 when none does).
// False when the file cannot be opened.
bool read_fraction_done(double& fraction_done, VBOX_BASE& vm);

// The completion file: line 1 the exit status, line 2 the notice flag
// (non-zero = true), every further line the message, cut at 4096 bytes.
// Only the file's first 8 KiB are read. `exit_code` and
// `message` start as 0 and empty; `is_notice` keeps its value unless line 2
// is there.
void read_completion_file_info(unsigned long& exit_code, bool& is_notice, std::string& message,
                               VBOX_BASE& vm);

// The temporary-exit file, in the same layout with a delay in seconds on
// line 1.
void read_temporary_exit_file_info(int& delay, bool& is_notice, std::string& message,
                                   VBOX_BASE& vm);

#endif
