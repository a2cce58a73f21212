// Finding VirtualBox and the host facts VM creation depends on: the search
// path, VirtualBox's user home, its version, whether it answers, the
// extension pack, the guest additions image and the bridgeable interface.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tasklog/vboxlogging.h"
#include "hypervisor/extpack_list.h"
#include "hypervisor/vbm_listing.h"
#include "hypervisor/vbox_vm.h"
#include "initdata/app_init_data.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/host_cpus.h"
#include "support/program_path.h"
#include "support/str_util.h"

namespace {

using hc::contains;

// The value of an environment variable; false when it is not set.
bool get_env(const char* name, std::string& value) {
    // A variable set to nothing still counts as set and yields an empty value; an unset one leaves
    // `value` untouched.
    const char* v = getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::initialize() {
    const APP_INIT_DATA& aid = client_init_data();

    virtualbox_install_directory.clear();
    get_scratch_directory(scratch_directory);

    // VirtualBox's installers put VBoxManage in one of these.
    std::string old_path;
    get_env("PATH", old_path);
    std::string new_path;
    if (kavri_file_exists("/usr/local/bin/VBoxManage")) new_path = "/usr/local/bin/";
    if (kavri_file_exists("/usr/bin/VBoxManage")) new_path = "/usr/bin/";
    if (!new_path.empty()) {
        // An empty entry would search the working directory, which holds the
        // project's downloaded files.
        if (!old_path.empty()) new_path += ":" + old_path;
        if (setenv("PATH", new_path.c_str(), 1) != 0) {
            vboxlog_msg("Failed to modify the search path.");
        }
    }

    // Without VBoxManage every call would fail alike and be retried: the
    // one fact worth saying is that it is not there, and where it was
    // looked for.
    std::string search_path = hc::program_search_path();
    if (hc::find_program("VBoxManage", search_path).empty()) {
        vboxlog_msg("ERROR: VBoxManage not found: no folder of the search path holds it (PATH=%s).",
                    search_path.c_str());
        vboxlog_msg("NOTE: Is VirtualBox installed? Its installer puts VBoxManage in /usr/bin or "
                    "/usr/local/bin.");
        return ERR_FOPEN;
    }

    std::string home;
    bool have_home = get_env("HOME", home);
    if (!get_env("VBOX_USER_HOME", virtualbox_home_directory) && have_home) {
        virtualbox_home_directory = home + "/.VirtualBox";
    }
    // Without a project directory the sandbox home would be "/virtualbox",
    // at the root of the volunteer's disk.
    if ((!have_home || aid.using_sandbox) && aid.project_dir[0]) {
        virtualbox_home_directory = std::string(aid.project_dir) + "/../virtualbox";
        if (!kavri_file_exists(virtualbox_home_directory.c_str())) {
            kavri_mkdir(virtualbox_home_directory.c_str());
        }
        if (setenv("VBOX_USER_HOME", virtualbox_home_directory.c_str(), 1) != 0) {
            vboxlog_msg("Failed to modify the VBOX_USER_HOME path.");
        }
    }

    int rc = get_version_information(virtualbox_version_raw, virtualbox_version_display);
    if (rc) return rc;
    get_guest_additions(virtualbox_guest_additions);
    return 0;
}

int VBOX_VM::get_version_information(std::string& version, std::string& display) {
    hc::VbmCommand command("--version ");
    std::string output;
    int rc = vbm_popen(command, output, "version check", hc::kVbmMandatory);
    if (rc) return rc;

    std::string text;
    for (char c : output) {
        if (c != '\r' && c != '\n') text += c;
    }
    int major = 0, minor = 0, release = 0;
    char buf[256];
    if (sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &release) == 3) {
        snprintf(buf, sizeof buf, "%d.%d.%d", major, minor, release);
        version = buf;
        snprintf(buf, sizeof buf, "VirtualBox VboxManage Interface (Version: %d.%d.%d)", major,
                 minor, release);
        display = buf;
    } else {
        version = "Unknown";
        display = "VirtualBox VboxManage Interface (Version: Unknown)";
    }
    return 0;
}

int VBOX_VM::get_install_directory(std::string& dir) {
    dir.clear();
    return 0;
}

bool VBOX_VM::is_system_ready(std::string& message) {
    hc::VbmCommand command("list hostinfo ");
    std::string output;
    int rc = vbm_popen(command, output, "host info", hc::kVbmMandatory);
    bool ready = rc == 0;

    if (output.empty()) {
        vboxlog_msg("WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).");
        message = "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
        ready = false;
    }
    // Translated, the listing still holds the host's processor count as a
    // number, which the operating system knows too.
    hc::HostCpus cpus = hc::host_cpus();
    int count = 0;
    if (hc::listed_processor_count(output, cpus.configured, cpus.online, count) == hc::Found::kNo) {
        vboxlog_msg("WARNING: Communication with VM Hypervisor failed.");
        message = "Communication with VM Hypervisor failed.";
        ready = false;
    }
    if (contains(output, "WARNING: The vboxdrv kernel module is not loaded.") ||
        contains(output, "WARNING: The VirtualBox kernel modules are not loaded.")) {
        vboxlog_msg("WARNING: The VirtualBox kernel modules are not loaded.");
        vboxlog_msg("WARNING: Please update/recompile VirtualBox kernel drivers.");
        message = "Please update/recompile VirtualBox kernel drivers.";
        ready = false;
    }
    if (contains(output, "Warning: program compiled against ") &&
        contains(output, " using older ")) {
        vboxlog_msg("WARNING: VirtualBox incompatible dependencies detected.");
        message = "Please update/reinstall VirtualBox";
        ready = false;
    }
    return ready;
}

REMOTE_DESKTOP_PACK VBOX_VM::read_extpack() {
    hc::VbmCommand command("list extpacks");
    std::string output;
    int rc = vbm_popen(command, output, "extpack detection", hc::kVbmBestEffort);
    REMOTE_DESKTOP_PACK pack =
        remote_desktop_pack(rc == 0 ? output : std::string(), virtualbox_version_raw);
    if (pack.version_differs && !run_state.extpack_mismatch_logged) {
        run_state.extpack_mismatch_logged = true;
        vboxlog_msg(
            "Extension pack '%s' is version %s, VirtualBox is version %s: a pack that does not "
            "match VirtualBox is a known cause of saved states that fail to load.",
            pack.name.c_str(), pack.version.c_str(), virtualbox_version_raw.c_str());
    }
    return pack;
}

bool VBOX_VM::is_extpack_installed() {
    REMOTE_DESKTOP_PACK pack = read_extpack();
    const char* name = pack.name.c_str();
    switch (pack.state) {
        case REMOTE_DESKTOP_PACK::kReady:
            return true;
        case REMOTE_DESKTOP_PACK::kNoPack:
            vboxlog_msg("Required extension pack not installed, remote desktop not enabled.");
            break;
        case REMOTE_DESKTOP_PACK::kNoModule:
            // Turning it on would keep the VM from powering up.
            vboxlog_msg(
                "Extension pack '%s' has no remote desktop module, remote desktop not enabled.",
                name);
            break;
        case REMOTE_DESKTOP_PACK::kNotUsable:
            vboxlog_msg("Extension pack '%s' is not usable (%s), remote desktop not enabled.", name,
                        pack.why_unusable.c_str());
            break;
    }
    return false;
}

int VBOX_VM::get_guest_additions(std::string& path) {
    hc::VbmCommand command("list systemproperties");
    std::string output;
    int rc = vbm_popen(command, output, "guest additions", hc::kVbmMandatory);

    std::string found;
    if (hc::listed_additions_image(output, found) == hc::Found::kNo) return ERR_NOT_FOUND;
    path = found;
    if (path.empty()) return ERR_NOT_FOUND;
    if (kavri_file_exists(path.c_str())) return rc;
    path.clear();
    return ERR_NOT_FOUND;
}

int VBOX_VM::get_default_network_interface(std::string& iface) {
    hc::VbmCommand command("list bridgedifs");
    std::string output;
    int rc = vbm_popen(command, output, "default interface", hc::kVbmMandatory);

    std::string found;
    if (output.size() < 5 || hc::listed_bridged_interface(output, found) == hc::Found::kNo) {
        return ERR_NOT_FOUND;
    }
    iface = found;
    return iface.empty() ? ERR_NOT_FOUND : rc;
}

bool VBOX_VM::is_hostrtc_set_to_utc() {
    return true;
}

}  // namespace vboxmanage

bool is_kavri_client_version_newer(const APP_INIT_DATA& aid, int major, int minor, int release) {
    // The first part that differs decides: against 7.2.16, 7.3.0 is newer by its minor number
    // whatever the release. Equal versions are not newer.
    if (aid.major_version != major) return aid.major_version > major;
    if (aid.minor_version != minor) return aid.minor_version > minor;
    return aid.release > release;
}
