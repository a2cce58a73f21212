// The client's side of the files the task leaves for it while it runs:
// upload requests ("kavri_ufr_" + logical name), answered with a result
// file ("kavri_ufs_" + logical name) each, and the trickle-up message file.
#ifndef HC_TOOLS_CLIENT_SIM_UPLOADS_H
#define HC_TOOLS_CLIENT_SIM_UPLOADS_H

#include <stddef.h>

#include <string>
#include <vector>

namespace client_sim {

struct UploadSettings {
    // Report this status for every upload instead of the real outcome.
    bool force_status = false;
    int status = 0;
    // Where "uploaded" files are copied; empty: nowhere.
    std::string upload_dir;
};

struct UploadAnswer {
    std::string name;       // the logical file name
    int status = 0;         // 0: uploaded
    bool answered = false;  // the result file was written
};

// Answers every request file of the slot: the logical name is resolved
// through its soft-link file, the file "uploaded" (copied to the upload
// directory when there is one), "<status>N</status>" written to its result
// file, and the request removed so it is answered once. A missing file
// gives -163, a name that would leave the upload directory -128, a failed
// copy the copy's error. Returns the answers in directory order.
std::vector<UploadAnswer> answer_upload_requests(const std::string& slot,
                                                 const UploadSettings& settings);

// The summary's line of uploads, each with its outcome:
// "uploads: a (uploaded), b (FAILED: -163 file missing)"; "" with none.
std::string upload_summary(const std::vector<UploadAnswer>& answers);

// Takes the slot's trickle-up file: its text (at most `max_len` bytes) and
// the file removed, as the client takes each message once. False when there
// is none.
bool take_trickle_up(const std::string& slot, std::string& text, size_t max_len = 65536);

}  // namespace client_sim

#endif
