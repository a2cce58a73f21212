// Uploads of files while the job runs: the task leaves a request file per
// file ("kavri_ufr_" + name); the client uploads it, writes a result file
// ("kavri_ufs_" + name) and announces the results on the trickle-down
// channel.
#ifndef HC_RUNTIME_UPLOAD_H
#define HC_RUNTIME_UPLOAD_H

#include <string>

#define UPLOAD_FILE_REQ_PREFIX "kavri_ufr_"
#define UPLOAD_FILE_STATUS_PREFIX "kavri_ufs_"

// One upload result the client reported.
struct UPLOAD_FILE_STATUS {
    std::string name;  // the logical file name
    int status = 0;    // 0: uploaded
};

// Requests the upload of logical file `name`: 0, the resolver's error,
// -118 when the request file's name would not fit, or -108.
int kavri_upload_file(const char* name);

// The status of the upload of `name`; -161 when no result arrived yet.
int kavri_upload_status(const char* name);

// Timer thread: reads every result file of the slot directory. A file read
// again replaces the result recorded before for its name.
void handle_upload_file_status();

// Forgets every result (for tests).
void clear_upload_file_status();

#endif
