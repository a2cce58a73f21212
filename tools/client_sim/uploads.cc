/*
 * Plays the client's part for the files a task leaves in its slot. answer_upload_requests()
 * collects the request files, settles a status for each, writes the result file and removes the
 * request; upload_summary() turns the returned answers into one line. take_trickle_up() works
 * apart from them on the trickle-up file. No state is kept between calls: removing a file is what
 * keeps it from being handled twice.
 */
#include "uploads.h"

#include <stdio.h>
#include <string.h>

#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "slot_setup.h"
#include "support/dir_scanner.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/xml_fragment.h"

namespace client_sim {

namespace {

// The file a logical slot name stands for: the path of its soft-link file
// (relative paths are relative to the slot), or the slot file itself.
std::string physical_path(const std::string& slot, const std::string& name) {
    std::string path = slot + "/" + name;
    // A real symbolic link is not opened to look for a tag; the file calls that follow resolve it.
    if (is_symlink(path.c_str())) return path;
    FILE* f = kavri_fopen(path.c_str(), "r");
    if (!f) return path;
    char line[512];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    char target[1024];
    if (!got || !parse_str(line, "<soft_link>", target, sizeof target)) return path;
    if (target[0] == '/') return target;
    return slot + "/" + target;
}

int upload(const std::string& slot, const std::string& name, const UploadSettings& settings) {
    // The name was chosen by the task and becomes part of the destination path, so it is checked
    // first.
    if (!is_plain_name(name)) return ERR_UPLOAD_PERMANENT;
    std::string physical = physical_path(slot, name);
    // Tested before the upload directory, so a missing file is reported even when nothing is to be
    // copied.
    if (!is_file_follow_symlinks(physical.c_str())) return ERR_FILE_MISSING;
    if (settings.upload_dir.empty()) return 0;
    return kavri_copy(physical.c_str(), (settings.upload_dir + "/" + name).c_str());
}

}  // namespace

std::vector<UploadAnswer> answer_upload_requests(const std::string& slot,
                                                 const UploadSettings& settings) {
    const std::string prefix = UPLOAD_FILE_REQ_PREFIX;
    std::vector<std::string> requests;
    DirScanner dir(slot);
    std::string file;
    // The names are gathered first because answering adds and removes files in the directory being
    // scanned. A bare prefix names no file and is passed over.
    while (dir.scan(file)) {
        if (file.compare(0, prefix.size(), prefix) == 0 && file.size() > prefix.size()) {
            requests.push_back(file);
        }
    }
    std::vector<UploadAnswer> answers;
    for (const std::string& request : requests) {
        UploadAnswer a;
        a.name = request.substr(prefix.size());
        a.status = upload(slot, a.name, settings);
        // Replaces the reported status only; upload() has already run.
        if (settings.force_status) a.status = settings.status;
        std::string result = slot + "/" UPLOAD_FILE_STATUS_PREFIX + a.name;
        FILE* f = kavri_fopen(result.c_str(), "w");
        if (f) {
            fprintf(f, "<status>%d</status>\n", a.status);
            // Buffered output may fail only when it is flushed here, so the close decides.
            a.answered = fclose(f) == 0;
        }
        kavri_delete_file((slot + "/" + request).c_str());
        answers.push_back(a);
    }
    return answers;
}

std::string upload_summary(const std::vector<UploadAnswer>& answers) {
    std::string line;
    for (const UploadAnswer& a : answers) {
        line += line.empty() ? "uploads: " : ", ";
        line += a.name;
        if (a.status == 0) {
            line += " (uploaded)";
        } else {
            line += " (FAILED: " + std::to_string(a.status) + " " + kavrierror(a.status) + ")";
        }
    }
    return line;
}

bool take_trickle_up(const std::string& slot, std::string& text, size_t max_len) {
    std::string path = slot + "/" TRICKLE_UP_FILENAME;
    if (read_file_string(path.c_str(), text, max_len) != 0) return false;
    kavri_delete_file(path.c_str());
    return true;
}

}  // namespace client_sim
