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
    // When given, the task took the request after the simulator saw this
    // event ("event-seen" details) and before it saw `phase_end` (the task's
    // exit when null).
    const char* phase_begin = nullptr;
    const char* phase_end = nullptr;
    // A call the first start must not have made once it obeyed.
    const char* never_called = nullptr;
};

void PrintTo(const ClientCase& c, std::ostream* os) {
    *os << c.name;
}

// When the run logged its first event of `kind` with these `details`; -1
// when it did not.
double time_of(const RunRecord& run, const std::string& kind, const std::string& details = "") {
    for (const e2e::Event& e : run.events) {
        if (e.kind == kind && (details.empty() || e.details == details)) return e.time;
    }
    return -1;
}

class ClientFault : public Campaign, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientFault, EndsAsItShould) {
    const ClientCase& c = GetParam();
    worker_job(c.work, 0, c.job_elements);
    faults(c.faults);
    run_once(c.options);
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), c.ending);
    if (c.phase_begin) {
        const RunRecord& run = runs().back();
        double taken = time_of(run, "control-taken");
        double begin = time_of(run, "event-seen", c.phase_begin);
        double end = c.phase_end ? time_of(run, "event-seen", c.phase_end)
                                 : time_of(run, "task-exit");
        EXPECT_GE(taken, 0) << "the task never took the request";
        EXPECT_GE(begin, 0) << "never seen: " << c.phase_begin;
        EXPECT_GE(taken, begin) << "the request landed before " << c.phase_begin;
        EXPECT_GE(end, 0) << "never seen: " << (c.phase_end ? c.phase_end : "the exit");
        EXPECT_LE(taken, end) << "the request landed after "
                              << (c.phase_end ? c.phase_end : "the exit");
    }
    if (c.never_called) {
        EXPECT_EQ(count_calls(c.never_called), 0) << "the request was not obeyed at once";
    }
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
// A clean-up that takes three seconds, for the same.
const char kSlowCleanup[] = "fail 1 unregistervm -> hang 3\n";

// A step of the VM's creation that takes three seconds, for the same.
const char kSlowCreation[] = "fail 1 modifyvm * --cpus -> hang 3\n";

const char kCreationStepBegins[] = "call-start:modifyvm --cpus";
const char kCreationStepEnds[] = "call-end:modifyvm --cpus";
const char kCheckpointBegins[] = "call-start:snapshot take";
const char kCheckpointEnds[] = "call-end:snapshot take";
const char kCleanupBegins[] = "log:VM Completion File Detected.";

// A request once the VM has run a second, on a step of the VM's creation,
// on the first snapshot, on the completion.
std::vector<std::string> while_running(const char* request) {
    return e2e::once_running(request, 1);
}
std::vector<std::string> during_startup(const char* request) {
    return {"--on", std::string(request) + "@" + kCreationStepBegins, "--note", kCreationStepEnds};
}
std::vector<std::string> during_checkpoint(const char* request) {
    return {"--on", std::string(request) + "@" + kCheckpointBegins, "--note", kCheckpointEnds};
}
std::vector<std::string> during_cleanup(const char* request) {
    return {"--on", std::string(request) + "@" + kCleanupBegins};
}

const ClientCase kClientCases[] = {
    {"quit_during_startup", during_startup("quit"), kSlowCreation, 6, "", "temporary 86400",
     kCreationStepBegins, kCreationStepEnds, "startvm"},
    {"quit_while_monitoring", while_running("quit"), "", 6, "", "temporary 86400"},
    {"quit_during_checkpoint", during_checkpoint("quit"), kSlowSnapshot, 8, "", "temporary 86400",
     kCheckpointBegins, kCheckpointEnds},
    {"quit_during_cleanup", during_cleanup("quit"), kSlowCleanup, 3, "", "finish 0",
     kCleanupBegins},
    {"quit_with_saved_state", while_running("quit"), "", 8, "<enable_vm_savestate_usage/>",
     "temporary 86400"},
    {"abort_during_startup", during_startup("abort"), kSlowCreation, 6, "", "finish 194",
     kCreationStepBegins, kCreationStepEnds, "startvm"},
    {"abort_while_monitoring", while_running("abort"), "", 6, "", "finish 194"},
    {"abort_during_checkpoint", during_checkpoint("abort"), kSlowSnapshot, 8, "", "finish 194",
     kCheckpointBegins, kCheckpointEnds},
    {"abort_during_cleanup", during_cleanup("abort"), kSlowCleanup, 3, "", "finish 0",
     kCleanupBegins},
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
