// Files in a directory whose contents someone else controls, such as the
// guest's shared folder. Below that directory no symbolic link is followed,
// so nothing outside it can be read, written or deleted through one; only
// regular files are opened, and opening never blocks on a FIFO or acts on
// a device. `rel` is a relative path below `dir`; `dir` itself is the
// caller's own and may be a link. A refused entry fails as the system call
// would: ELOOP for a link, EISDIR for a directory, EINVAL for other kinds.
#ifndef HC_SUPPORT_CONFINED_FILE_H
#define HC_SUPPORT_CONFINED_FILE_H

#include <stdio.h>
#include <sys/stat.h>

// The status of `rel` when it is a regular file: 0, else -1 with errno.
int stat_confined(const char* dir, const char* rel, struct stat& status);

// A close-on-exec descriptor of `rel` opened with `flags` (O_RDONLY, or
// O_WRONLY | O_CREAT to make a new file, which fails with EEXIST when any
// entry is there), or -1 with errno.
int open_confined(const char* dir, const char* rel, int flags);
// The same, with the status of the file opened.
int open_confined(const char* dir, const char* rel, int flags, struct stat& status);

// The same for reading, as a stream; null with errno.
FILE* fopen_confined(const char* dir, const char* rel);

// Renames the entry `from` to `to`, both below `dir`; a link at either end
// is renamed or replaced itself, never followed. 0, else -1 with errno.
int rename_confined(const char* dir, const char* from, const char* to);

// Deletes the entry `rel` itself (a link, never what it points to) as
// kavri_delete_file does: 0 when it is gone or never was, -110.
int delete_confined(const char* dir, const char* rel);

#endif
