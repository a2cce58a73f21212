// Run control and state polling: the pollers on VBox.log fixtures and
// scripted VBoxManage outputs, the VM's process facts on real processes, and
// the life of a VM on the VirtualBox stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "hypervisor/controller_fixture_test.h"
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/proc_util.h"
#include "support/subprocess.h"
#include "testing/lines.h"
#include "testing/standin_fixture.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::has_line;
using hc_test::read_all;
using hc_test::write_all;

const char kVm[] = "kavri_test";

void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

std::string state_line(const std::string& state) {
    return "00:00:01.000000 Console: Machine state changed to '" + state + "'\n";
}

struct Flags {
    bool online, suspended, saving, restoring, crashed;
    bool operator==(const Flags& o) const {
        return online == o.online && suspended == o.suspended && saving == o.saving &&
               restoring == o.restoring && crashed == o.crashed;
    }
};

std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{online " << f.online << ", suspended " << f.suspended << ", saving " << f.saving
              << ", restoring " << f.restoring << ", crashed " << f.crashed << "}";
}

// The task log without the note that the VM process has ended, which a
// stop writes when the process is gone by the time the VM is polled.
std::vector<std::string> without_exit_note(std::vector<std::string> lines) {
    lines.erase(std::remove(lines.begin(), lines.end(),
                            "Status Report: virtualbox/vboxheadless is no longer running."),
                lines.end());
    return lines;
}

Flags flags_of(const VBOX_BASE& vm) {
    return {vm.online, vm.suspended, vm.saving, vm.restoring, vm.crashed};
}

void set_all_flags(VBOX_BASE& vm) {
    vm.online = vm.suspended = vm.saving = vm.restoring = vm.crashed = true;
}

const Flags kOff = {false, false, false, false, false};
const Flags kRunning = {true, false, false, false, false};
const Flags kCrashed = {false, false, false, false, true};

// A child process that has ended and been reaped: its pid names no process.
int dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

// A VM folder with a VBox.log in a fresh working directory; no VirtualBox.
class PollTest : public ::testing::Test {
  protected:
    PollTest() : cd_(slot_.path()), log_(scratch_.file("stderr.txt")) {
        vm_.use_vbm_runner(vbm_);
        vm_.vm_master_name = vm_.vm_name = kVm;
        mkdir(kVm, 0755);
        mkdir((std::string(kVm) + "/Logs").c_str(), 0755);
    }
    std::string log_path() const { return slot_.file(std::string(kVm) + "/Logs/VBox.log"); }

    hc_test::TempDir slot_;
    hc_test::TempDir scratch_;
    hc_test::ScopedChdir cd_;
    hc_test::TaskLogCapture log_;
    hc_test::FakeVbmRunner vbm_;
    vboxmanage::VBOX_VM vm_;
};

TEST_F(PollTest, LogStatesSetTheFlags) {
    struct Case {
        const char* logged;
        Flags flags;
    };
    const Case cases[] = {
        {"Running", kRunning},
        {"Paused", {true, true, false, false, false}},
        {"Starting", kRunning},
        {"Stopping", kRunning},
        {"Saving", {true, false, true, false, false}},
        {"Restoring", {true, false, false, true, false}},
        {"LiveSnapshotting", kRunning},
        {"DeletingSnapshotOnline", kRunning},
        {"DeletingSnapshotLive", kRunning},
        {"DeletingSnapshotPaused", kRunning},
        {"DeletingSnapshotLivePaused", kRunning},
        {"Aborted", kCrashed},
        {"GuruMeditation", kCrashed},
        {"Stuck", kCrashed},
        {"PoweredOff", kOff},
        {"Saved", kOff},
        {"Teleported", kOff},
    };
    write_all(log_path(), "");
    for (const Case& c : cases) {
        append(log_path(), state_line(c.logged));
        set_all_flags(vm_);
        EXPECT_EQ(vm_.poll(false), 0);
        EXPECT_EQ(flags_of(vm_), c.flags) << c.logged;
    }
    // poll(false) logs nothing, whatever the state.
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(PollTest, StateChangesAreLoggedOnce) {
    write_all(log_path(), state_line("Running"));
    vm_.poll(true);
    append(log_path(), state_line("Paused"));
    log_.clear();
    vm_.poll(true);
    vm_.poll(true);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                   "VM state change detected. (old = 'running', new = 'paused')",
                               }));

    append(log_path(), state_line("Saved"));
    log_.clear();
    vm_.poll(true);
    vm_.poll(false);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                   "VM is no longer is a running state. It is in 'saved'.",
                                   "VM state change detected. (old = 'paused', new = 'saved')",
                               }));
}

TEST_F(PollTest, UnreadableLogKeepsTheFlags) {
    set_all_flags(vm_);
    EXPECT_EQ(vm_.poll(true), ERR_EXEC);
    EXPECT_EQ(flags_of(vm_), (Flags{true, true, true, true, true}));
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Error in parsing the log file"}));
}

TEST_F(PollTest, DeadProcessIsACrashedVm) {
    write_all(log_path(), state_line("Starting") + state_line("Running"));
    vm_.poll(true);
    vm_.vm_pid_valid = true;
    vm_.vm_pid = dead_pid();
    log_.clear();
    vm_.poll(true);
    EXPECT_EQ(flags_of(vm_), kCrashed);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                   "Status Report: virtualbox/vboxheadless is no longer running.",
                                   "VM state change detected. (old = 'running', new = 'aborted')",
                               }));

    // A VM that powered off before its process ended is not a crash.
    append(log_path(), state_line("PoweredOff"));
    vm_.poll(false);
    EXPECT_EQ(flags_of(vm_), kOff);
}

TEST_F(PollTest, PollRefreshesTheLogTailForTheFailureTests) {
    write_all(log_path(), state_line("Running"));
    vm_.poll(false);
    EXPECT_FALSE(vm_.is_logged_failure_host_out_of_memory());
    EXPECT_FALSE(vm_.is_logged_failure_guest_job_out_of_memory());
    append(log_path(), "00:00:09.000000 VMSetError: VERR_NO_MEMORY\n");
    vm_.poll(false);
    EXPECT_TRUE(vm_.is_logged_failure_host_out_of_memory());
    vm_.poll(false);
    EXPECT_TRUE(vm_.is_logged_failure_host_out_of_memory());
    // The guest's report, asked every pass, is found in the tail that first
    // holds it and in none before.
    EXPECT_FALSE(vm_.is_logged_failure_guest_job_out_of_memory());
    append(log_path(), "00:00:09.500000 VMMDev: Guest Log: job: EXIT_OUT_OF_MEMORY\n");
    EXPECT_FALSE(vm_.is_logged_failure_guest_job_out_of_memory());
    vm_.poll(false);
    EXPECT_TRUE(vm_.is_logged_failure_guest_job_out_of_memory());

    // A log replaced by another of the same size is a changed log.
    std::string same_size = state_line("Running") + "00:00:09.000000 VMSetError: VERR_NO_MOMERY\n";
    write_all(log_path() + ".new", same_size);
    ASSERT_EQ(rename((log_path() + ".new").c_str(), log_path().c_str()), 0);
    vm_.poll(false);
    EXPECT_FALSE(vm_.is_logged_failure_host_out_of_memory());

    // So is one that gained half a line.
    append(log_path(), "00:00:10.000000 VMSetError: VERR_EM_NO_MEMORY");
    vm_.poll(false);
    EXPECT_TRUE(vm_.is_logged_failure_host_out_of_memory());
}

TEST_F(PollTest, ProcessIdFromTheHeadersMarkedLine) {
    struct Case {
        const char* log;
        int rc;
        int pid;  // 99 is the value before the call
    };
    const Case cases[] = {
        {"00:00:00.041663 Executable: /x\n00:00:00.041663 Process ID: 784\n", 0, 784},
        {"00:00:00.041663 Process ID: 784\n00:00:00.041663 Process ID: 785\n", 0, 784},
        {"00:00:00.041663 Process ID: 12abc\n", 0, 12},
        {"00:00:00.041663 Process ID:    \n", ERR_NOT_FOUND, 99},
        {"00:00:00.041663 Executable: /x\n", ERR_NOT_FOUND, 99},
        {"00:00:00.041663 Process ID: -1\n", ERR_NOT_FOUND, 99},
        {"00:00:00.041663 Process ID: 0\n", ERR_NOT_FOUND, 99},
        {"00:00:00.041663 Process ID: 4294967297\n", ERR_NOT_FOUND, 99},
        // Only VirtualBox's header line counts: not the guest's, nor one
        // after the VM began to power on, nor one still being written.
        {"00:00:00.041663 Executable: /x\n"
         "00:00:01.000000 VMMDev: Guest Log: Process ID: 1\n"
         "00:00:01.000000 VMMDev: Guest Log: 00:00:00.041663 Process ID: 1\n",
         ERR_NOT_FOUND, 99},
        {"00:00:01.000000 VMMDev: Guest Log: Process ID: 1\n00:00:00.041663 Process ID: 784\n", 0,
         784},
        {"00:00:00.046821 Console: Machine state changed to 'Starting'\n"
         "00:00:00.041663 Process ID: 784\n",
         ERR_NOT_FOUND, 99},
        {"00:00:00.041663 PIT: Process ID: 784\n", ERR_NOT_FOUND, 99},
        {"00:00:00.041663 Process ID: 784", ERR_NOT_FOUND, 99},
    };
    for (const Case& c : cases) {
        write_all(log_path(), c.log);
        vm_.vm_pid = 99;
        EXPECT_EQ(vm_.get_vm_process_id(), c.rc) << c.log;
        EXPECT_EQ(vm_.vm_pid, c.pid) << c.log;
    }
    remove(log_path().c_str());
    EXPECT_EQ(vm_.get_vm_process_id(), ERR_NOT_FOUND);
}

TEST_F(PollTest, StopOfAnOfflineVmRunsNothing) {
    vm_.online = false;
    EXPECT_EQ(vm_.stop(), 0);
    EXPECT_EQ(vm_.poweroff(), 0);
    EXPECT_TRUE(vbm_.call_lines().empty());
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Stopping VM.", "Powering off VM."}));
}

// poll2 reads the state that VBoxManage prints.
class Poll2Test : public PollTest {};

TEST_F(Poll2Test, ManagerStatesSetTheFlags) {
    struct Case {
        const char* state;
        Flags flags;
    };
    const Case cases[] = {
        {"running", kRunning},
        {"paused", {true, true, false, false, false}},
        {"saving", {true, false, true, false, false}},
        {"restoring", {true, false, false, true, false}},
        {"deletingsnapshotlivepaused", kRunning},
        {"aborted", kCrashed},
        {"gurumeditation", kCrashed},
        {"stuck", kCrashed},
        {"poweroff", kOff},
        {"saved", kOff},
        // Names that only VBox.log uses, and names in capitals, mean nothing
        // here.
        {"deletingsnapshotpaused", kOff},
        {"deletingsnapshotonline", kOff},
        {"Running", kOff},
    };
    for (const Case& c : cases) {
        vbm_.respond("showvminfo", std::string("name=\"kavri_test\"\nVMState=\"") + c.state +
                                       "\"\nVMStateChangeTime=\"2024-03-02T10:11:29\"\n");
        set_all_flags(vm_);
        EXPECT_EQ(vm_.poll2(false), 0) << c.state;
        EXPECT_EQ(flags_of(vm_), c.flags) << c.state;
    }
    EXPECT_EQ(vbm_.call_lines().back(), "-q showvminfo kavri_test --machinereadable");

    log_.clear();
    vm_.poll2(true);
    EXPECT_TRUE(
        has_line(log_.messages(), "VM is no longer is a running state. It is in 'Running'."));
}

// Which states hold a long operation of VirtualBox's (busy), change by
// themselves (settling) or keep the VM's execution state (saved), as each
// poller names them.
TEST_F(Poll2Test, LongOperationsAndTheSavedState) {
    struct Case {
        const char* state;
        bool from_log;
        bool busy, settling, saved;
    };
    const Case cases[] = {
        {"Saving", true, true, true, false},
        {"Restoring", true, true, true, false},
        {"LiveSnapshotting", true, true, true, false},
        {"DeletingSnapshotOnline", true, true, true, false},
        {"DeletingSnapshotPaused", true, true, true, false},
        {"Starting", true, false, true, false},
        {"Stopping", true, false, true, false},
        {"Running", true, false, false, false},
        {"Saved", true, false, false, true},
        {"saving", false, true, true, false},
        {"deletingsnapshotlivepaused", false, true, true, false},
        {"restoringsnapshot", false, true, true, false},
        {"deletingsnapshot", false, true, true, false},
        {"stopping", false, false, true, false},
        {"paused", false, false, false, false},
        {"saved", false, false, false, true},
        {"poweroff", false, false, false, false},
    };
    write_all(log_path(), "");
    for (const Case& c : cases) {
        vm_.run_state.busy = vm_.run_state.settling = vm_.run_state.saved = !c.busy;
        if (c.from_log) {
            append(log_path(), state_line(c.state));
            EXPECT_EQ(vm_.poll(false), 0) << c.state;
        } else {
            vbm_.respond("showvminfo", std::string("VMState=\"") + c.state + "\"\n");
            EXPECT_EQ(vm_.poll2(false), 0) << c.state;
        }
        EXPECT_EQ(vm_.run_state.busy, c.busy) << c.state;
        EXPECT_EQ(vm_.run_state.settling, c.settling) << c.state;
        EXPECT_EQ(vm_.run_state.saved, c.saved) << c.state;
        std::string name = c.state;
        if (c.from_log) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        EXPECT_EQ(vm_.run_state.vm_state, name);
    }
}

TEST_F(Poll2Test, UnusableOutputKeepsTheFlags) {
    const char* outputs[] = {
        "",
        "VMState\n",
        "name=\"kavri_test\"\nVMStateChangeTime=\"2024\"\n",
        "description=\"x VMState=\"running\"\"\n",
        ("VBoxManage: error: Could not find a registered machine named 'kavri_test'\n"
         "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n"),
    };
    for (const char* output : outputs) {
        vbm_.respond("showvminfo", output);
        set_all_flags(vm_);
        EXPECT_EQ(vm_.poll2(true), ERR_EXEC) << output;
        EXPECT_EQ(flags_of(vm_), (Flags{true, true, true, true, true})) << output;
    }
}

TEST_F(Poll2Test, RefreshesTheLogTailAndCopiesGuestEntries) {
    vbm_.respond("showvminfo", "VMState=\"poweroff\"\n");
    // After a tail poll took and the test searched, poll2's own tail counts.
    write_all(log_path(), "");
    vm_.poll(false);
    EXPECT_FALSE(vm_.is_logged_failure_guest_job_out_of_memory());
    write_all(log_path(), "00:00:01.000000 VMMDev: Guest Log: EXIT_OUT_OF_MEMORY at 99%\n");
    vm_.poll2(false);
    EXPECT_TRUE(vm_.is_logged_failure_guest_job_out_of_memory());
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Guest Log: EXIT_OUT_OF_MEMORY at 99%"}));
}

// The pollers and the log reader keep their last state for the life of the
// controller. Their first values belong to a VM that is off, so that the
// first state logged after start-up is a change.
std::string first_calls_of_a_controller() {
    hc_test::TempDir slot;
    hc_test::TempDir scratch;
    hc_test::ScopedChdir cd(slot.path());
    hc_test::FakeVbmRunner vbm;
    vboxmanage::VBOX_VM vm;
    vm.use_vbm_runner(vbm);
    vm.vm_master_name = vm.vm_name = kVm;
    mkdir(kVm, 0755);
    mkdir((std::string(kVm) + "/Logs").c_str(), 0755);
    std::string log_path = std::string(kVm) + "/Logs/VBox.log";

    write_all(log_path, "00:00:00.041663 Process ID: 784\n");
    std::string state = vm.read_vm_log();
    if (state != "poweredoff") return "read_vm_log gave '" + state + "'";

    hc_test::TaskLogCapture log(scratch.file("stderr.txt"));
    append(log_path, state_line("Running"));
    vm.poll(true);
    vbm.respond("showvminfo", "VMState=\"running\"\n");
    vm.poll2(true);
    std::vector<std::string> expected = {
        "VM state change detected. (old = 'poweredoff', new = 'running')",
        "VM state change detected. (old = 'poweroff', new = 'running')",
    };
    if (log.messages() != expected) return "task log:\n" + log.text();
    return "";
}

// A controller made after another one has seen its VM run starts from a VM
// that is off all the same: nothing it keeps is shared.
TEST(FreshController, PollersStartFromAPoweredOffVm) {
    EXPECT_EQ(first_calls_of_a_controller(), "");
    EXPECT_EQ(first_calls_of_a_controller(), "") << "a second controller in the same process";
}

// A registered VM on the VirtualBox stand-in, booting an idle guest, in slot 5.
class VmLifeTest : public hc_test::RunningVmTest {
  protected:
    void SetUp() override {
        RunningVmTest::SetUp();
        init_data_.slot = 5;
    }

    // Polls (without logging) until `online` is `want`, for a few seconds.
    bool poll_until_online(bool want) {
        return wait_for([&] { return vm_.poll(false) == 0 && vm_.online == want; });
    }

    // Powers the VM off whatever the controller thinks of it (a VM in guru
    // meditation still has its process), and waits for the process to end.
    void force_off() {
        hc::run_subprocess({"VBoxManage", "-q", "controlvm", kVm, "poweroff"});
        if (vm_.vm_pid > 0) {
            EXPECT_TRUE(process_ends(vm_.vm_pid));
        }
    }

    bool process_ends(int pid) {
        return wait_for([&] { return !process_exists(pid); });
    }

    void start_and_wait_online() {
        ASSERT_EQ(vm_.start(), 0);
        ASSERT_TRUE(poll_until_online(true));
    }
};

TEST_F(VmLifeTest, StartPauseResumeAndSave) {
    hc_test::TaskLogCapture& log = *log_;
    log.clear();
    ASSERT_EQ(vm_.start(), 0);
    EXPECT_TRUE(vm_.vm_pid_valid);
    ASSERT_GT(vm_.vm_pid, 0);
    EXPECT_TRUE(process_exists(vm_.vm_pid));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Starting VM using VBoxManage interface. (kavri_test, slot#5)",
                  "Successfully started VM. (PID = '" + std::to_string(vm_.vm_pid) + "')",
              }));
    ASSERT_TRUE(poll_until_online(true));

    vm_.lower_vm_process_priority();
    EXPECT_EQ(vm_.pause(), 0);
    EXPECT_TRUE(vm_.suspended);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(vm_.vm_pid)), geteuid() == 0 ? 0 : 10);
    EXPECT_EQ(vm_.poll(false), 0);
    EXPECT_TRUE(vm_.suspended);
    EXPECT_EQ(vm_.resume(), 0);
    EXPECT_FALSE(vm_.suspended);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(vm_.vm_pid)), 10);

    int pid = vm_.vm_pid;
    log.clear();
    EXPECT_EQ(vm_.stop(), 0);
    EXPECT_FALSE(vm_.online);
    EXPECT_EQ(without_exit_note(log.messages()),
              (std::vector<std::string>{"Stopping VM.", "Successfully stopped VM."}));
    EXPECT_TRUE(process_ends(pid));
    EXPECT_EQ(call_lines(), (std::vector<std::string>{
                                "-q startvm kavri_test --type headless",
                                "-q controlvm kavri_test pause",
                                "-q controlvm kavri_test resume",
                                "-q controlvm kavri_test savestate",
                            }));
    EXPECT_EQ(vm_.poll2(false), 0);
    EXPECT_FALSE(vm_.online);
}

// Remote desktop turned on by an earlier start (its port is in the
// checkpoint record) would keep the VM from powering up once VirtualBox's
// pack has lost the server.
TEST_F(VmLifeTest, RemoteDesktopGoesOffWhenThePackLostItsServer) {
    struct Case {
        const char* faults;
        const char* vrde;
        int port;
    } cases[] = {
        {"extpack 7.2.6\n", "vrde=\"off\"", 0},
        {"extpack 7.1\n", "vrde=\"on\"", 5901},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        vbm({"modifyvm", kVm, "--vrde", "on", "--vrdeextpack", "default", "--vrdeport", "5901"});
        write_faults(c.faults);
        vm_.rd_host_port = 5901;
        start_and_wait_online();
        EXPECT_EQ(vm_.rd_host_port, c.port);
        EXPECT_NE(vbm({"showvminfo", kVm, "--machinereadable"}).find(c.vrde), std::string::npos);
        force_off();
    }
}

TEST_F(VmLifeTest, VmThatIgnoresTheRequestIsKilledAfterTheWait) {
    struct Case {
        const char* action;
        int (vboxmanage::VBOX_VM::*halt)();
        const char* refused;
    };
    const Case cases[] = {
        {"savestate", &vboxmanage::VBOX_VM::stop, "VM did not stop when requested."},
        {"poweroff", &vboxmanage::VBOX_VM::poweroff, "VM did not power off when requested."},
    };
    for (const Case& c : cases) {
        write_faults(std::string("fail * controlvm * ") + c.action + " -> ignore\n");
        start_and_wait_online();
        int pid = vm_.vm_pid;
        hc_test::TaskLogCapture& log = *log_;
        log.clear();
        double before = clock_.now();
        EXPECT_EQ((vm_.*c.halt)(), 0) << c.action;
        EXPECT_GE(clock_.now() - before, 300) << c.action;
        std::vector<std::string> lines = log.messages();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], c.refused);
        EXPECT_EQ(lines.back(), "VM was successfully terminated.");
        EXPECT_TRUE(process_ends(pid)) << c.action;

        // Killed, it left no last state: the next poll sees a crash.
        EXPECT_EQ(vm_.poll(false), 0);
        EXPECT_TRUE(vm_.crashed) << c.action;
        EXPECT_FALSE(vm_.online) << c.action;
    }
}

// The VM stopped (its log says so), but the VM process this task started
// lives on holding the VM's session: it is waited for like the stop itself,
// and killed after that wait. A power-off is asked for all the same.
TEST_F(VmLifeTest, StoppedVmWhoseProcessLivesOnIsWaitedForThenKilled) {
    struct Case {
        const char* name;
        const char* faults;
        bool stopped_from_outside;  // powered off before the task asks
        int (vboxmanage::VBOX_VM::*halt)();
        const char* command;    // the request the task sends
        const char* kill_line;  // what the task logs before it kills, or null
    };
    const Case cases[] = {
        {"power-off", "linger 600\n", false, &vboxmanage::VBOX_VM::poweroff,
         "-q controlvm kavri_test poweroff", "VM did not power off when requested."},
        {"saved state", "linger 600\n", false, &vboxmanage::VBOX_VM::stop,
         "-q controlvm kavri_test savestate", "did not exit after the VM stopped."},
        {"stopped from outside", "linger 600\n", true, &vboxmanage::VBOX_VM::poweroff,
         "-q controlvm kavri_test poweroff", "VM did not power off when requested."},
        {"process ends within the wait", "linger 0.3\n", false, &vboxmanage::VBOX_VM::poweroff,
         "-q controlvm kavri_test poweroff", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_faults(c.faults);
        // Short when it must run out; the test's clock moves on fast.
        vm_.settings.limits.offline_wait = c.kill_line ? 5 : 300;
        start_and_wait_online();
        int pid = vm_.vm_pid;
        if (c.stopped_from_outside) {
            vbm({"controlvm", kVm, "poweroff"});
            ASSERT_TRUE(poll_until_online(false));
        }
        clear_calls();
        log_->clear();
        double before = clock_.now();
        EXPECT_EQ((vm_.*c.halt)(), 0);
        std::vector<std::string> lines = log_->messages();
        if (c.kill_line) {
            EXPECT_GE(clock_.now() - before, 5);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_NE(lines[lines.size() - 2].find(c.kill_line), std::string::npos)
                << lines[lines.size() - 2];
            EXPECT_EQ(lines.back(), "VM was successfully terminated.");
        } else {
            EXPECT_EQ(lines.back(), "Successfully stopped VM.");
        }
        EXPECT_FALSE(process_exists(pid));
        EXPECT_EQ(call_lines(), std::vector<std::string>{c.command});
        // The session is free again (a saved VM is not mutable).
        if (c.halt == &vboxmanage::VBOX_VM::stop) vbm({"discardstate", kVm});
        vbm({"modifyvm", kVm, "--memory", "64"});
    }
}

// A save that outlasts its call is watched, not failed: the VM is waited for
// while VirtualBox reports it saving, and killed only once it neither saves
// nor has gone offline; one still saving after the longest wait is left be.
TEST_F(VmLifeTest, SlowSaveIsWaitedFor) {
    struct Case {
        const char* name;
        int (vboxmanage::VBOX_VM::*halt)();
        bool save_from_outside;  // another program saves it; the task's request is refused
        double offline_wait, busy_wait;
        int rc;
        const char* last_line;
        bool left_saving;
    };
    const Case cases[] = {
        {"save longer than its call", &vboxmanage::VBOX_VM::stop, false, 300, 3600, 0,
         "Successfully stopped VM.", false},
        {"power-off refused during a save from outside", &vboxmanage::VBOX_VM::poweroff, true, 300,
         3600, 0, "Successfully stopped VM.", false},
        {"save longer than the longest wait", &vboxmanage::VBOX_VM::stop, false, 10, 20,
         ERR_TIMEOUT, "VM is still 'saving': it is left to VirtualBox to finish.", true},
    };
    const std::string kMinute = "Waiting for VirtualBox: the VM is 'saving' (60 seconds so far).";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The save is held until the wait has told its first minute, or (for
        // the wait shorter than that) until the task has given up on it: how
        // many fake seconds pass in a real one depends on the machine's load.
        write_faults("save-time 0.5\nsave-held\n");
        start_and_wait_online();
        int pid = vm_.vm_pid;
        vm_.settings.limits.stop_call = 1;
        vm_.settings.limits.offline_wait = c.offline_wait;
        vm_.settings.limits.busy_wait = c.busy_wait;
        std::thread outside;
        if (c.save_from_outside) {
            outside = std::thread([&] { vbm({"controlvm", kVm, "savestate"}); });
            ASSERT_TRUE(wait_for([&] { return vm_.poll(false) == 0 && vm_.run_state.busy; }));
        }
        log_->clear();
        std::atomic<bool> halted{false};
        std::thread release([&] {
            while (!halted && !(c.busy_wait > 60 && has_line(log_->messages(), kMinute))) {
                usleep(20000);
            }
            if (!c.left_saving) write_faults("save-time 0.5\n");
        });
        EXPECT_EQ((vm_.*c.halt)(), c.rc);
        halted = true;
        release.join();
        std::vector<std::string> lines = log_->messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_line) << log_->text();
        EXPECT_FALSE(has_line(lines, "VM was successfully terminated."));
        // The wait told how it went on, once a minute.
        EXPECT_EQ(has_line(lines, kMinute), c.busy_wait > 60);
        if (c.left_saving) {
            EXPECT_TRUE(process_exists(pid));
            EXPECT_TRUE(vm_.run_state.busy);
            write_faults("save-time 0.5\n");
        }
        if (outside.joinable()) outside.join();
        // Either way the save ends as VirtualBox's own, with its state kept.
        EXPECT_TRUE(process_ends(pid));
        EXPECT_TRUE(wait_for([&] { return vm_.poll2(false) == 0 && vm_.run_state.saved; }))
            << vm_.run_state.vm_state;
        hc::run_subprocess({"VBoxManage", "-q", "discardstate", kVm});
    }
}

// A restarted task that finds the VM being saved (its previous start was
// killed in the middle of the save) waits for the save, then starts the VM
// from it, however long the restore and the start take.
TEST_F(VmLifeTest, RunWaitsForASaveUnderWayAndResumesFromIt) {
    write_faults("save-time 1.5\nrestore-time 2\n");
    start_and_wait_online();
    std::thread killed_task([&] { vbm({"controlvm", kVm, "savestate"}); });
    ASSERT_TRUE(wait_for([&] { return vm_.poll(false) == 0 && vm_.run_state.busy; }));

    vboxmanage::VBOX_VM restarted;
    restarted.vm_master_name = kVm;
    restarted.virtualbox_version_raw = "7.0.14";
    restarted.settings.limits.resume_call = 1;
    clear_calls();
    log_->clear();
    EXPECT_EQ(restarted.run(true), 0);
    killed_task.join();
    std::vector<std::string> lines = log_->messages();
    EXPECT_TRUE(hc_test::in_order(
        lines, {"VM is 'saving': waiting for VirtualBox to finish with it.",
                "VM settled: it is 'saved'.", "Resuming the VM from its saved state."}));
    EXPECT_FALSE(has_line(lines, "VM was running"));
    EXPECT_FALSE(has_line(call_lines(), "-q controlvm kavri_test poweroff"));
    EXPECT_FALSE(hc_test::has_line_with(call_lines(), "snapshot"));
    // The start outlasted its call, and was not given up for that.
    EXPECT_TRUE(hc_test::has_line_with(lines, "Error in start VM for VM: -182"));
    EXPECT_TRUE(hc_test::has_line_with(lines, "Successfully started VM."));
    EXPECT_TRUE(wait_for([&] { return restarted.poll(false) == 0 && restarted.online; }));
    EXPECT_NE(vm_log().find("'Restoring'"), std::string::npos);
    vm_.vm_pid = restarted.vm_pid;
}

// VirtualBox refuses to power off a VM it is still starting. The task waits
// for it to settle and asks again; one still starting after the wait is
// killed. Either way it ends off, still registered.
TEST_F(VmLifeTest, PowerOffRefusedWhileStartingIsAskedAgainOnceTheVmRuns) {
    const struct {
        const char* name;
        const char* faults;
        double offline_wait;
        int power_offs;
        const char* last_line;
    } cases[] = {
        {"comes up within the wait", "powerup-delay 5\n", 3600, 2, "Successfully stopped VM."},
        {"still starting after the wait", "powerup-delay 600\n", 5, 1,
         "VM was successfully terminated."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_faults(c.faults);
        vm_.settings.limits.offline_wait = c.offline_wait;
        ASSERT_EQ(vm_.start(), 0);
        int pid = vm_.vm_pid;
        clear_calls();
        log_->clear();
        EXPECT_EQ(vm_.poweroff(), 0);
        std::vector<std::string> lines = log_->messages();
        EXPECT_TRUE(has_line(lines,
                             "VM is 'starting': VirtualBox cannot power it off yet, waiting for "
                             "it to settle."))
            << log_->text();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_line) << log_->text();
        EXPECT_TRUE(process_ends(pid));
        std::vector<std::string> calls = call_lines();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "-q controlvm kavri_test poweroff"),
                  c.power_offs);
        EXPECT_EQ(vm_.is_registered(), 0);
        EXPECT_EQ(vm_.poll2(false), 0);
        EXPECT_FALSE(vm_.online) << vm_.run_state.vm_state;
    }
}

TEST_F(VmLifeTest, PowerOff) {
    start_and_wait_online();
    int pid = vm_.vm_pid;
    hc_test::TaskLogCapture& log = *log_;
    log.clear();
    EXPECT_EQ(vm_.poweroff(), 0);
    EXPECT_EQ(without_exit_note(log.messages()),
              (std::vector<std::string>{"Powering off VM.", "Successfully stopped VM."}));
    EXPECT_FALSE(vm_.online);
    EXPECT_FALSE(vm_.crashed);
    EXPECT_TRUE(process_ends(pid));
}

TEST_F(VmLifeTest, StartFailures) {
    struct Case {
        const char* faults;
        int rc;
        size_t sleeps;  // one-second rounds spent waiting for the process id
    };
    const Case cases[] = {
        {"fail 1 startvm -> code 0x80004005\n", static_cast<int>(0x80004005u), 0},
        {"no-pid-line\n", ERR_TIMEOUT, 46},
    };
    for (const Case& c : cases) {
        write_faults(c.faults);
        clock_.sleeps.clear();
        hc_test::TaskLogCapture& log = *log_;
        log.clear();
        EXPECT_EQ(vm_.start(), c.rc) << c.faults;
        EXPECT_EQ(vm_.vm_pid, 0) << c.faults;
        EXPECT_FALSE(vm_.vm_pid_valid) << c.faults;
        EXPECT_EQ(log.messages().back(), "VM failed to start.") << c.faults;
        EXPECT_EQ(clock_.sleeps, std::vector<double>(c.sleeps, 1.0)) << c.faults;
        force_off();
    }
}

// A saved state the VirtualBox now installed cannot load fails every start:
// it is discarded and the VM boots from its disk, once; a start that still
// fails is the caller's to judge.
TEST_F(VmLifeTest, SavedStateThatDoesNotLoadIsDiscardedOnce) {
    write_faults("version 7.1.10r169112\n");
    start_and_wait_online();
    ASSERT_EQ(vm_.stop(), 0);
    write_faults("version 7.1.12r169651\n");
    ASSERT_EQ(vm_.poll2(false), 0);
    ASSERT_TRUE(vm_.run_state.saved);
    clear_calls();
    log_->clear();
    ASSERT_EQ(vm_.start(), 0);
    EXPECT_FALSE(vm_.run_state.saved);
    EXPECT_EQ(call_lines(), (std::vector<std::string>{
                                "-q startvm kavri_test --type headless",
                                "-q list extpacks",
                                "-q discardstate kavri_test",
                                "-q startvm kavri_test --type headless",
                            }));
    EXPECT_TRUE(hc_test::in_order(
        log_->messages(),
        {"VirtualBox cannot load the VM's saved state: Failed to load unit 'cpum' "
         "(VERR_CPUM_INVALID_XCR0)",
         "Discarded the saved state: the VM boots from its disk."}));
    ASSERT_TRUE(poll_until_online(true));
    EXPECT_NE(vm_log().find("Booting from Hard Disk"), std::string::npos);
    ASSERT_EQ(vm_.stop(), 0);

    // Still failing without the state: one discard, and the start's failure.
    write_faults(
        "fail 2 startvm -> text VBoxManage: error: Failed to load unit 'cpum' "
        "(VERR_CPUM_INVALID_XCR0)\\nVBoxManage: error: Details: code E_FAIL (0x80004005), "
        "component ConsoleWrap, interface IConsole\\n\n");
    clear_calls();
    log_->clear();
    EXPECT_EQ(vm_.start(), static_cast<int>(0x80004005u));
    EXPECT_EQ(call_lines(), (std::vector<std::string>{
                                "-q startvm kavri_test --type headless",
                                "-q list extpacks",
                                "-q discardstate kavri_test",
                                "-q startvm kavri_test --type headless",
                            }));
    EXPECT_EQ(log_->messages().back(), "VM failed to start.");
}

TEST_F(VmLifeTest, CrashedVmIsSeenAsCrashed) {
    const char* modes[] = {"die", "gurumeditation", "stuck"};
    for (const char* mode : modes) {
        write_faults(std::string("crash 0.2 ") + mode + "\n");
        start_and_wait_online();
        EXPECT_TRUE(poll_until_online(false)) << mode;
        EXPECT_TRUE(vm_.crashed) << mode;
        force_off();
    }
}

// A VM in guru meditation is not online but keeps its process and its
// session: the clean-up must power it off before it can be removed.
TEST_F(VmLifeTest, CleanupRemovesACrashedVm) {
    const struct {
        const char* mode;
        bool powered_off;  // a process was left to power off
    } cases[] = {{"gurumeditation", true}, {"stuck", true}, {"die", false}};
    for (const auto& c : cases) {
        if (!kavri_file_exists(slot_file("disk.vdi").c_str())) {
            write_all(slot_file("disk.vdi"), "disk image");
            vbm({"createvm", "--name", kVm, "--basefolder", slot_dir(), "--register"});
            vbm({"storagectl", kVm, "--name", "Hard Disk Controller", "--add", "sata"});
            vbm({"storageattach", kVm, "--storagectl", "Hard Disk Controller", "--port", "0",
                 "--device", "0", "--type", "hdd", "--medium", slot_file("disk.vdi")});
        }
        write_faults(std::string("crash 0.2 ") + c.mode + "\n");
        start_and_wait_online();
        ASSERT_TRUE(poll_until_online(false)) << c.mode;
        ASSERT_TRUE(vm_.crashed) << c.mode;
        int pid = vm_.vm_pid;
        clear_calls();
        log_->clear();

        vm_.cleanup();
        EXPECT_TRUE(process_ends(pid)) << c.mode;
        std::vector<std::string> lines = call_lines();
        bool asked = std::find(lines.begin(), lines.end(), "-q controlvm kavri_test poweroff") !=
                     lines.end();
        EXPECT_EQ(asked, c.powered_off) << c.mode;
        std::vector<std::string> messages = log_->messages();
        ASSERT_GE(messages.size(), c.powered_off ? 2u : 1u) << c.mode;
        EXPECT_EQ(messages[0], "Powering off VM.") << c.mode;
        if (c.powered_off) {
            EXPECT_EQ(messages[1], "Successfully stopped VM.") << c.mode;
        }
        EXPECT_EQ(vm_.is_registered(), ERR_NOT_FOUND) << c.mode;
        EXPECT_FALSE(vm_.online) << c.mode;
    }
}

TEST_F(VmLifeTest, StopPowersOffAFrozenVm) {
    write_faults("crash 0.2 stuck\n");
    start_and_wait_online();
    ASSERT_TRUE(poll_until_online(false));
    ASSERT_TRUE(vm_.crashed);
    int pid = vm_.vm_pid;
    clear_calls();

    EXPECT_EQ(vm_.stop(), 0);
    EXPECT_TRUE(process_ends(pid));
    std::vector<std::string> lines = call_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-q controlvm kavri_test poweroff"),
              lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "-q controlvm kavri_test savestate"),
              lines.end());
}

TEST_F(VmLifeTest, CrashedVmThatIgnoresThePowerOffIsKilledAfterTheWait) {
    write_faults("crash 0.2 gurumeditation\nfail * controlvm * poweroff -> ignore\n");
    start_and_wait_online();
    ASSERT_TRUE(poll_until_online(false));
    int pid = vm_.vm_pid;
    log_->clear();
    double before = clock_.now();
    EXPECT_EQ(vm_.poweroff(), 0);
    EXPECT_GE(clock_.now() - before, 300);
    std::vector<std::string> lines = log_->messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "VM did not power off when requested.");
    EXPECT_EQ(lines.back(), "VM was successfully terminated.");
    EXPECT_TRUE(process_ends(pid));
}

TEST_F(VmLifeTest, PauseFailureKeepsTheVmRunning) {
    write_faults("fail * controlvm * pause -> code 0x80bb0002\n");
    start_and_wait_online();
    vm_.lower_vm_process_priority();
    EXPECT_EQ(vm_.pause(), static_cast<int>(0x80bb0002u));
    EXPECT_FALSE(vm_.suspended);
    // The priority was reset before the request.
    if (geteuid() == 0) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(vm_.vm_pid)), 0);
    }
}

// Process facts, on processes of the test itself.
class VmProcessTest : public ::testing::Test {
  protected:
    ~VmProcessTest() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    // A child that spins (`busy`) or sleeps until it is killed.
    int start_child(bool busy) {
        child_ = fork();
        if (child_ == 0) {
            volatile unsigned long spins = 0;
            for (;;) {
                if (busy) {
                    spins = spins + 1;
                } else {
                    pause();
                }
            }
        }
        return child_;
    }
    void end_child() {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = 0;
    }

    vboxmanage::VBOX_VM vm_;
    pid_t child_ = 0;
};

TEST_F(VmProcessTest, CpuTimeNeverDecreases) {
    EXPECT_EQ(vm_.get_vm_cpu_time(), 0);
    vm_.vm_pid = start_child(true);
    double t = 0;
    for (int i = 0; i < 500 && t == 0; ++i) {
        usleep(10000);
        t = vm_.get_vm_cpu_time();
    }
    EXPECT_GT(t, 0);
    EXPECT_GE(vm_.get_vm_cpu_time(), t);
    double last = vm_.current_cpu_time;
    end_child();
    EXPECT_EQ(vm_.get_vm_cpu_time(), last);
}

TEST_F(VmProcessTest, PriorityIsLoweredAndReset) {
    vm_.vm_pid = start_child(false);
    vm_.lower_vm_process_priority();
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(vm_.vm_pid)), 10);
    vm_.reset_vm_process_priority();
    // Only a privileged task may raise a priority again.
    if (geteuid() == 0) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(vm_.vm_pid)), 0);
    }
}

TEST_F(VmProcessTest, ExitCodeIsTheRawWaitStatus) {
    unsigned long code = 1;
    // No process id: no wait, which would reap some other child.
    pid_t other = fork();
    if (other == 0) _exit(5);
    usleep(10000);
    EXPECT_EQ(vm_.get_vm_exit_code(code), 0);
    EXPECT_EQ(code, 0u);
    int status = 0;
    EXPECT_EQ(waitpid(other, &status, 0), other);

    vm_.vm_pid = start_child(false);
    EXPECT_EQ(vm_.get_vm_exit_code(code), 0);
    EXPECT_EQ(code, 0u);
    kill(child_, SIGTERM);
    for (int i = 0; i < 500 && code == 0; ++i) {
        usleep(10000);
        vm_.get_vm_exit_code(code);
    }
    child_ = 0;
    // macOS's wait macros take the address of their argument.
    status = static_cast<int>(code);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
