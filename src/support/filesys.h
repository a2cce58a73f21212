// File and directory helpers used in place of the raw POSIX calls. Deleting
// and renaming retry for a while with random pauses, because the client
// handles the same slot files; every descriptor opened is close-on-exec;
// failures are negative error numbers, never exceptions.
#ifndef HC_SUPPORT_FILESYS_H
#define HC_SUPPORT_FILESYS_H

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

// Size of the path buffers the helpers below fill (kavri_getcwd,
// relative_to_absolute, kavri_temp_file, kavri_path_to_dir).
constexpr int KAVRI_PATH_SIZE = 1024;

// Path of the last file kavri_delete_file gave up on.
extern char kavri_failed_file[KAVRI_PATH_SIZE];

// stat succeeds (links followed).
bool kavri_file_exists(const char* path);

// 0 when the file is gone (or never was); -110 after 5 s of failed retries.
// A link is deleted itself, never what it points to.
int kavri_delete_file(const char* path);
// The same for `name` in the directory open as `dirfd` (AT_FDCWD: the
// working directory).
int kavri_delete_file_at(int dirfd, const char* name);

// rename, falling back to the mv program for moves rename cannot do (other
// file systems); retried for 5 s. 0, -163 when `old_path` is missing, -109.
int kavri_rename(const char* old_path, const char* new_path);

// Byte copy in 64 KiB blocks. 0, -108 (open), -105 (write), -104 (read) or
// -241 (close). Modes, owners and times are not copied.
int kavri_copy(const char* src, const char* dst);

// Gives `dst` the mode, owner and group of `src`: 0, -240, -239 or -223.
int kavri_copy_attributes(const char* src, const char* dst);

// Creates a directory with mode 0771 (umask cleared meanwhile); 0 when it
// already is one, -192 on failure.
int kavri_mkdir(const char* path);

// Creates under `dir` each directory of `file_path` before its last "/".
// 0, -118 when the two together reach 1024 characters, or a kavri_mkdir error.
int kavri_make_dirs(const char* dir, const char* file_path);

int kavri_rmdir(const char* path);                  // 0 or -227
int kavri_touch_file(const char* path);             // 0 or -1
int kavri_truncate(const char* path, double size);  // 0 or -218
int kavri_chown(const char* path, gid_t gid);       // 0 or -223; gid 0 = no change

// stat-based kind tests (links followed); see file_util.h for lstat ones.
bool is_file_follow_symlinks(const char* path);
bool is_dir_follow_symlinks(const char* path);

typedef DIR* DIRREF;
DIRREF dir_open(const char* path);  // null when it cannot be opened
// Next entry but "." and ".." into `name_out` (`size` bytes, may be null):
// 0, -161 at the end, -143 when the read fails.
int dir_scan(char* name_out, DIRREF dir, int size);
void dir_close(DIRREF dir);
// True when the directory cannot be opened or holds no entry.
bool is_dir_empty(const char* path);

int file_size(const char* path, double& size);        // bytes; 0 or -161
int file_size_alloc(const char* path, double& size);  // blocks * 512; 0 or -161

// Deletes everything below `dir`, keeping `dir`: 0 or the first delete error.
int clean_out_dir(const char* dir);
// Sum of regular file sizes below `dir` (subdirectories when `recurse`);
// links add nothing. 0 or -111.
int dir_size(const char* dir, double& size, bool recurse = true);
int dir_size_alloc(const char* dir, double& size, bool recurse = true);

// Current directory into `buf` (KAVRI_PATH_SIZE bytes): `buf` or null.
char* kavri_getcwd(char* buf);
// `buf` (KAVRI_PATH_SIZE bytes) = current directory + "/" + rel (rel may be empty).
void relative_to_absolute(const char* rel, char* buf);
// Creates dir/prefix_XXXXXX uniquely; its name in `buf` (KAVRI_PATH_SIZE
// bytes); the stream is open for binary writing. Null on failure.
FILE* kavri_temp_file(const char* dir, const char* prefix, char* buf);
// `buf` (KAVRI_PATH_SIZE bytes) = `path` cut at its last "/", or "." without
// one; true when a "/" was found.
bool kavri_path_to_dir(const char* path, char* buf);
// Size and space free to unprivileged users of the file system holding
// `path`, in bytes: 0, or -236 after perror("statvfs")
// (filesys_linux.cc / filesys_darwin.cc).
int get_filesystem_info(double& total, double& free_space, const char* path);
bool is_path_absolute(const char* path);

// Reads a whole file into a new NUL-terminated heap buffer (caller frees).
// With `max_len` non-zero at most that many bytes are read: the end of the
// file when `tail`, else its start. Only a regular file is read (links
// followed): anything else, which could block or act on a device, fails as
// unopenable. 0, -161, -108, -104 or -101.
int read_file_malloc(const char* path, char*& buf, size_t max_len = 0, bool tail = false);
int read_file_string(const char* path, std::string& str, size_t max_len = 0, bool tail = false);
// The same from a regular file open as `fd` (its offset does not matter);
// `fd` stays open. 0, -108 (not a regular file), -104 or -101.
int read_fd_string(int fd, std::string& str, size_t max_len = 0, bool tail = false);

#endif
