/*
 * Checks the monitoring loop against a fake VM and a clock the tests can move, mostly one pass at
 * a time. A typical test builds a DriverWorld, sets up the VM, the client's flags and the guest's
 * files, and runs passes with pass() or run_until(). It then looks at the VM's recorded calls, the
 * log, the state and the endings, which are recorded instead of ending the test process. The
 * client's flags and the runtime's leave to checkpoint are globals, so they are set after the
 * world they are meant for is built.
 */
#include "driver/monitor_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_world_test.h"
#include "driver/startup.h"
#include "hypervisor/vbm_status.h"
#include "runtime/app_client_shm.h"
#include "runtime/init_data_runtime.h"
#include "runtime/runtime_state.h"

namespace {

using hc_test::calls_in_order;
using hc_test::DriverWorld;
using hc_test::Ending;

// Sets access and modification time to the same whole second, so that heartbeat tests choose the
// stamps instead of depending on the real clock. A failed ASSERT leaves this helper but not the
// test that called it.
void set_mtime(const std::string& path, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

// Each row is one call of pace_pass after a pass of the given length. A pass of 0.4 s sleeps 0.6 s
// and counts as 1; one of 2.5 s does not sleep and counts as 2.5. Lengths of 61 and -3 lie outside
// the range 0 to 60, are taken as 0, and so sleep and count a full second. With the client or the
// VM suspended the sleep stays the same but nothing is counted.
TEST(MonitorLoop, Pacing) {
    const struct {
        double pass_time;
        bool client_suspended, vm_suspended;
        double slept;  // -1: no sleep
        // What elapsed_time must grow by, from its start at 100.
        double elapsed_gain;
    } cases[] = {
        {0, false, false, 1, 1},   {0.4, false, false, 0.6, 1}, {2.5, false, false, -1, 2.5},
        {61, false, false, 1, 1},  {-3, false, false, 1, 1},    {0.2, true, false, 0.8, 0},
        {2.5, false, true, -1, 0},
    };
    for (const auto& c : cases) {
        DriverWorld w;
        kavri_status.suspended = c.client_suspended;
        w.vm.suspended = c.vm_suspended;
        w.state.elapsed_time = 100;
        double start = w.clock.now();
        // Moves the clock by the pass's length, backwards for the row with -3, before the pacing
        // measures it.
        w.clock.advance(c.pass_time);
        pace_pass(w.task, w.state, start);
        if (c.slept < 0) {
            EXPECT_TRUE(w.clock.sleeps.empty()) << c.pass_time;
        } else {
            ASSERT_EQ(w.clock.sleeps.size(), 1u) << c.pass_time;
            // Compared with a tolerance, because the sleep is computed from the difference of two
            // clock readings in floating point.
            EXPECT_NEAR(w.clock.sleeps[0], c.slept, 1e-6) << c.pass_time;
        }
        EXPECT_NEAR(w.state.elapsed_time, 100 + c.elapsed_gain, 1e-6) << c.pass_time;
    }
}

// Failed polls do not end the pass: poll_vm paces and polls again until one succeeds, and the rest
// of the pass follows once.
TEST(MonitorLoop, PollFailuresAreRetriedWithinThePass) {
    DriverWorld w;
    w.vm.poll_results = {-1, -182, -1};
    EXPECT_EQ(w.pass(), TaskFlow::kGoOn);
    EXPECT_EQ(w.vm.count("poll"), 4);
    EXPECT_EQ(w.state.poll_failures, 3);
    // The pass adds poll_failures + 1, here 3 + 1, so a pass with retries counts as many passes as
    // it had polls. The work done on every tenth pass depends on this count.
    EXPECT_EQ(w.state.pass_count, 4u);
    // Three paced retries and the pacing at the end of the pass give 4 seconds. This needs
    // pass_start to be taken anew after each retry, or the later ones would measure the earlier
    // seconds again.
    EXPECT_DOUBLE_EQ(w.state.elapsed_time, 4);
    EXPECT_TRUE(w.logged("WARNING: Hypercorral poll command returned -182."));
}

TEST(MonitorLoop, TheSixHundredAndFirstPollFailureEndsTheTask) {
    DriverWorld w;
    // More failures than the limit, so that the limit ends the pass and not the end of the list.
    w.vm.poll_results.assign(1000, -1);
    EXPECT_EQ(w.pass(), TaskFlow::kEnded);
    // The limit is tested before the failure is counted: the 601st failed poll is the first to
    // find poll_failures at 600.
    EXPECT_EQ(w.vm.count("poll"), 601);
    EXPECT_TRUE(w.logged("ERROR: Hypercorral poll command failed too often. "));
    // The order matters for the screenshot, which has to be taken while the VM is still there,
    // before the cleanup.
    EXPECT_TRUE(calls_in_order(w.vm.calls, {"reset_vm_process_priority", "capture_screenshot",
                                            "cleanup", "dump_hypervisor_logs logs"}));
    ASSERT_EQ(w.endings.endings.size(), 1u);
    EXPECT_EQ(w.endings.first().kind, "finish");
    EXPECT_EQ(w.endings.first().status, 194);
}

// Each way one pass can end the task.
TEST(MonitorLoop, Endings) {
    const struct Case {
        const char* name;
        // Runs on a freshly built world. The rows depend on the client's flags being clear again
        // by then: a quit_request left over from the first row would end the later passes in
        // quit().
        std::function<void(DriverWorld&)> setup;
        // Names as the fake VM records them, with some arguments added: dump_hypervisor_logs(true)
        // is recorded as "dump_hypervisor_logs logs", and with false the last word is absent. The
        // poll that opens the pass is not listed.
        std::vector<std::string> calls;   // in this order
        std::vector<std::string> absent;  // never called
        const char* kind;
        // The exit code for a finish, the delay in seconds for a temporary exit.
        int status;
        const char* reason;  // null: none
        bool notice;
        const char* log;  // a line the ending writes, or null
    } cases[] = {
        {"quit",
         [](DriverWorld&) { kavri_status.quit_request = 1; },
         {"reset_vm_process_priority", "poweroff"},
         {"create_snapshot", "stop", "cleanup"},
         "temporary_exit",
         86400,
         nullptr,
         false,
         "NOTE: The client asked the task to quit; the VM stops until the client starts the "
         "task again."},
        {"lost client, saving state",
         [](DriverWorld& w) {
             // Handled by the same quit() as a quit request; the log line alone tells them apart.
             kavri_status.no_heartbeat = 1;
             // Makes quit() take a snapshot and stop the VM instead of powering it off.
             w.vm.enable_vm_savestate_usage = true;
         },
         {"reset_vm_process_priority", "create_snapshot", "stop"},
         {"poweroff"},
         "temporary_exit",
         86400,
         nullptr,
         false,
         "NOTE: The client stopped answering; the VM stops until the client starts the task "
         "again."},
        {"quit wins over abort",
         [](DriverWorld&) {
             // With both flags set the quit must be tested first: it keeps the VM for a later
             // start, while the abort would clean it up and finish the job.
             kavri_status.quit_request = 1;
             kavri_status.abort_request = 1;
         },
         {"poweroff"},
         {"cleanup"},
         "temporary_exit",
         86400,
         nullptr,
         false,
         nullptr},
        {"abort",
         [](DriverWorld&) { kavri_status.abort_request = 1; },
         {"reset_vm_process_priority", "capture_screenshot", "cleanup",
          "dump_hypervisor_logs logs"},
         {},
         "finish",
         194,
         nullptr,
         false,
         nullptr},
        {"completion file with notice",
         [](DriverWorld& w) {
             // Both trigger files are present, and the completion file is looked at first.
             // Otherwise a job that is done would be snapshotted and sent away for a minute.
             w.vm.completion_trigger_file = "done";
             w.vm.temporary_exit_trigger_file = "later";
             // The first line is the exit code, the second the notice flag, and the rest the
             // message, passed on with its line break.
             w.guest_writes("done", "0\n1\nAll done\n");
             w.guest_writes("later", "60\n");
         },
         {"reset_vm_process_priority", "cleanup"},
         {"create_snapshot"},
         "finish_message",
         0,
         "All done\n",
         true,
         "VM Completion File Detected."},
        {"completion file",
         [](DriverWorld& w) {
             w.vm.completion_trigger_file = "done";
             // With just an exit code in the file the task finishes with 3 and without a message.
             w.guest_writes("done", "3\n");
         },
         {"cleanup"},
         {},
         "finish",
         3,
         nullptr,
         false,
         "VM Completion File Detected."},
        {"temporary-exit file with notice",
         [](DriverWorld& w) {
             w.vm.temporary_exit_trigger_file = "later";
             // Same layout as the completion file, with the delay in seconds in place of the exit
             // code.
             w.guest_writes("later", "120\n1\nBack later\n");
         },
         {"reset_vm_process_priority", "create_snapshot", "poweroff"},
         {"cleanup"},
         "temporary_exit",
         120,
         "Back later\n",
         true,
         "VM Temporary Exit File Detected."},
        {"temporary-exit file",
         [](DriverWorld& w) {
             w.vm.temporary_exit_trigger_file = "later";
             // Without a notice flag the exit gets no reason text, just the delay.
             w.guest_writes("later", "600\n");
         },
         {"create_snapshot", "poweroff"},
         {},
         "temporary_exit",
         600,
         nullptr,
         false,
         nullptr},
        {"guest out of memory",
         [](DriverWorld& w) { w.vm.guest_out_of_memory = true; },
         {"reset_vm_process_priority", "dump_hypervisor_logs logs", "cleanup"},
         {},
         "finish",
         205,
         nullptr,
         false,
         "ERROR: VM reports there is not enough memory to finish the task."},
        {"host out of memory",
         [](DriverWorld& w) {
             // Takes the VM offline during the poll of this pass, so that check_vm_state goes on
             // to ask why it stopped. The host's memory is not asked about while the VM is online.
             w.vm.on_poll = [](hc_test::FakeVm& vm) { vm.online = false; };
             // Tested before the premature shutdown: lack of host memory may pass, so the VM is
             // powered off and kept, not cleaned up.
             w.vm.host_out_of_memory = true;
         },
         {"reset_vm_process_priority", "poweroff"},
         {"cleanup"},
         "temporary_exit",
         86400,
         "VM Hypervisor was unable to allocate enough memory.",
         false,
         "NOTE: VirtualBox has failed to allocate enough memory to continue."},
        {"crash",
         [](DriverWorld& w) {
             // A crash counts as premature even with no job duration set. The flag has to be read
             // before cleanup(), which rewrites the state flags.
             w.vm.on_poll = [](hc_test::FakeVm& vm) {
                 vm.online = false;
                 vm.crashed = true;
             };
             // An exit code other than 0 from the VM becomes the task's status; with 0 the status
             // would be 194.
             w.vm.exit_code = 3;
         },
         {"cleanup", "dump_hypervisor_logs logs"},
         {},
         "finish",
         3,
         nullptr,
         false,
         "VM Premature Shutdown Detected."},
        {"stopped before its time",
         [](DriverWorld& w) {
             w.vm.on_poll = [](hc_test::FakeVm& vm) { vm.online = false; };
             // No crash here: the shutdown is premature because 3600 is greater than the elapsed
             // time of 0. The VM gives no exit code, so the status is 194.
             w.vm.job_duration = 3600;
         },
         {"cleanup", "dump_hypervisor_logs logs"},
         {},
         "finish",
         194,
         nullptr,
         false,
         "VM Premature Shutdown Detected."},
        {"saved from outside",
         [](DriverWorld& w) {
             // A saved VM is offline too, so the saved flag has to be tested before the stop is
             // judged.
             w.vm.on_poll = [](hc_test::FakeVm& vm) {
                 vm.online = false;
                 vm.run_state.saved = true;
             };
             // With a duration still to run, a pass that missed the saved flag would report a
             // premature shutdown and clean up the VM together with its saved work.
             w.vm.job_duration = 3600;
         },
         {},
         {"cleanup", "poweroff", "stop", "deregister_vm", "dump_hypervisor_logs"},
         "temporary_exit",
         300,
         "VM was saved from outside (host shutdown or VirtualBox window). Will resume in 300 sec.",
         false,
         "NOTE: The VM was saved from outside the task; it resumes at the next start."},
        {"stopped",
         [](DriverWorld& w) { w.vm.on_poll = [](hc_test::FakeVm& vm) { vm.online = false; }; },
         {"cleanup", "dump_hypervisor_logs"},
         {"dump_hypervisor_logs logs"},
         "finish",
         0,
         nullptr,
         false,
         "Virtual machine exited."},
        {"pause refused",
         [](DriverWorld& w) {
             kavri_status.suspended = 1;
             // The one result of pause() that ends the task. After another failure the pass goes
             // on, and a VM that is still running is paused again on the next one.
             w.vm.pause_result = VBM_SESSION_LOCKED;
         },
         {"pause", "poweroff"},
         {},
         "temporary_exit",
         300,
         "VM suspend failed. Will exit and restart in 300 sec.",
         false,
         "ERROR: VM task failed to pause, rescheduling task for a later time."},
        {"resume refused",
         [](DriverWorld& w) {
             // The VM is paused while the client does not ask for it, and no cause within
             // VirtualBox is recorded, so follow_suspension tries to resume it.
             w.vm.suspended = true;
             w.vm.resume_result = VBM_SESSION_LOCKED;
         },
         {"resume", "poweroff"},
         {},
         "temporary_exit",
         300,
         "VM resume failed. Will exit and restart in 300 sec.",
         false,
         "ERROR: VM task failed to resume, rescheduling task for a later time."},
        {"checkpoint failed",
         [](DriverWorld& w) {
             // The job is already due for a checkpoint on its first pass, so the runtime's leave
             // is all that is needed to reach create_snapshot.
             hc::runtime::ready_to_checkpoint = true;
             w.vm.snapshot_result = -1;
         },
         {"create_snapshot", "poweroff"},
         {},
         "temporary_exit",
         300,
         "VM snapshot failed. Will exit and restart in 300 sec.",
         false,
         "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (-1)"},
        // The VM process ended with VirtualBox's service: neither a stop
        // nor a crash, and nothing to power off or snapshot through it.
        {"service lost while running",
         [](DriverWorld& w) {
             // Offline and service lost together: monitor_pass has to test the lost service before
             // check_vm_state, which would take the VM for stopped.
             w.vm.on_poll = [](hc_test::FakeVm& vm) {
                 vm.online = false;
                 vm.run_state.vbox_service_lost = true;
             };
             // Never written in this row. The lost service is also tested before the heartbeat,
             // whose failure would finish the job with 194 instead of letting it restart.
             w.vm.heartbeat_filename = "beat";
         },
         {},
         {"cleanup", "poweroff", "create_snapshot", "dump_hypervisor_logs"},
         "temporary_exit",
         300,
         "VirtualBox's service (VBoxSVC) became unavailable. Will exit and restart in 300 sec.",
         false,
         "NOTE: VirtualBox's service (VBoxSVC) went away; the job goes on from its last "
         "checkpoint at the next start."},
        {"checkpoint failed for the lost service",
         [](DriverWorld& w) {
             hc::runtime::ready_to_checkpoint = true;
             w.vm.snapshot_result = -1;
             // The service goes away during the snapshot itself. The reason given is then the
             // service and not the failed snapshot, and the VM is not powered off.
             w.vm.on_snapshot = [](hc_test::FakeVm& vm) { vm.run_state.vbox_service_lost = true; };
         },
         {"create_snapshot"},
         {"poweroff"},
         "temporary_exit",
         300,
         "VirtualBox's service (VBoxSVC) became unavailable. Will exit and restart in 300 sec.",
         false,
         nullptr},
        {"quit with the service lost",
         [](DriverWorld& w) {
             kavri_status.quit_request = 1;
             // Would normally lead to a snapshot and a stop; quit() returns before both when the
             // service is lost. The delay is the quit's 86400 and not the 300 of a lost service,
             // because the quit is tested first.
             w.vm.enable_vm_savestate_usage = true;
             w.vm.run_state.vbox_service_lost = true;
         },
         {},
         {"create_snapshot", "stop", "poweroff"},
         "temporary_exit",
         86400,
         nullptr,
         false,
         nullptr},
        {"duration reached",
         [](DriverWorld& w) {
             w.vm.job_duration = 10;
             // Past the duration, as end_at_duration needs: at exactly 10 the job would go on for
             // another pass.
             w.state.elapsed_time = 10.5;
         },
         {"cleanup"},
         {"dump_hypervisor_logs"},
         "finish",
         0,
         nullptr,
         false,
         nullptr},
    };
    for (const Case& c : cases) {
        DriverWorld w;
        c.setup(w);
        EXPECT_EQ(w.pass(), TaskFlow::kEnded) << c.name;
        EXPECT_TRUE(calls_in_order(w.vm.calls, c.calls)) << c.name;
        // Without these checks a row would still pass if, say, a VM that has to be kept were
        // cleaned up as well.
        for (const auto& op : c.absent) {
            EXPECT_FALSE(w.vm.called(op)) << c.name << ": " << op;
        }
        // Exactly one ending: a pass that called a second one after the first would fail here.
        ASSERT_EQ(w.endings.endings.size(), 1u) << c.name;
        Ending e = w.endings.first();
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_EQ(e.has_reason, c.reason != nullptr) << c.name;
        EXPECT_EQ(e.reason, c.reason ? c.reason : "") << c.name;
        EXPECT_EQ(e.is_notice, c.notice) << c.name;
        if (c.log) {
            EXPECT_TRUE(w.logged(c.log)) << c.name;
        }
    }
}

// The endings that keep the job's work must leave a record with the times of that moment, and a
// snapshot that failed must leave none.
TEST(MonitorLoop, SavedStatesWriteTheCheckpointRecord) {
    DriverWorld w;
    w.vm.temporary_exit_trigger_file = "later";
    w.guest_writes("later", "60\n");
    w.state.elapsed_time = 42;
    // Higher than what the VM itself reports here, so the fresh reading before the record is
    // written must not lower it.
    w.state.cpu_time = 7;
    w.pass();
    // The request is used up: a file left behind would ask for the same exit again when next
    // looked at.
    EXPECT_FALSE(w.exists("shared/later"));
    VBOX_CHECKPOINT saved;
    ASSERT_EQ(saved.parse(), 0);
    // Still 42, since the pass ends before pace_pass could add its second.
    EXPECT_DOUBLE_EQ(saved.elapsed_time, 42);
    EXPECT_DOUBLE_EQ(saved.cpu_time, 7);

    // A VM saved from outside holds the job's work up to now.
    DriverWorld outside;
    outside.vm.on_poll = [](hc_test::FakeVm& vm) {
        vm.online = false;
        vm.run_state.saved = true;
    };
    // Different from the values above, so that a record left by the first world cannot pass for
    // this one.
    outside.state.elapsed_time = 50;
    outside.state.cpu_time = 9;
    outside.pass();
    ASSERT_EQ(saved.parse(), 0);
    EXPECT_DOUBLE_EQ(saved.elapsed_time, 50);
    EXPECT_DOUBLE_EQ(saved.cpu_time, 9);

    // Without a snapshot there is nothing to record.
    DriverWorld w2;
    // quit() does not look at the result of the checkpoint: the VM is stopped all the same, and
    // take_checkpoint writes a record just on success.
    w2.vm.snapshot_result = -1;
    w2.vm.enable_vm_savestate_usage = true;
    kavri_status.quit_request = 1;
    w2.pass();
    EXPECT_TRUE(w2.vm.called("stop"));
    EXPECT_FALSE(w2.exists("vbox_checkpoint.xml"));
}

// A snapshot would fail while VirtualBox saves the VM for someone else, and
// a failed checkpoint ends the task: the checkpoint waits.
TEST(MonitorLoop, NoCheckpointWhileVirtualBoxIsBusy) {
    DriverWorld w;
    // Must still hold on the second pass. The busy test comes before the runtime is asked, so the
    // first pass neither uses up the leave nor opens a critical section that no checkpoint would
    // close.
    hc::runtime::ready_to_checkpoint = true;
    w.vm.on_poll = [](hc_test::FakeVm& vm) { vm.run_state.busy = vm.saving = true; };
    EXPECT_EQ(w.pass(), TaskFlow::kGoOn);
    EXPECT_FALSE(w.vm.called("create_snapshot"));
    // The same job is due at once when VirtualBox is done; the skipped checkpoint needs no new
    // interval.
    w.vm.on_poll = [](hc_test::FakeVm& vm) { vm.run_state.busy = vm.saving = false; };
    EXPECT_EQ(w.pass(), TaskFlow::kGoOn);
    EXPECT_TRUE(w.vm.called("create_snapshot"));
}

TEST(MonitorLoop, DataFormatJobsLeaveTheOutputFile) {
    for (bool data_format : {false, true}) {
        DriverWorld w;
        w.vm.job_duration = 5;
        w.vm.enable_cern_dataformat = data_format;
        // Ends long before 100: the first pass to find elapsed_time above 5 is the one that begins
        // at 6.
        EXPECT_EQ(w.run_until(100), TaskFlow::kEnded);
        EXPECT_EQ(w.endings.first().kind, "finish");
        EXPECT_EQ(w.endings.first().status, 0);
        EXPECT_EQ(w.vm.count("cleanup"), 1);
        if (data_format) {
            // Written by end_at_duration after the cleanup and before the finish, for data format
            // jobs alone.
            EXPECT_EQ(hc_test::read_all(w.dir.file("output")), "Work Unit completed!\n");
        } else {
            EXPECT_FALSE(w.exists("output"));
        }
    }
}

// When the temporary exit cannot be arranged, the task must not go back to monitoring a VM it has
// already powered off, so the process ends.
TEST(MonitorLoop, FailedTemporaryExitEndsTheProcess) {
    DriverWorld w;
    w.endings.temporary_exit_result = -108;
    kavri_status.quit_request = 1;
    EXPECT_EQ(w.pass(), TaskFlow::kEnded);
    // The failed temporary exit is recorded first, and the plain exit with status 0 follows it.
    ASSERT_EQ(w.endings.endings.size(), 2u);
    EXPECT_EQ(w.endings.endings[1].kind, "exit");
    EXPECT_EQ(w.endings.endings[1].status, 0);
    EXPECT_EQ(w.vm.count("poweroff"), 1);
    EXPECT_TRUE(w.logged("ERROR: Cannot write the temporary exit file (-108); ending the task."));
}

TEST(MonitorLoop, HeartbeatFile) {
    {
        // Missing at the first check, which comes one interval in.
        DriverWorld w;
        w.vm.heartbeat_filename = "beat";
        w.vm.minimum_heartbeat_interval = 10;
        // Checks are skipped while elapsed_time is below 0 + 10, so these ten passes go by without
        // the file. The next pass begins at 10 and makes the first check.
        EXPECT_EQ(w.run_until(10), TaskFlow::kGoOn);
        EXPECT_EQ(w.pass(), TaskFlow::kEnded);
        EXPECT_TRUE(w.logged("VM Heartbeat file specified, but missing."));
        EXPECT_EQ(w.endings.first().status, 194);
        // Shows that the failure went through failure_sequence, as an abort does.
        EXPECT_TRUE(w.vm.called("capture_screenshot"));
    }
    {
        DriverWorld w;
        w.vm.heartbeat_filename = "beat";
        w.vm.minimum_heartbeat_interval = 10;
        w.guest_writes("beat", "");
        // An old stamp is fine for the first check, which compares it with itself less one second:
        // 1000 is later than 999.
        set_mtime(w.dir.file("shared/beat"), 1000);
        // The first check only needs the file.
        EXPECT_EQ(w.run_until(20), TaskFlow::kGoOn);
        // Still 10 at 20 seconds, because the check due at 20 belongs to the pass that begins
        // then.
        EXPECT_DOUBLE_EQ(w.state.last_heartbeat_check_time, 10);
        // Beating again before the next check.
        set_mtime(w.dir.file("shared/beat"), 1010);
        // Includes the check at 20, where 1010 is later than the 1000 remembered from the first
        // one.
        EXPECT_EQ(w.run_until(30), TaskFlow::kGoOn);
        EXPECT_EQ(w.state.last_heartbeat_mtime, 1010);
        // Not modified since: the guest has stopped beating.
        EXPECT_EQ(w.run_until(40), TaskFlow::kEnded);
        // The check at 30 finds 1010 again and ends the task in that pass, so no further second is
        // added.
        EXPECT_DOUBLE_EQ(w.state.elapsed_time, 30);
        EXPECT_TRUE(w.logged("VM Heartbeat file specified, but missing heartbeat."));
        EXPECT_EQ(w.endings.first().status, 194);
    }
}

// A job duration wins over the progress file: 25 of 100 gives 0.25 though the file says 0.9.
// Without a duration the file counts, capped at 1, and a file that cannot be read gives 0.001 in
// place of the earlier 0.5. With neither, the value stays as it was.
TEST(MonitorLoop, Progress) {
    const struct {
        double duration, elapsed;
        const char* filename;
        const char* content;  // null: no file
        double before, after;
    } cases[] = {
        {100, 25, "progress", "0.9\n", 0, 0.25},  {100, 99.5, "", nullptr, 0, 0.995},
        {0, 10, "progress", nullptr, 0.5, 0.001}, {0, 10, "progress", "0.4\n", 0, 0.4},
        {0, 10, "progress", "1.7\n", 0, 1},       {0, 10, "", nullptr, 0.3, 0.3},
    };
    for (const auto& c : cases) {
        DriverWorld w;
        w.vm.job_duration = c.duration;
        w.vm.fraction_done_filename = c.filename;
        if (c.content) w.guest_writes(c.filename, c.content);
        w.state.elapsed_time = c.elapsed;
        w.state.fraction_done = c.before;
        // The fraction is computed before the pass adds its own second, so 99.5 of 100 gives 0.995
        // and the job is not over yet.
        EXPECT_EQ(w.pass(), TaskFlow::kGoOn);
        EXPECT_DOUBLE_EQ(w.state.fraction_done, c.after) << c.duration << " " << c.elapsed;
    }
}

TEST(MonitorLoop, ProgressFollowsTheFileFromPassToPass) {
    DriverWorld w;
    w.vm.fraction_done_filename = "progress";
    const std::string path = w.dir.file("shared/progress");
    w.guest_writes("progress", "0.1\n");
    w.pass();
    EXPECT_DOUBLE_EQ(w.state.fraction_done, 0.1);
    // One character longer than before, so the change shows in the size even if both writes get
    // the same time.
    w.guest_writes("progress", "0.25\n");
    w.pass();
    EXPECT_DOUBLE_EQ(w.state.fraction_done, 0.25);

    // Rewritten in place with the same size and time stamp, as a coarse
    // file system clock allows: seen within ten passes all the same.
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    w.guest_writes("progress", "0.75\n");
    // Leaves the access time alone and puts back the earlier modification time, so that the new
    // content hides behind the old stamp.
    struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtime, 0}};
    // The part below a second is needed too: without it the stamp would differ, and the file would
    // be read for that reason.
    times[1].tv_nsec = static_cast<long>(hc::mtime_ns(before) % 1000000000);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // Two passes have gone by, so these are passes 3 to 12. Pass 10 reads the file whatever its
    // stamp says.
    for (int i = 0; i < 10; i++) w.pass();
    EXPECT_DOUBLE_EQ(w.state.fraction_done, 0.75);

    ASSERT_EQ(unlink(path.c_str()), 0);
    w.pass();
    EXPECT_DOUBLE_EQ(w.state.fraction_done, 0.001);
    // A failed read clears the remembered stamp, so the file is read as soon as it is back.
    w.guest_writes("progress", "0.8\n");
    w.pass();
    EXPECT_DOUBLE_EQ(w.state.fraction_done, 0.8);
}

// While the client suspends the job, passes still poll and pace, but CPU time, trickles, status
// and checkpoints are left out.
TEST(MonitorLoop, ClientSuspensionPausesTheJob) {
    DriverWorld w;
    w.vm.cpu = 50;
    w.vm.trickle_trigger_files = {"trickle"};
    w.guest_writes("trickle", "x");
    hc::runtime::ready_to_checkpoint = true;
    kavri_status.suspended = 1;
    // Twelve passes, to include the tenth, where the CPU time would be read and the trickle file
    // picked up if the job were running.
    for (int i = 0; i < 12; i++) ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    // Later passes find the VM already suspended and do not pause it again.
    EXPECT_EQ(w.vm.count("pause"), 1);
    EXPECT_DOUBLE_EQ(w.state.elapsed_time, 0);
    EXPECT_FALSE(w.vm.called("create_snapshot"));
    EXPECT_FALSE(w.vm.called("get_vm_cpu_time"));
    EXPECT_TRUE(w.exists("shared/trickle"));

    kavri_status.suspended = 0;
    ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    EXPECT_EQ(w.vm.count("resume"), 1);
    EXPECT_FALSE(w.vm.suspended);
    // The pass that resumes the VM goes on with the full work. The checkpoint needs the VM's
    // suspended flag cleared by then, because checkpoint_if_due waits while it is set.
    EXPECT_TRUE(w.vm.called("create_snapshot"));
    EXPECT_DOUBLE_EQ(w.state.elapsed_time, 1);
}

TEST(MonitorLoop, EveryTenthPassReadsCpuTimeAndTheGuestsRequests) {
    DriverWorld w;
    // The CPU time of earlier runs, which has to be added to each reading of the VM's own time.
    w.state.restored_cpu_time = w.state.cpu_time = 100;
    w.vm.cpu = 30;
    w.vm.trickle_trigger_files = {"trickle"};
    w.guest_writes("trickle", "x");
    for (int i = 0; i < 9; i++) ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    // Also shows that no checkpoint came in between, since one would read the CPU time as well.
    EXPECT_FALSE(w.vm.called("get_vm_cpu_time"));
    EXPECT_TRUE(w.exists("shared/trickle"));
    ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    EXPECT_EQ(w.vm.count("get_vm_cpu_time"), 1);
    // 30 from this run and 100 from earlier ones.
    EXPECT_DOUBLE_EQ(w.state.cpu_time, 130);
    // The guest's request is used up and passed on as trickle_up.xml.
    EXPECT_FALSE(w.exists("shared/trickle"));
    EXPECT_TRUE(w.exists("trickle_up.xml"));
}

// The first checkpoint is due at 0 + 600 + 300 = 900. The offset is then 0, so the next is due at
// 900 + 600 = 1500, and a third at 2100 would lie beyond the run.
TEST(MonitorLoop, CheckpointsFollowTheIntervalAndTheFirstOffset) {
    DriverWorld w;
    w.state.checkpoint_interval = 600;
    w.state.checkpoint_offset = 300;
    std::vector<double> taken;
    w.vm.on_poll = [&](hc_test::FakeVm&) {
        // Given anew before each pass, so that the interval alone decides when a checkpoint is
        // taken.
        hc::runtime::ready_to_checkpoint = true;
        // Each tenth pass replaces this with the VM's own reading. The checkpoint at 1500 falls in
        // pass 1501, so its 750 stands.
        w.state.cpu_time = w.state.elapsed_time / 2;
    };
    while (w.state.elapsed_time < 1600) {
        int before = w.vm.count("create_snapshot");
        ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
        if (w.vm.count("create_snapshot") > before) taken.push_back(w.state.last_checkpoint_time);
    }
    EXPECT_EQ(taken, (std::vector<double>{900, 1500}));
    EXPECT_EQ(w.state.checkpoint_offset, 0);
    EXPECT_DOUBLE_EQ(w.state.checkpoint_cpu_time, 750);
    VBOX_CHECKPOINT saved;
    ASSERT_EQ(saved.parse(), 0);
    EXPECT_DOUBLE_EQ(saved.elapsed_time, 1500);
    EXPECT_DOUBLE_EQ(saved.cpu_time, 750);
}

// A checkpoint between two CPU readings records the VM's CPU time of the
// moment, so that a record never says "no work" beside a snapshot; a
// reading that fails takes nothing back.
TEST(MonitorLoop, CheckpointRecordsTheCpuTimeOfItsMoment) {
    DriverWorld w;
    w.state.checkpoint_interval = 3;
    w.state.restored_cpu_time = 100;
    w.state.cpu_time = 100;
    w.vm.cpu = 2.5;
    w.vm.on_poll = [](hc_test::FakeVm&) { hc::runtime::ready_to_checkpoint = true; };
    while (w.vm.count("create_snapshot") == 0) ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    // Guards the test itself: before the tenth pass there is no regular reading, so the 102.5
    // below can just come from the reading made for the checkpoint.
    ASSERT_LT(w.state.pass_count, 10);
    VBOX_CHECKPOINT saved;
    ASSERT_EQ(saved.parse(), 0);
    EXPECT_DOUBLE_EQ(saved.cpu_time, 102.5);
    EXPECT_DOUBLE_EQ(w.state.checkpoint_cpu_time, 102.5);

    // A failed reading gives 0 + 100, which is less than the 102.5 already known and is dropped.
    // The second checkpoint, due at 6, also comes before the tenth pass.
    w.vm.cpu = 0;
    while (w.vm.count("create_snapshot") == 1) ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    ASSERT_EQ(saved.parse(), 0);
    EXPECT_DOUBLE_EQ(saved.cpu_time, 102.5);
}

TEST(MonitorLoop, WithoutAutomaticCheckpointsEachAllowedCheckpointIsTaken) {
    DriverWorld w;
    w.vm.disable_automatic_checkpoints = true;
    w.state.checkpoint_interval = 600;
    const bool allowed[] = {true, false, true, true};
    int expected = 0;
    for (bool a : allowed) {
        hc::runtime::ready_to_checkpoint = a;
        // Adds 1 for each pass with leave: the counts expected are 1, 1, 2 and 3, although the
        // interval of 600 never passes.
        expected += a;
        ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
        EXPECT_EQ(w.vm.count("create_snapshot"), expected);
    }
    // Not due by the interval, and the runtime does not allow it either.
    DriverWorld w2;
    w2.state.checkpoint_interval = 600;
    // The runtime would allow a checkpoint here, so it is the interval that holds it back, as
    // automatic checkpoints are not disabled in this world.
    hc::runtime::ready_to_checkpoint = true;
    ASSERT_EQ(w2.pass(), TaskFlow::kGoOn);
    EXPECT_FALSE(w2.vm.called("create_snapshot"));
}

TEST(MonitorLoop, PreferenceChangeAppliesThrottlesAndInterval) {
    DriverWorld w;
    APP_INIT_DATA aid;
    aid.checkpoint_period = 900;
    aid.global_prefs.cpu_usage_limit = 40;
    FILE* f = fopen("init_data.xml", "w");
    ASSERT_TRUE(f);
    write_init_data_file(f, aid);
    fclose(f);
    // Lower than the preference of 900: the interval is the higher of the two.
    w.vm.minimum_checkpoint_interval = 600;
    kavri_status.reread_app_info = 1;
    ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    // Cleared when the change is taken up, or each later pass would read the file again.
    EXPECT_EQ(kavri_status.reread_app_info, 0);
    EXPECT_TRUE(w.logged("Preference change detected"));
    EXPECT_TRUE(w.vm.called("set_cpu_usage 40"));
    EXPECT_EQ(w.state.checkpoint_interval, 900);
    EXPECT_EQ(w.task.aid.checkpoint_period, 900);
    EXPECT_TRUE(
        w.logged("Setting checkpoint interval to 900 seconds. (Higher value of (Preference: 900 "
                 "seconds) or (Vbox_job.xml: 600 seconds))"));
    ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    // Still 1 after a second pass without a new request.
    EXPECT_EQ(w.vm.count("set_cpu_usage 40"), 1);
}

// An init data file that cannot be read when the client asks for a re-read
// keeps the last good preferences: the throttles stay and so does the
// interval.
TEST(MonitorLoop, UnreadablePreferencesKeepTheLastGoodOnes) {
    // A missing file, an empty one, and one cut off in the middle of a value, as a reader may find
    // it while it is being written.
    const char* spoilt[] = {nullptr, "", "<app_init_data>\n<checkpoint_period>90"};
    for (const char* text : spoilt) {
        SCOPED_TRACE(text ? text : "(missing)");
        DriverWorld w;
        APP_INIT_DATA aid;
        aid.checkpoint_period = 900;
        aid.global_prefs.cpu_usage_limit = 40;
        FILE* f = fopen("init_data.xml", "w");
        ASSERT_TRUE(f);
        write_init_data_file(f, aid);
        fclose(f);
        kavri_status.reread_app_info = 1;
        // Loads the good preferences first, so that there is something to keep.
        ASSERT_EQ(w.pass(), TaskFlow::kGoOn);

        if (text) {
            hc_test::write_all(w.dir.file("init_data.xml"), text);
        } else {
            remove("init_data.xml");
        }
        kavri_status.reread_app_info = 1;
        ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
        // The throttles are applied after a failed read too, from the preferences kept, so 40 is
        // set a second time.
        EXPECT_EQ(w.vm.count("set_cpu_usage 40"), 2);
        EXPECT_FALSE(w.vm.called("set_cpu_usage 100"));
        EXPECT_EQ(w.state.checkpoint_interval, 900);
        // The runtime's own copy has to survive as well, not just the task's.
        EXPECT_EQ(kavri_runtime_init_data().global_prefs.cpu_usage_limit, 40);
        auto m = w.log.messages();
        // One warning from two passes: the first read was good.
        EXPECT_EQ(std::count_if(m.begin(), m.end(),
                                [](const std::string& line) {
                                    return line.find("WARNING: Cannot read the init data (") == 0;
                                }),
                  1);
    }
}

TEST(MonitorLoop, NetworkSuspensionFollowsTheClient) {
    DriverWorld w;
    w.vm.enable_network = true;
    kavri_status.network_suspended = 1;
    w.pass();
    w.pass();
    // Once for two passes: the cable is already unplugged on the second and the unplugging did not
    // fail.
    EXPECT_EQ(w.vm.count("set_network_access off"), 1);
    kavri_status.network_suspended = 0;
    w.pass();
    w.pass();
    EXPECT_EQ(w.vm.count("set_network_access on"), 1);

    // In this world the VM's network is not enabled, so there is nothing to unplug.
    DriverWorld w2;
    kavri_status.network_suspended = 1;
    w2.pass();
    EXPECT_FALSE(w2.vm.called("set_network_access off"));
}

// A cable that could not be unplugged is tried again on each pass while the
// network stays suspended, and no more once it worked.
TEST(MonitorLoop, FailedUnplugIsRetriedUntilItWorks) {
    DriverWorld w;
    w.vm.enable_network = true;
    w.vm.unplug_result = -1;
    kavri_status.network_suspended = 1;
    w.pass();
    w.pass();
    EXPECT_EQ(w.vm.count("set_network_access off"), 2);
    w.vm.unplug_result = 0;
    w.pass();
    w.pass();
    w.pass();
    // Two failures and one success; the last two passes leave the cable alone.
    EXPECT_EQ(w.vm.count("set_network_access off"), 3);

    // Lifted while the unplugging failed: the cable is plugged in and the
    // loop stops trying.
    DriverWorld w2;
    w2.vm.enable_network = true;
    w2.vm.unplug_result = -1;
    kavri_status.network_suspended = 1;
    w2.pass();
    kavri_status.network_suspended = 0;
    w2.pass();
    w2.pass();
    EXPECT_EQ(w2.vm.count("set_network_access off"), 1);
    // Plugging in depends on the VM's network_suspended flag, which must therefore be set even
    // after a failed unplugging.
    EXPECT_EQ(w2.vm.count("set_network_access on"), 1);
}

TEST(MonitorLoop, NetworkCountersAreReadEveryFewPassesAndReported) {
    DriverWorld w;
    SHARED_MEM block;
    // A zeroed block has empty channels, ready to take a message.
    memset(&block, 0, sizeof block);
    hc::runtime::app_client_shm = new APP_CLIENT_SHM;
    hc::runtime::app_client_shm->shm = &block;

    w.task.timings.network_passes = 3;
    // Counts down by one per pass, so the counters are first read on the third.
    w.state.network_countdown = 3;
    w.vm.enable_network = true;
    w.task.aid.global_prefs.daily_xfer_limit_mb = 100;
    w.vm.sent = 512;
    w.vm.received = 2048;
    // Takes the waiting message as the client would, which frees the channel; empty when there is
    // none.
    auto take_status = [&]() {
        char msg[MSG_CHANNEL_SIZE];
        return block.app_status.get_msg(msg) ? std::string(msg) : std::string();
    };
    for (int i = 0; i < 2; i++) {
        w.pass();
        take_status();
    }
    EXPECT_FALSE(w.vm.called("get_vm_network_bytes_sent"));
    // The client has not taken the last status message: the report waits.
    block.app_status.send_msg("unread");
    w.pass();
    EXPECT_EQ(w.vm.count("get_vm_network_bytes_sent"), 1);
    EXPECT_EQ(w.vm.count("get_vm_network_bytes_received"), 1);
    // The counters were read, but neither attempt of this pass found the channel free, so they
    // stay marked for the next.
    EXPECT_TRUE(w.state.network_report_pending);
    // Taken now: the next pass's status message carries the counters.
    take_status();
    // report_status sends the counters along with the status. Sent without them, the status would
    // fill the channel first and the counters would find it taken.
    w.pass();
    EXPECT_FALSE(w.state.network_report_pending);
    std::string status = take_status();
    EXPECT_NE(status.find("<bytes_sent>512.000000</bytes_sent>"), std::string::npos) << status;
    EXPECT_NE(status.find("<bytes_received>2048.000000</bytes_received>"), std::string::npos);

    // Unchanged counters are not reported again.
    for (int i = 0; i < 3; i++) {
        w.pass();
        take_status();
    }
    // The countdown began again at 3 on the third pass, so the second reading comes on the sixth.
    // It finds the same values and marks nothing to report.
    EXPECT_EQ(w.vm.count("get_vm_network_bytes_sent"), 2);
    EXPECT_FALSE(w.state.network_report_pending);

    // Without a daily limit the counters are left alone.
    DriverWorld w2;
    w2.vm.enable_network = true;
    // More passes than the default countdown of 600, so it is the missing limit that prevents the
    // reading.
    for (int i = 0; i < 700; i++) w2.pass();
    EXPECT_FALSE(w2.vm.called("get_vm_network_bytes_sent"));
}

// The client's status channel, as the client reads it.
struct StatusChannel {
    // The runtime keeps a plain pointer to this object's block, so the object must outlive the
    // passes that report through it and must not be copied or moved.
    StatusChannel() {
        memset(&block, 0, sizeof block);
        hc::runtime::app_client_shm = new APP_CLIENT_SHM;
        hc::runtime::app_client_shm->shm = &block;
    }
    // Returns the waiting message and frees the channel for the next, or an empty string when
    // nothing waits.
    std::string take() {
        char msg[MSG_CHANNEL_SIZE];
        return block.app_status.get_msg(msg) ? std::string(msg) : std::string();
    }
    SHARED_MEM block;
};

std::string fraction_tag(const char* value) {
    return std::string("<fraction_done>") + value + "</fraction_done>";
}

// A restart's first status carries the progress the job had reached, not 0.
TEST(MonitorLoop, FirstStatusOfAStartCarriesTheProgressReached) {
    // With a duration of 200, 50 seconds give 0.25 whatever the file says. A missing file leaves
    // the 0 as it is, unlike in a running pass, which would make it 0.001.
    const struct {
        double duration, elapsed;
        const char* progress;  // null: no file
        const char* reported;
    } cases[] = {
        {0, 100, "0.8\n", "8.000000e-01"},
        {0, 100, nullptr, "0.000000e+00"},
        {200, 50, "0.8\n", "2.500000e-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        DriverWorld w;
        StatusChannel channel;
        w.vm.job_duration = c.duration;
        w.vm.fraction_done_filename = "progress";
        if (c.progress) w.guest_writes("progress", c.progress);
        w.state.elapsed_time = c.elapsed;
        ASSERT_EQ(start_vm(w.task, w.state), TaskFlow::kGoOn);
        // The channel holds one message until it is taken, so this is the first status of the
        // start.
        std::string status = channel.take();
        EXPECT_NE(status.find(fraction_tag(c.reported)), std::string::npos) << status;
    }
}

// The last status before the guest's finish carries the guest's last word
// on progress, even when the client has not yet taken the one before.
TEST(MonitorLoop, LastStatusBeforeAFinishCarriesTheGuestsLastProgress) {
    DriverWorld w;
    StatusChannel channel;
    w.vm.fraction_done_filename = "progress";
    w.vm.completion_trigger_file = "done";
    w.guest_writes("progress", "0.9\n");
    ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    EXPECT_NE(channel.take().find(fraction_tag("9.000000e-01")), std::string::npos);
    // The guest adds a line, and the last one counts.
    w.guest_writes("progress", "0.9\n1\n");
    w.guest_writes("done", "0\n");
    // The completion file ends the pass before update_progress is reached, so the 1 can just come
    // from report_last_progress.
    ASSERT_EQ(w.pass(), TaskFlow::kEnded);
    EXPECT_NE(channel.take().find(fraction_tag("1.000000e+00")), std::string::npos);

    // The same when the guest's last act is to power the VM off.
    DriverWorld w1;
    StatusChannel shut;
    w1.vm.fraction_done_filename = "progress";
    w1.guest_writes("progress", "1\n");
    // No crash and no duration to fall short of, so this is a normal end, which also reports the
    // last progress before the finish.
    w1.vm.online = false;
    ASSERT_EQ(w1.pass(), TaskFlow::kEnded);
    EXPECT_TRUE(w1.logged("Virtual machine exited."));
    EXPECT_NE(shut.take().find(fraction_tag("1.000000e+00")), std::string::npos);

    // A channel the client never empties is waited for a moment only.
    DriverWorld w2;
    StatusChannel full;
    w2.vm.completion_trigger_file = "done";
    w2.guest_writes("done", "0\n");
    full.block.app_status.send_msg("unread");
    double before = w2.clock.now();
    ASSERT_EQ(w2.pass(), TaskFlow::kEnded);
    // The wait is limited to 2 seconds in steps of 0.1; the bound of 3 leaves room for the last
    // step.
    EXPECT_LE(w2.clock.now() - before, 3);
    // The message that was waiting is not overwritten; the last status is given up instead.
    EXPECT_EQ(full.take(), "unread");
}

// A report is due when elapsed_time has grown by the period since the last one: here in the passes
// that begin at 5 and at 10.
TEST(MonitorLoop, StatusReports) {
    DriverWorld w;
    w.task.timings.status_report_period = 5;
    w.state.cpu_time = 3;
    w.run_until(4);
    EXPECT_FALSE(w.vm.called("dump_hypervisor_status_reports"));
    w.run_until(6);
    EXPECT_EQ(w.vm.count("dump_hypervisor_status_reports"), 1);
    EXPECT_TRUE(w.logged("Status Report: Elapsed Time: '5.000000'"));
    // The value set above, since the report comes in the sixth pass, before the regular reading of
    // the tenth.
    EXPECT_TRUE(w.logged("Status Report: CPU Time: '3.000000'"));
    // The network lines are left out while no daily transfer limit is set.
    EXPECT_FALSE(w.logged("Status Report: Network Bytes Sent (Total): '0.000000'"));

    w.task.aid.global_prefs.daily_xfer_limit_mb = 10;
    w.vm.job_duration = 1000;
    w.run_until(11);
    EXPECT_EQ(w.vm.count("dump_hypervisor_status_reports"), 2);
    EXPECT_TRUE(w.logged("Status Report: Job Duration: '1000.000000'"));
    // With a limit the totals are written even when they are 0.
    EXPECT_TRUE(w.logged("Status Report: Network Bytes Sent (Total): '0.000000'"));
    EXPECT_TRUE(w.logged("Status Report: Network Bytes Received (Total): '0.000000'"));
}

}  // namespace
