// The monitoring loop with VirtualBox's own pauses: waits and back-offs on a
// fake clock, the client obeyed throughout.
#include "driver/vbox_pauses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "driver/driver_world_test.h"
#include "support/disk_space.h"

namespace {

using hc_test::DriverWorld;

// VirtualBox has paused the VM for `reason`, as a poll reads it.
void vbox_pauses(hc_test::FakeVm& vm, hc::PauseCause cause, const char* id = "",
                 bool fatal = false) {
    vm.suspended = true;
    vm.vm_pause_reason = hc::VmPauseReason();
    vm.vm_pause_reason.cause = cause;
    vm.vm_pause_reason.error_id = id;
    vm.vm_pause_reason.fatal = fatal;
    vm.vm_pause_reason.words = std::string("VirtualBox's words for ") + id;
    ++vm.vm_pauses_read;
}

int lines_with(DriverWorld& w, const std::string& text) {
    auto m = w.log.messages();
    return static_cast<int>(std::count_if(m.begin(), m.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// VirtualBox pauses the VM again at once after every resume: the resumes
// come further and further apart, the pause is logged once, and the job's
// time does not run on.
TEST(VboxPauses, ARuntimeErrorThatComesBackIsResumedLessAndLessOften) {
    DriverWorld w;
    w.task.timings.pause_resume_wait = 10;
    w.task.timings.pause_resume_wait_max = 40;
    vbox_pauses(w.vm, hc::PauseCause::kRuntimeError, "HostMemoryLow");
    w.vm.on_poll = [](hc_test::FakeVm& vm) {
        if (!vm.suspended) vbox_pauses(vm, hc::PauseCause::kRuntimeError, "HostMemoryLow");
    };
    for (int i = 0; i < 200; i++) ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    // At 10, 30, 70, then every 40 seconds.
    EXPECT_GE(w.vm.count("resume"), 5);
    EXPECT_LE(w.vm.count("resume"), 7);
    EXPECT_EQ(lines_with(w, "NOTE: VirtualBox paused the VM: VirtualBox's words for"), 1);
    // Only the passes that resumed it counted, no checkpoint was taken.
    EXPECT_LE(w.state.elapsed_time, w.vm.count("resume"));
    EXPECT_FALSE(w.vm.called("create_snapshot"));
    EXPECT_TRUE(w.endings.endings.empty());
}

// While VirtualBox holds the VM for the host's sleep nothing resumes it, the
// client's suspension and resumption included; after the wait the VM is
// saved and the task goes, to resume it at its next start.
TEST(VboxPauses, HostSleepIsWaitedForThenTheVmIsSaved) {
    DriverWorld w;
    w.task.timings.host_sleep_wait = 20;
    vbox_pauses(w.vm, hc::PauseCause::kHostSuspend);
    // What stop() leaves once VirtualBox has saved the VM (the fake keeps
    // the flag while the VM is online).
    w.vm.run_state.saved = true;
    w.state.elapsed_time = 30;
    kavri_status.suspended = 1;
    for (int i = 0; i < 5; i++) ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    kavri_status.suspended = 0;
    for (int i = 0; i < 19; i++) ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
    EXPECT_FALSE(w.vm.called("resume"));
    EXPECT_FALSE(w.vm.called("pause"));
    EXPECT_FALSE(w.vm.called("stop"));
    EXPECT_DOUBLE_EQ(w.state.elapsed_time, 30);

    ASSERT_EQ(w.pass(), TaskFlow::kEnded);
    EXPECT_TRUE(w.vm.called("stop"));
    ASSERT_EQ(w.endings.endings.size(), 1u);
    EXPECT_EQ(w.endings.first().kind, "temporary_exit");
    EXPECT_EQ(w.endings.first().status, 60);
    EXPECT_EQ(lines_with(w, "saving its state to start it again"), 1);
    VBOX_CHECKPOINT saved;
    ASSERT_EQ(saved.parse(), 0);
    EXPECT_DOUBLE_EQ(saved.elapsed_time, 30);
}

// A save that fails and leaves the VM aborted loses the work since the last
// checkpoint, not the job: the task exits and goes on from that checkpoint.
// A save still under way is waited for.
TEST(VboxPauses, AFailedSaveAfterTheHostsSleepGoesOnFromTheLastCheckpoint) {
    for (bool still_saving : {false, true}) {
        SCOPED_TRACE(still_saving ? "still saving" : "aborted");
        DriverWorld w;
        w.task.timings.host_sleep_wait = 2;
        vbox_pauses(w.vm, hc::PauseCause::kHostSuspend);
        w.vm.run_state.busy = still_saving;
        // VirtualBox still saving keeps the VM online; an aborted one is not.
        w.vm.on_poll = [](hc_test::FakeVm& vm) {
            if (!vm.called("stop")) return;
            vm.online = vm.run_state.busy;
            vm.crashed = !vm.run_state.busy;
        };
        TaskFlow flow = TaskFlow::kGoOn;
        for (int i = 0; i < 5 && flow == TaskFlow::kGoOn; i++) flow = w.pass();
        EXPECT_TRUE(w.vm.called("stop"));
        if (still_saving) {
            EXPECT_EQ(flow, TaskFlow::kGoOn);
            EXPECT_TRUE(w.endings.endings.empty());
            continue;
        }
        ASSERT_EQ(flow, TaskFlow::kEnded);
        ASSERT_EQ(w.endings.endings.size(), 1u);
        EXPECT_EQ(w.endings.first().kind, "temporary_exit");
        EXPECT_EQ(w.endings.first().status, 300);
        EXPECT_EQ(w.endings.first().reason,
                  "VM could not be saved after the host's sleep. Will exit and restart in 300 "
                  "sec.");
        EXPECT_FALSE(w.logged("VM Premature Shutdown Detected."));
    }
}

TEST(VboxPauses, TheClientIsObeyedWhileVirtualBoxHoldsTheVm) {
    {
        DriverWorld w;
        vbox_pauses(w.vm, hc::PauseCause::kHostSuspend);
        kavri_status.quit_request = 1;
        ASSERT_EQ(w.pass(), TaskFlow::kEnded);
        EXPECT_EQ(w.endings.first().kind, "temporary_exit");
        EXPECT_FALSE(w.vm.called("resume"));
    }
    {
        DriverWorld w;
        vbox_pauses(w.vm, hc::PauseCause::kRuntimeError, "DrvVD_DISKFULL");
        kavri_status.abort_request = 1;
        ASSERT_EQ(w.pass(), TaskFlow::kEnded);
        EXPECT_EQ(w.endings.first().kind, "finish");
        EXPECT_EQ(w.endings.first().status, 194);
    }
}

// A fatal error: the VM is powered off and the job goes on later from its
// last checkpoint. The task's own pause (no reason) is resumed as before.
// A full disk is waited on for a bounded time, counted from its first
// pause even when a moment's room lets the VM run and fill it again at
// once; then the VM is powered off and the task exits for a long while.
TEST(VboxPauses, AFullDiskEndsItsWaitWithinTheBound) {
    for (bool room_now_and_then : {false, true}) {
        SCOPED_TRACE(room_now_and_then ? "room now and then" : "never any room");
        DriverWorld w;
        w.task.timings.disk_full_wait = 100;
        w.task.timings.pause_resume_wait = 5;
        w.task.timings.pause_resume_wait_max = 5;
        w.vm.vm_master_name = "vm";
        ASSERT_EQ(mkdir(w.dir.file("vm").c_str(), 0755), 0);
        hc_test::write_all(w.dir.file("vm/disk"), std::string(4096, 'x'));
        // The disk holds the folder's files and nothing more.
        auto room = [&](bool some) {
            hc::play_small_disk(w.dir.path(), some ? 1ull << 40 : 4096);
        };
        room(false);
        vbox_pauses(w.vm, hc::PauseCause::kRuntimeError, "DrvVD_DISKFULL");
        // A resume runs into the full disk again at once.
        w.vm.on_poll = [](hc_test::FakeVm& vm) {
            if (!vm.suspended) vbox_pauses(vm, hc::PauseCause::kRuntimeError, "DrvVD_DISKFULL");
        };
        double start = w.clock.now();
        int passes = 0;
        while (passes < 300 && w.pass() == TaskFlow::kGoOn) {
            ++passes;
            if (room_now_and_then) room(passes % 10 == 0);
        }
        hc::play_small_disk("", 0);
        ASSERT_EQ(w.endings.endings.size(), 1u);
        EXPECT_EQ(w.endings.first().kind, "temporary_exit");
        EXPECT_EQ(w.endings.first().status, 3600);
        EXPECT_GE(w.clock.now() - start, 100);
        EXPECT_LT(w.clock.now() - start, 110);
        EXPECT_TRUE(w.vm.called("poweroff"));
        EXPECT_EQ(lines_with(w, "has stayed full for"), 1);
        EXPECT_EQ(w.vm.count("resume") > 0, room_now_and_then);
    }
}

TEST(VboxPauses, FatalErrorsEndTheRunAndOwnPausesAreResumed) {
    {
        DriverWorld w;
        vbox_pauses(w.vm, hc::PauseCause::kRuntimeError, "BLKCACHE_IOERR", true);
        ASSERT_EQ(w.pass(), TaskFlow::kEnded);
        EXPECT_TRUE(w.vm.called("poweroff"));
        EXPECT_FALSE(w.vm.called("resume"));
        EXPECT_EQ(w.endings.first().kind, "temporary_exit");
        EXPECT_EQ(w.endings.first().status, 300);
    }
    {
        DriverWorld w;
        vbox_pauses(w.vm, hc::PauseCause::kNone);
        ASSERT_EQ(w.pass(), TaskFlow::kGoOn);
        EXPECT_EQ(w.vm.count("resume"), 1);
        EXPECT_EQ(lines_with(w, "VirtualBox paused the VM"), 0);
    }
}

}  // namespace
