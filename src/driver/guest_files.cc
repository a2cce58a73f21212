#include "driver/guest_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/numbers.h"
#include "support/confined_file.h"
#include "support/error_numbers.h"
#include "support/filesys.h"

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
// The progress file is read from this many bytes before its end.
const off_t kProgressTail = 32;

// `filename` below "shared", as much of it as the path "shared/" +
// `filename` keeps in its buffer.
std::string shared_rel(const std::string& filename) {
    char path[kPathSize];
    snprintf(path, sizeof path, "%s/%s", kSharedDir, filename.c_str());
    return path + sizeof kSharedDir;
}

FILE* shared_fopen(const std::string& filename) {
    return fopen_confined(kSharedDir, shared_rel(filename).c_str());
}

// Reads the layout shared by the completion and temporary-exit files:
// `number` from line 1, `is_notice` from line 2, the rest into `message`.
// Each value is only set when its line is there.
void read_exit_file(const std::string& filename, int& number, bool& is_notice,
                    std::string& message) {
    FILE* f = shared_fopen(filename);
    if (!f) return;
    char line[kLineSize];
    if (fgets(line, sizeof line, f)) {
        number = text_to_int(line);
        if (fgets(line, sizeof line, f)) {
            is_notice = text_to_int(line) != 0;
            while (message.size() < kMaxMessage && fgets(line, sizeof line, f)) message += line;
            if (message.size() > kMaxMessage) message.resize(kMaxMessage);
        }
    }
    fclose(f);
}

}  // namespace

bool shared_file_exists(const std::string& filename) {
    if (filename.empty()) return false;
    struct stat status;
    return shared_stat(filename, status) == 0;
}

void shared_delete_file(const std::string& filename) {
    delete_confined(kSharedDir, shared_rel(filename).c_str());
}

int shared_stat(const std::string& filename, struct stat& status) {
    return stat_confined(kSharedDir, shared_rel(filename).c_str(), status);
}

int shared_read_file(const std::string& filename, std::string& text) {
    text.clear();
    int fd = open_confined(kSharedDir, shared_rel(filename).c_str(), O_RDONLY);
    if (fd < 0) return ERR_FOPEN;
    int rc = read_fd_string(fd, text);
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
        double value;
        if (sscanf(line.c_str(), "%lf", &value) == 1) fraction = value;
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
