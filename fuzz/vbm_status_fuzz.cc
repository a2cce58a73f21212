// The runner's reading of what VBoxManage printed: the status code, the
// fatal start-up error, the error's context, the multi-attach refusal and
// the disk UUID conflict, a saved state that cannot be loaded, and the
// escaping that lets any output be logged through a format.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hypervisor/saved_state_error.h"
#include "hypervisor/vbm_status.h"
#include "hypervisor/vbox_base.h"

using hc_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string output = hc_fuzz::as_text(data, size);

    int32_t code = vbm_status_code(output);
    if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) {
        check(code == VBM_RPC_SERVER_UNAVAILABLE, "RPC failure not recognised");
    } else if (output.find("(0x") == std::string::npos) {
        check(code == 0, "a code found where none is printed");
    }

    std::string fatal = vbm_fatal_error(output);
    if (!fatal.empty()) {
        check(fatal.find(": fatal error:") != std::string::npos, "fatal line without the marker");
        check(fatal.find('\n') == std::string::npos && output.find(fatal) != std::string::npos,
              "fatal line is not a line of the output");
    }

    std::string context = vbm_error_context(output);
    check(context.find('\n') == std::string::npos && output.find(context) != std::string::npos,
          "error context is not part of one line of the output");
    if (is_multiattach_refusal(output)) {
        check(code == VBM_SESSION_LOCKED, "multi-attach refusal without its status code");
    }
    if (is_medium_uuid_conflict(output)) {
        check(output.compare(0, 18, "VBoxManage: error:") == 0,
              "UUID conflict that is not VBoxManage's error");
    }

    std::string words;
    if (hc::unloadable_saved_state(output, words)) {
        check(words.find('\n') == std::string::npos &&
                  output.find("VBoxManage: error: " + words) != std::string::npos,
              "saved-state error is not one of VBoxManage's error lines");
    }

    // Printed through the result as a format, the text comes out as it was.
    std::string text = output.c_str();
    std::string format = text;
    VBOX_BASE::sanitize_format(format);
    std::vector<char> buf(text.size() + 1);
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"
    snprintf(buf.data(), buf.size(), format.c_str());
#pragma clang diagnostic pop
    check(text == buf.data(), "sanitised text does not print as itself");
    return 0;
}
