// The basic file operations every reader relies on: kind tests that do not
// follow links and a retrying close-on-exec fopen.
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

#endif
