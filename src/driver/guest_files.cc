#include "driver/guest_files.h"

#include <stdio.h>

#include "driver/numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"

namespace {

// Guest files are addressed through a 1024-byte path; a longer one is cut.
const size_t kPathSize = 1024;
// Lines of the completion and temporary-exit files are read 1023 bytes at a
// time, those of the progress file 255.
const int kLineSize = 1024;
const int kProgressLineSize = 256;
// The progress file is read from this many bytes before its end.
const long kProgressTail = 32;

std::string shared_path(const std::string& filename) {
    char path[kPathSize];
    snprintf(path, sizeof path, "shared/%s", filename.c_str());
    return path;
}

// Reads the layout shared by the completion and temporary-exit files:
// `number` from line 1, `is_notice` from line 2, the rest into `message`.
// Each value is only set when its line is there.
void read_exit_file(const std::string& filename, int& number, bool& is_notice,
                    std::string& message) {
    FILE* f = kavri_fopen(shared_path(filename).c_str(), "r");
    if (!f) return;
    char line[kLineSize];
    if (fgets(line, sizeof line, f)) {
        number = text_to_int(line);
        if (fgets(line, sizeof line, f)) {
            is_notice = text_to_int(line) != 0;
            while (fgets(line, sizeof line, f)) message += line;
        }
    }
    fclose(f);
}

}  // namespace

bool shared_file_exists(const std::string& filename) {
    if (filename.empty()) return false;
    return kavri_file_exists(shared_path(filename).c_str());
}

void shared_delete_file(const std::string& filename) {
    kavri_delete_file(shared_path(filename).c_str());
}

int shared_stat(const std::string& filename, struct stat& status) {
    return stat(shared_path(filename).c_str(), &status);
}

bool read_fraction_done(double& fraction_done, VBOX_BASE& vm) {
    FILE* f = kavri_fopen(shared_path(vm.fraction_done_filename).c_str(), "r");
    if (!f) return false;
    // A file shorter than the tail is read from its start.
    if (fseek(f, -kProgressTail, SEEK_END) != 0) fseek(f, 0, SEEK_SET);
    double fraction = 0;
    char line[kProgressLineSize];
    while (fgets(line, sizeof line, f)) {
        double value;
        if (sscanf(line, "%lf", &value) == 1) fraction = value;
    }
    fclose(f);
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
