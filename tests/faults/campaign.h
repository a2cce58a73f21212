// The fault campaign's fixture: the end-to-end scenario (a job run by the
// client simulator on the test build, with the VirtualBox stand-in) plus
// what a campaign needs on top: running the simulator in the background,
// killing the task at a chosen moment, starting it again the way the client
// does, and checking that the job left nothing behind.
//
//   TEST_F(Campaign, KilledAfterCreate) {
//       worker_job();
//       run_and_kill({Moment::kCall, "createvm"});
//       run_until_finished();
//       EXPECT_EQ(final_status(), "0");
//       expect_elapsed_never_backwards();
//       expect_nothing_left();
//   }
#ifndef HC_TESTS_FAULTS_CAMPAIGN_H
#define HC_TESTS_FAULTS_CAMPAIGN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "scenario.h"

namespace faults {

// When to kill the task: after the `nth` VBoxManage call matching `text`
// (client_sim::call_matches), once the task log holds `text` `nth` times, once the simulator
// logged the `nth` event of kind `text`, or once the checkpoint record holds
// CPU time (so that the next start restores the snapshot); `delay` seconds
// later.
struct Moment {
    enum Kind { kCall, kLog, kEvent, kCheckpointWithCpu };
    Kind kind;
    std::string text;
    int nth = 1;
    double delay = 0;
};

// One start of the task as the simulator saw it.
struct RunRecord {
    int sim_exit = -1;  // the simulator's exit code; -1 when it did not exit itself
    std::vector<e2e::Event> events;
    // Elapsed time in vbox_checkpoint.xml right after the run; -1 when the
    // file is not there.
    double checkpoint_elapsed = -1;
    bool killed = false;  // the campaign killed the task during this run
};

class Campaign : public e2e::Scenario {
  protected:
    Campaign() = default;
    // A campaign whose folders lie in `folder` (as e2e::Scenario has it).
    explicit Campaign(const std::string& folder) : e2e::Scenario(folder) {}

    // The job the campaign's scenarios share: the guest works `work`
    // seconds of its own running time (kept by snapshots and saved states),
    // then completes with `status`. Checkpoints every two seconds; the long
    // job duration only makes the fraction done tell the elapsed time.
    void worker_job(int work = 6, int status = 0, const std::string& more_elements = "");
    static const double kJobDuration;

    // A guest script of tests/faults/guests (after e2e's guests/lib.sh).
    void fault_guest(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& settings = {});

    // An environment variable for the task (and VBoxManage) in every start.
    void set_task_env(const std::string& name, const std::string& value);
    // The environment the simulator, the task and VBoxManage get.
    std::vector<std::string> environment() const;
    // The command the simulator starts as the task: the test build, unless
    // a scenario puts a wrapper in front of it.
    void set_task_command(const std::vector<std::string>& command) { task_command_ = command; }

    // One start of the task, to its end. Returns the simulator's exit code.
    // `options` follow the campaign's usual ones, so they override them.
    int run_once(const std::vector<std::string>& options = {});
    // One start, with `during` called every few milliseconds while the
    // simulator runs until it returns true.
    int run_with(const std::vector<std::string>& options, const std::function<bool()>& during);
    // One start in which the task is killed with SIGKILL at `moment`.
    // Returns false (and fails the test) when the moment never came.
    bool run_and_kill(const Moment& moment, const std::vector<std::string>& options = {});
    // Starts the task again, as the client does after a crash or a
    // temporary exit, until it finishes; at most `max_starts` starts.
    void run_until_finished(int max_starts = 3, const std::vector<std::string>& options = {});

    // The process id of the task the simulator runs now, 0 if none.
    pid_t task_pid() const;
    // Waits until the task log holds `text`; false after `seconds`.
    bool wait_for_log(const std::string& text, double seconds) const;

    // --- Results across all the starts ------------------------------------
    const std::vector<RunRecord>& runs() const { return runs_; }
    // The finish file's status ("" when the job never finished).
    std::string final_status() const;
    // How a start ended: "finish N", "temporary N" (the delay asked for) or
    // "" when it left no exit file.
    static std::string ending(const RunRecord& run);
    // The calls of the whole scenario that match `pattern`.
    int count_calls(const std::string& pattern) const;

    // Within a start the elapsed time only grows; a start resumes no earlier
    // than the last checkpoint; checkpoints only move forward.
    void expect_elapsed_never_backwards() const;
    // No VM, medium or snapshot of the job is registered, no VM process
    // runs, and nothing was written outside the slot (the project's scratch
    // folder aside). With `vm_may_remain` only the files are checked: some
    // endings keep the VM on purpose.
    void expect_nothing_left(bool vm_may_remain = false) const;
    // No process of the job runs (VM processes get a moment after their
    // power-off); part of expect_nothing_left() unless the VM may remain.
    void expect_no_process_left() const;
    // The task never died of a signal or of a crash report.
    void expect_no_crash() const;

    // Runs the stand-in's VBoxManage in the scenario's VirtualBox home.
    std::string vbox_manage_output(const std::vector<std::string>& args) const;
    // The root folder of the scenario (slot, project, VirtualBox home...).
    std::string root() const;
    // Folder the task's TMPDIR points at.
    std::string task_tmp() const { return root() + "/tmp"; }

    void SetUp() override;
    void TearDown() override;

  private:
    double elapsed_of(const e2e::Event& status) const;
    std::vector<pid_t> processes_under_root() const;

    int run_simulator(const std::vector<std::string>& options);

    std::vector<RunRecord> runs_;
    std::vector<std::pair<std::string, std::string>> task_env_;
    std::vector<std::string> task_command_;
    std::string sim_output_;
};

}  // namespace faults

#endif
