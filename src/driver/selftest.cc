/*
 * Takes a throwaway VM through a fixed list of steps, reports each one on the given stream and
 * turns the outcome into an exit status. The entry function catches stop signals, makes a
 * temporary folder and sends standard error into it, then has one object run the steps and clean
 * up. Flags set along the way tell the cleanup what may exist. A signal number kept in a global
 * ends the waits and the step loop. Cleanup has to run before the folder is left, and standard
 * error comes back after both.
 */
#include "driver/selftest.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "driver/temp_folder.h"
#include "hypervisor/blank_disk.h"
#include "hypervisor/leftovers.h"
#include "hypervisor/vbm_call.h"
#include "hypervisor/vbm_command.h"
#include "hypervisor/vbox_vm.h"
#include "support/clock.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/time_util.h"

// The position of a name here is the case number in SelfTest::step(), so both must be changed
// together.
const char* const kSelfTestSteps[] = {
    "find VirtualBox",
    "make a blank disk",
    "create the VM",
    "start it headless",
    "pause it",
    "resume it",
    "take a snapshot",
    "delete the snapshot",
    "save its state",
    "start it from the saved state",
    "power it off",
    "deregister it with its media",
    "check that nothing is left registered",
};
const int kSelfTestStepCount = sizeof kSelfTestSteps / sizeof kSelfTestSteps[0];

namespace {

const int kDiskMegabytes = 16;
// Used for the file's path and for the VM's image name, which have to agree.
const char kDiskName[] = "self-test.vdi";
const char kLogCopy[] = "VBox.log";
const char kTaskLog[] = "stderr.txt";
// As long as a task waits for its VM to come online.
const double kOnlineWait = 300;
// A state VirtualBox reports at once after the call that set it, looked
// for a little while all the same.
const double kStateWait = 30;
// Below every error number of the program: a VirtualBox status code.
const int kLowestErrorNumber = -100000;

// Zero means no signal yet. The type is one that a handler may write while the main program reads
// it; a later signal replaces the number of an earlier one.
volatile sig_atomic_t g_signal = 0;

void on_signal(int sig) {
    // Storing the number is all that happens here, because printing or allocating is not allowed
    // inside a signal handler.
    g_signal = sig;
}

// Asked to stop, the steps end and what they made is removed; a second
// signal does not cut the removal short.
class SignalGuard {
  public:
    SignalGuard() {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        // Restartable system calls go on after the handler instead of failing with EINTR; the
        // signal is noticed at the next look at g_signal.
        sa.sa_flags = SA_RESTART;
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~SignalGuard() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    // A copy would put the old handlers back a second time, possibly too early.
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    static constexpr size_t kCount = 3;
    const int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[kCount];
};

class SelfTest {
  public:
    SelfTest(FILE* out, const std::string& folder) : out_(out), folder_(folder) {
        disk_path_ = folder_ + "/" + kDiskName;
        // The process id keeps runs at the same time apart: process 4321 uses
        // "kavri_selftest_4321".
        vm_.vm_master_name = "kavri_selftest_" + std::to_string(getpid());
        vm_.vm_name = vm_.vm_master_name;
        vm_.vm_master_description = "hypercorral self-test";
        vm_.image_filename = kDiskName;
        vm_.vm_cpu_count = "1";
        vm_.memory_size_mb = 64;
        vm_.headless = true;
    }

    bool run_steps();
    // Removes whatever the steps made and did not remove; true when nothing
    // of it is left.
    bool clean_up();
    void print(const std::string& line) {
        fputs((line + "\n").c_str(), out_);
        // Flushed per line, so the finished steps are visible even while a later one hangs.
        fflush(out_);
    }
    const std::string& failed_step() const { return failed_; }

  private:
    int step(int index);
    int wait_online();
    int wait_state(const char* state);
    bool disk_registered(bool& known);
    void keep_vm_log();

    FILE* out_;
    std::string folder_;
    std::string disk_path_;
    // While this is empty, disk_registered() compares the path alone.
    std::string disk_uuid_;
    vboxmanage::VBOX_VM vm_;
    // Until this is set, clean_up() has nothing to do, as no later step has run.
    bool initialized_ = false;
    // This flag and the next mean "may exist": they are set before the attempt, so that a
    // half-finished creation is cleaned up too.
    bool disk_made_ = false;
    bool vm_made_ = false;
    bool removed_ = false;
    std::string failed_;
};

// Polls every 0.2 s. A VM that is online but still restoring does not count yet, which matters for
// the start from the saved state. A signal ends the wait with the same ERR_TIMEOUT as the
// deadline.
int SelfTest::wait_online() {
    double deadline = hc::clock().monotonic() + kOnlineWait;
    for (;;) {
        vm_.poll(false);
        if (vm_.online && !vm_.restoring) return 0;
        if (g_signal || hc::clock().monotonic() > deadline) return ERR_TIMEOUT;
        kavri_sleep(0.2);
    }
}

int SelfTest::wait_state(const char* state) {
    double deadline = hc::clock().monotonic() + kStateWait;
    for (;;) {
        // The state counts only after a successful poll, so one left from an earlier poll is not
        // taken for the new one.
        if (vm_.poll2(false) == 0 && vm_.run_state.vm_state == state) return 0;
        if (g_signal || hc::clock().monotonic() > deadline) return ERR_TIMEOUT;
        kavri_sleep(0.2);
    }
}

// VBox.log goes with the VM's folder: a copy stays in the transcript.
void SelfTest::keep_vm_log() {
    std::string log = folder_ + "/" + vm_.vm_master_name + "/Logs/VBox.log";
    // A VM that has written no log is passed over silently.
    if (kavri_file_exists(log.c_str())) kavri_copy(log.c_str(), (folder_ + "/" + kLogCopy).c_str());
}

// A false result means "not registered" only when `known` is true; otherwise the list could not be
// had. A match on either the location or the UUID is enough.
bool SelfTest::disk_registered(bool& known) {
    hc::VbmCommand command("list hdds");
    std::string output;
    known = vm_.vbm_popen(command, output, "self-test disks", hc::kVbmLoggedOnce) == 0;
    for (const vboxmanage::ListedDisk& disk : vboxmanage::parse_hdd_list(output)) {
        if (disk.location == disk_path_) return true;
        if (!disk_uuid_.empty() && disk.uuid == disk_uuid_) return true;
    }
    return false;
}

// Returns 0, one of the program's error numbers or a VirtualBox status code. The index counts from
// 0 but is printed from 1: index 4 pauses the VM and appears as step 5/13.
int SelfTest::step(int index) {
    switch (index) {
        case 0: {
            int rc = vm_.initialize();
            if (rc) return rc;
            initialized_ = true;
            vm_.detect_host_platform();
            vm_.os_name = vm_.host_facts.vm_arch == hc::VmArch::kArm ? "Other_arm64" : "Other";
            return 0;
        }
        case 1:
            disk_made_ = true;
            return vboxmanage::create_blank_disk(vm_, disk_path_, kDiskMegabytes, disk_uuid_);
        case 2:
            // Checked before vm_made_ is set: if the job does not fit the host, there is no VM for
            // clean_up() to look for.
            if (!vm_.fit_job_to_host()) return ERR_INVALID_PARAM;
            vm_made_ = true;
            return vm_.create_vm();
        case 3: {
            int rc = vm_.start();
            return rc ? rc : wait_online();
        }
        case 4: {
            int rc = vm_.pause();
            return rc ? rc : wait_state("paused");
        }
        case 5: {
            int rc = vm_.resume();
            return rc ? rc : wait_state("running");
        }
        case 6:
            return vm_.create_snapshot(0);
        case 7:
            return vm_.cleanup_snapshots(true);
        case 8: {
            int rc = vm_.stop();
            if (rc) return rc;
            // A stop that reports success is not enough, as the next step starts from the saved
            // state.
            return vm_.run_state.saved ? 0 : ERR_EXEC;
        }
        case 9: {
            int rc = vm_.start();
            return rc ? rc : wait_online();
        }
        case 10:
            return vm_.poweroff();
        case 11:
            // Has to come before the deregistration, which takes the log away with the media.
            keep_vm_log();
            removed_ = true;
            return vm_.deregister_vm(true);
        case 12: {
            bool known = false;
            int rc = vm_.is_registered();
            // Not being found is the wanted answer here. A result of 0 means the VM is still
            // registered and becomes ERR_EXEC; other errors are passed on.
            if (rc != ERR_NOT_FOUND) return rc ? rc : ERR_EXEC;
            // The left side runs first and sets `known`, so the right side reads a fresh value. A
            // list that could not be had fails the step.
            if (disk_registered(known) || !known) return ERR_EXEC;
            if (kavri_file_exists(disk_path_.c_str())) return ERR_EXEC;
            return 0;
        }
    }
    return ERR_INVALID_PARAM;
}

// Stops at the first step that fails. A signal during a step that itself worked also ends the run
// as failed, with a line such as "ok (0.52 s), then interrupted by signal 2".
bool SelfTest::run_steps() {
    for (int i = 0; i < kSelfTestStepCount; ++i) {
        char head[128];
        snprintf(head, sizeof head, "self-test: step %d/%d, %s: ", i + 1, kSelfTestStepCount,
                 kSelfTestSteps[i]);
        double begin = hc::clock().monotonic();
        int rc = step(i);
        char tail[256];
        double took = hc::clock().monotonic() - begin;
        if (rc == 0 && !g_signal) {
            snprintf(tail, sizeof tail, "ok (%.2f s)", took);
            print(head + std::string(tail));
            continue;
        }
        if (rc == 0) {
            snprintf(tail, sizeof tail, "ok (%.2f s), then interrupted by signal %d", took,
                     static_cast<int>(g_signal));
        } else {
            // VirtualBox's status codes (0x8...) are told apart from the
            // program's small error numbers; their words are in the
            // transcript.
            char what[64];
            // Codes with the top bit set are large negative numbers as int: 0x80BB0001 is
            // -2135228415, far below the limit, and the cast brings the hexadecimal form back. A
            // small number such as -108 goes to the other branch.
            if (rc < kLowestErrorNumber) {
                snprintf(what, sizeof what, "VirtualBox code 0x%08X", static_cast<unsigned>(rc));
            } else {
                snprintf(what, sizeof what, "%d, %s", rc, kavrierror(rc));
            }
            snprintf(tail, sizeof tail, "FAILED with %s (%.2f s)%s", what, took,
                     g_signal ? ", interrupted" : "");
        }
        print(head + std::string(tail));
        failed_ = kSelfTestSteps[i];
        return false;
    }
    return true;
}

bool SelfTest::clean_up() {
    if (!initialized_) return true;
    if (vm_made_ && !removed_) {
        // The VM may be running, paused, saved or only half made.
        vm_.poll(false);
        // VirtualBox does not unregister a running VM, so it is powered off first, also when only
        // its process is still found.
        if (vm_.online || vm_.vm_process_running()) vm_.poweroff();
        keep_vm_log();
        vm_.deregister_vm(true);
    }
    bool known = false;
    // The && keeps a run that made no disk from asking for the list at all.
    bool disk_left = disk_made_ && disk_registered(known);
    if (disk_made_ && (disk_left || kavri_file_exists(disk_path_.c_str()))) {
        // Made, but never attached (or left when the VM went).
        hc::VbmCommand close("closemedium disk ");
        close.quoted(disk_path_).words("--delete");
        std::string output;
        vm_.vbm_popen(close, output, "self-test disk", hc::kVbmLoggedOnce);
        // Covers a file that the command did not remove, for example one that was never
        // registered.
        if (kavri_file_exists(disk_path_.c_str())) unlink(disk_path_.c_str());
        // Asked again, because the earlier answer dates from before the disk was closed.
        disk_left = disk_registered(known);
    }
    // Only a clear "not found" counts as gone; a query that fails is reported as something left.
    bool vm_left = vm_made_ && vm_.is_registered() != ERR_NOT_FOUND;
    if (vm_left) print("self-test: the VM " + vm_.vm_master_name + " is still registered.");
    if (disk_left) print("self-test: the disk " + disk_path_ + " is still registered.");
    return !vm_left && !disk_left;
}

}  // namespace

int run_self_test(FILE* out) {
    // Declared first and so destroyed last: the handlers stay in place through the steps, the
    // cleanup and the end of the folder object.
    SignalGuard signals;
    g_signal = 0;
    TempWorkFolder folder("hypercorral-self-test");
    if (!folder.ok()) {
        fputs("self-test: FAILED: no private temporary folder could be made (TMPDIR).\n", out);
        return 1;
    }
    // The transcript outlives the run; the program's own log lines join it.
    folder.keep();
    // Keeps the real standard error at descriptor 3 or above, closed on exec so that child
    // programs do not inherit it.
    int saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int log_fd = open((folder.path() + "/" + kTaskLog).c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Redirected only if the old stream was saved, since it could not be put back otherwise. The
    // duplicate at 2 loses close-on-exec, so child programs write to the transcript as well.
    if (saved_stderr >= 0 && log_fd >= 0) dup2(log_fd, 2);
    if (log_fd >= 0) close(log_fd);
    SelfTest test(out, folder.path());
    test.print("self-test: working in " + folder.path());
    bool passed = test.run_steps();
    bool clean = test.clean_up();
    folder.leave();
    if (saved_stderr >= 0) {
        // Whatever is still buffered has to reach the transcript before descriptor 2 changes back.
        fflush(stderr);
        dup2(saved_stderr, 2);
        close(saved_stderr);
    }
    if (passed) {
        test.print("self-test: passed: every step worked.");
    } else {
        test.print("self-test: FAILED at step '" + test.failed_step() + "'; " +
                   (clean ? "what it made is removed." : "see above for what is left."));
    }
    test.print("self-test: transcript kept in " + folder.path() +
               " (vbox_trace.txt, vbox_replay.txt, VBox.log, stderr.txt): attach it to a bug "
               "report.");
    return passed && clean ? 0 : 1;
}
