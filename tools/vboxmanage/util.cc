/*
 * Wraps C library and POSIX calls in helpers that work on std::string and report failure through
 * their return values. No state is kept between calls, and larger helpers build on smaller ones:
 * path normalising uses split, directory creation uses dir_name, and file reads and writes go
 * through one read loop and one write loop that carry on after EINTR. The tree walks examine
 * entries with lstat, so a symbolic link is handled as itself and not followed.
 */
#include "util.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace standin {

std::string strformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list ap2;
    // The first vsnprintf uses up ap, so a second pass needs its own copy, ended on both ways out.
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string out;
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    // n leaves out the terminating NUL: 511 characters still fit the buffer, 512 need the second
    // pass.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, n);
    } else {
        out.resize(n + 1);
        vsnprintf(&out[0], n + 1, fmt, ap2);
        out.resize(n);
    }
    va_end(ap2);
    return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        // The rest after the last separator is kept even when empty, so "a//b" gives "a", "", "b"
        // and an empty string gives one empty part.
        if (pos == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7f may
    // be.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    // The length check must come first: otherwise the subtraction wraps and compare throws.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool iequals(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

bool parse_int(const std::string& s, long long& value) {
    if (s.empty()) return false;
    // strtoll reports overflow through errno but does not clear it, so an old error would look
    // like a new one.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s.c_str(), &end, 0);
    // Text without digits and trailing characters, as in "12x", are refused, and value is left
    // untouched.
    if (errno != 0 || end == s.c_str() || *end != '\0') return false;
    value = v;
    return true;
}

std::string abs_path(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        // Without a working directory the path comes back unchanged, possibly still relative.
        if (getcwd(cwd, sizeof cwd) == nullptr) return path;
        full = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> kept;
    for (const std::string& part : split(full, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped: "/a/../../b" becomes "/b".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (const std::string& part : kept) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string dir_name(const std::string& path) {
    // A trailing slash is not stripped: "a/b/" gives "a/b" here and an empty base_name.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long file_size(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool mkdir_p(const std::string& path) {
    if (path.empty()) return false;
    if (is_dir(path)) return true;
    std::string parent = dir_name(path);
    // Missing parents are made first, from the top down; the recursion stops at a directory that
    // exists or at a path that is its own parent.
    if (parent != path && !is_dir(parent) && !mkdir_p(parent)) return false;
    // EEXIST covers another process making the directory after the check above.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

static bool read_fd(int fd, std::string& data, size_t limit) {
    data.clear();
    char buf[65536];
    while (data.size() < limit) {
        // Asking for no more than what is left keeps data from growing past limit.
        size_t want = std::min(sizeof buf, limit - data.size());
        ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool read_file(const std::string& path, std::string& data) {
    // The largest size_t serves as no limit.
    return read_file_head(path, data, static_cast<size_t>(-1));
}

bool read_file_head(const std::string& path, std::string& data, size_t limit) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = read_fd(fd, data, limit);
    close(fd);
    return ok;
}

static bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take only part of the data, so the next round goes on from here.
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    // The temporary file shares the target's directory because rename cannot cross file systems;
    // the process id keeps concurrent processes apart.
    std::string tmp = path + strformat(".tmp-%ld", static_cast<long>(getpid()));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, data);
    // close stands first so that it runs even after a failed write, and its own error also
    // prevents the rename.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

bool append_file(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, data);
    close(fd);
    return ok;
}

bool copy_file(const std::string& from, const std::string& to) {
    std::string data;
    return read_file(from, data) && write_file_atomic(to, data);
}

long long tree_size(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return st.st_size;
    if (!S_ISDIR(st.st_mode)) return 0;
    long long total = 0;
    DIR* dir = opendir(path.c_str());
    // A directory that cannot be opened counts as 0, so the total may be too low.
    if (dir == nullptr) return 0;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        total += tree_size(path + "/" + e->d_name);
    }
    closedir(dir);
    return total;
}

bool remove_tree(const std::string& path) {
    struct stat st;
    // A path that is already gone counts as removed.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (dir != nullptr) {
            while (struct dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
                // The result can be ignored: an entry left behind makes the rmdir below fail.
                remove_tree(path + "/" + e->d_name);
            }
            closedir(dir);
        }
        return rmdir(path.c_str()) == 0;
    }
    return unlink(path.c_str()) == 0;
}

double now_epoch() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

double monotonic_seconds() {
    struct timespec ts;
    // This clock has an arbitrary origin but does not jump when the wall clock is set, so it suits
    // deadlines and differences, not dates.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void sleep_seconds(double s) {
    if (s <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    // The fraction becomes nanoseconds: 1.25 gives 1 s and 250000000 ns.
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    // An interrupted nanosleep stores the remaining time back in ts, so a signal does not shorten
    // the sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::string iso_time(double epoch, bool zulu) {
    time_t secs = static_cast<time_t>(epoch);
    long nanos = static_cast<long>((epoch - static_cast<double>(secs)) * 1e9);
    // The cast above truncates towards zero, so a fractional time before 1970 would give a
    // negative fraction.
    if (nanos < 0) nanos = 0;
    struct tm tm;
    gmtime_r(&secs, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return strformat("%s.%09ld%s", buf, nanos, zulu ? "Z" : "");
}

}  // namespace standin
