#include "runtime/upload.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "runtime/msg_prefix.h"
#include "runtime/runtime_state.h"
#include "support/dir_scanner.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/resolve_filename.h"

namespace rt = hc::runtime;

namespace {

// Appended by the timer thread, searched by the worker.
std::mutex list_mutex;
std::vector<UPLOAD_FILE_STATUS> upload_file_status;

// Keeps one entry per name: a result file that is read again updates its entry instead of adding a
// second.
void record(const std::string& name, int status) {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (UPLOAD_FILE_STATUS& u : upload_file_status) {
        if (u.name == name) {
            u.status = status;
            return;
        }
    }
    upload_file_status.push_back({name, status});
}

// "<status>" and an integer (base from its prefix) on the first line.
bool parse_status_line(const char* line, int& status) {
    const char* p = strstr(line, "<status>");
    if (!p) return false;
    p += strlen("<status>");
    char* end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 0);
    // A number too big for long sets errno, a missing one leaves end at p, and one outside int is
    // refused before the cast could change it. Text after the number is ignored.
    if (errno || end == p || v < INT_MIN || v > INT_MAX) return false;
    status = static_cast<int>(v);
    return true;
}

}  // namespace

int kavri_upload_file(const char* name) {
    char physical[256];
    int rc = kavri_resolve_filename(name, physical, sizeof physical);
    if (rc) return rc;
    char path[256];
    // A cut name would ask for another file.
    int n = snprintf(path, sizeof path, "%s%s", UPLOAD_FILE_REQ_PREFIX, name);
    // The prefix takes ten characters, which leaves room for a name of at most 245 before the
    // terminating zero.
    if (n < 0 || n >= static_cast<int>(sizeof path)) return ERR_BUFFER_OVERFLOW;
    FILE* f = kavri_fopen(path, "w");
    if (!f) return ERR_FOPEN;
    fclose(f);
    // Raised only once the request file exists, so that the notice cannot precede the file it
    // announces.
    rt::have_new_upload_file = true;
    rt::handle_trickle_downs = true;
    return 0;
}

int kavri_upload_status(const char* name) {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (const UPLOAD_FILE_STATUS& u : upload_file_status) {
        if (name && u.name == name) return u.status;
    }
    return ERR_NOT_FOUND;
}

void handle_upload_file_status() {
    const size_t prefix_len = strlen(UPLOAD_FILE_STATUS_PREFIX);
    DirScanner dir(".");
    std::string file;
    char prefix[256];
    while (dir.scan(file)) {
        if (file.compare(0, prefix_len, UPLOAD_FILE_STATUS_PREFIX) != 0) continue;
        std::string name = file.substr(prefix_len, 255);
        FILE* f = kavri_fopen(file.c_str(), "r");
        if (!f) {
            fprintf(stderr, "%s handle_file_upload_status: can't open %s\n",
                    kavri_msg_prefix(prefix, sizeof prefix), file.c_str());
            continue;
        }
        char line[256];
        bool got = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        int status = 0;
        if (got && parse_status_line(line, status)) {
            record(name, status);
            continue;
        }
        // One log line, whatever the file held.
        if (got) line[strcspn(line, "\r\n")] = 0;
        // An empty file gave no line, so its own name is logged instead. A result recorded earlier
        // for that name stays.
        fprintf(stderr, "%s handle_upload_file_status: can't parse %s\n",
                kavri_msg_prefix(prefix, sizeof prefix), got ? line : file.c_str());
    }
}

void clear_upload_file_status() {
    std::lock_guard<std::mutex> lock(list_mutex);
    upload_file_status.clear();
}
