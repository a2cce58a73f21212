// Every way start-up can end a job: before the VM is touched (bad host or
// configuration, a job description that cannot be read, a job whose time is
// used up), when the VM cannot be created or started, and when it does not
// come online.
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

// One way start-up can end, and what it leaves.
struct StartupCase {
    explicit StartupCase(const char* case_name) : name(case_name) {}
    StartupCase& with_job(const char* text) {
        job = text;
        return *this;
    }
    StartupCase& without_job() {
        has_job = false;
        return *this;
    }
    StartupCase& with_faults(const char* text) {
        faults = text;
        return *this;
    }
    StartupCase& with_options(std::vector<std::string> o) {
        options = std::move(o);
        return *this;
    }
    StartupCase& with_task_args(std::vector<std::string> a) {
        task_args = std::move(a);
        return *this;
    }
    StartupCase& with_checkpoint(double elapsed, double cpu) {
        checkpoint_elapsed = elapsed;
        checkpoint_cpu = cpu;
        return *this;
    }
    // The VM stops as soon as it started, before it was seen online; its log
    // (the faults' "vmlog" lines) tells why.
    StartupCase& vm_stops_at_once() {
        stops_at_once = true;
        return *this;
    }
    StartupCase& finishes(const char* details) {
        finish = details;
        return *this;
    }
    StartupCase& exits_temporarily(const char* details) {
        temporary_exit = details;
        return *this;
    }
    StartupCase& logs(std::vector<std::string> lines) {
        log_lines = std::move(lines);
        return *this;
    }
    // How far the VM got: created, started (a VM process ran).
    StartupCase& vm(bool created, bool started) {
        creates_vm = created;
        starts_vm = started;
        return *this;
    }
    StartupCase& writes_checkpoint_record() {
        writes_checkpoint = true;
        return *this;
    }

    std::string name;
    bool has_job = true;
    std::string job;  // elements of the job description
    std::string faults;
    std::vector<std::string> options;
    std::vector<std::string> task_args;
    double checkpoint_elapsed = -1;  // none when < 0
    double checkpoint_cpu = 0;
    bool stops_at_once = false;
    // The ending: the finish file's or the temporary-exit file's details.
    std::string finish;
    std::string temporary_exit;
    std::vector<std::string> log_lines;
    bool creates_vm = true;
    bool starts_vm = true;
    bool writes_checkpoint = false;  // a checkpoint record where there was none
};

void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

const char kCleanUpLater[] = "86400 \"VM environment needs to be cleaned up.\"";

const StartupCase kCases[] = {
    StartupCase("InitializationFails")
        .with_faults("fail * --version -> code 0x80004005\n")
        .finishes("-2147467259")
        .logs({"ERROR: VM initialization failed: -2147467259"})
        .vm(false, false),
    StartupCase("SandboxWithWindow")
        .with_options({"--using-sandbox", "--vbox-window"})
        .exits_temporarily("86400 \"Incompatible configuration detected.\"")
        .logs({"Detected: Sandbox Configuration Enabled", "Invalid configuration detected.",
               "NOTE: KAVRI cannot be installed as a service and run VirtualBox in headful "
               "mode at the same time."})
        .vm(false, false),
    StartupCase("BlacklistedVersion")
        .with_faults("version 4.3.0r91027\n")
        .exits_temporarily(
            "86400 \"Incompatible version of VirtualBox detected; please upgrade.\" notice")
        .logs({"Incompatible version of VirtualBox detected. Please upgrade to a later version."})
        .vm(false, false),
    StartupCase("HostNotReady")
        .with_faults("hostinfo-warning vboxdrv\n")
        .finishes("1")
        .logs({"ERROR: VBoxManage list hostinfo failed"})
        .vm(false, false),
    StartupCase("NoJobDescription")
        .without_job()
        .finishes("-108")
        .logs({"ERROR: Cannot parse job file: -108"})
        .vm(false, false),
    // A disk image that is not in the slot is named before anything is made,
    // and the job ends with VirtualBox's code for a missing file.
    StartupCase("MissingDiskImage")
        .with_task_args({"--vmimage", "3"})
        .finishes("-2135228412")
        .logs({"ERROR: The job's disk image 'vm_image_3.vdi' is missing: it is not in the "
               "folder '"})
        .vm(false, false),
    StartupCase("MalformedJobDescription")
        .with_job("<vbox_job><job_duration>30</job_duration>")
        .finishes("-112")
        .logs({"ERROR: Cannot parse job file: -112"})
        .vm(false, false),
    // The client is obeyed between the steps of making the VM: a quit ends
    // the task as it does while the VM runs; the next start makes it again.
    StartupCase("QuitWhileTheVmIsMade")
        .with_faults("fail 1 modifyvm * --cpus -> hang 6\n")
        .with_options({"--on", "quit@call-start:modifyvm --cpus"})
        .exits_temporarily("86400")
        .vm(true, false),
    // An abort there is the failure sequence: the VM goes.
    StartupCase("AbortWhileTheVmIsMade")
        .with_faults("fail 1 modifyvm * --cpus -> hang 6\n")
        .with_options({"--on", "abort@call-start:modifyvm --cpus"})
        .finishes("194")
        .vm(true, false),
    StartupCase("SessionLockedAtTheStart")
        .with_faults("fail * startvm -> code 0x80bb0007\n")
        .exits_temporarily(kCleanUpLater)
        .logs({"ERROR: VM failed to start", "NOTE: VM session lock error encountered."})
        .vm(true, false),
    StartupCase("AccelerationUnavailableFor64BitGuest")
        .with_job("<os_name>Ubuntu_64</os_name>")
        .with_options({"--p-features", "fpu tsc sse sse2"})
        .finishes("-148")
        .logs({"ERROR: Invalid configuration.  VM type requires acceleration but the current "
               "configuration cannot support it.",
               "ERROR: VM failed to start", "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"})
        .vm(true, false)
        .writes_checkpoint_record(),
    StartupCase("ServiceGoneWhileRestoring")
        .with_checkpoint(10, 5)
        .with_faults(
            "fail * snapshot * restorecurrent -> text VBoxManage: error: The RPC server is "
            "unavailable\\nVBoxManage: error: Details: code RPC_S_SERVER_UNAVAILABLE "
            "(0x800706ba)\\n\n")
        .finishes("-148")
        .logs({"Restore from previously saved snapshot.",
               "VboxSvc crashed while attempting to restore the current snapshot."})
        .vm(true, false),
    StartupCase("RegisterOnly")
        .with_task_args({"--register_only"})
        .finishes("-108")
        .logs({"ERROR: VM failed to start"})
        .vm(true, false)
        .writes_checkpoint_record(),
    StartupCase("HardwareVirtualisationDisabled")
        .with_faults("vmlog 0 VERR_VMX_MSR_VMX_DISABLED\n")
        .vm_stops_at_once()
        .finishes("-148")
        .logs({"Please enable this feature in your computer's BIOS.",
               "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"})
        .writes_checkpoint_record(),
    StartupCase("HardwareVirtualisationMissing")
        .with_faults("vmlog 0 VERR_VMX_NO_VMX\n")
        .vm_stops_at_once()
        .finishes("-148")
        .logs({"but your processor does not support the required feature.",
               "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"})
        .writes_checkpoint_record(),
    StartupCase("HardwareVirtualisationInUse")
        .with_faults("vmlog 0 VERR_VMX_IN_VMX_ROOT_MODE\n")
        .vm_stops_at_once()
        .exits_temporarily("86400 \"Foreign VM Hypervisor locked hardware acceleration features.\"")
        .logs({"another hypervisor has locked the hardware acceleration"}),
    StartupCase("HostOutOfMemoryAtTheStart")
        .with_faults("vmlog 0 VERR_NO_MEMORY\n")
        .vm_stops_at_once()
        .exits_temporarily(
            "86400 \"VM Hypervisor was unable to allocate enough memory to start VM.\"")
        .logs({"VirtualBox has failed to allocate enough memory to start the configured "
               "virtual machine."}),
    StartupCase("NeverOnline")
        .vm_stops_at_once()
        .exits_temporarily(
            "86400 \"VM Hypervisor failed to enter an online state in a timely fashion.\"")
        .logs({"NOTE: VM failed to enter an online state within the timeout period.",
               "VM Execution Log:"}),
};

class StartupEnding : public Scenario, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupEnding, EndsTheJobAsItsCauseRequires) {
    const StartupCase& c = GetParam();
    if (c.has_job) job(c.job);
    if (c.stops_at_once) {
        guest("exit", {{"RUN_FOR", "0"}});
    } else {
        guest("idle");
    }
    faults(c.faults);
    if (c.checkpoint_elapsed >= 0) checkpoint_record(c.checkpoint_elapsed, c.checkpoint_cpu);
    task_env("HC_TEST_ONLINE_WAIT", "3");

    int code = run(c.options, c.task_args);
    if (!c.finish.empty()) {
        EXPECT_EQ(finish_file(), c.finish);
        EXPECT_EQ(temporary_exit_file(), "");
        EXPECT_EQ(code, c.finish == "0" ? 0 : 1);
    } else {
        EXPECT_EQ(temporary_exit_file(), c.temporary_exit);
        EXPECT_EQ(finish_file(), "");
        EXPECT_EQ(code, 2);  // the simulator's run limit
    }
    for (const std::string& line : c.log_lines) {
        EXPECT_TRUE(task_log_has(line)) << "no task log line: " << line;
    }
    EXPECT_EQ(!calls_starting("createvm").empty(), c.creates_vm);
    EXPECT_EQ(!calls_starting("startvm", true).empty(), c.starts_vm);
    if (c.checkpoint_elapsed < 0) {
        EXPECT_EQ(exists(slot_file("vbox_checkpoint.xml")), c.writes_checkpoint);
    }
    // Every finish removes the VM.
    if (!c.finish.empty()) expect_no_vm_left();
}

INSTANTIATE_TEST_SUITE_P(E2e, StartupEnding, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartupCase>& info) {
                             return info.param.name;
                         });

using Startup = Scenario;

// A job whose time is used up is not started again: the VM an earlier
// start left is removed, the task log says why, and the task exits with 197.
TEST_F(Startup, ElapsedTimePastTheDurationRemovesTheVmAndExitsWith197) {
    job("<job_duration>50</job_duration>");
    guest("idle");
    EXPECT_EQ(run(once_running("quit")), 2);
    ASSERT_EQ(registered_vms(), std::vector<std::string>{vm_name()});
    size_t earlier_calls = calls().size();

    checkpoint_record(60, 20);
    EXPECT_EQ(run(), 2);
    EXPECT_TRUE(find_event("task-exit", "status=197 no-exit-file"));
    EXPECT_FALSE(find_event("lockfile-left"));
    EXPECT_EQ(finish_file(), "");
    EXPECT_EQ(temporary_exit_file(), "");
    EXPECT_TRUE(task_log_has(
        "NOTE: The job has used up its time: elapsed time '60.000000' exceeds the job duration "
        "'50.000000'. Removing the VM."));
    std::vector<std::string> all = calls();
    for (size_t i = earlier_calls; i < all.size(); i++) {
        EXPECT_NE(all[i].compare(0, 8, "createvm"), 0) << all[i];
        EXPECT_NE(all[i].compare(0, 7, "startvm"), 0) << all[i];
    }
    expect_no_vm_left();
}

// A VM that still runs from a task that died is powered off before the
// start; when that fails, the job is tried again later.
TEST_F(Startup, VmThatStillRunsAndCannotBePoweredOffIsATemporaryExit) {
    job("");
    guest("idle");
    // The first task is killed while its VM runs.
    run({"--die-at", "4"});
    kill_tasks();
    ASSERT_EQ(running_vms(), std::vector<std::string>{vm_name()});

    faults("fail * controlvm * poweroff -> code 0x80004005\n");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(temporary_exit_file(), "86400 \"VM environment needs to be cleaned up.\"");
    EXPECT_TRUE(task_log_has("VM was running"));
    EXPECT_TRUE(task_log_has("Could not stop running VM"));
    EXPECT_TRUE(task_log_has("NOTE: VM was already running."));
    EXPECT_EQ(calls_starting("startvm").size(), 1u);
}

// File names from the job description stay inside the shared folder (and
// the slot): a completion file planted outside it does not end the job, and
// nothing is copied from outside the slot. Each refusal is logged.
TEST_F(Startup, JobFileNamesThatLeaveTheirFolderAreRefused) {
    job("<enable_shared_directory/><job_duration>3</job_duration>"
        "<completion_trigger_file>../outside</completion_trigger_file>"
        "<copy_to_shared>/etc/hostname</copy_to_shared>"
        "<copy_to_shared>input.txt</copy_to_shared>");
    guest("idle");
    hc_test::write_all(slot_file("outside"), "7\n1\nplanted\n");
    hc_test::write_all(slot_file("input.txt"), "parameters");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(task_log_has("completion_trigger_file '../outside'"));
    EXPECT_TRUE(task_log_has("copy_to_shared '/etc/hostname'"));
    EXPECT_EQ(read(shared_file("input.txt")), "parameters");
    EXPECT_TRUE(exists(slot_file("outside")));
}

}  // namespace
}  // namespace e2e
