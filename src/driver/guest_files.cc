#include "driver/guest_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/confined_file.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/numbers.h"

namespace {

// The shared folder, whose contents the guest controls.
const char kSharedDir[] = "shared";

// Guest files are addressed through a 1024-byte path; a longer one is cut.
const size_t kPathSize = 1024;
// Lines of the completion and temporary-exit files are read 1023 bytes at a
// time.
const int kLineSize = 1024;
// The guest controls the message's length: more than this is cut unread.
const size_t kMaxMessage = 4096;
// Of the completion and temporary-exit files no more is read than their two
// lines and the message can fill, however big the guest made them.
const size_t kMaxExitFile = 8192;
// The progress file is read from this many bytes before its end.
const off_t kProgressTail = 32;

// `filename` below "shared", as much of it as the path "shared/" +
// `filename` keeps in its buffer (up to a NUL, as a C string). Cut, not
// formatted: it runs for a few files every second.
std::string shared_rel(const std::string& filename) {
    const size_t room = kPathSize - 1 - sizeof kSharedDir;
    return std::string(filename.c_str(), strnlen(filename.c_str(), room));
}

// The next line of `text` from `at`, as fgets into a kLineSize buffer reads
// it: up to a line feed (kept) or kLineSize - 1 bytes, and as a C string, so
// only up to a NUL. False at the end of `text`.
bool next_line(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) return false;
    size_t n = std::min(text.size() - at, static_cast<size_t>(kLineSize - 1));
    size_t newline = text.find('\n', at);
    if (newline != std::string::npos && newline - at < n) n = newline - at + 1;
    line.assign(text, at, n);
    line.resize(strnlen(line.c_str(), n));
    at += n;
    return true;
}

// Reads the layout shared by the completion and temporary-exit files:
// `number` from line 1, `is_notice` from line 2, the rest into `message`.
// Each value is only set when its line is there.
void read_exit_file(const std::string& filename, int& number, bool& is_notice,
                    std::string& message) {
    std::string text;
    int64_t size = 0;
    if (shared_read_file(filename, text, kMaxExitFile, size)) return;
    size_t at = 0;
    std::string line;
    if (next_line(text, at, line)) {
        number = text_to_int(line.c_str());
        if (next_line(text, at, line)) {
            is_notice = text_to_int(line.c_str()) != 0;
            while (message.size() < kMaxMessage && next_line(text, at, line)) message += line;
            if (message.size() > kMaxMessage) message.resize(kMaxMessage);
        }
    }
}

}  // namespace

bool shared_file_exists(const std::string& filename) {
    if (filename.empty()) return false;
    struct stat status;
    return shared_stat(filename, status) == 0;
}

bool shared_file_may_have_changed(hc::FolderWatch& watch, int& reader,
                                  const std::string& filename) {
    if (filename.empty()) return true;
    if (reader < 0) {
        std::string folder = std::string(kSharedDir) + "/" + shared_rel(filename);
        folder.resize(folder.rfind('/'));
        reader = watch.reader(folder);
    }
    return watch.changed(reader);
}

void shared_delete_file(const std::string& filename) {
    delete_confined(kSharedDir, shared_rel(filename).c_str());
}

int shared_stat(const std::string& filename, struct stat& status) {
    return stat_confined(kSharedDir, shared_rel(filename).c_str(), status);
}

int shared_read_file(const std::string& filename, std::string& text, size_t max_len,
                     int64_t& size) {
    text.clear();
    struct stat status;
    int fd = open_confined(kSharedDir, shared_rel(filename).c_str(), O_RDONLY, status);
    if (fd < 0) return ERR_FOPEN;
    size = static_cast<int64_t>(status.st_size);
    int rc = read_fd_string(fd, text, max_len);
    close(fd);
    return rc;
}

bool read_fraction_done(double& fraction_done, VBOX_BASE& vm) {
    struct stat status;
    int fd =
        open_confined(kSharedDir, shared_rel(vm.fraction_done_filename).c_str(), O_RDONLY, status);
    if (fd < 0) return false;
    // Only the tail is read (all of a shorter file), in one call: this runs
    // every second.
    off_t from = status.st_size > kProgressTail ? status.st_size - kProgressTail : 0;
    char tail[kProgressTail];
    ssize_t got = pread(fd, tail, sizeof tail, from);
    close(fd);
    double fraction = 0;
    size_t begin = 0;
    size_t end = got > 0 ? static_cast<size_t>(got) : 0;
    while (begin < end) {
        size_t stop = begin;
        while (stop < end && tail[stop] != '\n') ++stop;
        // A line holding a NUL ends there, as a C string would.
        std::string line(tail + begin, stop - begin);
        // strtod reads what "%lf" would, without scanf's machinery: this
        // runs whenever the guest rewrites the file.
        char* after = nullptr;
        double value = strtod(line.c_str(), &after);
        if (after != line.c_str()) fraction = value;
        begin = stop + 1;
    }
    // "nan" reads as a number too; the client is given 0 for it.
    if (!(fraction >= 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    fraction_done = fraction;
    return true;
}

void read_completion_file_info(unsigned long& exit_code, bool& is_notice, std::string& message,
                               VBOX_BASE& vm) {
    int status = 0;
    message.clear();
    read_exit_file(vm.completion_trigger_file, status, is_notice, message);
    exit_code = static_cast<unsigned long>(status);
}

void read_temporary_exit_file_info(int& delay, bool& is_notice, std::string& message,
                                   VBOX_BASE& vm) {
    delay = 0;
    message.clear();
    read_exit_file(vm.temporary_exit_trigger_file, delay, is_notice, message);
}
