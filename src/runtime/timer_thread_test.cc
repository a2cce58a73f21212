/*
 * Drives the timer's work against a block that the test fills as the client would. Most tests send
 * a message, run a number of ticks by hand and check the status flags or the reply channels, so
 * the tick arithmetic decides what they see: ten ticks make one second, and the once-a-second work
 * falls on each tenth. Tests that start the runtime several times call reset() in between, which
 * leaves the block mapped. The last test uses the real thread and alarm in child processes, since
 * there the process itself must end.
 */
#include "runtime/timer_thread.h"

#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "runtime/app_status.h"
#include "runtime/checkpoint.h"
#include "runtime/client_requests.h"
#include "runtime/graphics_reply.h"
#include "runtime/network_request.h"
#include "runtime/runtime_test_fixture.h"
#include "runtime/trickle.h"
#include "support/diagnostics.h"

namespace rt = hc::runtime;

namespace {

using hc_test::RuntimeTest;
using TimerTest = RuntimeTest;
using TimerDeathTest = RuntimeTest;

// Counts exact matches, so a line with extra text does not count.
int count_of(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines) n += l == text;
    return n;
}

TEST_F(TimerTest, HeartbeatsKeepTheClientAliveAndThirtySecondsOfSilenceDoNot) {
    // With pid 0 there is no process to look up, so the heartbeats decide.
    start_attached(0);
    // Sixty seconds is twice the allowed silence, so the client would be given up here if
    // heartbeats did not renew it.
    for (int s = 0; s < 60; s++) {
        send(shm->heartbeat, "<heartbeat/>");
        ticks(10);
    }
    EXPECT_EQ(kavri_status.no_heartbeat, 0);

    ::testing::internal::CaptureStderr();
    // The last heartbeat was taken on tick 591, the first of its ten. The check on tick 890
    // therefore sees 299 silent ticks, just short of 30 seconds, and the one on tick 900 sees 309.
    ticks(290);
    EXPECT_EQ(kavri_status.no_heartbeat, 0);
    ticks(10);
    EXPECT_EQ(kavri_status.no_heartbeat, 1);
    // Two more checks, on ticks 910 and 920, make three reports with the one on tick 900.
    ticks(20);
    std::vector<std::string> lines = messages(::testing::internal::GetCapturedStderr());
    // Reported at every check while the task lives on.
    EXPECT_EQ(count_of(lines, "No heartbeat from client for 30 sec - exiting"), 3);
    EXPECT_EQ(count_of(lines, "timer handler: client dead, exiting"), 3);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "No heartbeat from client for 30 sec - exiting");
}

TEST_F(TimerTest, KnownClientPidIsCheckedInsteadOfHeartbeats) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // The child must be reaped: as a zombie its pid would still exist and the client would still
    // seem to be there.
    waitpid(gone, nullptr, 0);
    struct Case {
        int pid;
        bool heartbeats;
        int seconds;
        int no_heartbeat;
    } cases[] = {
        {static_cast<int>(gone), true, 10, 1},       // gone: noticed within 10 s
        {static_cast<int>(getpid()), false, 60, 0},  // alive: silence does not matter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        // Clears the flags of the case before; otherwise no_heartbeat from the first row would
        // still be set in the second.
        rt::reset();
        start_attached(c.pid);
        ::testing::internal::CaptureStderr();
        for (int s = 0; s < c.seconds; s++) {
            if (c.heartbeats) send(shm->heartbeat, "<heartbeat/>");
            ticks(10);
        }
        std::vector<std::string> lines = messages(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(kavri_status.no_heartbeat, c.no_heartbeat);
        // The expected flag doubles as the expected number of reports: one for the pid that is
        // gone, even with heartbeats arriving, and none for the live one.
        EXPECT_EQ(count_of(lines, "KAVRI client no longer exists - exiting"), c.no_heartbeat);
        // The reset does not unmap the block, so the test drops its own mapping before
        // start_attached() makes another. The null pointer keeps TearDown() from unmapping it
        // twice.
        detach_shmem_mmap(shm, sizeof(SHARED_MEM));
        shm = nullptr;
    }
}

TEST_F(TimerTest, ControlRequestsOnlySetFlagsForTheTaskRunner) {
    struct Case {
        const char* msg;
        KAVRI_STATUS expected;
    };
    auto status = [](int suspended, int quit, int reread, int abort) {
        KAVRI_STATUS s;
        s.suspended = suspended;
        s.quit_request = quit;
        s.reread_app_info = reread;
        s.abort_request = abort;
        return s;
    };
    // One message may carry several requests, and each takes effect. A resume after a suspend in
    // the same message leaves the task running, and text without a known tag changes nothing.
    const Case cases[] = {
        {"<suspend/>", status(1, 0, 0, 0)},
        {"<suspend/>\n<resume/>", status(0, 0, 0, 0)},
        {"<quit/>", status(0, 1, 0, 0)},
        {"<abort/>", status(0, 0, 0, 1)},
        {"<reread_app_info/>", status(0, 0, 1, 0)},
        {"<quit/><abort/><suspend/>", status(1, 1, 0, 1)},
        {"<garbage", status(0, 0, 0, 0)},
    };
    make_block();
    write_init_data();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        // Each row expects only its own flags, so a quit noted in one row must be gone before the
        // abort row, which expects quit_request to be 0. The block outlives the reset and is
        // attached again by the next start-up.
        rt::reset();
        ASSERT_EQ(kavri_init_options_general(hc_test::task_runner_options()), 0);
        send(shm->control_request, c.msg);
        ticks(1);  // never asks the worker to end the process
        // A message is taken off the channel even when it holds nothing usable; otherwise the
        // client could not send the next one.
        EXPECT_FALSE(shm->control_request.has_msg());
        EXPECT_EQ(kavri_status.suspended, c.expected.suspended);
        EXPECT_EQ(kavri_status.quit_request, c.expected.quit_request);
        EXPECT_EQ(kavri_status.reread_app_info, c.expected.reread_app_info);
        EXPECT_EQ(kavri_status.abort_request, c.expected.abort_request);
        EXPECT_FALSE(rt::worker_thread_exit_flag);
    }

    // The poll gives 1 while the network is awaited and 0 once the client's notice has been taken.
    kavri_need_network();
    EXPECT_EQ(kavri_network_poll(), 1);
    send(shm->control_request, "<network_available/>");
    ticks(1);
    EXPECT_EQ(kavri_network_poll(), 0);
}

TEST_F(TimerTest, RuntimeActingItselfEndsThroughTheWorkerOutsideCriticalSections) {
    make_block();
    write_init_data();
    KAVRI_OPTIONS o = hc_test::task_runner_options();
    o.act_on_control_msgs = 1;
    struct Case {
        const char* msg;
        int exit_status;
    } cases[] = {{"<quit/>", 0}, {"<abort/>", 194}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        rt::reset();
        ASSERT_EQ(kavri_init_options_general(o), 0);
        // The request arrives inside the section, so the tick must note it without ending the
        // process.
        kavri_begin_critical_section();
        send(shm->control_request, c.msg);
        EXPECT_TRUE(timer_tick());  // held off by the critical section
        // Cleared directly, so that the next tick, and not the end of the section, is what acts on
        // the noted request.
        rt::in_critical_section = 0;
        send(shm->control_request, "<nothing/>");  // the request is remembered
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(timer_tick());
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rt::worker_thread_exit_flag);
        EXPECT_EQ(rt::worker_thread_exit_status, c.exit_status);
    }
    // Set by the abort row, and checked before the reset below.
    EXPECT_TRUE(diagnostics_is_aborted_via_gui());

    // A suspend inside a critical section waits for its end.
    rt::reset();
    ASSERT_EQ(kavri_init_options_general(o), 0);
    kavri_begin_critical_section();
    send(shm->control_request, "<suspend/>");
    ticks(1);
    // The suspend is parked in suspend_request while the section lasts, and a resume that arrives
    // before its end withdraws it.
    EXPECT_EQ(kavri_status.suspended, 0);
    EXPECT_TRUE(rt::suspend_request);
    send(shm->control_request, "<resume/>");
    ticks(1);
    EXPECT_FALSE(rt::suspend_request);
}

TEST_F(TimerTest, HeartbeatCarriesSizesAndNetworkSuspension) {
    start_attached();
    // The rows share one runtime without a reset, so sizes carry over: 1000 from the first row
    // stands until the last row sends 12.5. Values such as 1e999, nan or junk leave the old size
    // in place. The network flag does not carry over but is decided afresh by each message.
    struct Case {
        const char* msg;
        double wss, max_wss;
        int network_suspended;
    } cases[] = {
        {"<heartbeat/><wss>1000</wss><max_wss>2e9</max_wss>", 1000, 2e9, 0},
        {"<heartbeat/><suspend_network>1</suspend_network>", 1000, 2e9, 1},
        {"<heartbeat/>", 1000, 2e9, 0},  // no element: the network is not suspended
        {"<heartbeat/><wss>1e999</wss><max_wss>nan</max_wss>", 1000, 2e9, 0},
        {"<wss>junk</wss><max_wss>-</max_wss><suspend_network/>", 1000, 2e9, 1},
        {"<wss>12.5</wss>", 12.5, 2e9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        send(shm->heartbeat, c.msg);
        ticks(1);
        EXPECT_EQ(kavri_status.wss, c.wss);
        EXPECT_EQ(kavri_status.max_wss, c.max_wss);
        EXPECT_EQ(kavri_status.network_suspended, c.network_suspended);
    }
}

// The main thread reads the flag while the timer thread handles heartbeats:
// with the network suspended all along it must never see it on, not even
// for the moment a heartbeat is being handled.
TEST_F(TimerTest, SuspendedNetworkNeverReadsAsOnWhileHeartbeatsArrive) {
    start_attached();
    // The flag is brought to 1 before the reader starts, so a 0 seen later can only come from the
    // handling of a heartbeat.
    send(shm->heartbeat, "<heartbeat/><suspend_network>1</suspend_network>");
    handle_heartbeat_msg();
    ASSERT_EQ(kavri_status.network_suspended, 1);
    std::atomic<bool> done(false);
    std::atomic<bool> seen_on(false);
    std::thread reader([&] {
        // Volatile makes each pass of the loop load the flag again.
        const volatile int* flag = &kavri_status.network_suspended;
        while (!done) {
            if (*flag == 0) seen_on = true;
        }
    });
    // Calling the handler directly gives the reader 20000 chances without the rest of a tick's
    // work. The loop stops at the first 0 seen.
    for (int i = 0; i < 20000 && !seen_on; i++) {
        send(shm->heartbeat, "<heartbeat/><wss>1000</wss><suspend_network>1</suspend_network>");
        handle_heartbeat_msg();
    }
    // Must come before the join, because the reader loops until it sees this.
    done = true;
    reader.join();
    EXPECT_FALSE(seen_on);
}

TEST_F(TimerTest, UnterminatedGarbageInEveryChannelIsTakenSafely) {
    start_attached();
    kavri_receive_trickle_down(nullptr, 0);  // the trickle-down channel is read from now on
    for (MSG_CHANNEL* c : {&shm->heartbeat, &shm->control_request, &shm->trickle_down}) {
        // No zero byte is left in the buffer, so code that relied on the client to end its text
        // would read past the channel.
        memset(c->buf, 'z', sizeof c->buf);
    }
    // Ten ticks include one round of the once-a-second work, so the liveness check runs too and
    // finds this process alive.
    ticks(10);
    for (MSG_CHANNEL* c : {&shm->heartbeat, &shm->control_request, &shm->trickle_down}) {
        EXPECT_FALSE(c->has_msg());
    }
    EXPECT_EQ(kavri_status.suspended, 0);
    EXPECT_EQ(kavri_status.no_heartbeat, 0);
}

TEST_F(TimerTest, UrlGoesBeforeTheRemoteDesktopAddress) {
    start_attached();
    kavri_web_graphics_url("http://localhost:8080");
    kavri_remote_desktop_addr("localhost:5900");
    // Replies leave on each tenth tick, one per message, so the address has to wait for tick 20.
    ticks(10);
    EXPECT_EQ(take(shm->graphics_reply),
              "<web_graphics_url>http://localhost:8080</web_graphics_url>");
    ticks(9);
    EXPECT_FALSE(shm->graphics_reply.has_msg());  // only once a second
    ticks(1);
    EXPECT_EQ(take(shm->graphics_reply),
              "<remote_desktop_addr>localhost:5900</remote_desktop_addr>");

    // While the client has not taken the URL, the address waits.
    kavri_web_graphics_url("http://localhost:8081");
    kavri_remote_desktop_addr("localhost:5901");
    // Three sending rounds pass with the URL still unread. It must not be overwritten, and the
    // address must not be lost.
    ticks(30);
    EXPECT_EQ(take(shm->graphics_reply),
              "<web_graphics_url>http://localhost:8081</web_graphics_url>");
    ticks(10);
    EXPECT_EQ(take(shm->graphics_reply),
              "<remote_desktop_addr>localhost:5901</remote_desktop_addr>");
    // Each reply is sent once, so a further round finds nothing waiting.
    ticks(10);
    EXPECT_FALSE(shm->graphics_reply.has_msg());
}

TEST_F(TimerTest, CheckpointBecomesDueAfterEachPeriod) {
    start_attached(getpid(), 600);
    // The period of 600 seconds is 6000 ticks. After 5990 the countdown has made 599 steps and has
    // 1 left, which tick 6000 takes.
    ticks(5990);
    EXPECT_FALSE(kavri_time_to_checkpoint());
    ticks(10);
    ASSERT_TRUE(kavri_time_to_checkpoint());
    // The call that reports a due checkpoint also opens a critical section, and
    // kavri_checkpoint_completed() closes it.
    EXPECT_EQ(rt::in_critical_section, 1);
    ticks(3000);  // still due while the task takes it
    EXPECT_TRUE(rt::ready_to_checkpoint);
    EXPECT_EQ(kavri_checkpoint_completed(), 0);
    EXPECT_EQ(rt::in_critical_section, 0);
    EXPECT_FALSE(kavri_time_to_checkpoint());
    // The new period runs from the completion. Had the 3000 ticks spent waiting counted, the next
    // checkpoint would fall due 300 seconds early.
    ticks(5990);
    EXPECT_FALSE(kavri_time_to_checkpoint());
    ticks(10);
    EXPECT_TRUE(kavri_time_to_checkpoint());
}

TEST_F(TimerTest, TimerStatusMessageWhenTheTimerSendsIt) {
    write_init_data([](APP_INIT_DATA& aid) {
        aid.fraction_done_start = 0.2;
        aid.fraction_done_end = 0.6;
        aid.wu_cpu_time = 100;
    });
    make_block();
    KAVRI_OPTIONS o = hc_test::task_runner_options();
    o.timer_sends_status = 1;
    ASSERT_EQ(kavri_init_options_general(o), 0);
    // The task's own fraction is scaled into the range from the init data: 0.2 + 0.5 * (0.6 - 0.2)
    // = 0.4, the value expected below.
    kavri_fraction_done(0.5);
    kavri_network_usage(0, 2048);
    kavri_need_network();
    ticks(10);
    std::string msg = take(shm->app_status);
    // The current CPU time is measured, so the test checks its place and not its value.
    EXPECT_EQ(msg.find("<current_cpu_time>"), 0u) << msg;
    EXPECT_NE(msg.find("<checkpoint_cpu_time>1.000000e+02</checkpoint_cpu_time>\n"
                       "<want_network>1</want_network>\n"
                       "<fraction_done>4.000000e-01</fraction_done>\n"
                       "<bytes_received>2048.000000</bytes_received>\n"),
              std::string::npos)
        << msg;

    // Suspended: nothing; finishing: one last message, then the timer idles.
    kavri_status.suspended = 1;
    ticks(10);
    EXPECT_FALSE(shm->app_status.has_msg());
    kavri_status.suspended = 0;
    rt::finishing = true;
    int count = rt::interrupt_count;
    // A single tick is enough, although it is not a tenth one, because the finishing branch comes
    // before the once-a-second test. It also returns before the count goes up, so the count stays
    // as saved.
    ticks(1);
    EXPECT_TRUE(shm->app_status.has_msg());
    take(shm->app_status);
    ticks(20);
    EXPECT_FALSE(shm->app_status.has_msg());
    EXPECT_EQ(rt::interrupt_count, count);
}

// The real thread and the worker's SIGALRM timer, in a child process on the
// real clock: the child reports through its exit status.
TEST_F(TimerDeathTest, RealTimerThreadRecordsRequestsAndEndsTheTaskThroughTheWorker) {
    write_init_data();
    make_block();
    // The child looks up to 200 times, 50 ms apart, so a failure shows after about 10 seconds as
    // status 1. Status 3 means that start-up failed.
    EXPECT_EXIT(
        {
            hc::set_clock(nullptr);
            if (kavri_init_options(hc_test::task_runner_options()) != 0) _exit(3);
            shm->control_request.send_msg("<suspend/>");
            for (int i = 0; i < 200 && !kavri_status.suspended; i++) usleep(50000);
            _exit(kavri_status.suspended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The task runner's options leave the worker alone, so no alarm wakes
    // it ten times a second for nothing.
    EXPECT_EXIT(
        {
            hc::set_clock(nullptr);
            if (kavri_init_options(hc_test::task_runner_options()) != 0) _exit(3);
            struct itimerval armed;
            getitimer(ITIMER_REAL, &armed);
            _exit(armed.it_interval.tv_usec == 0 && armed.it_value.tv_usec == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    struct Case {
        const char* msg;
        int status;
    } cases[] = {{"<quit/>", 0}, {"<abort/>", 194}};
    // Started through kavri_init(), the runtime acts on requests itself: the timer thread raises
    // the exit flag and the worker's alarm handler ends the child. Reaching _exit(1) means that
    // nothing did so in time.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                hc::set_clock(nullptr);
                if (kavri_init() != 0) _exit(3);
                shm->control_request.send_msg(c.msg);
                for (int i = 0; i < 200; i++) usleep(50000);
                _exit(1);
            },
            ::testing::ExitedWithCode(c.status), "")
            << c.msg;
    }
}

}  // namespace
