/*
 * Stores a saved state as a short text file and judges whether a given VirtualBox can load it.
 * create_saved_state writes the machine's UUID, the writer's version and host after a fixed label,
 * and a footer unless the save is cut. state_load_error looks for the same label and footer, so
 * both functions depend on the two constants. Its tests run in order, integrity first, then
 * version, then host, and the first that applies decides.
 */
#include "saved_state.h"

#include <stdio.h>

#include "output.h"
#include "util.h"

namespace standin {

namespace {

const char kWriterLabel[] = "written by VirtualBox ";
const char kFooter[] = "end of saved state";

// "7.1" of "7.1.12r169651 linux.amd64".
std::string major_minor(const std::string& writer) {
    int major = 0, minor = 0;
    if (sscanf(writer.c_str(), "%d.%d", &major, &minor) != 2) return "";
    return strformat("%d.%d", major, minor);
}

// "7.1.12" of the same.
std::string number(const std::string& writer) {
    // Stops at the revision, so 7.1.10r169112 gives 7.1.10. A string of digits and dots alone is
    // kept whole, since substr accepts npos as a length.
    size_t end = writer.find_first_not_of("0123456789.");
    return writer.substr(0, end);
}

std::string host_of(const std::string& writer) {
    size_t blank = writer.rfind(' ');
    return blank == std::string::npos ? "" : writer.substr(blank + 1);
}

}  // namespace

std::string state_writer(const std::string& version, const std::string& host_tag) {
    return version + " " + host_tag;
}

std::string create_saved_state(const Machine& m, const std::string& writer, bool cut) {
    std::string folder = m.snapshots_folder();
    std::string stamp = iso_time(now_epoch(), true);
    for (char& c : stamp)
        if (c == ':') c = '-';
    std::string path = folder + "/" + stamp + ".sav";
    std::string text = "saved execution state of {" + m.uuid + "}\n" + kWriterLabel + writer + "\n";
    if (!cut) text += std::string(kFooter) + "\n";
    if (!mkdir_p(folder) || !write_file_atomic(path, text)) return "";
    return path;
}

bool state_load_error(const std::string& path, bool from_snapshot, const std::string& reader,
                      StateLoadError& error) {
    std::string text;
    if (!read_file(path, text)) return false;
    // The newline on each side means the footer must be a whole line of its own.
    if (text.find(std::string("\n") + kFooter + "\n") == std::string::npos) {
        error = {VBOX_E_FILE_ERROR,
                 "The saved state file '" + path +
                     "' is invalid (VERR_SSM_INTEGRITY_FOOTER). Delete the saved state and try "
                     "again",
                 "VERR_SSM_INTEGRITY_FOOTER"};
        return true;
    }
    size_t at = text.find(kWriterLabel);
    if (at == std::string::npos) return false;
    // sizeof counts the terminating NUL, hence the minus one.
    at += sizeof kWriterLabel - 1;
    std::string writer = text.substr(at, text.find('\n', at) - at);
    if (number(writer) == number(reader)) return false;
    auto unit = [&](const char* name, const char* vrc) {
        error = {NS_ERROR_FAILURE, std::string("Failed to load unit '") + name + "' (" + vrc + ")",
                 vrc};
        return true;
    };
    bool arm = host_of(reader).find("arm64") != std::string::npos;
    // Reached only when the versions differ, and tested before from_snapshot, so a 7.1.10 state in
    // 7.1.12 on a non-ARM host fails here even when it comes from a snapshot.
    if (!arm && number(reader) == "7.1.12") return unit("cpum", "VERR_CPUM_INVALID_XCR0");
    if (arm && major_minor(writer) == "7.1" && major_minor(reader) == "7.2")
        return unit("gic", "VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION");
    if (from_snapshot) return unit("lsilogicscsi", "VERR_SSM_LOADED_TOO_LITTLE");
    return false;
}

}  // namespace standin
