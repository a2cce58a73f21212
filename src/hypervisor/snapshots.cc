// Checkpoint snapshots and diagnostic screenshots. The VM keeps one snapshot,
// the latest checkpoint: each new one is followed by the deletion of the
// others. A screenshot is taken on failure and dumped into the task log.
#include <stdio.h>

#include <memory>
#include <new>
#include <string>

#include "tasklog/vboxlogging.h"
#include "hypervisor/vbox_vm.h"
#include "support/base64.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/md5.h"
#include "support/time_util.h"

namespace {

const char kScreenshotFile[] = "vbox_screenshot.png";
const char kNoSnapshots[] = "does not have any snapshots";
// The listing marks the current snapshot with a star.
const char kCurrentMark[] = "*";
const char kUuidMarker[] = "(UUID: ";

// Saving a large memory image or merging a big disk can take VirtualBox many
// minutes, so the limit is generous; it only keeps a hung VBoxManage from
// holding the task for ever.
const unsigned int kSnapshotTimeout = 3600;

using hc::vm_command;

// "kavri_" and the elapsed seconds truncated toward zero. A value no clock
// can reach (or not a number) names the snapshot 0 rather than overflowing.
std::string snapshot_name(double elapsed_time) {
    long long seconds = 0;
    if (elapsed_time > -1e15 && elapsed_time < 1e15) seconds = static_cast<long long>(elapsed_time);
    return "kavri_" + std::to_string(seconds);
}

// The UUID of a listing line, or "" when the line names none.
std::string listed_uuid(const std::string& line) {
    size_t at = line.find(kUuidMarker);
    if (at == std::string::npos) return std::string();
    size_t begin = at + sizeof kUuidMarker - 1;
    size_t end = line.find(')', begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The screenshot's path in the slot directory (the working directory, so a
// relative name still finds it when the directory cannot be read).
std::string screenshot_path(VBOX_BASE& vm) {
    std::string dir;
    if (!vm.get_slot_directory(dir)) return kScreenshotFile;
    return dir + "/" + kScreenshotFile;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::create_snapshot(double elapsed_time) {
    if (disable_automatic_checkpoints) return 0;
    vboxlog_msg("Creating new snapshot for VM.");
    // A paused VM is saved in a consistent state.
    pause();

    hc::VbmCommand command = vm_command("snapshot", vm_name);
    command.words("take " + snapshot_name(elapsed_time));
    std::string output;
    int rc = vbm_popen(command, output, "create new snapshot",
                       hc::kVbmMandatory.with_timeout(kSnapshotTimeout));
    if (rc) return rc;

    resume();
    poll(false);
    cleanup_snapshots(false);
    vboxlog_msg("Checkpoint completed.");
    return 0;
}

int VBOX_VM::cleanup_snapshots(bool delete_active) {
    hc::VbmCommand list = vm_command("snapshot", vm_name);
    list.words("list ");
    // Removing them all is a step of the VM's removal, which is best effort.
    const hc::VbmCall how =
        (delete_active ? hc::kVbmBestEffort : hc::kVbmLoggedOnce).with_timeout(kSnapshotTimeout);
    std::string output;
    int rc = vbm_popen(list, output, "enumerate snapshot(s)", how);
    if (rc) return rc;

    // Children are listed below their parents: deleting from the bottom up
    // never removes a snapshot that another one still depends on. The blank
    // and newline in front make the first line a line like the others; text
    // after the last newline is not a whole line and is left alone.
    std::string listing = " \n" + output;
    size_t end = listing.rfind('\n');
    while (end != std::string::npos && end > 0) {
        size_t begin = listing.rfind('\n', end - 1);
        if (begin == std::string::npos) break;
        std::string line = listing.substr(begin + 1, end - begin - 1);
        end = begin;

        if (line.find(kNoSnapshots) != std::string::npos) return 0;
        if (!delete_active && line.find(kCurrentMark) != std::string::npos) continue;
        if (line.find(kUuidMarker) == std::string::npos) continue;

        vboxlog_msg("Deleting stale snapshot.");
        hc::VbmCommand del = vm_command("snapshot", vm_name);
        del.words("delete ").quoted(listed_uuid(line));
        rc = vbm_popen(del, output, "delete stale snapshot", how);
        if (rc) return rc;
    }
    return 0;
}

int VBOX_VM::restore_snapshot() {
    if (disable_automatic_checkpoints) return 0;
    vboxlog_msg("Restore from previously saved snapshot.");
    hc::VbmCommand command = vm_command("snapshot", vm_name);
    command.words("restorecurrent ");
    std::string output;
    int rc = vbm_popen(command, output, "restore current snapshot",
                       hc::kVbmLoggedOnce.with_timeout(kSnapshotTimeout));
    if (rc) return rc;
    vboxlog_msg("Restore completed.");
    return 0;
}

int VBOX_VM::capture_screenshot() {
    if (!enable_screenshots_on_error || !is_virtualbox_version_newer(5, 0, 0)) return 0;
    std::string path = screenshot_path(*this);
    vboxlog_msg("Capturing screenshot.");

    // A key press wakes a blanked guest screen.
    hc::VbmCommand key = vm_command("controlvm", vm_name);
    key.words("keyboardputscancode 39");
    std::string output;
    vbm_popen(key, output, "put scancode", hc::kVbmMandatory);
    kavri_sleep(1.0);

    hc::VbmCommand shot = vm_command("controlvm", vm_name);
    shot.words("screenshotpng ").quoted_end(path);
    int rc = vbm_popen(shot, output, "capture screenshot", hc::kVbmMandatory);
    if (rc == 0) vboxlog_msg("Screenshot completed.");
    return rc;
}

}  // namespace vboxmanage

int VBOX_BASE::dump_screenshot() {
    std::string path = screenshot_path(*this);
    if (!kavri_file_exists(path.c_str())) return 0;

    char md5[33] = "";
    double nbytes = 0;
    int rc = md5_file(path.c_str(), md5, nbytes);
    if (rc) return rc;

    size_t size = nbytes > 0 ? static_cast<size_t>(nbytes) : 0;
    // One byte at least, so that an empty file is not taken for a failed
    // allocation.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
    if (!buffer) {
        vboxlog_msg("Failed to allocate buffer for screenshot image dump.");
        return ERR_MALLOC;
    }
    FILE* f = kavri_fopen(path.c_str(), "rb");
    if (!f) {
        vboxlog_msg("Failed to open screenshot image file. (%s)", path.c_str());
        return ERR_FOPEN;
    }
    size_t got = size ? fread(buffer.get(), 1, size, f) : 0;
    if (got < size) vboxlog_msg("Failed to read screenshot image file into buffer.");
    std::string data = r_base64_encode(buffer.get(), got);
    fclose(f);

    fprintf(stderr,
            "\nScreen Shot Information (Base64 Encoded PNG):\nMD5 Signature: %s\nData: %s\n\n", md5,
            data.c_str());
    return 0;
}
