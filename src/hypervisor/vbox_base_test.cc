/*
 * Checks the controller's life-cycle decisions and its small helpers without a VirtualBox. A
 * scripted subclass answers each virtual operation with a preset result and appends its name to a
 * list, so a test sets the script, calls run() or cleanup(), and compares both the result and the
 * exact order of calls. Client requests can be raised in the middle of a named call to see where
 * run() stops. Waiting goes through a fake clock, and the helper tests work in temporary
 * directories with real files.
 */
#include "hypervisor/vbox_base.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "floppy/floppyio.h"
#include "hypervisor/vbm_status.h"
#include "runtime/kavri_status.h"
#include "support/error_numbers.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

// A controller whose VirtualBox operations follow a script and record the
// order in which run() and cleanup() call them.
class ScriptedVm : public VBOX_BASE {
  public:
    // The defaults describe a registered, completely created VM that is powered off and whose
    // operations succeed, so a case sets only what differs from that.
    int registered_rc = 0;
    bool config_available = false;
    bool disk_registered = false;
    int register_rc = 0, stale_rc = 0, create_rc = 0, poweroff_rc = 0, restore_rc = 0, start_rc = 0;
    // Takes effect at the next poll2, which copies it into `online`; run() therefore learns of a
    // running VM only by polling.
    bool found_online = false;
    // Polls that find the VM still saving, then whether it is saved.
    int saving_polls = 0;
    bool found_saved = false;
    bool creation_complete = true;
    std::vector<std::string> calls;
    // The client's requests, and the one that arrives during the call
    // named `request_during`.
    KAVRI_STATUS client;
    APP_INIT_DATA init_data;
    std::string request_during;
    // Which flag of `client` to raise; null means that no request arrives during a call.
    int KAVRI_STATUS::*request = nullptr;

    // The base keeps the addresses of these two members, so a test may still change them after
    // construction and the controller sees the change.
    ScriptedVm() { attach_client(client, init_data); }

    int is_registered() override { return note("is_registered", registered_rc); }
    bool is_vm_machine_configuration_available() override {
        return note("config_available", config_available);
    }
    bool is_disk_image_registered() override { return note("disk_registered", disk_registered); }
    int register_vm() override { return note("register_vm", register_rc); }
    int deregister_stale_vm() override { return note("deregister_stale_vm", stale_rc); }
    int create_vm() override { return note("create_vm", create_rc); }
    // Not recorded in `calls`, like the marking below, so the expected lists do not show when
    // run() asks for it.
    bool is_vm_creation_complete() override { return creation_complete; }
    void mark_vm_creation_complete() override {}
    int poll2(bool log_state) override {
        // The name in use is recorded too, which proves that run() has put the VM's own name in
        // place of a stale one before it polls.
        calls.push_back(std::string("poll2(") + (log_state ? "true" : "false") + ") as " + vm_name);
        run_state.settling = run_state.busy = saving_polls > 0;
        // With saving_polls at 2, the first two polls report "saving" and the third reports the
        // final state.
        if (saving_polls > 0) saving_polls--;
        // A VM that is still saving also counts as online, so run() must look at the settling
        // state before it decides on a power-off.
        online = found_online || run_state.settling;
        run_state.saved = !run_state.settling && found_saved;
        run_state.vm_state = run_state.settling ? "saving" : run_state.saved ? "saved" : "poweroff";
        return 0;
    }
    int poweroff() override {
        // Cleared even when poweroff_rc is a failure, so run() can notice the failure only by the
        // returned code.
        online = false;
        return note("poweroff", poweroff_rc);
    }
    int restore_snapshot() override { return note("restore_snapshot", restore_rc); }
    int start() override { return note("start", start_rc); }
    int deregister_vm(bool delete_media) override {
        // The argument becomes part of the recorded name, because deleting the media or keeping
        // them is what tells a clean-up from a removal before re-creation.
        return note(delete_media ? "deregister_vm(true)" : "deregister_vm(false)", 0);
    }

    // Not part of run(); any call is a fault.
    int initialize() override { return unexpected("initialize"); }
    int poll(bool) override { return unexpected("poll"); }
    int stop() override { return unexpected("stop"); }
    int pause() override { return unexpected("pause"); }
    int resume() override { return unexpected("resume"); }
    int capture_screenshot() override { return unexpected("capture_screenshot"); }
    int create_snapshot(double) override { return unexpected("create_snapshot"); }
    int cleanup_snapshots(bool) override { return unexpected("cleanup_snapshots"); }
    void dump_hypervisor_status_reports() override { unexpected("status_reports"); }
    bool is_system_ready(std::string&) override { return unexpected("is_system_ready"); }
    bool is_extpack_installed() override { return unexpected("is_extpack_installed"); }
    int get_guest_additions(std::string&) override { return unexpected("guest_additions"); }
    int get_default_network_interface(std::string&) override { return unexpected("iface"); }
    int get_vm_network_bytes_sent(double&) override { return unexpected("bytes_sent"); }
    int get_vm_network_bytes_received(double&) override { return unexpected("bytes_received"); }
    int get_vm_process_id() override { return unexpected("get_vm_process_id"); }
    int get_vm_exit_code(unsigned long&) override { return unexpected("get_vm_exit_code"); }
    double get_vm_cpu_time() override { return unexpected("get_vm_cpu_time"); }
    int set_network_access(bool) override { return unexpected("set_network_access"); }
    int set_cpu_usage(int) override { return unexpected("set_cpu_usage"); }
    int set_network_usage(int) override { return unexpected("set_network_usage"); }
    void lower_vm_process_priority() override { unexpected("lower_priority"); }
    void reset_vm_process_priority() override { unexpected("reset_priority"); }

  private:
    // Serves both the int and the bool operations: T follows the scripted member, so the result
    // passes through without conversion.
    template <typename T>
    T note(const char* what, T result) {
        calls.push_back(what);
        // The request is raised while the call is under way, and the call still returns its
        // scripted result; run() can only see the request at its next check.
        if (request && request_during == what) client.*request = 1;
        return result;
    }
    int unexpected(const char* what) {
        // The failure is not fatal, so the test goes on and its list of calls is still compared.
        ADD_FAILURE() << "unexpected call of " << what;
        return ERR_NOT_IMPLEMENTED;
    }
};

using Calls = std::vector<std::string>;

// One row of the life-cycle table: `setup` changes the script before run(restore), which must
// return `rc` after exactly `calls`. The lambdas capture nothing, as a plain function pointer
// requires.
struct RunCase {
    const char* name;
    void (*setup)(ScriptedVm&);
    bool restore;
    int rc;
    Calls calls;
};

TEST(VboxBaseRun, LifeCycleDecision) {
    const std::string poll = "poll2(false) as kavri_job";
    const RunCase cases[] = {
        {"registered VM is started",
         [](ScriptedVm&) {},
         false,
         0,
         {"is_registered", poll, "start"}},
        {"forgotten VM with its settings file is registered, not created",
         [](ScriptedVm& vm) {
             // Not registered, but its settings are in the slot: run() registers from them and
             // does not ask about the disk.
             vm.registered_rc = ERR_NOT_FOUND;
             vm.config_available = true;
         },
         false,
         0,
         {"is_registered", "config_available", "register_vm", poll, "start"}},
        {"stale registration of the disk is removed before creation",
         [](ScriptedVm& vm) {
             // The disk still belongs to another registration, which must go before create_vm can
             // use it.
             vm.registered_rc = ERR_NOT_FOUND;
             vm.disk_registered = true;
         },
         false,
         0,
         {"is_registered", "config_available", "disk_registered", "deregister_stale_vm",
          "create_vm", poll, "start"}},
        {"new VM is created",
         [](ScriptedVm& vm) { vm.registered_rc = ERR_NOT_FOUND; },
         false,
         0,
         {"is_registered", "config_available", "disk_registered", "create_vm", poll, "start"}},
        {"registered VM whose creation was cut short is removed and created again",
         [](ScriptedVm& vm) {
             // The registration check succeeds here, so only the missing completion mark causes
             // the removal. The media are kept by that call, and the available configuration is
             // not asked about before creating anew.
             vm.creation_complete = false;
             vm.disk_registered = true;
         },
         false,
         0,
         {"is_registered", "deregister_vm(false)", "disk_registered", "deregister_stale_vm",
          "create_vm", poll, "start"}},
        {"time-out of the registration check",
         [](ScriptedVm& vm) { vm.registered_rc = ERR_TIMEOUT; },
         false,
         -1000,
         {"is_registered"}},
        {"other registration failure counts as registered",
         [](ScriptedVm& vm) { vm.registered_rc = static_cast<int>(0x80004005u); },
         false,
         0,
         {"is_registered", poll, "start"}},
        {"register failure",
         [](ScriptedVm& vm) {
             // The failure code comes back unchanged, and no poll or start follows; the next two
             // cases expect the same of the stale removal and of the creation.
             vm.registered_rc = ERR_NOT_FOUND;
             vm.config_available = true;
             vm.register_rc = -5;
         },
         false,
         -5,
         {"is_registered", "config_available", "register_vm"}},
        {"stale removal failure",
         [](ScriptedVm& vm) {
             vm.registered_rc = ERR_NOT_FOUND;
             vm.disk_registered = true;
             vm.stale_rc = -6;
         },
         false,
         -6,
         {"is_registered", "config_available", "disk_registered", "deregister_stale_vm"}},
        {"creation failure",
         [](ScriptedVm& vm) {
             vm.registered_rc = ERR_NOT_FOUND;
             vm.create_rc = ERR_INVALID_PARAM;
         },
         false,
         ERR_INVALID_PARAM,
         {"is_registered", "config_available", "disk_registered", "create_vm"}},
        {"register only: created, never polled or started",
         [](ScriptedVm& vm) {
             // Even with a restore requested, run() ends after create_vm, and its result is
             // ERR_FOPEN although the creation itself returned 0.
             vm.registered_rc = ERR_NOT_FOUND;
             vm.register_only = true;
         },
         true,
         ERR_FOPEN,
         {"is_registered", "config_available", "disk_registered", "create_vm"}},
        {"running VM is powered off before restore and start",
         [](ScriptedVm& vm) { vm.found_online = true; },
         true,
         0,
         {"is_registered", poll, "poweroff", "restore_snapshot", "start"}},
        {"power-off failure is -149",
         [](ScriptedVm& vm) {
             // The code -7 of the power-off is not passed on: run() answers ERR_NOT_EXITED and
             // neither restores nor starts.
             vm.found_online = true;
             vm.poweroff_rc = -7;
         },
         true,
         ERR_NOT_EXITED,
         {"is_registered", poll, "poweroff"}},
        {"restore failure",
         [](ScriptedVm& vm) { vm.restore_rc = VBM_RPC_SERVER_UNAVAILABLE; },
         true,
         VBM_RPC_SERVER_UNAVAILABLE,
         {"is_registered", poll, "restore_snapshot"}},
        {"saved VM resumes from its saved state, not from the snapshot",
         [](ScriptedVm& vm) { vm.found_saved = true; },
         true,
         0,
         {"is_registered", poll, "start"}},
        {"VM caught saving is left to finish before anything is done to it",
         [](ScriptedVm& vm) {
             // Two polls find it saving and a third finds it saved, hence three polls. The restore
             // that was asked for is then skipped, as the saved state is newer work than the
             // snapshot.
             vm.saving_polls = 2;
             vm.found_saved = true;
         },
         true,
         0,
         {"is_registered", poll, poll, poll, "start"}},
        {"VM still saving after the longest wait is left to VirtualBox",
         [](ScriptedVm& vm) {
             // The 1000 polls cannot run out within a busy_wait of 5, so the limit ends the wait.
             // The list holds no power-off, although every poll reported the VM online: an
             // operation in progress is not interrupted.
             vm.saving_polls = 1000;
             vm.settings.limits.busy_wait = 5;
         },
         true,
         ERR_NOT_EXITED,
         {"is_registered", poll, poll, poll, poll, poll, poll, poll}},
        {"start failure",
         [](ScriptedVm& vm) { vm.start_rc = ERR_TIMEOUT; },
         false,
         ERR_TIMEOUT,
         {"is_registered", poll, "start"}},
    };
    hc_test::FakeClock clock;
    // Sleeps in run() go to the fake clock, so the cases that wait take no real time.
    hc_test::ScopedClock use(&clock);
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedVm vm;
        vm.vm_master_name = "kavri_job";
        // A name left over from before, different from vm_master_name, so that the names recorded
        // by poll2 show the replacement.
        vm.vm_name = "{stale-uuid}";
        c.setup(vm);
        EXPECT_EQ(vm.run(c.restore), c.rc);
        EXPECT_EQ(vm.calls, c.calls);
    }
}

// A failed start says which VM did not start and why.
TEST(VboxBaseRun, FailedStartNamesTheVmAndTheError) {
    hc_test::FakeClock clock;
    hc_test::ScopedClock use(&clock);
    hc_test::TaskLogCapture log;
    ScriptedVm vm;
    vm.vm_master_name = "kavri_job";
    vm.start_rc = ERR_TIMEOUT;
    EXPECT_EQ(vm.run(false), ERR_TIMEOUT);
    std::vector<std::string> messages = log.messages();
    ASSERT_FALSE(messages.empty());
    // Only the last message is compared, since run() may log others before it. The name can come
    // only from vm_master_name, as vm_name was not set.
    EXPECT_EQ(messages.back(), "Could not start VM kavri_job: timeout (-182)");
}

// A quit or abort (or a client gone) stops run() at the next step, with the
// job's VM addressed by its own name.
TEST(VboxBaseRun, ClientRequestStopsItBetweenSteps) {
    const std::string poll = "poll2(false) as kavri_job";
    const struct {
        const char* name;
        // The flag to raise; across the rows each of the three that client_wants_stop() tests is
        // used at least once.
        int KAVRI_STATUS::*request;
        const char* during;  // "": before run()
        void (*setup)(ScriptedVm&);
        bool restore;
        Calls calls;
    } cases[] = {
        {"before anything", &KAVRI_STATUS::quit_request, "", [](ScriptedVm&) {}, false, {}},
        {"while the registration is looked up", &KAVRI_STATUS::abort_request, "is_registered",
         [](ScriptedVm& vm) { vm.registered_rc = ERR_NOT_FOUND; },
         false,
         {"is_registered"}},
        {"while a stale VM is removed", &KAVRI_STATUS::quit_request, "deregister_stale_vm",
         [](ScriptedVm& vm) {
             // Both are needed to reach deregister_stale_vm; the request raised there must keep
             // create_vm from being called.
             vm.registered_rc = ERR_NOT_FOUND;
             vm.disk_registered = true;
         },
         false,
         {"is_registered", "config_available", "disk_registered", "deregister_stale_vm"}},
        {"while a VM left running is powered off", &KAVRI_STATUS::no_heartbeat, "poweroff",
         [](ScriptedVm& vm) { vm.found_online = true; },
         true,
         {"is_registered", poll, "poweroff"}},
        {"while the snapshot is restored", &KAVRI_STATUS::abort_request, "restore_snapshot",
         [](ScriptedVm&) {},
         true,
         {"is_registered", poll, "restore_snapshot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedVm vm;
        vm.vm_master_name = "kavri_job";
        vm.vm_name = "{stale-uuid}";
        c.setup(vm);
        vm.request = c.request;
        vm.request_during = c.during;
        // An empty name matches no recorded call, so the request of the first row is raised here,
        // before run() starts.
        if (!*c.during) vm.client.*c.request = 1;
        int rc = vm.run(c.restore);
        // The interrupted steps themselves succeeded or found nothing, so this code can only come
        // from the request.
        EXPECT_EQ(rc, VBOX_BASE::kRunTryLater);
        EXPECT_EQ(vm.calls, c.calls);
        // Holds even for the row with no calls at all: the name is replaced before run() first
        // looks at the client.
        EXPECT_EQ(vm.vm_name, "kavri_job");
    }
}

TEST(VboxBaseCleanup, PowersOffDeregistersAndWaits) {
    hc_test::FakeClock clock;
    hc_test::ScopedClock use(&clock);
    ScriptedVm vm;
    // A failed power-off must neither keep the VM registered nor show in the result.
    vm.poweroff_rc = -1;
    EXPECT_EQ(vm.cleanup(), 0);
    EXPECT_EQ(vm.calls, (Calls{"poweroff", "deregister_vm(true)"}));
    // Exactly one wait of five seconds, read from the fake clock.
    EXPECT_EQ(clock.sleeps, std::vector<double>{5});
}

// The comparison is strict, so equal versions are not newer. An incomplete "7.0" is not newer than
// 4.2.0 either, and 5.10.0 beats 5.9.99 because the parts are compared as numbers, not as text.
TEST(VboxBase, VersionComparison) {
    struct {
        const char* installed;
        int major, minor, release;
        bool newer;
    } cases[] = {
        {"5.0.0", 5, 0, 0, false},  {"5.0.1", 5, 0, 0, true},    {"6.0.0", 5, 0, 0, true},
        {"4.3.40", 5, 0, 0, false}, {"Unknown", 5, 0, 0, false}, {"", 0, 0, 0, false},
        {"4.3.1", 4, 3, 0, true},   {"4.2.0", 4, 2, 0, false},   {"7.0", 4, 2, 0, false},
        {"5.1.0", 5, 2, 0, false},  {"5.10.0", 5, 9, 99, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed);
        ScriptedVm vm;
        vm.virtualbox_version_raw = c.installed;
        EXPECT_EQ(vm.is_virtualbox_version_newer(c.major, c.minor, c.release), c.newer);
    }
}

TEST(VboxBase, ConstructedDefaults) {
    ScriptedVm vm;
    EXPECT_TRUE(vm.headless);
    EXPECT_EQ(vm.floppy_io, nullptr);
    EXPECT_EQ(vm.vm_pid, 0);
    EXPECT_FALSE(vm.online || vm.suspended || vm.crashed || vm.register_only);
    // This value and the next belong to the inherited job description, which the constructor
    // resets through VBOX_JOB::clear().
    EXPECT_EQ(vm.vm_disk_controller_type, "sata") << "the job part is cleared";
    EXPECT_EQ(vm.vram_size_mb, 16);
}

TEST(VboxBase, ScratchDirectoryFollowsTheProjectDirectory) {
    struct {
        const char* project_dir;
        bool found;
        std::string dir;
    } cases[] = {
        {"/kavri/projects/example.org_job", true, "/kavri/projects/example.org_job/scratch"},
        {"", false, ""},  // never "/scratch" at the root of the host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project_dir);
        ScriptedVm vm;
        snprintf(vm.init_data.project_dir, sizeof vm.init_data.project_dir, "%s", c.project_dir);
        // An old value, to show that a missing project directory also empties `dir` and does not
        // just return false.
        std::string dir = "old";
        EXPECT_EQ(vm.get_scratch_directory(dir), c.found);
        EXPECT_EQ(dir, c.dir);
    }
}

TEST(VboxBase, SlotDirectoryIsTheWorkingDirectory) {
    hc_test::TempDir tmp;
    // Longer than the 255 characters a fixed buffer would hold.
    std::string deep = tmp.path();
    // Each round adds 51 characters and creates one level, so the path ends beyond 400 characters.
    // The first buffer of 256 is then too small, and get_slot_directory has to grow it.
    while (deep.size() < 400) {
        deep += "/" + std::string(50, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    for (const std::string& dir : {tmp.path(), deep}) {
        hc_test::ScopedChdir cd(dir);
        char real[4096];
        // The expected path is read back from the system, since the temporary directory may be
        // reached through a symbolic link that getcwd resolves.
        ASSERT_NE(getcwd(real, sizeof real), nullptr);
        ScriptedVm vm;
        std::string slot;
        EXPECT_TRUE(vm.get_slot_directory(slot));
        EXPECT_EQ(slot, real);
    }
}

TEST(VboxBase, FloppyPassThrough) {
    hc_test::TempDir tmp;
    hc_test::ScopedChdir cd(tmp.path());
    ScriptedVm vm;
    std::string data = "untouched";
    EXPECT_EQ(vm.read_floppy(data), 1) << "channel off";
    EXPECT_EQ(vm.write_floppy(data), 1);
    // The switch alone is not enough: without a channel object both calls must still refuse, and
    // leave `data` alone.
    vm.enable_floppyio = true;
    EXPECT_EQ(vm.read_floppy(data), 1) << "no channel object";
    EXPECT_EQ(data, "untouched");

    // Owned by the controller from here on; its destructor deletes it, so the test must not.
    vm.floppy_io = new FloppyIONS::FloppyIO("floppy.img", 0);
    ASSERT_TRUE(vm.floppy_io->ready());
    // The guest's end opens the same image file, so it has to come after the host's end has set
    // the file up.
    FloppyIONS::FloppyIO guest(
        "floppy.img", FloppyIONS::F_GUEST | FloppyIONS::F_NOCREATE | FloppyIONS::F_NORESET);
    ASSERT_TRUE(guest.ready());
    std::string to_guest = "hello guest";
    EXPECT_EQ(vm.write_floppy(to_guest), 0);
    std::string got;
    guest.receive(&got);
    EXPECT_EQ(got, "hello guest");
    guest.send("hello host");
    EXPECT_EQ(vm.read_floppy(data), 0);
    EXPECT_EQ(data, "hello host");
    // The switch is tested on its own as well: an existing object does not keep the channel open.
    vm.enable_floppyio = false;
    EXPECT_EQ(vm.read_floppy(data), 1) << "off again, object kept";
}

TEST(VboxBase, Launchers) {
    hc_test::TempDir tmp;
    hc_test::ScopedChdir cd(tmp.path());
    ScriptedVm vm;
    vm.vm_name = "kavri_job";
    {
        // PATH names only the empty temporary directory, so the front end cannot be found even on
        // a machine that has VirtualBox.
        hc_test::ScopedEnv path("PATH", tmp.path());
        EXPECT_EQ(vm.launch_vboxsvc(), ERR_EXEC);
        EXPECT_EQ(vm.launch_vboxvm(), ERR_FORK) << "no front end installed here";
    }
    std::string trace = hc_test::read_all("vbox_trace.txt");
    // A failed launch is traced as well. The constructor's headless default selects this command,
    // -147 is the ERR_FORK returned above, and the output is empty because the launcher passes
    // none.
    EXPECT_NE(trace.find("\nCommand: VboxHeadless.exe --startvm kavri_job --vrde config\n"
                         "Exit Code: -147\nOutput:\n\n"),
              std::string::npos);
    // The process id is stored only after a successful spawn.
    EXPECT_EQ(vm.vm_pid, 0);
}

}  // namespace
