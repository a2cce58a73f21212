/*
 * Wraps file and directory calls, turning most failures into the project's error numbers. Deleting
 * and renaming try once, then alternate pauses and new tries until a time window closes. The tree
 * walks share dir_open, dir_scan and dir_close, and emptying a tree also relies on the retrying
 * delete. The functions that read whole files all come down to read_regular, which works on an
 * open descriptor and allocates the buffer that is handed out or moved into a string. One
 * process-wide buffer, kavri_failed_file, is written when a delete gives up.
 */
#include "support/filesys.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/clock.h"
#include "support/cloexec.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/subprocess.h"
#include "support/time_util.h"

char kavri_failed_file[KAVRI_PATH_SIZE];

namespace {

// How long deleting and renaming keep retrying, and the longest pause.
const double kRetryWindow = 5;
const double kMaxRetryPause = 2;

// Scales with the random number: 0.5 gives one second. A fresh draw for each pause keeps two
// processes that contend for a file from retrying in step.
void retry_pause() {
    kavri_sleep(kMaxRetryPause * hc::clock().random());
}

// Entry paths are built whole rather than cut to a buffer: a cut path could
// name a different file, while a too-long one just fails at the system call.
std::string entry_path(const char* dir, const char* name) {
    return std::string(dir) + "/" + name;
}

// Device and inode are compared together, since inode numbers repeat across file systems. Links
// are followed, so a link and its target count as one file. A path that cannot be examined, such
// as a destination not yet created, gives false.
bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// One try without pauses; kavri_rename does the repeating. Every failure comes back as ERR_RENAME,
// so the caller has to find out for itself whether the source is missing.
int rename_attempt(const char* old_path, const char* new_path) {
    if (rename(old_path, new_path) == 0) return 0;
    // rename cannot move across file systems; mv copies. The two paths are
    // separate arguments, so nothing in them is interpreted.
    if (!kavri_file_exists(old_path)) return ERR_RENAME;
    pid_t pid;
    // "--" ends mv's options, so a source named "-n x" is taken as a path. When new_path is an
    // existing directory, mv puts the source inside it.
    if (hc::spawn_subprocess({"mv", "--", old_path, new_path}, hc::SubprocessOptions(), &pid) !=
        0) {
        return ERR_RENAME;
    }
    int status = 0;
    if (hc::wait_subprocess(pid, -1, &status) != 1 || status != 0) return ERR_RENAME;
    return 0;
}

}  // namespace

bool kavri_file_exists(const char* path) {
    struct stat sb;
    return path && stat(path, &sb) == 0;
}

int kavri_delete_file(const char* path) {
    return kavri_delete_file_at(AT_FDCWD, path);
}

int kavri_delete_file_at(int dirfd, const char* name) {
    struct stat sb;
    // Not followed: a link whose target is gone is still there to delete.
    if (fstatat(dirfd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // ENOENT: someone else deleted it meanwhile, which is what we wanted.
    if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
    // The deadline is tested after each try, so at least one retry takes place, and a two-second
    // pause begun just before the fifth second can stretch the total to about seven.
    double deadline = dtime() + kRetryWindow;
    do {
        retry_pause();
        if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
    } while (dtime() < deadline);
    // Holds the name as it was passed in, cut to the buffer; the next delete that gives up
    // overwrites it.
    snprintf(kavri_failed_file, sizeof kavri_failed_file, "%s", name);
    return ERR_UNLINK;
}

int kavri_rename(const char* old_path, const char* new_path) {
    int rc = rename_attempt(old_path, new_path);
    if (rc == 0) return 0;
    // Asked before the first pause, so a missing source is reported without waiting out the
    // window.
    if (!kavri_file_exists(old_path)) return ERR_FILE_MISSING;
    double deadline = dtime() + kRetryWindow;
    do {
        retry_pause();
        rc = rename_attempt(old_path, new_path);
        if (rc == 0) return 0;
    } while (dtime() < deadline);
    return rc;
}

// The first error ends the block loop, and whatever was written until then stays in `dst`.
int kavri_copy(const char* src, const char* dst) {
    // Opening the destination would truncate a source that is the same file.
    if (same_file(src, dst)) return 0;
    FILE* in = kavri_fopen(src, "rb");
    if (!in) return ERR_FOPEN;
    FILE* out = kavri_fopen(dst, "wb");
    if (!out) {
        fclose(in);
        return ERR_FOPEN;
    }
    int rc = 0;
    static const size_t kBlock = 65536;
    char* buf = static_cast<char*>(malloc(kBlock));
    if (!buf) rc = ERR_MALLOC;
    while (rc == 0) {
        // A short block is no error: 200000 bytes take three blocks of 65536 and one of 3392, then
        // a count of zero ends the loop.
        size_t n = fread(buf, 1, kBlock, in);
        if (n == 0) break;
        if (fwrite(buf, 1, n, out) != n) rc = ERR_FWRITE;
    }
    free(buf);
    // fread returns zero at the end of the file and on an error alike; the end-of-file flag tells
    // them apart.
    if (rc == 0 && !feof(in)) rc = ERR_FREAD;
    // Both streams are closed whatever happened before. Closing `out` flushes its last buffered
    // bytes, so a full disk may show up only here, and a close error replaces an earlier code.
    int c1 = fclose(in);
    int c2 = fclose(out);
    if (c1 != 0 || c2 != 0) rc = ERR_FCLOSE;
    return rc;
}

int kavri_copy_attributes(const char* src, const char* dst) {
    struct stat sb;
    if (lstat(src, &sb) != 0) return ERR_STAT;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100640
    // becomes 0640.
    if (chmod(dst, sb.st_mode & 07777) != 0) return ERR_CHMOD;
    if (chown(dst, sb.st_uid, sb.st_gid) != 0) return ERR_CHOWN;
    return 0;
}

// Another process may create the directory between the first test and mkdir, so a failed mkdir
// asks again and counts an existing directory as success. A symbolic link to a directory is not
// accepted, as is_dir does not follow links.
int kavri_mkdir(const char* path) {
    if (is_dir(path)) return 0;
    // The exact mode is set with chmod rather than by clearing the umask:
    // the umask is process-wide and would also loosen files that another
    // thread creates meanwhile.
    if (mkdir(path, 0771) != 0) return is_dir(path) ? 0 : ERR_MKDIR;
    struct stat sb;
    // Under a umask of 077 mkdir yields 0700, and this brings it to 0771. The 07000 part keeps a
    // set-group-ID bit inherited from the parent.
    if (lstat(path, &sb) == 0) chmod(path, (sb.st_mode & 07000) | 0771);
    return 0;
}

// Parents come first because mkdir makes one level at a time. For "a/b/c.txt" under "top" the
// passes create "top/a" and "top/a/b"; no slash follows "c.txt", so it is left alone. An error
// stops the walk and leaves the levels already made.
int kavri_make_dirs(const char* dir, const char* file_path) {
    if (strlen(dir) + strlen(file_path) >= KAVRI_PATH_SIZE) return ERR_BUFFER_OVERFLOW;
    std::string path = dir;
    const char* p = file_path;
    while (const char* slash = strchr(p, '/')) {
        path += "/";
        path.append(p, slash - p);
        int rc = kavri_mkdir(path.c_str());
        if (rc) return rc;
        p = slash + 1;
    }
    return 0;
}

int kavri_rmdir(const char* path) {
    return rmdir(path) == 0 ? 0 : ERR_RMDIR;
}

int kavri_touch_file(const char* path) {
    if (kavri_file_exists(path)) return 0;
    // Without O_TRUNC, a file that someone else creates after the check above keeps its content.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int kavri_truncate(const char* path, double size) {
    // The cast drops a fraction: 2.9 cuts the file to 2 bytes.
    return truncate(path, static_cast<off_t>(size)) == 0 ? 0 : ERR_TRUNCATE;
}

int kavri_chown(const char* path, gid_t gid) {
    // An owner of -1 tells chown to leave the owner as it is.
    if (gid && chown(path, static_cast<uid_t>(-1), gid) != 0) return ERR_CHOWN;
    return 0;
}

bool is_file_follow_symlinks(const char* path) {
    struct stat sb;
    return path && stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_dir_follow_symlinks(const char* path) {
    struct stat sb;
    return path && stat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

DIRREF dir_open(const char* path) {
    DIR* d = opendir(path);
    if (d) hc::set_cloexec(dirfd(d));
    return d;
}

int dir_scan(char* name_out, DIRREF dir, int size) {
    if (!dir) return ERR_NOT_FOUND;
    for (;;) {
        // readdir returns null both at the end and on an error and sets errno only for the error,
        // so errno has to be zero beforehand.
        errno = 0;
        struct dirent* de = readdir(dir);
        if (!de) return errno ? ERR_READDIR : ERR_NOT_FOUND;
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        // A null `name_out` just asks whether an entry is left, as is_dir_empty does.
        if (name_out && size > 0) snprintf(name_out, size, "%s", de->d_name);
        return 0;
    }
}

void dir_close(DIRREF dir) {
    if (dir) closedir(dir);
}

bool is_dir_empty(const char* path) {
    DIRREF d = dir_open(path);
    if (!d) return true;
    bool empty = dir_scan(nullptr, d, 0) != 0;
    dir_close(d);
    return empty;
}

int file_size(const char* path, double& size) {
    struct stat sb;
    if (stat(path, &sb) != 0) return ERR_NOT_FOUND;
    size = static_cast<double>(sb.st_size);
    return 0;
}

int file_size_alloc(const char* path, double& size) {
    struct stat sb;
    if (stat(path, &sb) != 0) return ERR_NOT_FOUND;
    // st_blocks counts units of 512 bytes whatever the file system's own block size: 8 blocks are
    // 4096 bytes. A sparse file can come out smaller here than in file_size.
    size = static_cast<double>(sb.st_blocks) * 512;
    return 0;
}

// Works depth first, since rmdir needs an empty directory. A `dir` that cannot be opened gives 0.
int clean_out_dir(const char* dir) {
    DIRREF d = dir_open(dir);
    if (!d) return 0;
    char name[256];
    int rc = 0;
    while (dir_scan(name, d, sizeof name) == 0) {
        std::string path = entry_path(dir, name);
        // Only real directories are descended into: emptying the target of
        // a link would delete files outside the tree. The link itself goes.
        struct stat sb;
        if (lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            clean_out_dir(path.c_str());
            rmdir(path.c_str());
        }
        // A directory removed just above is missing by now and gives 0 at once. If something
        // inside it survived, rmdir failed and unlinking fails too; the error after the retries is
        // how a failure deeper down reaches the caller.
        rc = kavri_delete_file(path.c_str());
        if (rc) break;
    }
    dir_close(d);
    return rc;
}

namespace {

// Just the top directory's failure to open is an error. A subdirectory that cannot be opened, or
// an entry that vanishes after the scan, adds nothing to the sum.
int dir_size_impl(const char* dir, double& size, bool recurse, bool allocated) {
    size = 0;
    DIRREF d = dir_open(dir);
    if (!d) return ERR_OPENDIR;
    char name[256];
    while (dir_scan(name, d, sizeof name) == 0) {
        std::string path = entry_path(dir, name);
        struct stat sb;
        if (lstat(path.c_str(), &sb) != 0) continue;
        // The kind comes from lstat, so symbolic links match neither branch; this also keeps a
        // link to a parent directory from causing endless recursion.
        if (S_ISDIR(sb.st_mode)) {
            double sub;
            if (recurse && dir_size_impl(path.c_str(), sub, true, allocated) == 0) size += sub;
        } else if (S_ISREG(sb.st_mode)) {
            double x;
            if ((allocated ? file_size_alloc : file_size)(path.c_str(), x) == 0) size += x;
        }
    }
    dir_close(d);
    return 0;
}

}  // namespace

int dir_size(const char* dir, double& size, bool recurse) {
    return dir_size_impl(dir, size, recurse, false);
}

int dir_size_alloc(const char* dir, double& size, bool recurse) {
    return dir_size_impl(dir, size, recurse, true);
}

char* kavri_getcwd(char* buf) {
    return getcwd(buf, KAVRI_PATH_SIZE);
}

void relative_to_absolute(const char* rel, char* buf) {
    if (!kavri_getcwd(buf)) buf[0] = '\0';
    if (rel && *rel) {
        // The name is appended in the space left: "/srv" has n = 4, so "/f.xml" may use up to 1020
        // bytes including its NUL.
        size_t n = strlen(buf);
        snprintf(buf + n, KAVRI_PATH_SIZE - n, "/%s", rel);
    }
}

FILE* kavri_temp_file(const char* dir, const char* prefix, char* buf) {
    int n = snprintf(buf, KAVRI_PATH_SIZE, "%s/%s_XXXXXX", dir, prefix);
    // A cut template would lose its XXXXXX and name a fixed file.
    if (n < 0 || n >= KAVRI_PATH_SIZE) return nullptr;
    // mkstemp writes the chosen characters over the XXXXXX in `buf`, which is how the caller
    // learns the name.
    int fd = mkstemp(buf);
    if (fd < 0) return nullptr;
    hc::set_cloexec(fd);
    FILE* f = fdopen(fd, "wb");
    // A stream takes over the descriptor and closes it with fclose; without one it must be closed
    // here.
    if (!f) close(fd);
    return f;
}

bool kavri_path_to_dir(const char* path, char* buf) {
    snprintf(buf, KAVRI_PATH_SIZE, "%s", path);
    char* p = strrchr(buf, '/');
    if (p) {
        *p = '\0';
        return true;
    }
    snprintf(buf, KAVRI_PATH_SIZE, ".");
    return false;
}

bool is_path_absolute(const char* path) {
    return path && path[0] == '/';
}

namespace {

// The kind and size come from the descriptor, so they belong to the very file being read even if
// its path now leads elsewhere. After an error the caller has nothing to free.
int read_regular(int fd, char*& buf, size_t& len, size_t max_len, bool tail) {
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return ERR_FOPEN;
    size_t n = static_cast<size_t>(sb.st_size);
    off_t at = 0;
    // For 25 bytes with `max_len` 10 and `tail`, `at` becomes 15 and `n` 10. Bytes appended after
    // this point are not read, as `n` stays fixed.
    if (max_len && n > max_len) {
        if (tail) at = static_cast<off_t>(n - max_len);
        n = max_len;
    }
    // The extra byte is for the NUL; it also gives an empty file a valid buffer.
    buf = static_cast<char*>(malloc(n + 1));
    if (!buf) return ERR_MALLOC;
    len = 0;
    // A file that shrank meanwhile ends the read early.
    while (len < n) {
        // pread takes its own offset, so the descriptor's position is neither used nor moved, and
        // a short read resumes at `at + len`.
        ssize_t got = pread(fd, buf + len, n - len, at + static_cast<off_t>(len));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            free(buf);
            buf = nullptr;
            return ERR_FREAD;
        }
        if (got == 0) break;
        len += static_cast<size_t>(got);
    }
    buf[len] = '\0';
    return 0;
}

int read_file(const char* path, char*& buf, size_t& len, size_t max_len, bool tail) {
    struct stat sb;
    if (stat(path, &sb) != 0) return ERR_NOT_FOUND;
    // Looked at before it is opened: opening a FIFO or a device could block
    // or act on it.
    if (!S_ISREG(sb.st_mode)) return ERR_FOPEN;
    int fd;
    // The path may become a FIFO after the check above. O_NONBLOCK makes opening it return at
    // once, and read_regular then turns it away.
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ERR_FOPEN;
    int rc = read_regular(fd, buf, len, max_len, tail);
    close(fd);
    return rc;
}

// After a read that returned `rc`: the buffer's bytes into `str`, freed.
int moved_to_string(int rc, char* buf, size_t len, std::string& str) {
    if (rc) return rc;
    str.assign(buf, len);
    free(buf);
    return 0;
}

}  // namespace

int read_file_malloc(const char* path, char*& buf, size_t max_len, bool tail) {
    size_t len;
    return read_file(path, buf, len, max_len, tail);
}

int read_file_string(const char* path, std::string& str, size_t max_len, bool tail) {
    // Cleared before reading, so that a failure leaves an empty string rather than old text.
    str.clear();
    char* buf = nullptr;
    size_t len = 0;
    int rc = read_file(path, buf, len, max_len, tail);
    return moved_to_string(rc, buf, len, str);
}

int read_fd_string(int fd, std::string& str, size_t max_len, bool tail) {
    str.clear();
    char* buf = nullptr;
    size_t len = 0;
    int rc = read_regular(fd, buf, len, max_len, tail);
    return moved_to_string(rc, buf, len, str);
}
