// The timer thread's handlers of the client's messages over any channel
// contents, terminated or not, and the upload-status files that a
// trickle-down notice makes it read. The input's pieces, separated by
// kOutputSeparator: heartbeat, control request, trickle-down notice, the
// name and the content of one "kavri_ufs_" file.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/app_client_shm.h"
#include "runtime/client_requests.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_state.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"

namespace rt = hc::runtime;

using hc_fuzz::check;

namespace {

// On the heap and exactly its size, so that reading past the last channel
// is caught.
SHARED_MEM* block = new SHARED_MEM;
APP_CLIENT_SHM holder;

// The client's side writes the bytes as they come, with no terminating NUL
// when they fill the channel.
void fill(MSG_CHANNEL& ch, const std::string& text) {
    memset(ch.buf, 'x', sizeof ch.buf);
    ch.buf[0] = 1;
    size_t n = text.size() < sizeof ch.buf - 1 ? text.size() : sizeof ch.buf - 1;
    memcpy(ch.buf + 1, text.data(), n);
    if (n < sizeof ch.buf - 1) ch.buf[1 + n] = '\0';
}

// What a channel's reader may see of `text`: up to its first NUL, at most
// 1022 characters.
std::string as_taken(const std::string& text) {
    std::string t = text.c_str();
    return t.substr(0, MSG_CHANNEL_TEXT_MAX);
}

bool has(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// A file name the directory can hold: no slash, no NUL, not too long.
std::string file_name(const std::string& piece) {
    std::string name;
    for (char c : piece) {
        if (c != '/' && c != '\0') name += c;
        if (name.size() == 200) break;
    }
    if (name.empty() || name == "." || name == "..") name = "result.txt";
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::vector<std::string> piece =
        hc_fuzz::split(hc_fuzz::as_text(data, size), hc_fuzz::kOutputSeparator);
    piece.resize(5);

    holder.shm = block;
    rt::app_client_shm = &holder;
    rt::options = KAVRI_OPTIONS();
    kavri_status = KAVRI_STATUS();
    clear_upload_file_status();

    memset(block, 0, sizeof *block);
    fill(block->heartbeat, piece[0]);
    fill(block->control_request, piece[1]);
    fill(block->trickle_down, piece[2]);
    std::string name = file_name(piece[3]);
    std::string status_file = UPLOAD_FILE_STATUS_PREFIX + name;
    hc_fuzz::write_file(status_file, piece[4]);

    handle_heartbeat_msg();
    check(!block->heartbeat.has_msg(), "heartbeat left in its channel");
    check(isfinite(kavri_status.wss) && isfinite(kavri_status.max_wss), "working set not finite");
    check(handle_control_msg() == -1, "the task's options never end the process");
    check(!block->control_request.has_msg(), "control request left in its channel");
    // Requests are words of the text as taken, never of what lies beyond.
    const std::string control = as_taken(piece[1]);
    check(kavri_status.suspended == (has(control, "<suspend/>") && !has(control, "<resume/>")),
          "suspend and resume misread");
    check(kavri_status.quit_request == has(control, "<quit/>"), "quit misread");
    check(kavri_status.abort_request == has(control, "<abort/>"), "abort misread");
    check(kavri_status.reread_app_info == has(control, "<reread_app_info/>"), "reread misread");
    handle_trickle_down_msg();
    check(!block->trickle_down.has_msg(), "trickle-down notice left in its channel");
    if (!has(as_taken(piece[2]), "<upload_file_status/>")) {
        check(kavri_upload_status(name.c_str()) == -161, "a status without its notice");
    }

    hc_fuzz::remove_path(status_file);
    rt::app_client_shm = nullptr;
    return 0;
}
