// The basic file operations every reader relies on: kind tests that do not
// follow links, a retrying close-on-exec fopen, and the resolution of a
// logical slot-directory name through a soft-link file.
#ifndef HC_SUPPORT_FILE_UTIL_H
#define HC_SUPPORT_FILE_UTIL_H

#include <stdio.h>

#include <string>

// lstat succeeds and the entry is a regular file / directory / symbolic link.
bool is_file(const char* path);
bool is_dir(const char* path);
bool is_symlink(const char* path);

// fopen whose descriptor is close-on-exec. A missing file opened for reading
// returns null at once; any other failure costs one random pause of up to a
// second and is retried (up to five times) only when it was an interruption.
FILE* kavri_fopen(const char* path, const char* mode);

// Resolves a logical file name: `physical` (a buffer of `len` bytes) gets the
// path named by a <soft_link> element on the first line of the file, or the
// logical name itself (also for symbolic links, missing or unreadable files).
// Returns 0, or -116 for a null name.
int kavri_resolve_filename(const char* logical, char* physical, int len);
int kavri_resolve_filename_s(const char* logical, std::string& physical);

#endif
