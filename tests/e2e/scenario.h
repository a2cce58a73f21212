// The end-to-end harness: one job run by the client simulator on the test
// build of the program, with the VirtualBox stand-in as VirtualBox.
//
// Each test gets a fresh directory holding the slot, the project directory,
// the VirtualBox user home and the simulator's event log, so scenarios run
// in parallel without meeting. A scenario writes the job description and a
// guest (a shell script that the stand-in runs as the VM's guest, built from
// guests/lib.sh and one script of guests/), runs the simulator and asserts
// on what it left: the event log, the task log, the exit files, the
// stand-in's call log and what is still registered.
//
//   TEST_F(Scenario, Completes) {
//       job("<completion_trigger_file>done</completion_trigger_file>");
//       guest("finish", {{"STATUS", "3"}});
//       run();
//       EXPECT_EQ(finish_file(), "3");
//   }
#ifndef HC_TESTS_E2E_SCENARIO_H
#define HC_TESTS_E2E_SCENARIO_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace e2e {

// One line of the simulator's event log.
struct Event {
    double time = 0;  // seconds since the simulator started
    std::string kind;
    std::string details;
};

// The number inside <tag>...</tag> of a message, or `missing`.
double field(const std::string& message, const std::string& tag, double missing = -1);

// The simulator's options that send `request` (quit, suspend...) `seconds`
// after the task saw its VM running for the first time in the run of the
// simulator: {"--on", "quit@log+3:new = 'running'"}.
std::vector<std::string> once_running(const std::string& request, double seconds = 0);

class Scenario : public ::testing::Test {
  protected:
    Scenario();
    // Everything the scenario makes (slot, project folder, VirtualBox and
    // user homes, event log) lies in `folder` inside its fresh directory.
    explicit Scenario(const std::string& folder);
    void SetUp() override;
    void TearDown() override;

    // --- Setting the job up -------------------------------------------
    // Writes the slot's vbox_job.xml with `elements` inside its root. The
    // VM type and memory are filled in unless `elements` sets them. A text
    // that starts with "<vbox_job" is written as it is.
    void job(const std::string& elements);
    // Writes the job's disk image (vm_image.vdi in the slot) as the guest
    // script guests/NAME.sh, preceded by `settings` as shell variables.
    void guest(const std::string& name, const std::map<std::string, std::string>& settings = {});
    // A disk image that is no script: the stand-in boots an idle guest.
    void plain_disk();
    // The stand-in's faults file (see tools/vboxmanage/README.md).
    void faults(const std::string& text);
    // A checkpoint record from an earlier run.
    void checkpoint_record(double elapsed_time, double cpu_time);
    // An environment variable for the program's test build (HC_TEST_...).
    void task_env(const std::string& name, const std::string& value);
    // The locale the simulator and the task are started with: none of the
    // caller's LANG and LC_* variables, these instead (none at all when
    // empty). "LC_ALL=C" unless a scenario says otherwise.
    void locale(const std::vector<std::string>& settings) { locale_ = settings; }
    // The variables locale() replaces, as hc::SubprocessOptions::unset.
    static const std::vector<std::string> kLocaleVariables;

    // --- Running ----------------------------------------------------------
    // Runs the simulator with its usual options for these tests followed
    // by `options`, the program after "--" with `task_args`. Returns the
    // simulator's exit code (-1 when it did not exit by itself). While it
    // runs, `meanwhile` (when given) is called about five times a second.
    int run(const std::vector<std::string>& options = {},
            const std::vector<std::string>& task_args = {},
            const std::function<void()>& meanwhile = nullptr);
    // After a simulator that killed itself (--die-at): waits until the task
    // it left behind has ended, or kills it (its VM keeps running).
    bool wait_for_orphaned_task(double seconds);
    void kill_tasks();

    // --- Results ----------------------------------------------------------
    std::vector<Event> events() const;
    std::vector<Event> events(const std::string& kind) const;
    // The first event of `kind` whose details contain `text`.
    std::optional<Event> find_event(const std::string& kind, const std::string& text = "") const;
    // The details of the finish-file or temporary-exit-file event ("" when
    // there is none), e.g. `0 "job done" notice`.
    std::string finish_file() const;
    std::string temporary_exit_file() const;
    // The status messages the task sent, in order.
    std::vector<Event> statuses() const;

    std::string task_log() const;
    bool task_log_has(const std::string& text) const;
    // Every VBoxManage call (or only those that succeeded), its arguments
    // after "-q" joined by blanks.
    std::vector<std::string> calls(bool only_succeeded = false) const;
    // The calls that begin with `prefix`.
    std::vector<std::string> calls_starting(const std::string& prefix,
                                            bool only_succeeded = false) const;
    // The index of the first call at or after `from` that begins with
    // `prefix`, or -1.
    int call_index(const std::string& prefix, int from = 0) const;
    // Names of the registered and of the running VMs, as VBoxManage lists them.
    std::vector<std::string> registered_vms() const;
    std::vector<std::string> running_vms() const;
    // The state VirtualBox reports for the job's VM ("saved", "poweroff"...),
    // "" when it is not registered.
    std::string vm_state() const;
    // Asserts that the job left no VM behind: nothing registered, nothing
    // running, no machine folder in the slot.
    void expect_no_vm_left() const;

    // --- Paths and names --------------------------------------------------
    const std::string& slot() const { return slot_; }
    std::string slot_file(const std::string& name) const { return slot_ + "/" + name; }
    std::string shared_file(const std::string& name) const { return slot_ + "/shared/" + name; }
    const std::string& project() const { return project_; }
    const std::string& vbox_home() const { return vbox_home_; }
    // The VM's name for the result name these tests use.
    std::string vm_name() const;
    std::string read(const std::string& path) const;
    bool exists(const std::string& path) const;

    static const char kResultName[];

  private:
    std::vector<std::string> environment() const;
    std::string vbox_manage(const std::vector<std::string>& args) const;
    std::vector<std::string> list_vms(const char* what) const;
    void stop_leftovers();

    hc_test::TempDir root_;
    std::string slot_, project_, vbox_home_, home_, events_path_;
    std::map<std::string, std::string> task_env_;
    std::vector<std::string> locale_ = {"LC_ALL=C"};
    std::string sim_output_;
};

}  // namespace e2e

#endif
