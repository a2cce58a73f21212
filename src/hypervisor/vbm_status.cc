/*
 * Turns the text printed by one VBoxManage run into a status code, an extracted piece of text or a
 * yes/no answer, by plain string searches that keep no state between calls. One private helper
 * finds lines that begin with a program's name, another collects UUIDs from the first line. The
 * multi-attach and UUID checks build on the status code and the Context call, so a change in how
 * those are read changes their answers too.
 */
#include "hypervisor/vbm_status.h"

#include <vector>

#include "hypervisor/vbm_listing.h"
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
            // Each digit moves the earlier ones up four bits and the unsigned type drops what
            // leaves the top: 0x12345678 followed by a 9 becomes 0x23456789.
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        rc = static_cast<int32_t>(value);
    }
    // Tested after the number is read, so this name wins over a code already found, and it counts
    // without one.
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
        // The name must not be empty, and no blank, quote or equals sign may come before the
        // marker. The marker's own blank does no harm: in "VBoxManage: error:" the marker is at 10
        // and the first blank at 11.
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
    // The line holds at least the marker, so back() has a character to read.
    if (line.back() == '\r') line.pop_back();
    return line;
}

bool is_vbox_service_unreachable(const std::string& output) {
    return program_line(output, ": error: Failed to create the VirtualBox object!") !=
           std::string::npos;
}

std::string vbm_error_context(const std::string& output) {
    const std::string marker = ": error: Context: ";
    size_t begin = program_line(output, marker);
    if (begin == std::string::npos) return std::string();
    begin = output.find(marker, begin) + marker.size();
    size_t end = output.find('\n', begin);
    std::string context = output.substr(begin, end == std::string::npos ? end : end - begin);
    // The call is quoted, then "at line N of file F".
    if (context.size() > 1 && context[0] == '"') {
        size_t close = context.find("\" at line ");
        if (close == std::string::npos) close = context.rfind('"');
        // A close of 0 is the opening quote found again, so the text stays as it is.
        if (close != std::string::npos && close > 0) context = context.substr(1, close - 1);
    }
    return context;
}

bool is_multiattach_refusal(const std::string& output) {
    if (vbm_status_code(output) != VBM_SESSION_LOCKED) return false;
    if (vbm_error_context(output).compare(0, 13, "AttachDevice(") == 0) return true;
    return contains(output, "Cannot attach medium") && contains(output, "the media type") &&
           contains(output, "MultiAttach") &&
           contains(output,
                    "can only be attached to machines that were created with VirtualBox 4.0 or "
                    "later");
}

namespace {

// The UUIDs in braces on the first of VBoxManage's error lines.
std::vector<std::string> braced_uuids(const std::string& output) {
    std::vector<std::string> uuids;
    size_t end = output.find('\n');
    std::string line = output.substr(0, end);
    for (size_t at = line.find('{'); at != std::string::npos; at = line.find('{', at + 1)) {
        // A braced UUID is 38 characters long, with its closing brace 37 after the opening one;
        // the size test comes first to keep that index inside the line.
        if (line.size() >= at + 38 && line[at + 37] == '}' && hc::is_uuid_text(line.substr(at, 38)))
            uuids.push_back(line.substr(at + 1, 36));
    }
    return uuids;
}

}  // namespace

bool is_medium_uuid_conflict(const std::string& output) {
    if (output.compare(0, 18, "VBoxManage: error:") != 0) return false;
    if (contains(output, "Cannot register the hard disk") &&
        contains(output, "because a hard disk") && contains(output, "with UUID") &&
        contains(output, "already exists")) {
        return true;
    }
    if (vbm_status_code(output) != VBM_INVALID_ARG) return false;
    if (vbm_error_context(output).compare(0, 11, "OpenMedium(") != 0) return false;
    std::vector<std::string> uuids = braced_uuids(output);
    // A message with one braced UUID, or with three, does not count as a conflict.
    return uuids.size() == 2 && uuids[0] == uuids[1];
}
