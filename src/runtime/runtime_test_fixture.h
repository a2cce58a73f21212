// Test helper for the runtime: a slot directory with a fake clock, and a
// small in-test client that writes init_data.xml, creates the shared block
// and reads and writes its channels. The timer thread's work is driven one
// tick at a time through timer_tick(), so no test waits for real time.
#ifndef HC_RUNTIME_RUNTIME_TEST_FIXTURE_H
#define HC_RUNTIME_RUNTIME_TEST_FIXTURE_H

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/app_client_shm.h"
#include "initdata/app_init_data.h"
#include "runtime/kavri_options.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_init.h"
#include "runtime/runtime_reset.h"
#include "runtime/runtime_state.h"
#include "runtime/timer_thread.h"
#include "support/diagnostics.h"
#include "support/shmem.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace hc_test {

// The options the task runner starts the runtime with.
inline KAVRI_OPTIONS task_runner_options() {
    KAVRI_OPTIONS o;
    o.is_main_program = 1;
    o.watch_heartbeat = 1;
    o.handle_control_msgs = 1;
    return o;
}

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (size_t i = 0; i < kSignals; i++) sigaction(signals_[i], nullptr, &saved_[i]);
        // Diagnostics count as set up, with the streams left alone, so the
        // runtime does not redirect the test's standard error.
        ASSERT_EQ(diagnostics_init(0, "stdout", "stderr"), 0);
    }

    void TearDown() override {
        hc::runtime::reset();
        diagnostics_finish();
        for (size_t i = 0; i < kSignals; i++) sigaction(signals_[i], &saved_[i], nullptr);
        if (shm) detach_shmem_mmap(shm, sizeof(SHARED_MEM));
    }

    // init_data.xml as the client writes it; `edit` adjusts the record.
    template <typename Edit>
    void write_init_data(Edit edit) {
        APP_INIT_DATA aid;
        aid.shm_key = -1;
        aid.slot = 3;
        aid.fraction_done_end = 1;
        edit(aid);
        FILE* f = fopen("init_data.xml", "w");
        ASSERT_TRUE(f);
        write_init_data_file(f, aid);
        fclose(f);
    }
    void write_init_data() {
        write_init_data([](APP_INIT_DATA&) {});
    }

    // The client's block: kavri_mmap_file of 8192 bytes.
    void make_block() {
        void* p = nullptr;
        ASSERT_EQ(create_shmem_mmap(MMAPPED_FILE_NAME, sizeof(SHARED_MEM), &p), 0);
        shm = static_cast<SHARED_MEM*>(p);
    }

    // Init data, block and start-up with the task runner's options. The
    // client's pid is this process unless given (0: heartbeats count).
    void start_attached(int client_pid = -2, double checkpoint_period = 0) {
        if (client_pid == -2) client_pid = static_cast<int>(getpid());
        write_init_data([&](APP_INIT_DATA& aid) {
            aid.client_pid = client_pid;
            aid.checkpoint_period = checkpoint_period;
        });
        make_block();
        ASSERT_EQ(kavri_init_options_general(task_runner_options()), 0);
        ASSERT_FALSE(kavri_is_standalone());
    }

    // `n` ticks of the timer thread (0.1 s each).
    void ticks(int n) {
        for (int i = 0; i < n; i++) ASSERT_TRUE(timer_tick());
    }

    // The client's side of a channel.
    static void send(MSG_CHANNEL& c, const std::string& text) {
        ASSERT_TRUE(c.send_msg(text.c_str()));
    }
    static std::string take(MSG_CHANNEL& c) {
        char buf[MSG_CHANNEL_SIZE];
        return c.get_msg(buf) ? std::string(buf) : std::string();
    }

    // The message part of each line written to standard error (after the
    // prefix's "(pid): ").
    static std::vector<std::string> messages(const std::string& captured) {
        return task_log_messages(captured);
    }

    TempDir dir;
    ScopedChdir cd{dir.path()};
    FakeClock clock;
    ScopedClock scoped_clock{&clock};
    SHARED_MEM* shm = nullptr;

  private:
    static constexpr size_t kSignals = 6;
    const int signals_[kSignals] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};
    struct sigaction saved_[kSignals];
};

}  // namespace hc_test

#endif
