#include "runtime/trickle.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "runtime/runtime_state.h"
#include "runtime/upload.h"
#include "support/diagnostics.h"
#include "support/dir_scanner.h"
#include "support/error_numbers.h"
#include "support/file_util.h"

namespace rt = hc::runtime;

int kavri_send_trickle_up(const char* variety, const char* text) {
    FILE* f = kavri_fopen(TRICKLE_UP_FILENAME, "wb");
    if (!f) return ERR_FOPEN;
    fprintf(f, "<variety>%s</variety>\n", variety ? variety : "");
    size_t n = text ? strlen(text) : 0;
    if (n && fwrite(text, 1, n, f) != n) {
        fclose(f);
        return ERR_WRITE;
    }
    // Buffered text may reach the disk only here, so a full disk can first show at the close.
    if (fclose(f) != 0) return ERR_WRITE;
    // Raised once the file is complete, so the notice cannot announce a half-written one.
    rt::have_new_trickle_up = true;
    return 0;
}

bool kavri_receive_trickle_down(char* buf, int len) {
    // Until the first call, the timer leaves the trickle-down channel unread.
    rt::handle_trickle_downs = true;
    if (!rt::have_trickle_down) return false;
    DirScanner dir(".");
    std::string name;
    while (dir.scan(name)) {
        if (name.find("trickle_down") == std::string::npos) continue;
        if (buf && len > 0) snprintf(buf, static_cast<size_t>(len), "%s", name.c_str());
        return true;
    }
    // Nothing is left, so later calls skip the search until another notice comes.
    rt::have_trickle_down = false;
    return false;
}

void handle_trickle_down_msg() {
    SHARED_MEM* shm = rt::app_client_shm ? rt::app_client_shm->shm : nullptr;
    char msg[MSG_CHANNEL_SIZE];
    if (!shm || !shm->trickle_down.get_msg(msg)) return;
    kavri_info("Received Trickle Down Message");
    if (strstr(msg, "<have_trickle_down/>")) rt::have_trickle_down = true;
    if (strstr(msg, "<upload_file_status/>")) handle_upload_file_status();
}

bool kavri_trickle_up_notice_pending() {
    return !rt::standalone && (rt::have_new_trickle_up || rt::have_new_upload_file);
}

void send_trickle_up_notice() {
    SHARED_MEM* shm = rt::app_client_shm ? rt::app_client_shm->shm : nullptr;
    if (!shm || rt::standalone) return;
    bool trickle = rt::have_new_trickle_up, upload = rt::have_new_upload_file;
    if (!trickle && !upload) return;
    // Both lines together take 47 characters and the ending zero, which fits in 64.
    char msg[64] = "";
    if (trickle) strcat(msg, "<have_new_trickle_up/>\n");
    if (upload) strcat(msg, "<have_new_upload_file/>\n");
    if (!shm->trickle_up.send_msg(msg)) return;
    // Only what was announced: a request made meanwhile waits for the next.
    if (trickle) rt::have_new_trickle_up = false;
    if (upload) rt::have_new_upload_file = false;
}
