// Test double for the task driver: a scripted VM controller that records
// the operations called on it (the recording endings are in
// runtime/recording_endings_test.h).
#ifndef HC_DRIVER_FAKE_VM_TEST_H
#define HC_DRIVER_FAKE_VM_TEST_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "hypervisor/vbox_base.h"
#include "runtime/recording_endings_test.h"

namespace hc_test {

// Every operation the driver uses is recorded by name (with its argument
// where it has one) in `calls`; results come from the public members.
class FakeVm : public VBOX_BASE {
  public:
    // Set here because the fake's initialize() only records its call and reads no version.
    FakeVm() { virtualbox_version_raw = "7.0.14"; }

    // Kept in call order, so calls_in_order() can check a sequence as well as single calls.
    std::vector<std::string> calls;
    // Compares the whole entry, argument included: after set_cpu_usage(50), "set_cpu_usage 50" is
    // found and "set_cpu_usage" is not.
    bool called(const std::string& op) const {
        for (const auto& c : calls)
            if (c == op) return true;
        return false;
    }
    // Each comparison adds 0 or 1; as in called(), the entry must match in full.
    int count(const std::string& op) const {
        int n = 0;
        for (const auto& c : calls) n += c == op;
        return n;
    }

    // Script. Polls take results from `poll_results` first (0 when empty)
    // and then run `on_poll`.
    std::deque<int> poll_results;
    // Gets the fake itself, so a test can change the VM's state, for example clear `online`, at a
    // chosen poll.
    std::function<void(FakeVm&)> on_poll;
    // For run, pause and resume, 0 also lets the fake change its state; any other value is
    // returned with the state left alone.
    int initialize_result = 0;
    int run_result = 0;
    int pause_result = 0;
    int resume_result = 0;
    int snapshot_result = 0;
    // Run when a snapshot is asked for, before its result is given.
    std::function<void(FakeVm&)> on_snapshot;
    int unplug_result = 0;  // of set_network_access(false)
    bool system_ready = true;
    double cpu = 0;
    unsigned long exit_code = 0;
    // Handed to the caller only while the matching result below is 0.
    double sent = 0, received = 0;
    int sent_result = 0, received_result = 0;
    bool extensions_disabled = false, extensions_not_supported = false, extensions_in_use = false;
    bool host_out_of_memory = false, guest_out_of_memory = false;
    // Has no effect once real_report_clean is set: the base class's result is returned instead.
    int report_clean_result = 0;
    // The controller's own report_clean, ending through the task's endings.
    bool real_report_clean = false;
    // Holds the last write only; earlier texts are overwritten.
    std::string floppy_text;
    bool floppy_written = false;

    // The arguments of one report_clean call, except the bytes sent and received. report_clean()
    // fills it by position, so the order of members must follow the order there: two swapped bools
    // would still compile.
    struct ReportClean {
        bool unrecoverable_error, skip_cleanup, dump_logs;
        int retval;
        std::string error_reason;
        int temp_delay;
        std::string temp_reason;
        double total_cpu_time, last_checkpoint_cpu_time, fraction_done;
    };
    std::vector<ReportClean> reports;

    int initialize() override { return rec("initialize", initialize_result); }
    int create_vm() override { return rec("create_vm", 0); }
    int register_vm() override { return rec("register_vm", 0); }
    int deregister_vm(bool) override { return rec("deregister_vm", 0); }
    int deregister_stale_vm() override { return rec("deregister_stale_vm", 0); }
    // With poll_results {0, 1}, three polls return 0, 1 and 0. The result is taken before on_poll
    // runs, so a result pushed by the hook into an empty queue counts from the next poll on.
    int poll(bool) override {
        calls.push_back("poll");
        int rc = 0;
        // front() on an empty deque is undefined, hence the test.
        if (!poll_results.empty()) {
            rc = poll_results.front();
            poll_results.pop_front();
        }
        if (on_poll) on_poll(*this);
        return rc;
    }
    // Neither takes from poll_results nor runs on_poll, so the script advances with poll() alone.
    int poll2(bool) override { return rec("poll2", 0); }
    int start() override { return rec("start", 0); }
    // Clears `online` alone; `suspended` and `crashed` keep their values, unlike in poweroff().
    int stop() override {
        online = false;
        return rec("stop", 0);
    }
    // Powering off polls the VM, as the real one does: every state flag
    // ends up false, a crash included.
    int poweroff() override {
        online = suspended = crashed = false;
        return rec("poweroff", 0);
    }
    // A scripted failure leaves `suspended` as it was, as if the VM had kept running.
    int pause() override {
        if (pause_result == 0) suspended = true;
        return rec("pause", pause_result);
    }
    int resume() override {
        if (resume_result == 0) suspended = false;
        return rec("resume", resume_result);
    }
    int capture_screenshot() override { return rec("capture_screenshot", 0); }
    int create_snapshot(double) override {
        // Runs before the call is recorded and before snapshot_result is read, so the hook can
        // still decide how this snapshot ends.
        if (on_snapshot) on_snapshot(*this);
        return rec("create_snapshot", snapshot_result);
    }
    int cleanup_snapshots(bool) override { return rec("cleanup_snapshots", 0); }
    int restore_snapshot() override { return rec("restore_snapshot", 0); }
    int run(bool restore) override {
        calls.push_back(restore ? "run restore" : "run");
        // A made-up process id, given on success only; vm_pid_valid is not touched here.
        if (run_result == 0) vm_pid = 4242;
        return run_result;
    }
    // Clears the same flags as poweroff() but records only "cleanup", so a count of "poweroff"
    // shows explicit calls alone.
    int cleanup() override {
        online = suspended = crashed = false;
        return rec("cleanup", 0);
    }
    void dump_hypervisor_logs(bool include_logs) override {
        calls.push_back(include_logs ? "dump_hypervisor_logs logs" : "dump_hypervisor_logs");
    }
    void dump_hypervisor_status_reports() override {
        calls.push_back("dump_hypervisor_status_reports");
    }
    int is_registered() override { return rec("is_registered", 0); }
    bool is_system_ready(std::string&) override {
        calls.push_back("is_system_ready");
        return system_ready;
    }
    // This query and those below it, up to get_default_network_interface(), leave no entry in
    // `calls`; a test cannot tell whether they were asked.
    bool is_disk_image_registered() override { return false; }
    bool is_extpack_installed() override { return true; }
    bool is_logged_failure_vm_extensions_disabled() override { return extensions_disabled; }
    bool is_logged_failure_vm_extensions_in_use() override { return extensions_in_use; }
    bool is_logged_failure_vm_extensions_not_supported() override {
        return extensions_not_supported;
    }
    bool is_logged_failure_host_out_of_memory() override { return host_out_of_memory; }
    bool is_logged_failure_guest_job_out_of_memory() override { return guest_out_of_memory; }
    int get_guest_additions(std::string&) override { return 0; }
    int get_default_network_interface(std::string&) override { return 0; }
    int get_vm_network_bytes_sent(double& bytes) override {
        calls.push_back("get_vm_network_bytes_sent");
        // On failure the caller's variable keeps its old value, which lets a test see whether the
        // driver heeds the result.
        if (sent_result == 0) bytes = sent;
        return sent_result;
    }
    int get_vm_network_bytes_received(double& bytes) override {
        calls.push_back("get_vm_network_bytes_received");
        if (received_result == 0) bytes = received;
        return received_result;
    }
    int get_vm_process_id() override { return 0; }
    // Succeeds each time and is not recorded; only the code itself can be scripted.
    int get_vm_exit_code(unsigned long& code) override {
        code = exit_code;
        return 0;
    }
    double get_vm_cpu_time() override {
        calls.push_back("get_vm_cpu_time");
        return cpu;
    }
    int set_network_access(bool enabled) override {
        // Changes even when unplug_result reports a failure, so the flag tells what was asked for
        // last and not whether it worked.
        network_suspended = !enabled;
        // Only switching off can be made to fail; switching on returns 0.
        int rc = enabled ? 0 : unplug_result;
        return rec(enabled ? "set_network_access on" : "set_network_access off", rc);
    }
    int set_cpu_usage(int percent) override {
        // The value becomes part of the entry: 50 percent is recorded as "set_cpu_usage 50".
        return rec("set_cpu_usage " + std::to_string(percent), 0);
    }
    int set_network_usage(int kbps) override {
        return rec("set_network_usage " + std::to_string(kbps), 0);
    }
    int write_floppy(std::string& data) override {
        floppy_written = true;
        floppy_text = data;
        return rec("write_floppy", 0);
    }
    void lower_vm_process_priority() override { calls.push_back("lower_vm_process_priority"); }
    void reset_vm_process_priority() override { calls.push_back("reset_vm_process_priority"); }
    int report_clean(bool unrecoverable_error, bool skip_cleanup, bool dump_logs, int retval,
                     std::string error_reason, int temp_delay, std::string temp_reason,
                     double total_cpu_time, double last_checkpoint_cpu_time, double fraction_done,
                     double bytes_sent, double bytes_received) override {
        // Recorded before the choice below, so `calls` and `reports` are filled with either
        // setting of real_report_clean.
        calls.push_back("report_clean");
        reports.push_back({unrecoverable_error, skip_cleanup, dump_logs, retval, error_reason,
                           temp_delay, temp_reason, total_cpu_time, last_checkpoint_cpu_time,
                           fraction_done});
        if (real_report_clean) {
            // The class name in front is essential: a plain call would be dispatched back to this
            // override and recurse without end.
            return VBOX_BASE::report_clean(unrecoverable_error, skip_cleanup, dump_logs, retval,
                                           error_reason, temp_delay, temp_reason, total_cpu_time,
                                           last_checkpoint_cpu_time, fraction_done, bytes_sent,
                                           bytes_received);
        }
        return report_clean_result;
    }

  private:
    // Records the call whatever `rc` is, so failed operations appear in `calls` too. `rc` is read
    // before the call, so callers must change any scripted result first.
    int rec(const std::string& name, int rc) {
        calls.push_back(name);
        return rc;
    }
};

}  // namespace hc_test

#endif
