// The client misbehaving: heartbeats that stop, a client that dies, storms
// of suspend and resume, quit and abort in every phase of the task, and a
// second instance started in the same slot.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "campaign.h"
#include "support/subprocess.h"

namespace faults {
namespace {

struct ClientCase {
    const char* name;
    std::vector<std::string> options;
    std::string faults;
    int work;
    std::string job_elements;
    // How the first start ends, then started again until it finishes with
    // 0 when that is a temporary exit.
    const char* ending;
};

void PrintTo(const ClientCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientFault : public Campaign, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientFault, EndsAsItShould) {
    const ClientCase& c = GetParam();
    worker_job(c.work, 0, c.job_elements);
    faults(c.faults);
    run_once(c.options);
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), c.ending);
    faults("");
    if (std::string(c.ending).compare(0, 9, "temporary") == 0) {
        run_until_finished(2);
        EXPECT_EQ(final_status(), "0");
    }
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

// A snapshot that takes three seconds, to send a request while it runs.
const char kSlowSnapshot[] = "fail 1 snapshot * take -> hang 3\n";

const ClientCase kClientCases[] = {
    {"quit_during_startup", {"--at", "0.1:quit"}, "", 6, "", "temporary 86400"},
    {"quit_while_monitoring", {"--at", "3:quit"}, "", 6, "", "temporary 86400"},
    {"quit_during_checkpoint", {"--at", "4:quit"}, kSlowSnapshot, 8, "", "temporary 86400"},
    {"quit_during_cleanup", {"--at", "7:quit"}, "", 3, "", "finish 0"},
    {"quit_with_saved_state",
     {"--at", "4:quit"},
     "",
     8,
     "<enable_vm_savestate_usage/>",
     "temporary 86400"},
    {"abort_during_startup", {"--at", "0.1:abort"}, "", 6, "", "finish 194"},
    {"abort_while_monitoring", {"--at", "3:abort"}, "", 6, "", "finish 194"},
    {"abort_during_checkpoint", {"--at", "4:abort"}, kSlowSnapshot, 8, "", "finish 194"},
    {"abort_during_cleanup", {"--at", "7:abort"}, "", 3, "", "finish 0"},
    {"heartbeats_stop", {"--stop-heartbeats-at", "2"}, "", 40, "", "temporary 86400"},
};

INSTANTIATE_TEST_SUITE_P(Requests, ClientFault, ::testing::ValuesIn(kClientCases),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                             return std::string(info.param.name);
                         });

// Suspend and resume, alternating every `period` seconds from 2 s on; the
// last one is a resume.
std::vector<std::string> storm(double period, int requests) {
    std::vector<std::string> options = {"--checkpoint-period", "600"};
    for (int i = 0; i < requests; i++) {
        char at[64];
        snprintf(at, sizeof at, "%.2f:%s", 2 + i * period, i % 2 ? "resume" : "suspend");
        options.push_back("--at");
        options.push_back(at);
    }
    return options;
}

class Storm : public Campaign, public ::testing::WithParamInterface<double> {};

TEST_P(Storm, VmPausedAndResumedInTurn) {
    worker_job(6, 0);
    run_once(storm(GetParam(), 24));
    EXPECT_EQ(final_status(), "0");
    // Every pause has its resume, in turn; the VM is never left paused.
    std::string order;
    for (const std::string& call : calls()) {
        if (call.find("controlvm") != 0) continue;
        if (call.find(" pause") != std::string::npos) order += "p";
        if (call.find(" resume") != std::string::npos) order += "r";
    }
    std::string expected;
    for (size_t i = 0; i < order.size() / 2; i++) expected += "pr";
    EXPECT_EQ(order, expected);
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(SuspendResume, Storm, ::testing::Values(0.25, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param < 1 ? std::string("every_quarter_second")
                                                   : std::string("every_second_and_a_half");
                         });

class Client : public Campaign {};

// The client's process dies: the task, told its process id, notices within
// ten seconds and exits temporarily; the next start finishes the job.
TEST_F(Client, ProcessDies) {
    worker_job(20, 0);
    run_once({"--client-pid", "--die-at", "3"});
    ASSERT_TRUE(wait_for_orphaned_task(30)) << "the task outlived its client";
    EXPECT_EQ(read(slot_file("kavri_temporary_exit")).substr(0, 5), "86400");
    EXPECT_TRUE(task_log_has("KAVRI client no longer exists"));
    run_until_finished(2);
    EXPECT_EQ(final_status(), "0");
    expect_no_crash();
    expect_nothing_left();
}

// A second instance in the slot of a running task waits for the slot lock,
// gives up with a temporary exit and never touches the VM; the first one
// finishes the job.
TEST_F(Client, SecondInstanceInTheSlot) {
    worker_job(45, 0);
    hc::SubprocessResult second;
    std::thread intruder;
    run_with({"--timeout", "90"}, [&] {
        if (!task_log_has("Preference change detected")) return false;
        intruder = std::thread([&] {
            hc::SubprocessOptions opt;
            opt.env = environment();
            opt.cwd = slot();
            opt.timeout = 80;
            second = hc::run_subprocess({E2E_TASK}, opt);
        });
        return true;
    });
    ASSERT_TRUE(intruder.joinable()) << "the first task never reached its monitoring loop";
    intruder.join();
    EXPECT_TRUE(second.ok()) << hc::describe(second);
    EXPECT_TRUE(task_log_has("Can't acquire lockfile"));
    EXPECT_EQ(final_status(), "0");
    EXPECT_EQ(count_calls("createvm"), 1);
    EXPECT_EQ(count_calls("startvm"), 1);
    EXPECT_EQ(count_calls("controlvm poweroff"), 1);
    expect_no_crash();
    expect_nothing_left();
}

}  // namespace
}  // namespace faults
