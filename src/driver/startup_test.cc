/*
 * Exercises start-up from single rules to a running VM, against a fake VM, a fake clock and a
 * temporary slot directory. The rule tests feed one function a table of inputs; the preparation
 * tests go through prepare_task with a job description on disk; the start tests call start_vm
 * directly. A test first sets the fake's fields or its on_poll hook, then makes the call, then
 * reads the VM's calls, the task log and the endings. An ending has a kind and a status, and for a
 * temporary exit the status is the delay in seconds. Checkpoints pass through the file in the
 * slot, so a test that wants one restored writes it before it prepares.
 */
#include "driver/startup.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/driver_world_test.h"
#include "hypervisor/vbm_status.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_state.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/md5.h"
#include "testing/hostile_files.h"

namespace {

using hc_test::calls_in_order;
using hc_test::DriverWorld;

// 4.2.6 and 4.2.18 are refused while 4.2.16, which lies between them, passes: neither a range nor
// a match on the start of the text would give this table. A text without a release number,
// "Unknown" or empty, is not refused here.
TEST(Startup, VersionBlacklist) {
    const struct {
        const char* version;
        bool blacklisted;
    } cases[] = {
        {"4.3.0", true},   {"4.2.18", true},  {"4.2.6", true},    {"4.3.12", false},
        {"4.2.16", false}, {"7.0.14", false}, {"Unknown", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_blacklisted_virtualbox_version(c.version), c.blacklisted) << c.version;
    }
}

// A request of 0 means none was made, so the client's count stands: 4 and 0 give "4". Any other
// request wins over the client's count, even a larger one, as 1 and 40 show, and a fraction counts
// as a whole CPU: 2.5 gives "3". A negative request or NaN is not taken as "no request" but ends
// at the lower bound of 1.
TEST(Startup, CpuCount) {
    const struct {
        double ncpus, nthreads;
        const char* count;
        bool warned;
    } cases[] = {
        {4, 0, "4", false},  {4, 2.5, "3", false}, {1, 40, "32", true}, {1, 0, "1", false},
        {40, 0, "32", true}, {1, 1, "1", false},   {0, 2, "2", false},  {8, 1, "1", false},
        {4, -3, "1", false}, {4, NAN, "1", false},
    };
    for (const auto& c : cases) {
        // A new world for each row starts with its own log, so a warning from an earlier row
        // cannot satisfy a later one.
        DriverWorld w;
        EXPECT_EQ(vm_cpu_count(c.ncpus, c.nthreads), c.count) << c.ncpus << " " << c.nthreads;
        warn_if_vm_cpus_cut(c.ncpus, c.nthreads);
        // The line carries the count before the cut, so this text fits just the rows that reach
        // 40, once by request and once by the client's count. Both must give "32" and the warning
        // together.
        EXPECT_EQ(w.logged("WARNING: Virtualbox only allows up to 32 processors to be allocated "
                           "to a VM, resetting to 32.  (40.000000 allocated)"),
                  c.warned);
    }
}

// The translated line also names the CPU this program was built for. That name is taken from
// build_cpu() and not written out, so the table holds on whichever architecture the test is built.
TEST(Startup, HostArchitectureLine) {
    const struct {
        hc::Cpu cpu;
        bool translated;
        std::string line;
    } cases[] = {
        {hc::Cpu::kX86_64, false, "Detected: Host architecture x86_64, running natively"},
        {hc::Cpu::kArm64, false, "Detected: Host architecture arm64, running natively"},
        {hc::Cpu::kArm64, true,
         std::string("Detected: Host architecture arm64, running translated (") +
             hc::cpu_name(hc::build_cpu()) + " code)"},
    };
    for (const auto& c : cases) {
        DriverWorld w;
        hc::HostArch host;
        host.cpu = c.cpu;
        host.translated = c.translated;
        log_host_arch(host);
        EXPECT_TRUE(w.logged(c.line)) << c.line;
    }
}

// A null name in the table stands for the hashed one. A standalone run ignores both the image
// number and the slot: with vmimage 3 and slot 7 it still expects vm_image.vdi and vm_floppy.img,
// where a client's run has vm_image_3.vdi and vm_floppy_7.img.
TEST(Startup, VmNames) {
    APP_INIT_DATA aid;
    snprintf(aid.result_name, sizeof aid.result_name, "job_1_0");
    aid.slot = 7;
    // The VM's name depends on the result name alone, through the first 16 characters of its MD5
    // text. A restart of the same result therefore arrives at the same name and can find the VM an
    // earlier run made.
    const std::string hash = md5_string(std::string("job_1_0")).substr(0, 16);
    const struct {
        bool standalone;
        int vmimage;
        const char *name, *description, *image, *floppy;
    } cases[] = {
        {true, 3, "kavri_standalone", "standalone", "vm_image.vdi", "vm_floppy.img"},
        {false, 0, nullptr, "job_1_0", "vm_image.vdi", "vm_floppy_7.img"},
        {false, 3, nullptr, "job_1_0", "vm_image_3.vdi", "vm_floppy_7.img"},
    };
    for (const auto& c : cases) {
        hc_test::FakeVm vm;
        // The floppy, cache disk and ISO names are given to a VM that uses these features, so all
        // three are switched on to see them.
        vm.enable_floppyio = vm.enable_cache_disk = vm.enable_isocontextualization = true;
        set_vm_names(vm, aid, c.standalone, c.vmimage);
        EXPECT_EQ(vm.vm_master_name, c.name ? c.name : "kavri_" + hash);
        EXPECT_EQ(vm.vm_master_description, c.description);
        EXPECT_EQ(vm.image_filename, c.image);
        EXPECT_EQ(vm.floppy_image_filename, c.floppy);
        EXPECT_EQ(vm.cache_disk_filename, "vm_cache.vdi");
        EXPECT_EQ(vm.iso_image_filename, "vm_isocontext.iso");
    }
    // With the features off the names stay empty, so code that looks at a name does not find a
    // file the VM never uses.
    hc_test::FakeVm plain;
    set_vm_names(plain, aid, false, 0);
    EXPECT_EQ(plain.floppy_image_filename, "");
    EXPECT_EQ(plain.cache_disk_filename, "");
}

// Each name here breaks one rule, next to names that must survive. A refused single name becomes
// empty, which is how a job without that file looks; a refused list entry is removed, so the lists
// close up and keep their order.
TEST(Startup, UnsafeFileNamesAreDropped) {
    DriverWorld w;
    VBOX_JOB job;
    job.fraction_done_filename = "../progress";
    job.heartbeat_filename = "beat";
    job.completion_trigger_file = "/tmp/done";
    job.temporary_exit_trigger_file = "later\n";
    job.copy_to_shared = {"input.dat", "", "a/../../b", "conf/run.cfg"};
    job.trickle_trigger_files = {"trickle", "..", "tr\x01ck"};
    job.intermediate_uploads.resize(2);
    job.intermediate_uploads[0].filename = "/etc/passwd";
    job.intermediate_uploads[1].filename = "part.tgz";
    refuse_unsafe_file_names(job);
    EXPECT_EQ(job.fraction_done_filename, "");
    EXPECT_EQ(job.heartbeat_filename, "beat");
    EXPECT_EQ(job.completion_trigger_file, "");
    EXPECT_EQ(job.temporary_exit_trigger_file, "");
    EXPECT_EQ(job.copy_to_shared, (std::vector<std::string>{"input.dat", "conf/run.cfg"}));
    EXPECT_EQ(job.trickle_trigger_files, (std::vector<std::string>{"trickle"}));
    ASSERT_EQ(job.intermediate_uploads.size(), 1u);
    EXPECT_EQ(job.intermediate_uploads[0].filename, "part.tgz");
    // The newline at the end of the name is shown as '?': a control character from the job
    // description must not split or disturb a line of the task log.
    EXPECT_TRUE(
        w.logged("ERROR: Ignoring temporary_exit_trigger_file 'later?' of the job "
                 "description: not a file name inside its directory."));
    EXPECT_TRUE(
        w.logged("ERROR: Ignoring intermediate_upload_file '/etc/passwd' of the job "
                 "description: not a file name inside its directory."));
    // One line for each name dropped: three single names, two entries to copy (the empty one and
    // a/../../b), two trickle files and one upload make 8.
    EXPECT_EQ(w.log.messages().size(), 8u);
}

// ".." inside a name is no way out of the directory: such names are kept.
TEST(Startup, DotsInsideANameAreKept) {
    // The check has to compare whole path components with "..". A search for the two characters
    // anywhere in the text would refuse each of these names.
    DriverWorld w;
    VBOX_JOB job;
    job.completion_trigger_file = "job..done";
    job.fraction_done_filename = "..progress";
    job.copy_to_shared = {"a..b/c", "input.."};
    job.trickle_trigger_files = {"sub/...trickle"};
    refuse_unsafe_file_names(job);
    EXPECT_EQ(job.completion_trigger_file, "job..done");
    EXPECT_EQ(job.fraction_done_filename, "..progress");
    EXPECT_EQ(job.copy_to_shared, (std::vector<std::string>{"a..b/c", "input.."}));
    EXPECT_EQ(job.trickle_trigger_files, (std::vector<std::string>{"sub/...trickle"}));
    EXPECT_TRUE(w.log.messages().empty());
}

TEST(Startup, FailureTables) {
    // The columns follow StartFailure, with the expected texts as numbers of get_error and -1
    // where there is none. The first three rows may succeed later: they keep the run's own code,
    // and nothing is saved. The others are final; of these, -178 and the unavailable RPC server
    // report -148 in place of their own code and skip the clean-up, while -108 and -182 keep their
    // code and have the logs dumped.
    const struct {
        int rc;
        int error, advice;
        bool unrecoverable, skip_cleanup, dump_logs;
        int retval;
        bool saved;
    } starts[] = {
        {VBOX_BASE::kRunTryLater, 0, 9, false, false, false, VBOX_BASE::kRunTryLater, false},
        {VBM_SESSION_LOCKED, 4, 9, false, false, false, VBM_SESSION_LOCKED, false},
        {-149, 1, 9, false, false, false, -149, false},
        {-178, 2, -1, true, true, false, -148, true},
        {VBM_RPC_SERVER_UNAVAILABLE, 3, -1, true, true, false, -148, true},
        {-108, -1, -1, true, false, true, -108, true},
        {-182, -1, -1, true, false, true, -182, true},
    };
    for (const auto& c : starts) {
        StartFailure f = start_failure(c.rc);
        EXPECT_EQ(f.error_index, c.error) << c.rc;
        EXPECT_EQ(f.advice_index, c.advice) << c.rc;
        EXPECT_EQ(f.unrecoverable_error, c.unrecoverable) << c.rc;
        EXPECT_EQ(f.skip_cleanup, c.skip_cleanup) << c.rc;
        EXPECT_EQ(f.dump_logs, c.dump_logs) << c.rc;
        EXPECT_EQ(f.retval, c.retval) << c.rc;
        EXPECT_EQ(f.screenshot_and_checkpoint, c.saved) << c.rc;
    }

    // Tested in this order: the first condition the log shows decides.
    const struct {
        // Sets on the fake what the VM's log would have shown. Rows set more than one condition
        // where they can, so that a changed order of the checks is noticed: disabled extensions
        // together with exhausted host memory must still give text 5, not 7.
        std::function<void(hc_test::FakeVm&)> log_shows;
        int error, advice;
        bool unrecoverable, dump_logs;
        int retval;
        bool saved;
    } not_online[] = {
        {[](hc_test::FakeVm& vm) {
             vm.extensions_disabled = vm.extensions_not_supported = vm.host_out_of_memory = true;
         },
         5, -1, true, false, -148, true},
        {[](hc_test::FakeVm& vm) { vm.extensions_not_supported = vm.extensions_in_use = true; }, 2,
         -1, true, false, -148, true},
        {[](hc_test::FakeVm& vm) { vm.extensions_in_use = vm.host_out_of_memory = true; }, 6, 10,
         false, false, 0, false},
        {[](hc_test::FakeVm& vm) { vm.host_out_of_memory = true; }, 7, 11, false, false, 0, false},
        {[](hc_test::FakeVm&) {}, 8, 12, false, true, 0, false},
    };
    for (const auto& c : not_online) {
        hc_test::FakeVm vm;
        c.log_shows(vm);
        NotOnlineFailure f = not_online_failure(vm);
        EXPECT_EQ(f.error_index, c.error);
        EXPECT_EQ(f.advice_index, c.advice);
        EXPECT_EQ(f.unrecoverable_error, c.unrecoverable);
        EXPECT_EQ(f.dump_logs, c.dump_logs);
        EXPECT_EQ(f.retval, c.retval);
        EXPECT_EQ(f.write_checkpoint, c.saved);
    }
}

// The job most preparation tests share. Its values differ from those given on the command line,
// 512 MB against 2048 for example, so a test can tell which source won. The four files to copy
// stand for four situations: present, already in the shared folder, absent, and a link to a file
// elsewhere.
const char kJob[] =
    "<vbox_job>\n"
    "  <memory_size_mb>512</memory_size_mb>\n"
    "  <job_duration>1000</job_duration>\n"
    "  <minimum_checkpoint_interval>900</minimum_checkpoint_interval>\n"
    "  <heartbeat_filename>beat</heartbeat_filename>\n"
    "  <minimum_heartbeat_interval>60</minimum_heartbeat_interval>\n"
    "  <enable_shared_directory/>\n"
    "  <copy_to_shared>input.dat</copy_to_shared>\n"
    "  <copy_to_shared>kept.dat</copy_to_shared>\n"
    "  <copy_to_shared>missing.dat</copy_to_shared>\n"
    "  <copy_to_shared>linked.dat</copy_to_shared>\n"
    "  <copy_cmdline_to_shared/>\n"
    "</vbox_job>\n";

// A world whose slot is ready for prepare_task: the job description is on disk and the result has
// a name for the VM's hash. Tests change the task, the fake VM or the slot's files between
// construction and prepare().
struct PrepareWorld : DriverWorld {
    PrepareWorld() {
        hc_test::write_all(dir.file("vbox_job.xml"), kJob);
        snprintf(task.aid.result_name, sizeof task.aid.result_name, "job_1_0");
    }
    // Builds an argument vector like the one main receives: the program's name first, a null
    // pointer last, and a count that leaves the null out. With no arguments given the count is 1.
    TaskFlow prepare(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "hypercorral");
        argv_storage = args;
        std::vector<char*> argv;
        // The pointers lead into argv_storage, not into the local copy, so the vector must not be
        // resized after this loop begins.
        for (auto& a : argv_storage) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return prepare_task(task, static_cast<int>(args.size()), argv.data(), state);
    }
    // A member, so that the argument texts outlive the call that was given pointers to them. The
    // next prepare() replaces them, and pointers from the previous one are then stale.
    std::vector<std::string> argv_storage;
};

// The rows follow the order of the steps: finding VirtualBox, the three host checks, then reading
// the job. Faults of the client's set-up or the VirtualBox release exit for a day (86400 seconds)
// so that the user can correct them; the others finish the task with the code of the step that
// failed.
TEST(Startup, PrepareEndings) {
    const struct {
        const char* name;
        std::function<void(PrepareWorld&)> setup;
        const char* kind;
        int status;
        const char* reason;
        bool notice;
        const char* log;
    } cases[] = {
        {"initialization failed", [](PrepareWorld& w) { w.vm.initialize_result = -150; }, "finish",
         -150, nullptr, false, "ERROR: VM initialization failed: -150"},
        {"window in a sandbox",
         [](PrepareWorld& w) { w.task.aid.using_sandbox = w.task.aid.vbox_window = true; },
         "temporary_exit", 86400, "Incompatible configuration detected.", false,
         "Invalid configuration detected."},
        {"blacklisted VirtualBox", [](PrepareWorld& w) { w.vm.virtualbox_version_raw = "4.3.0"; },
         "temporary_exit", 86400, "Incompatible version of VirtualBox detected; please upgrade.",
         true, "Incompatible version of VirtualBox detected. Please upgrade to a later version."},
        {"host not ready", [](PrepareWorld& w) { w.vm.system_ready = false; }, "finish", 1, nullptr,
         false, "ERROR: VBoxManage list hostinfo failed"},
        {"no job description", [](PrepareWorld& w) { remove(w.dir.file("vbox_job.xml").c_str()); },
         "finish", -108, nullptr, false, "ERROR: Cannot parse job file: -108"},
        {"bad job description",
         [](PrepareWorld& w) { hc_test::write_all(w.dir.file("vbox_job.xml"), "<other/>\n"); },
         "finish", -112, nullptr, false, "ERROR: Cannot parse job file: -112"},
    };
    for (const auto& c : cases) {
        PrepareWorld w;
        c.setup(w);
        EXPECT_EQ(w.prepare(), TaskFlow::kEnded) << c.name;
        // Exactly one ending: a step that goes on after another has ended the task would add a
        // second one.
        ASSERT_EQ(w.endings.endings.size(), 1u) << c.name;
        EXPECT_EQ(w.endings.first().kind, c.kind) << c.name;
        EXPECT_EQ(w.endings.first().status, c.status) << c.name;
        // The table's null reason is compared as an empty text, since a std::string cannot be
        // compared with a null pointer.
        EXPECT_EQ(w.endings.first().reason, c.reason ? c.reason : "") << c.name;
        EXPECT_EQ(w.endings.first().is_notice, c.notice) << c.name;
        EXPECT_TRUE(w.logged(c.log)) << c.name;
    }
}

TEST(Startup, PrepareRestoresTheCheckpointAndSetsUpTheSlot) {
    PrepareWorld w;
    hc_test::write_all(w.dir.file("input.dat"), "input");
    // The slot's file and the copy in the shared folder differ on purpose. On a restart the guest
    // may have changed its copy, so the one already there has to win.
    hc_test::write_all(w.dir.file("kept.dat"), "new");
    w.guest_writes("kept.dat", "old");
    // The client's link to a file kept in the project.
    hc_test::write_all(w.dir.file("linked.dat"), "<soft_link>project.dat</soft_link>\n");
    hc_test::write_all(w.dir.file("project.dat"), "from the project");
    // The ports are set before update(), which writes the record to the slot's file. clear() then
    // empties the record in memory, so whatever the checks below find can only have been read back
    // from that file.
    w.task.checkpoint.webapi_port = 8080;
    w.task.checkpoint.remote_desktop_port = 5901;
    w.task.checkpoint.update(50, 20);
    w.task.checkpoint.clear();
    w.task.aid.ncpus = 4;

    // missing.dat cannot be copied, and preparation still goes on: a failed copy is logged but
    // does not end the task.
    EXPECT_EQ(w.prepare({"--nthreads", "2", "--memory_size_mb", "2048"}), TaskFlow::kGoOn);

    EXPECT_EQ(hc_test::read_all(w.dir.file("shared/input.dat")), "input");
    EXPECT_EQ(hc_test::read_all(w.dir.file("shared/kept.dat")), "old");
    EXPECT_TRUE(w.logged("Successfully copied 'input.dat' to the shared directory."));
    EXPECT_FALSE(w.logged("Successfully copied 'kept.dat' to the shared directory."));
    EXPECT_TRUE(w.logged("Failed to copy 'missing.dat' to the shared directory."));
    EXPECT_EQ(hc_test::read_all(w.dir.file("shared/linked.dat")), "from the project");
    // The program's own name is left out and each argument is followed by a space, the last one
    // too. A guest that reads this file sees that trailing space.
    EXPECT_EQ(hc_test::read_all(w.dir.file("shared/cmdline")),
              "--nthreads 2 --memory_size_mb 2048 ");
    // No project directory: no scratch directory at the root of the host.
    EXPECT_TRUE(w.logged("NOTE: No project directory: the scratch directory is left out."));
    EXPECT_TRUE(w.logged("Detected: Heartbeat check (file: 'beat' every 60.000000 seconds)"));

    EXPECT_EQ(w.vm.vm_master_name, "kavri_" + md5_string(std::string("job_1_0")).substr(0, 16));
    // Both requests on the command line win: 2 threads over the client's 4 CPUs, and 2048 MB over
    // the job's 512.
    EXPECT_EQ(w.vm.vm_cpu_count, "2");
    EXPECT_EQ(w.vm.memory_size_mb, 2048);
    EXPECT_TRUE(w.vm.headless);
    EXPECT_EQ(w.vm.pf_host_port, 8080);
    EXPECT_EQ(w.vm.rd_host_port, 5901);

    // The record's 50 seconds of elapsed time and 20 of CPU time become both the running totals
    // and the marks of the last checkpoint. With the marks left at 0, the loop would take the 50
    // seconds already saved for time since a checkpoint.
    EXPECT_EQ(w.state.elapsed_time, 50);
    EXPECT_EQ(w.state.cpu_time, 20);
    EXPECT_EQ(w.state.restored_cpu_time, 20);
    EXPECT_EQ(w.state.checkpoint_cpu_time, 20);
    EXPECT_EQ(w.state.last_checkpoint_time, 50);
    EXPECT_EQ(w.state.last_heartbeat_check_time, 50);
    // The fake clock's random value is 0.5.
    EXPECT_EQ(w.state.checkpoint_offset, 300);
    EXPECT_TRUE(w.logged("Feature: Checkpoint interval offset (300 seconds)"));
    EXPECT_TRUE(w.logged("Detected: Minimum checkpoint interval (900.000000 seconds)"));
    // Preparation stops short of the VM: starting it belongs to start_vm.
    EXPECT_FALSE(w.vm.called("run"));
    EXPECT_TRUE(w.endings.endings.empty());
}

// A copy into the shared folder is whole or not there: one cut short by a
// read error leaves nothing, so the next start makes it; a partial copy a
// killed start left is no copy.
TEST(Startup, CopiesToTheSharedFolderAreWholeOrNotThere) {
    PrepareWorld w;
    // A directory in place of the file gives a source that exists but fails when it is read, which
    // is a different path from a source that is missing.
    ASSERT_EQ(mkdir(w.dir.file("input.dat").c_str(), 0755), 0);  // cannot be read
    hc_test::write_all(w.dir.file("kept.dat"), "whole");
    // What a run killed in the middle of a copy leaves: the data goes to a hidden name ending in
    // .copying first. If this were taken for the finished file, the guest would see "half"; the
    // copy must start again and end with "whole".
    w.guest_writes(".kept.dat.copying", "half");
    EXPECT_EQ(w.prepare(), TaskFlow::kGoOn);
    EXPECT_TRUE(w.logged("Failed to copy 'input.dat' to the shared directory."));
    EXPECT_TRUE(w.logged("  fread() failed (-104); it is copied at the next start."));
    EXPECT_FALSE(w.exists("shared/input.dat"));
    EXPECT_EQ(hc_test::read_all(w.dir.file("shared/kept.dat")), "whole");
    // No temporary name remains after a failed read, a successful copy or a missing source.
    for (const char* partial : {"shared/.input.dat.copying", "shared/.kept.dat.copying",
                                "shared/.missing.dat.copying"}) {
        EXPECT_FALSE(w.exists(partial)) << partial;
    }

    // The second start has a readable source. The copy is made now because the failed one left
    // nothing at the final name; a cut-off file there would have counted as the guest's own and
    // been kept for good.
    ASSERT_EQ(rmdir(w.dir.file("input.dat").c_str()), 0);
    hc_test::write_all(w.dir.file("input.dat"), "input");
    EXPECT_EQ(w.prepare(), TaskFlow::kGoOn);
    EXPECT_EQ(hc_test::read_all(w.dir.file("shared/input.dat")), "input");
    EXPECT_TRUE(w.logged("Successfully copied 'input.dat' to the shared directory."));
}

// Each step of the preparation runs on its own, touching only its part:
// no other step's VirtualBox call, ending or file.
TEST(Startup, PreparationStepsRunAlone) {
    {
        PrepareWorld w;
        w.task.aid.using_sandbox = w.task.aid.vbox_window = true;
        EXPECT_EQ(check_host(w.task), TaskFlow::kEnded);
        // The client's settings are checked before VirtualBox is asked anything, so this ending
        // needs no working VirtualBox.
        EXPECT_TRUE(w.vm.calls.empty());
        EXPECT_EQ(w.endings.first().kind, "temporary_exit");
    }
    {
        PrepareWorld w;
        EXPECT_EQ(check_host(w.task), TaskFlow::kGoOn);
        // One question to VirtualBox is all a passing host check costs.
        EXPECT_EQ(w.vm.calls, std::vector<std::string>{"is_system_ready"});
        EXPECT_EQ(read_job_description(w.task), TaskFlow::kGoOn);
        EXPECT_EQ(w.vm.memory_size_mb, 512);
        // The job asks for the command line in the shared folder, but reading the job writes
        // nothing there. That is left to set_up_shared_folder, after the checks that may end the
        // task.
        EXPECT_FALSE(w.exists("shared/cmdline"));
        EXPECT_TRUE(w.endings.endings.empty());
    }
    {
        PrepareWorld w;
        w.task.aid.ncpus = 4;
        w.task.aid.vbox_window = true;
        w.task.settings.memory_size_mb = 2048;
        w.task.settings.register_only = true;
        w.task.settings.vmimage = 3;
        w.task.timings.vm_limits.busy_wait = 7;
        // Stands for the port named by the job. configure_controller copies it to
        // settings.job_pf_host_port, and this has to come before restore_checkpoint, which puts
        // the recorded port into pf_host_port and so overwrites the job's own.
        w.vm.pf_host_port = 8080;
        configure_controller(w.task);
        EXPECT_EQ(w.vm.vm_master_name, "kavri_" + md5_string(std::string("job_1_0")).substr(0, 16));
        EXPECT_EQ(w.vm.image_filename, "vm_image_3.vdi");
        EXPECT_EQ(w.vm.vm_cpu_count, "4");
        EXPECT_EQ(w.vm.memory_size_mb, 2048);
        EXPECT_FALSE(w.vm.headless);
        EXPECT_TRUE(w.vm.register_only);
        EXPECT_EQ(w.vm.settings.job_pf_host_port, 8080);
        EXPECT_EQ(w.vm.settings.limits.busy_wait, 7);
        // Configuring only fills in fields: it neither calls VirtualBox nor logs, so the checks
        // above cover its whole effect.
        EXPECT_TRUE(w.vm.calls.empty());
        EXPECT_TRUE(w.log.messages().empty());
    }
    {
        PrepareWorld w;
        w.task.checkpoint.webapi_port = 8080;
        w.task.checkpoint.update(50, 20);
        w.task.checkpoint.clear();
        // Switching off automatic checkpoints affects the offset alone; the recorded port and
        // times are still restored.
        w.vm.disable_automatic_checkpoints = true;
        restore_checkpoint(w.task, w.state);
        EXPECT_EQ(w.vm.pf_host_port, 8080);
        EXPECT_EQ(w.state.elapsed_time, 50);
        EXPECT_EQ(w.state.checkpoint_offset, 0);
        EXPECT_TRUE(w.vm.calls.empty());
        EXPECT_TRUE(w.endings.endings.empty());
    }
}

TEST(Startup, ScratchDirectoryInTheProjectDirectory) {
    PrepareWorld w;
    hc_test::TempDir project;
    // The scratch directory goes into the project's directory and not the slot, so it needs a
    // project path. Without one it is left out, as the test of the restored checkpoint expects.
    snprintf(w.task.aid.project_dir, sizeof w.task.aid.project_dir, "%s", project.path().c_str());
    EXPECT_EQ(w.prepare(), TaskFlow::kGoOn);
    EXPECT_TRUE(is_dir_follow_symlinks(project.file("scratch").c_str()));
}

// On a restart the shared folder holds what the guest left in it: nothing
// written there goes through a link out of the slot or waits on a FIFO.
TEST(Startup, WritesIntoTheSharedFolderStayInIt) {
    PrepareWorld w;
    hc_test::TempDir outside;
    hc_test::write_all(outside.file("victim"), "keep");
    hc_test::write_all(w.dir.file("input.dat"), "input");
    // The two links cover two cases. This one leads to an existing file, which a plain open for
    // writing would empty; the link itself must be replaced by a regular file.
    ASSERT_EQ(symlink(outside.file("victim").c_str(), w.dir.file("shared/cmdline").c_str()), 0);
    // This link leads to nothing. A check that follows links reports no file here, and a plain
    // write would then create "planted" outside the slot. The copy is refused instead, and logged.
    ASSERT_EQ(symlink(outside.file("planted").c_str(), w.dir.file("shared/input.dat").c_str()), 0);
    EXPECT_EQ(w.prepare({"--nthreads", "2"}), TaskFlow::kGoOn);
    EXPECT_EQ(hc_test::read_all(outside.file("victim")), "keep");
    EXPECT_TRUE(is_file(w.dir.file("shared/cmdline").c_str()));
    EXPECT_EQ(hc_test::read_all(w.dir.file("shared/cmdline")), "--nthreads 2 ");
    EXPECT_FALSE(kavri_file_exists(outside.file("planted").c_str()));
    EXPECT_TRUE(w.logged("Failed to copy 'input.dat' to the shared directory."));

    PrepareWorld fifo;
    // Opening a FIFO for writing blocks until someone reads it, and at start-up nobody does. The
    // time limit turns such a hang into a failed test.
    ASSERT_EQ(mkfifo(fifo.dir.file("shared/cmdline").c_str(), 0644), 0);
    EXPECT_TRUE(hc_test::returns_in_time([&] { fifo.prepare({"--nthreads", "2"}); }));
    EXPECT_TRUE(is_file(fifo.dir.file("shared/cmdline").c_str()));
}

TEST(Startup, StandaloneAndWindowSettings) {
    PrepareWorld w;
    // The client has not asked for a window here, so the standalone run alone must account for
    // headless being off.
    hc::runtime::standalone = true;
    w.task.aid.slot = 5;
    EXPECT_EQ(w.prepare(), TaskFlow::kGoOn);
    EXPECT_EQ(w.vm.vm_master_name, "kavri_standalone");
    EXPECT_FALSE(w.vm.headless);
    EXPECT_TRUE(w.logged("Detected: Headless Mode Disabled"));

    PrepareWorld w2;
    // The other way to a visible window: the client's own setting, in a run that is also asked to
    // register the VM only.
    w2.task.aid.vbox_window = true;
    EXPECT_EQ(w2.prepare({"--register_only"}), TaskFlow::kGoOn);
    EXPECT_FALSE(w2.vm.headless);
    EXPECT_TRUE(w2.vm.register_only);
}

TEST(Startup, JobTimeUsedUpBeforeTheStart) {
    PrepareWorld w;
    // Half a second past the job's 1000: the limit is compared strictly, and the second world
    // below, at exactly 1000, still goes on.
    w.task.checkpoint.update(1000.5, 900);
    // A trickle an earlier run could not send goes with this ending too.
    std::string job = kJob;
    job.insert(job.find("</vbox_job>"), "  <trickle_trigger_file>trickle</trickle_trigger_file>\n");
    hc_test::write_all(w.dir.file("vbox_job.xml"), job);
    w.guest_writes("trickle", "x");
    EXPECT_EQ(w.prepare(), TaskFlow::kEnded);
    // The trickle file is gone from the shared folder and its message lies in the slot for the
    // client. Had the ending skipped this, the message would be lost with the slot.
    EXPECT_FALSE(w.exists("shared/trickle"));
    EXPECT_TRUE(w.exists("trickle_up.xml"));
    ASSERT_EQ(w.endings.endings.size(), 1u);
    EXPECT_EQ(w.endings.first().kind, "exit");
    EXPECT_EQ(w.endings.first().status, 197);
    // Nothing is created or started; what earlier runs left is removed.
    EXPECT_EQ(w.vm.calls,
              (std::vector<std::string>{"initialize", "is_system_ready", "poll2", "cleanup"}));
    // cleanup works on the VM's current name, which a start would normally have set. As this path
    // never starts the VM, the name must be set first, or the VM left by earlier runs would not be
    // the one removed.
    EXPECT_EQ(w.vm.vm_name, w.vm.vm_master_name);
    EXPECT_TRUE(
        w.logged("NOTE: The job has used up its time: elapsed time '1000.500000' exceeds the job "
                 "duration '1000.000000'. Removing the VM."));

    PrepareWorld w2;
    // Equal to the duration is not over it: 1000 does not exceed 1000.
    w2.task.checkpoint.update(1000, 900);
    EXPECT_EQ(w2.prepare(), TaskFlow::kGoOn);
}

// A run killed while it removed the finished VM leaves the guest's
// completion file: the restart finishes with it and never builds the VM.
TEST(Startup, CompletionFileFromThePreviousRun) {
    // The first line of the file is the exit status, the second the notice flag, and the rest the
    // message. "3" alone finishes with status 3 and no message; "0", "1" and "All done" finish
    // with status 0 and a message shown as a notice.
    const struct {
        const char* content;
        const char* kind;
        int status;
        const char* reason;
        bool notice;
    } cases[] = {
        {"3\n", "finish", 3, "", false},
        {"0\n1\nAll done", "finish_message", 0, "All done", true},
    };
    for (const auto& c : cases) {
        PrepareWorld w;
        hc_test::write_all(w.dir.file("vbox_job.xml"),
                           "<vbox_job><enable_shared_directory/>"
                           "<completion_trigger_file>done</completion_trigger_file></vbox_job>\n");
        w.guest_writes("done", c.content);
        EXPECT_EQ(w.prepare(), TaskFlow::kEnded) << c.content;
        EXPECT_TRUE(w.logged("VM Completion File Detected.")) << c.content;
        EXPECT_TRUE(w.vm.called("cleanup")) << c.content;
        // As with used-up time, the VM's name is set although nothing was started, so that cleanup
        // removes the VM of the previous run.
        EXPECT_EQ(w.vm.vm_name, w.vm.vm_master_name);
        EXPECT_FALSE(w.vm.called("run")) << c.content;
        ASSERT_EQ(w.endings.endings.size(), 1u) << c.content;
        EXPECT_EQ(w.endings.first().kind, c.kind) << c.content;
        EXPECT_EQ(w.endings.first().status, c.status) << c.content;
        EXPECT_EQ(w.endings.first().reason, c.reason) << c.content;
        EXPECT_EQ(w.endings.first().is_notice, c.notice) << c.content;
        // The file is left in place. If this run is killed during the removal as well, the next
        // one finds the file again and ends the same way.
        EXPECT_TRUE(w.exists("shared/done")) << c.content;
    }
}

// Without automatic checkpoints there is no schedule, so the offset stays 0 and the log announces
// neither an offset nor an interval.
TEST(Startup, AutomaticCheckpointsOff) {
    PrepareWorld w;
    hc_test::write_all(w.dir.file("vbox_job.xml"),
                       "<vbox_job><disable_automatic_checkpoints/></vbox_job>\n");
    EXPECT_EQ(w.prepare(), TaskFlow::kGoOn);
    EXPECT_EQ(w.state.checkpoint_offset, 0);
    EXPECT_FALSE(w.logged("Feature: Checkpoint interval offset (300 seconds)"));
    EXPECT_FALSE(w.logged("Detected: Minimum checkpoint interval (600.000000 seconds)"));
}

// A file the VM needs that is not there ends the task before anything is
// made, naming the file and the folder, with VirtualBox's code for it.
TEST(Startup, MissingJobFilesEndTheTaskFirst) {
    // Which files count depends on how the disks are attached. With a multi-attach disk the parent
    // in the project folder is needed, so a vm_image.vdi in the slot does not help; with an ISO
    // image it is the ISO, and the cache disk as well if the job enables it.
    const struct {
        const char* job;
        const char* present;  // besides vbox_job.xml
        bool in_project;
        const char* line;  // after the folder's path
    } cases[] = {
        {"", "", false, "ERROR: The job's disk image 'vm_image.vdi' is missing: it is not in "},
        {"<multiattach_vdi_file>base.vdi</multiattach_vdi_file>", "vm_image.vdi", true,
         "ERROR: The job's multi-attach parent disk 'base.vdi' is missing: it is not in "},
        {"<enable_isocontextualization/>", "vm_image.vdi", false,
         "ERROR: The job's ISO image 'vm_isocontext.iso' is missing: it is not in "},
        {"<enable_isocontextualization/><enable_cache_disk/>", "vm_isocontext.iso", false,
         "ERROR: The job's cache disk 'vm_cache.vdi' is missing: it is not in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        PrepareWorld w;
        // The world provides the disk image by default, so it is taken away here and each row puts
        // back only what it names.
        remove(w.dir.file("vm_image.vdi").c_str());
        if (*c.present) hc_test::write_all(w.dir.file(c.present), "");
        std::string project = w.dir.file("project");
        ASSERT_EQ(mkdir(project.c_str(), 0755), 0);
        snprintf(w.task.aid.project_dir, sizeof w.task.aid.project_dir, "%s", project.c_str());
        hc_test::write_all(w.dir.file("vbox_job.xml"),
                           std::string("<vbox_job><enable_shared_directory/><copy_cmdline_to_shared/>") +
                               c.job + "</vbox_job>\n");
        // The task-log line names the slot as the working directory. getcwd gives that path with
        // links resolved, which may differ from the path the temporary directory was made under.
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        EXPECT_EQ(w.prepare(), TaskFlow::kEnded);
        EXPECT_TRUE(w.logged(std::string(c.line) + "the folder '" +
                             (c.in_project ? project : std::string(cwd)) + "'."));
        ASSERT_EQ(w.endings.endings.size(), 1u);
        EXPECT_EQ(w.endings.first().kind, "finish");
        // The code has its top bit set, so as a signed status it is -2135228412. The cast brings
        // the expected value to the same signed form.
        EXPECT_EQ(w.endings.first().status, static_cast<int>(0x80BB0004u));
        // Nothing made: no VM, no file in the shared folder.
        EXPECT_EQ(w.vm.calls, (std::vector<std::string>{"initialize", "is_system_ready"}));
        EXPECT_FALSE(w.exists("shared/cmdline"));
    }
}

// A job that cannot end but by the guest's power-off says so at start-up.
TEST(Startup, JobWithoutAnEndIsNamed) {
    const char* note =
        "NOTE: The job has no completion_trigger_file and no job_duration: it ends only when the "
        "guest powers the VM off.";
    // The second row misspells the tag. The parser passes over a tag it does not know, so the job
    // is accepted without its trigger file, and this note is the hint that something is amiss.
    const struct {
        const char* job;
        bool noted;
    } cases[] = {
        {"", true},
        {"<completion_triger_file>done</completion_triger_file>", true},
        {"<completion_trigger_file>done</completion_trigger_file>", false},
        {"<job_duration>60</job_duration>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        PrepareWorld w;
        hc_test::write_all(w.dir.file("vbox_job.xml"),
                           std::string("<vbox_job>") + c.job + "</vbox_job>\n");
        EXPECT_EQ(w.prepare(), TaskFlow::kGoOn);
        auto m = w.log.messages();
        // Counted, not just looked for, so that a note logged twice fails too.
        EXPECT_EQ(std::count(m.begin(), m.end(), note), c.noted ? 1 : 0);
    }
}

TEST(Startup, StartFailures) {
    // Two rows share -178 and differ in whether the VM is online. A screenshot needs a running VM,
    // so the offline row expects none, but the checkpoint is written in both.
    const struct {
        int rc;
        bool online;
        bool screenshot, checkpoint;
        bool unrecoverable;
        int retval;
    } cases[] = {
        {VBOX_BASE::kRunTryLater, false, false, false, false, VBOX_BASE::kRunTryLater},
        {-178, true, true, true, true, -148},
        {-178, false, false, true, true, -148},
        {-108, false, false, true, true, -108},
    };
    for (const auto& c : cases) {
        DriverWorld w;
        w.vm.online = c.online;
        w.vm.run_result = c.rc;
        w.state.elapsed_time = 30;
        w.state.cpu_time = 12;
        EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kEnded) << c.rc;
        EXPECT_TRUE(w.logged("ERROR: VM failed to start")) << c.rc;
        EXPECT_EQ(w.vm.called("capture_screenshot"), c.screenshot) << c.rc;
        EXPECT_EQ(w.exists("vbox_checkpoint.xml"), c.checkpoint) << c.rc;
        ASSERT_EQ(w.vm.reports.size(), 1u) << c.rc;
        const auto& r = w.vm.reports[0];
        EXPECT_EQ(r.unrecoverable_error, c.unrecoverable) << c.rc;
        EXPECT_EQ(r.retval, c.retval) << c.rc;
        EXPECT_EQ(r.temp_delay, 86400);
        EXPECT_EQ(r.total_cpu_time, 12);
        // The CPU time at the last checkpoint equals the total: 12 for both. The delay is filled
        // in for unrecoverable failures as well, where the report finishes the task and does not
        // use it as an exit's delay.
        EXPECT_EQ(r.last_checkpoint_cpu_time, 12);
        EXPECT_EQ(r.fraction_done, 0);
    }
    DriverWorld w;
    w.vm.run_result = VBOX_BASE::kRunTryLater;
    start_vm(w.task, w.state);
    // kRunTryLater maps to text 0 for the log and text 9 as the advice; the reason given to the
    // client is the wording of the latter.
    EXPECT_EQ(w.vm.reports[0].error_reason, w.vm.get_error(0));
    EXPECT_EQ(w.vm.reports[0].temp_reason, "VM environment needs to be cleaned up.");
}

// Quit and abort while the VM is made or comes online end the task as they
// do in the monitoring loop, at once.
TEST(Startup, ClientRequestsAreObeyedBeforeTheVmIsOnline) {
    // The request is a pointer to a field of the shared client status, so one table can raise
    // quit, abort or a lost client. Quit and a lost client power the VM off and exit for a day;
    // abort takes a screenshot, removes the VM and finishes with 194.
    const struct {
        const char* name;
        int* request;
        bool during_wait;  // else run() stopped for it
        std::vector<std::string> calls;
        const char* kind;
        int status;
    } cases[] = {
        {"quit while the VM is made", &kavri_status.quit_request, false, {"run", "poweroff"},
         "temporary_exit", 86400},
        {"client gone while the VM is made", &kavri_status.no_heartbeat, false,
         {"run", "poweroff"}, "temporary_exit", 86400},
        {"abort while the VM is made", &kavri_status.abort_request, false,
         {"run", "capture_screenshot", "cleanup", "dump_hypervisor_logs logs"}, "finish", 194},
        {"quit while the VM comes online", &kavri_status.quit_request, true,
         {"run", "poll", "poll", "poweroff"}, "temporary_exit", 86400},
        {"abort while the VM comes online", &kavri_status.abort_request, true,
         {"run", "poll", "poll", "capture_screenshot", "cleanup"}, "finish", 194},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverWorld w;
        w.vm.online = false;
        int polls = 0;
        if (c.during_wait) {
            // Raising the request on the second poll places it in the middle of the wait: the VM
            // has been started, and one poll has already found it not online.
            w.vm.on_poll = [&](hc_test::FakeVm&) {
                if (++polls == 2) *c.request = 1;
            };
        } else {
            *c.request = 1;
            // A run that stops for the client returns the same code as one that may succeed later.
            // The request must therefore be looked at before the failure table, or the task would
            // end with the advice to clean up the VM environment.
            w.vm.run_result = VBOX_BASE::kRunTryLater;
        }
        double start = w.clock.now();
        EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kEnded);
        // The usual wait is 300 seconds, so under 5 shows that the request cut it short.
        EXPECT_LT(w.clock.now() - start, 5);
        EXPECT_TRUE(calls_in_order(w.vm.calls, c.calls));
        EXPECT_FALSE(w.vm.called("report_clean"));
        EXPECT_FALSE(w.logged("ERROR: VM failed to start"));
        ASSERT_EQ(w.endings.endings.size(), 1u);
        EXPECT_EQ(w.endings.first().kind, c.kind);
        EXPECT_EQ(w.endings.first().status, c.status);
        // The client asked for this ending itself, so it is given no reason to show.
        EXPECT_FALSE(w.endings.first().has_reason);
    }
}

TEST(Startup, VmThatNeverComesOnline) {
    DriverWorld w;
    w.vm.on_poll = [](hc_test::FakeVm& vm) { vm.online = false; };
    double start = w.clock.now();
    EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kEnded);
    // The full wait for a VM to come online is 300 seconds on the fake clock; the 2 seconds above
    // it leave room for the last poll.
    EXPECT_GE(w.clock.now() - start, 300);
    EXPECT_LE(w.clock.now() - start, 302);
    EXPECT_TRUE(
        calls_in_order(w.vm.calls, {"run", "poll", "lower_vm_process_priority", "report_clean"}));
    ASSERT_EQ(w.vm.reports.size(), 1u);
    const auto& r = w.vm.reports[0];
    EXPECT_FALSE(r.unrecoverable_error);
    EXPECT_TRUE(r.dump_logs);
    // The fake's log shows none of the known causes, so not_online_failure falls to its last case:
    // text 8, advice 12, the logs dumped and no checkpoint.
    EXPECT_EQ(r.error_reason, w.vm.get_error(8));
    EXPECT_EQ(r.temp_reason, w.vm.get_error(12));
    EXPECT_FALSE(w.exists("vbox_checkpoint.xml"));
    EXPECT_FALSE(w.vm.called("write_floppy"));

    // The hypervisor's own reason, with the checkpoint kept.
    DriverWorld w2;
    w2.vm.on_poll = [](hc_test::FakeVm& vm) { vm.online = false; };
    w2.vm.extensions_disabled = true;
    w2.task.timings.online_wait = 5;
    EXPECT_EQ(start_vm(w2.task, w2.state), TaskFlow::kEnded);
    // A wait of 5 seconds makes six polls, which fits one a second with both ends counted.
    EXPECT_EQ(w2.vm.count("poll"), 6);
    EXPECT_TRUE(w2.vm.reports[0].unrecoverable_error);
    EXPECT_EQ(w2.vm.reports[0].retval, -148);
    EXPECT_TRUE(w2.exists("vbox_checkpoint.xml"));
}

// Restoring a large saved state outlasts the usual wait for the VM, and is
// waited for up to the controller's longest wait; a VM online by then goes
// on to be monitored, as always.
TEST(Startup, RestoringVmIsWaitedForLonger) {
    // 400 seconds is past the usual 300-second wait, so it passes only if restoring extends it.
    // 5000 is there to meet the controller's own limit, busy_wait; the expected time is the
    // smaller of the two.
    for (double restore : {400.0, 5000.0}) {
        SCOPED_TRACE(restore);
        DriverWorld w;
        double start = w.clock.now();
        w.vm.on_poll = [&](hc_test::FakeVm& vm) {
            bool restoring = w.clock.now() - start < restore;
            // Online from the first poll: a VM being restored already counts as online, so the
            // wait has to look at restoring too. It is also why reaching the limit leads to kGoOn
            // and not to a failure.
            vm.online = true;
            vm.restoring = vm.run_state.busy = restoring;
            vm.run_state.vm_state = restoring ? "restoring" : "running";
        };
        EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kGoOn);
        EXPECT_NEAR(w.clock.now() - start, std::min(restore, w.vm.settings.limits.busy_wait), 1.5);
        EXPECT_TRUE(w.logged("Waiting for VirtualBox: the VM is 'restoring' (60 seconds so far)."));
    }
}

// VirtualBox's service stayed away through every retry of a call: the job
// is not at fault, and nothing is removed or reported as its failure.
TEST(Startup, StartWithoutVirtualBoxsServiceIsTriedAgainLater) {
    DriverWorld w;
    w.vm.online = false;
    w.vm.run_result = static_cast<int>(0x80004004u);
    // This flag, not the code returned by run, tells a lost service from a failed start, and it
    // has to be asked before the failure table is used.
    w.vm.run_state.vbox_service_lost = true;  // as the run's calls found it
    EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kEnded);
    EXPECT_FALSE(w.vm.called("report_clean"));
    EXPECT_FALSE(w.vm.called("cleanup"));
    ASSERT_EQ(w.endings.endings.size(), 1u);
    EXPECT_EQ(w.endings.first().kind, "temporary_exit");
    // Five minutes, not the day given to other failed starts: the service may be back soon, and
    // the user has nothing to correct.
    EXPECT_EQ(w.endings.first().status, 300);
}

// The VM process ends with VirtualBox's service while the VM comes up.
TEST(Startup, ServiceLostWhileTheVmComesUp) {
    DriverWorld w;
    // run succeeds here and the loss appears only while polling, so the wait itself must check the
    // flag. Otherwise it would last the full 300 seconds and then report the VM as one that did
    // not come online.
    w.vm.on_poll = [](hc_test::FakeVm& vm) {
        vm.online = false;
        vm.run_state.vbox_service_lost = true;
    };
    double start = w.clock.now();
    EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kEnded);
    EXPECT_LT(w.clock.now() - start, 5) << "not waited for";
    EXPECT_FALSE(w.vm.called("report_clean"));
    ASSERT_EQ(w.endings.endings.size(), 1u);
    EXPECT_EQ(w.endings.first().kind, "temporary_exit");
    EXPECT_EQ(w.endings.first().status, 300);
}

TEST(Startup, FailedTemporaryExitAfterAFailedStart) {
    DriverWorld w;
    w.vm.online = true;
    // -149 is a failure that may pass, so the report asks for a temporary exit. That exit is made
    // to fail with -108, and start_vm must not return with the VM still online and nobody
    // monitoring it: it powers the VM off and ends the process.
    w.vm.run_result = -149;
    w.vm.report_clean_result = -108;
    EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kEnded);
    EXPECT_TRUE(w.vm.called("poweroff"));
    ASSERT_EQ(w.endings.endings.size(), 1u);
    EXPECT_EQ(w.endings.first().kind, "exit");
}

TEST(Startup, RunningVm) {
    DriverWorld w;
    w.vm.online = false;
    w.vm.enable_floppyio = true;
    w.vm.pf_host_port = 8080;
    w.vm.rd_host_port = 5901;
    w.state.elapsed_time = 30;
    w.state.cpu_time = 12;
    int polls = 0;
    // Online after two polls, but still restoring on the second.
    w.vm.on_poll = [&](hc_test::FakeVm& vm) {
        // On poll 1 the VM is offline, on poll 2 online but restoring, on poll 3 online and ready.
        // Stopping at the second would give a count of 2.
        polls++;
        vm.online = polls >= 2;
        vm.restoring = polls == 2;
    };
    EXPECT_EQ(start_vm(w.task, w.state), TaskFlow::kGoOn);
    EXPECT_EQ(w.vm.count("poll"), 3);
    // The 30 seconds already elapsed make this a restart, so the run restores the snapshot. The
    // floppy is written last, since it serves a guest that is up.
    EXPECT_TRUE(calls_in_order(
        w.vm.calls, {"run restore", "poll", "lower_vm_process_priority", "write_floppy"}));
    EXPECT_TRUE(w.logged("Reporting VM Process ID to KAVRI."));
    EXPECT_TRUE(w.logged("Detected: Web Application Enabled (http://127.0.0.1:8080)"));
    EXPECT_TRUE(w.logged("Detected: Remote Desktop Enabled (127.0.0.1:5901)"));
    // Read back from the slot's file: the first checkpoint is saved as soon as the VM is online,
    // with the ports in use, so a run killed right after this finds them again.
    VBOX_CHECKPOINT saved;
    ASSERT_EQ(saved.parse(), 0);
    EXPECT_EQ(saved.elapsed_time, 30);
    EXPECT_EQ(saved.cpu_time, 12);
    EXPECT_EQ(saved.webapi_port, 8080);
    EXPECT_EQ(saved.remote_desktop_port, 5901);
    EXPECT_EQ(kavri_status.reread_app_info, 1);
    EXPECT_TRUE(w.endings.endings.empty());

    // A fresh job starts without restoring a snapshot.
    DriverWorld w2;
    // With no elapsed time there is no snapshot to go back to, and the call is a plain "run".
    start_vm(w2.task, w2.state);
    EXPECT_TRUE(w2.vm.called("run"));
}

}  // namespace
