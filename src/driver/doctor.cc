/*
 * Examines VirtualBox and the computer for the volunteer and prints one line per finding, marked
 * ok, warning or problem. run_doctor moves into a temporary folder and calls examine_host, which
 * gathers facts through one VBOX_VM object and hands them to the judge_ functions. Those work on
 * the values they are given and add their verdicts to a shared DoctorReport, so a verdict can be
 * changed apart from the way its facts are gathered. The report is printed once at the end, and a
 * single problem in it makes the exit status 1.
 */
#include "driver/doctor.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/startup.h"
#include "driver/temp_folder.h"
#include "driver/vbox_pauses.h"
#include "hypervisor/leftovers.h"
#include "hypervisor/vbm_call.h"
#include "hypervisor/vbm_command.h"
#include "support/child_locale.h"
#include "support/disk_space.h"
#include "support/program_path.h"
#include "support/str_util.h"

namespace {

using hc::contains;

// Below this a job's VM cannot even keep its logs; below the next, a saved
// state (as large as the VM's memory) or a snapshot may not fit.
const double kRoomTooLittle = static_cast<double>(kDiskRoomMargin);
// 2 GiB. Both limits are doubles because judge_room compares them with a byte count passed as a
// double.
const double kRoomWanted = 2.0 * 1024 * 1024 * 1024;
// The names this program gives its VMs and their disks.
const char kVmPrefix[] = "kavri_";
const char kDiskPrefix[] = "vm_image";

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/slots/3/kavri_7/kavri_7.vbox" gives "/slots/3/kavri_7"; a bare file name gives ".", the
// current folder.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A text shorter than the prefix compares as unequal, so callers need no length check.
bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::string(prefix).size(), prefix) == 0;
}

// Made by a task of this program: the VM's folder in a slot bears its name
// (its snapshots and differencing disks lie below it), and the job's disk
// lies in the slot beside it.
bool made_by_task(const std::string& path) {
    // Path parts are tested from their start: "/slots/3/kavri_7/Snapshots/a.vdi" matches by its
    // folder "kavri_7", while a folder "my_kavri_7" does not. The disk prefix is looked for in the
    // file name alone.
    for (const std::string& part : split(path, '/')) {
        if (starts_with(part, kVmPrefix)) return true;
    }
    return starts_with(base_name(path), kDiskPrefix);
}

// A UUID as VirtualBox prints it: the only text of a listing the advice
// puts on a command line for the volunteer to copy.
bool plausible_uuid(const std::string& text) {
    // 38 is the longest form: 32 hex digits, 4 hyphens and 2 braces. A text with spaces, quotes or
    // shell signs fails, and removal then gives a hint where to look instead of a command.
    if (text.empty() || text.size() > 38) return false;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)) && c != '-' && c != '{' && c != '}')
            return false;
    }
    return true;
}

// The command that removes what `uuid` names, or where to look when the
// listing garbled it.
std::string removal(const char* command, const std::string& uuid) {
    if (!plausible_uuid(uuid)) return "find it in 'VBoxManage list vms' / 'list hdds'";
    return std::string("VBoxManage ") + command + " " + uuid;
}

// How the report names a VM or disk by its UUID.
std::string shown_uuid(const std::string& uuid) {
    return plausible_uuid(uuid) ? uuid : std::string("(UUID garbled)");
}

// The cast drops the fraction, so one byte less than 2 GiB shows as 2047 MB and not as the limit
// it missed.
std::string megabytes(double bytes) {
    return std::to_string(static_cast<long long>(bytes / (1024 * 1024))) + " MB";
}

// One listing, without retries and without an error report: the doctor
// says itself what a failure means.
int listing(vboxmanage::VBOX_VM& vm, const char* what, std::string& output) {
    hc::VbmCommand command("list ");
    command.words(what);
    return vm.vbm_popen(command, output, "doctor listing", hc::kVbmBestEffort);
}

// One question about one VM or disk ("showvminfo UUID", "showmediuminfo
// disk UUID"), asked like a listing.
int question(vboxmanage::VBOX_VM& vm, const char* what, const std::string& uuid,
             const char* tail, std::string& output) {
    hc::VbmCommand command(what);
    command.quoted(uuid);
    if (tail) command.words(tail);
    return vm.vbm_popen(command, output, "doctor question", hc::kVbmBestEffort);
}

// What VirtualBox keeps of wiped folders, read as a task's sweep reads it:
// the inaccessible VMs of "list vms" with the settings file each one's own
// answer names, and the disks of "list hdds" whose file is gone, with
// whether a VM still uses them.
int find_leftovers(vboxmanage::VBOX_VM& vm, std::vector<LeftoverVm>& vms,
                   std::vector<LeftoverDisk>& disks) {
    std::string list_vms, list_hdds;
    int rc = listing(vm, "vms", list_vms);
    // The disks are asked for only after the VMs were listed. If either listing fails, its error
    // code is returned and both vectors stay as they were, so the caller must check the code
    // before reading them.
    if (rc == 0) rc = listing(vm, "hdds", list_hdds);
    if (rc != 0) return rc;
    for (const std::string& uuid : vboxmanage::parse_inaccessible_vm_uuids(list_vms)) {
        std::string machine_readable, human;
        LeftoverVm left{uuid, ""};
        // The settings file is worked out from both answers together. If either question fails,
        // the VM is still listed, with an empty config_file, and judge_leftovers then gives a
        // warning instead of blaming a task.
        if (question(vm, "showvminfo ", uuid, "--machinereadable ", machine_readable) == 0 &&
            question(vm, "showvminfo ", uuid, nullptr, human) == 0) {
            left.config_file =
                vboxmanage::inaccessible_settings_file(uuid, machine_readable, human);
        }
        vms.push_back(left);
    }
    for (const vboxmanage::ListedDisk& disk : vboxmanage::parse_hdd_list(list_hdds)) {
        // Filtering before asking keeps the number of VBoxManage calls down: one more for a disk
        // that is both gone and a task's, none for the others in the list.
        if (!vboxmanage::is_gone(disk.location) || !made_by_task(disk.location)) continue;
        std::string info;
        // in_use stays false when the question below fails; the disk is reported all the same,
        // without the hint about a VM that uses it.
        LeftoverDisk left{disk.uuid, disk.location, false};
        if (question(vm, "showmediuminfo disk ", disk.uuid, nullptr, info) == 0) {
            left.in_use = vboxmanage::medium_has_users(info);
        }
        disks.push_back(left);
    }
    return 0;
}

// The value after "LABEL:" on its line, white space stripped; "" when absent.
std::string labelled(const std::string& text, const char* label) {
    // Stripping the line first lets an indented label match, and the first match wins. In
    // "Processor supports HW virtualization: yes" the rest after the label is " yes", returned as
    // "yes".
    for (const std::string& line : split(text, '\n')) {
        std::string l = line;
        strip_whitespace(l);
        if (!starts_with(l, label)) continue;
        std::string value = l.substr(std::string(label).size());
        strip_whitespace(value);
        return value;
    }
    return "";
}

}  // namespace

void DoctorReport::add(Level level, const std::string& text) {
    // One line per finding, whatever a listing put in the text.
    std::string flat;
    // Without this, a name or path holding a line break could begin a new line that reads like a
    // finding of its own.
    for (char c : text) flat += (c == '\n' || c == '\r') ? ' ' : c;
    lines_.push_back({level, flat});
}

// Warnings do not count. run_doctor makes its exit status from this answer, so turning a warning
// into a problem, or back, also changes what a calling script sees.
bool DoctorReport::has_problem() const {
    for (const Line& line : lines_) {
        if (line.level == kProblem) return true;
    }
    return false;
}

std::string DoctorReport::text() const {
    std::string out;
    for (const Line& line : lines_) {
        // Findings come out in the order they were added, so the order of the calls in
        // examine_host is the order the volunteer reads.
        out += line.level == kOk ? "ok: " : line.level == kWarning ? "warning: " : "problem: ";
        out += line.text + "\n";
    }
    return out;
}

void judge_version(const std::string& version_raw, DoctorReport& report) {
    // An unreadable version is sorted out first, so the blacklist test below gets a text that may
    // be a real version. It is a warning and not a problem because nothing is yet known to be
    // broken.
    if (version_raw.empty() || version_raw == "Unknown") {
        report.warning(
            "VirtualBox's version could not be read from 'VBoxManage --version'; tasks will not "
            "know which settings it takes. Reinstall VirtualBox from its own installer.");
    } else if (is_blacklisted_virtualbox_version(version_raw)) {
        report.problem("VirtualBox " + version_raw +
                       " is a release this program does not run jobs on (tasks wait and retry "
                       "for a day). Update VirtualBox to a later release.");
    } else {
        report.ok("VirtualBox " + version_raw + ": a version this program supports.");
    }
}

// Draws several verdicts from one listing: whether the service answers, the kernel driver,
// outdated libraries, hardware virtualisation and the language of the output. hostinfo is the
// listing itself, and message is the text is_system_ready left, searched for fixed phrases.
void judge_hostinfo(int rc, const std::string& hostinfo, const std::string& message,
                    DoctorReport& report) {
    bool kernel = contains(message, "kernel drivers");
    bool labels = contains(hostinfo, "Processor count:");
    // A listing of many "label: value" lines that lacks the English labels
    // is VirtualBox speaking the volunteer's language.
    size_t labelled_lines = 0;
    for (const std::string& line : split(hostinfo, '\n')) {
        if (line.find(':') != std::string::npos) labelled_lines++;
    }
    // Asking for at least five lines with a colon keeps a short error text, which may hold a colon
    // or two, from passing for a translated listing.
    bool translated = !labels && labelled_lines >= 5;
    // A failing exit code alone is not held against the service: when a listing came back, in
    // English or translated, the service did answer.
    if (rc != 0 && !translated && !labels) {
        report.problem(
            "VirtualBox's service does not answer ('VBoxManage list hostinfo' failed): no VM can "
            "be made. Restart the computer; if that does not help, reinstall VirtualBox.");
    } else {
        report.ok("VirtualBox's service answers.");
    }
    // The driver is called loaded only when a listing was recognised. With neither a listing nor
    // the phrase, nothing is said about it, since the service line above already covers that case.
    if (kernel) {
        report.problem(
            "VirtualBox's kernel driver (vboxdrv) is not loaded: VMs cannot start. On Linux, "
            "rebuild and load it ('sudo /sbin/vboxconfig', with the kernel's headers installed); "
            "on macOS, allow VirtualBox's system extension in the security settings and restart.");
    } else if (labels || translated) {
        report.ok("VirtualBox's kernel driver is loaded.");
    }
    if (contains(message, "reinstall")) {
        report.problem(
            "VirtualBox reports libraries older than the ones it was built with: reinstall "
            "VirtualBox.");
    }
    // The label is missing from a translated listing, which leaves hw empty. Neither branch then
    // speaks, so an unknown answer is not reported as a missing feature.
    std::string hw = labelled(hostinfo, "Processor supports HW virtualization:");
    if (hw == "no") {
        report.warning(
            "The processor offers no hardware virtualisation, or it is turned off in the "
            "firmware: jobs with 64-bit guests cannot run. Turn on VT-x/AMD-V (also called "
            "'virtualization technology') in the computer's firmware settings.");
    } else if (hw == "yes") {
        report.ok("The processor offers hardware virtualisation.");
    }
    if (translated) {
        report.warning(
            "VirtualBox's output is translated even with messages asked for untranslated. Tasks "
            "read only what VirtualBox never translates, but cannot tell a shared parent disk's "
            "type and register it again at each start; setting VirtualBox's language to English "
            "avoids that (VBoxManage setproperty language C).");
    } else if (labels) {
        report.ok("VirtualBox's output is untranslated, as tasks read it.");
    }
}

void judge_architecture(const hc::HostArch& host, const std::string& platform,
                        hc::VmArch vm_arch, DoctorReport& report) {
    const char* cpu = hc::cpu_name(host.cpu);
    std::string vms = std::string(hc::arch_name(vm_arch)) + " VMs";
    // With no platform known, x86 VMs on an ARM computer are not taken as proof of a wrong
    // VirtualBox; that case goes on to the platform.empty() branch, which says what tasks assume.
    if (host.cpu == hc::Cpu::kArm64 && vm_arch == hc::VmArch::kX86 && !platform.empty()) {
        report.problem("VirtualBox here is built for Intel processors (" + platform +
                       ") but this computer is " + cpu +
                       ": it cannot run VMs. Install VirtualBox for Apple silicon (arm64).");
    } else if (host.cpu == hc::Cpu::kX86_64 && vm_arch == hc::VmArch::kArm) {
        report.problem("VirtualBox here runs ARM VMs (" + platform + ") but this computer is " +
                       cpu + ": install VirtualBox for " + cpu + ".");
    } else if (platform.empty()) {
        report.ok(std::string("This computer is ") + cpu +
                  "; VirtualBox has not logged its platform yet, so tasks take it to run " + vms +
                  ".");
    } else {
        report.ok(std::string("This computer is ") + cpu + " and VirtualBox (" + platform +
                  ") runs " + vms + ": jobs made for " + vms + " run here.");
    }
    // Comes on top of the verdict above. cpu is the computer's processor and build_cpu the one
    // this program was compiled for, so the line names both.
    if (host.translated) {
        report.warning(std::string("This program runs translated (") +
                       hc::cpu_name(hc::build_cpu()) + " code on an " + cpu +
                       " computer): it works, more slowly. Install its " + cpu + " build.");
    }
}

void judge_extension_pack(const REMOTE_DESKTOP_PACK& pack, const std::string& version_raw,
                          DoctorReport& report) {
    switch (pack.state) {
        case REMOTE_DESKTOP_PACK::kNoPack:
            report.ok(
                "No VirtualBox extension pack: jobs run without remote desktop (only jobs that "
                "offer one miss it).");
            break;
        case REMOTE_DESKTOP_PACK::kNoModule:
            report.warning("Extension pack '" + pack.name +
                           "' has no remote desktop module: jobs run without remote desktop.");
            break;
        case REMOTE_DESKTOP_PACK::kNotUsable:
            report.warning("Extension pack '" + pack.name + "' is not usable (" +
                           pack.why_unusable +
                           "): jobs run without remote desktop. Reinstall the pack of VirtualBox " +
                           version_raw + ".");
            break;
        // Nothing is said here because the pack's version is still to be compared; its ok line
        // comes below, and only when the versions agree.
        case REMOTE_DESKTOP_PACK::kReady:
            break;
    }
    // Tested whatever the state, so a pack that lacks the remote desktop module can get its
    // warning and this problem as well: saved states depend on the version, not on remote desktop.
    if (pack.version_differs) {
        report.problem("Extension pack '" + pack.name + "' is version " + pack.version +
                       " but VirtualBox is " + version_raw +
                       ": saved states may fail to load, and jobs then start over. Install the "
                       "extension pack of VirtualBox " +
                       version_raw + ", or remove the pack.");
    } else if (pack.state == REMOTE_DESKTOP_PACK::kReady) {
        report.ok("Extension pack '" + pack.name + "' " + pack.version +
                  " matches VirtualBox and provides remote desktop.");
    }
}

void judge_room(const std::string& what, const std::string& where, bool known, double bytes,
                DoctorReport& report) {
    // known must be tested first, since bytes means nothing after a failed measurement. Both
    // limits are strict, so a folder with exactly the wanted room passes.
    if (!known) {
        report.warning("The free space of " + what + " (" + where + ") cannot be measured.");
    } else if (bytes < kRoomTooLittle) {
        report.problem("Only " + megabytes(bytes) + " free for " + what + " (" + where +
                       "): a job's VM stops at once. Free some space there.");
    } else if (bytes < kRoomWanted) {
        report.warning(megabytes(bytes) + " free for " + what + " (" + where +
                       "): a job's saved state and snapshots may not fit. Free some space there.");
    } else {
        report.ok(megabytes(bytes) + " free for " + what + " (" + where + ").");
    }
}

void judge_charset(const std::string& ctype, bool utf8, const char* fallback, bool fallback_exists,
                   DoctorReport& report) {
    // The fallback matters only when the volunteer's own locale is not UTF-8; it takes both
    // failing to make a problem.
    if (utf8) {
        report.ok("Tasks give VBoxManage the character set of " + ctype +
                  " (UTF-8) and ask for untranslated messages.");
    } else if (fallback_exists) {
        report.ok("The locale " + ctype + " is not UTF-8: tasks give VBoxManage " + fallback +
                  " instead, and ask for untranslated messages.");
    } else {
        report.problem(std::string("This computer has no UTF-8 locale (") + fallback +
                       "): VirtualBox cannot read folder names with letters beyond ASCII. "
                       "Install a UTF-8 locale.");
    }
}

void judge_leftovers(const std::vector<LeftoverVm>& vms, const std::vector<LeftoverDisk>& disks,
                     DoctorReport& report) {
    // Counts other people's inaccessible VMs too, so the closing ok line appears only when nothing
    // was reported here. VMs come before disks because a disk in use can be closed only after its
    // VM is gone.
    size_t found = 0;
    for (const LeftoverVm& vm : vms) {
        std::string command = removal("unregistervm", vm.uuid);
        if (vm.config_file.empty()) {
            report.warning("VirtualBox keeps an inaccessible VM " + shown_uuid(vm.uuid) +
                           " whose settings file it does not name. If it is no longer needed, "
                           "remove it with: " + command);
        } else if (made_by_task(vm.config_file)) {
            report.problem("VM " + shown_uuid(vm.uuid) + " was left by an earlier task (its folder " +
                           folder_of(vm.config_file) +
                           " is gone) and VirtualBox keeps it as inaccessible. Remove it with: " +
                           command);
        } else {
            report.warning("VirtualBox keeps an inaccessible VM " + shown_uuid(vm.uuid) + " (" +
                           vm.config_file + ") not made by this program. If it is no longer "
                           "needed, remove it with: " + command);
        }
        found++;
    }
    for (const LeftoverDisk& disk : disks) {
        // find_leftovers filters by the same rule; testing again here keeps the verdict right for
        // a list put together by another caller.
        if (!made_by_task(disk.location)) continue;
        std::string command = removal("closemedium disk", disk.uuid);
        // For a disk in use the advice reads "first the VM that uses it, then: VBoxManage
        // closemedium disk UUID".
        if (disk.in_use) command = "first the VM that uses it, then: " + command;
        report.problem("Disk " + disk.location + " (" + shown_uuid(disk.uuid) +
                       ") was left by an earlier task and its file is gone. Remove it with: " +
                       command);
        found++;
    }
    if (found == 0) report.ok("No VM or disk left behind by earlier tasks.");
}

void judge_running_vms(const std::string& list_runningvms, DoctorReport& report) {
    for (const std::string& line : split(list_runningvms, '\n')) {
        // "NAME" {UUID}
        size_t open = line.find('"');
        // Searching from the end keeps a name that itself holds quotes whole. For "kavri_7"
        // {UUID}, open is 0 and close is 8, which leaves the 7 characters between them. A line
        // with no quote, or with a single one, is skipped.
        size_t close = line.rfind('"');
        if (open == std::string::npos || close <= open) continue;
        std::string name = line.substr(open + 1, close - open - 1);
        if (starts_with(name, kVmPrefix)) {
            report.ok("A task's VM is running: " + name + ".");
        } else {
            report.ok("Your own VM '" + name +
                      "' is running (for information: it shares the processor and memory with "
                      "jobs).");
        }
    }
}

// The checks go from the ground up, and the function returns early when VBoxManage is missing,
// when it does not tell its version, or when the service is lost. What was found until then is
// already in the report.
void examine_host(vboxmanage::VBOX_VM& vm, const std::string& start_folder,
                  DoctorReport& report) {
    // Where a task looks for it (initialize puts these first on PATH):
    // without one, asking for its version would only be retried in vain.
    std::string program = hc::find_program("VBoxManage", hc::program_search_path());
    // The usual places are tried only when the search path gave nothing, and the first one that
    // can be executed wins.
    for (const char* installed : {"/usr/local/bin/VBoxManage", "/usr/bin/VBoxManage"}) {
        if (program.empty() && access(installed, X_OK) == 0) program = installed;
    }
    if (program.empty()) {
        report.problem(
            "VBoxManage was not found on the search path (PATH): VirtualBox is not installed, or "
            "not where its installer puts it. Install VirtualBox.");
        return;
    }
    int rc = vm.initialize();
    // Looked up again because initialize changes the search path; the report should name the
    // program that later calls run.
    program = hc::find_program("VBoxManage", hc::program_search_path());
    report.ok("VBoxManage found: " + program);
    if (rc != 0) {
        report.problem("VBoxManage (" + program + ") did not tell its version (error " +
                       std::to_string(rc) + "). Reinstall VirtualBox.");
        return;
    }
    judge_version(vm.virtualbox_version_raw, report);

    std::string message;
    // Only message is used, not the return value: judge_hostinfo looks in it for the phrases it
    // knows. This must therefore run before that call.
    vm.is_system_ready(message);
    std::string hostinfo;
    int hostinfo_rc = listing(vm, "hostinfo", hostinfo);
    judge_hostinfo(hostinfo_rc, hostinfo, message, report);
    // The checks below put more questions to VirtualBox, so they are left out once its service is
    // lost. judge_hostinfo has already had its say by now.
    if (vm.run_state.vbox_service_lost) return;

    vm.detect_host_platform();
    judge_architecture(hc::host_arch(), vm.host_facts.virtualbox_platform, vm.host_facts.vm_arch, report);
    judge_extension_pack(vm.read_extpack(), vm.virtualbox_version_raw, report);

    uint64_t bytes = 0;
    // An empty folder name is not measured at all and is reported as a space that cannot be
    // measured.
    bool known = !start_folder.empty() && hc::free_disk_bytes(start_folder, bytes);
    judge_room("a task started in this folder", start_folder, known, static_cast<double>(bytes),
               report);
    if (!vm.virtualbox_home_directory.empty()) {
        // If this fails, bytes may still hold the figure of the first folder; judge_room does not
        // look at it when known is false.
        known = hc::free_disk_bytes(vm.virtualbox_home_directory, bytes);
        judge_room("VirtualBox's home", vm.virtualbox_home_directory, known,
                   static_cast<double>(bytes), report);
    }

    std::string ctype = hc::environment_ctype();
    const char* fallback = hc::host_utf8_locale();
    judge_charset(ctype, hc::is_utf8_locale(ctype), fallback, hc::is_utf8_locale(fallback),
                  report);

    std::vector<LeftoverVm> left_vms;
    std::vector<LeftoverDisk> left_disks;
    // The error code must be looked at before the lists: two empty lists would make
    // judge_leftovers say that nothing was left behind.
    int left_rc = find_leftovers(vm, left_vms, left_disks);
    if (left_rc != 0) {
        report.warning("VirtualBox did not list its VMs and disks (error " +
                       std::to_string(left_rc) +
                       "): leftovers of earlier tasks cannot be looked for.");
    } else {
        judge_leftovers(left_vms, left_disks, report);
    }
    std::string running;
    // These lines are for information, so a listing that fails is passed over without a finding.
    if (listing(vm, "runningvms", running) == 0) judge_running_vms(running, report);
}

int run_doctor(FILE* out) {
    DoctorReport report;
    {
        // The inner block ends the VM object and the temporary folder before the report is
        // printed. folder is declared later and so goes first, while vm still exists.
        vboxmanage::VBOX_VM vm;
        // Taken before the move: the room check measures where the doctor
        // was started.
        std::string here;
        vm.get_slot_directory(here);
        TempWorkFolder folder("hypercorral-doctor");
        if (!folder.ok()) {
            report.problem(
                "No private temporary folder could be made (TMPDIR): the checks need one for "
                "VirtualBox's call trace.");
        } else {
            examine_host(vm, here, report);
        }
    }
    // Printing here, outside the block, means the findings come out whichever way examine_host
    // ended, also when there was no temporary folder to run it in.
    fputs(report.text().c_str(), out);
    fflush(out);
    return report.has_problem() ? 1 : 0;
}
