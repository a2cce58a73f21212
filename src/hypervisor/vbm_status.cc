#include "hypervisor/vbm_status.h"

#include "support/str_util.h"

using hc::contains;

int32_t vbm_status_code(const std::string& output) {
    int32_t rc = 0;
    size_t at = output.find("(0x");
    if (at != std::string::npos) {
        // Hexadecimal digits after "0x"; like "%x" on a 64-bit system, only
        // the low 32 bits of an overlong number survive.
        uint32_t value = 0;
        for (size_t i = at + 3; i < output.size(); ++i) {
            char c = output[i];
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                break;
            }
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        rc = static_cast<int32_t>(value);
    }
    if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) {
        rc = VBM_RPC_SERVER_UNAVAILABLE;
    }
    return rc;
}

namespace {

// Where the first line that begins "PROGRAM" + `marker` begins, npos when
// there is none. Only a program's name, one word, may come before the
// marker: a value that a successful command prints may hold the same words.
size_t program_line(const std::string& output, const std::string& marker) {
    size_t at = output.find(marker);
    while (at != std::string::npos) {
        size_t begin = output.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        if (at > begin && output.find_first_of(" \t\"'=", begin) >= at) return begin;
        at = output.find(marker, at + marker.size());
    }
    return std::string::npos;
}

}  // namespace

std::string vbm_fatal_error(const std::string& output) {
    size_t begin = program_line(output, ": fatal error:");
    if (begin == std::string::npos) return std::string();
    size_t end = output.find('\n', begin);
    std::string line = output.substr(begin, end == std::string::npos ? end : end - begin);
    if (line.back() == '\r') line.pop_back();
    return line;
}

bool is_vbox_service_unreachable(const std::string& output) {
    return program_line(output, ": error: Failed to create the VirtualBox object!") !=
           std::string::npos;
}

bool is_multiattach_refusal(const std::string& output) {
    return contains(output, "Cannot attach medium") && contains(output, "the media type") &&
           contains(output, "MultiAttach") &&
           contains(output,
                    "can only be attached to machines that were created with VirtualBox 4.0 or "
                    "later");
}
