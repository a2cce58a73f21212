// Failure reports: the advice texts, the log dump, the VM's logs kept across
// its removal, and both endings of report_clean, through recording endings
// and, with the client runtime's own, in a child process since they end it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hypervisor/controller_fixture_test.h"
#include "runtime/app_client_shm.h"
#include "runtime/finish.h"
#include "runtime/recording_endings_test.h"
#include "runtime/runtime_state.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/shmem.h"

namespace {

using hc_test::read_all;
using hc_test::write_all;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

size_t leading_blanks(const std::string& line) {
    size_t n = line.find_first_not_of(' ');
    return n == std::string::npos ? line.size() : n;
}

// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit normally).
template <typename Body>
int exit_status_of(Body body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes every sleep into the task log, so that a test sees when it came.
class MarkingClock : public hc_test::FakeClock {
  public:
    void sleep(double s) override {
        fprintf(stderr, "<sleep %g>\n", s);
        FakeClock::sleep(s);
    }
};

// Removing a VM deletes its folder, as VirtualBox does.
class FolderDeletingVm : public vboxmanage::VBOX_VM {
  public:
    int cleanup() override {
        int rc = VBOX_VM::cleanup();
        for (const char* f : {"/Logs/VBox.log", "/Logs/VBoxStartup.log"}) {
            unlink((vm_master_name + f).c_str());
        }
        rmdir((vm_master_name + "/Logs").c_str());
        rmdir(vm_master_name.c_str());
        return rc;
    }
};

// The endings leave the process, so they run in a child: VBoxManage is a
// script there, whose record of the calls outlives the child.
class FailureReportTest : public hc_test::ScriptedControllerTest {
  protected:
    FailureReportTest() { vm_.use_vbm_runner(hc::subprocess_vbm_runner()); }

    // The four logs, each holding one line that names it.
    void write_logs(VBOX_BASE& vm) {
        vm.vm_master_name = vm.vm_name = "kavri_test";
        vm.virtualbox_home_directory = env_.vbox_home();
        mkdir("kavri_test", 0755);
        mkdir("kavri_test/Logs", 0755);
        write_all("kavri_test/Logs/VBox.log", "vm-log-line\n");
        write_all("kavri_test/Logs/VBoxStartup.log", "startup-log-line\n");
        write_all(env_.vbox_home() + "/VBoxSVC.log", "system-log-line\n");
        write_all("vbox_trace.txt", "trace-log-line\n");
    }

    hc_test::ScriptedVbm scripted_vbm_;
};

TEST_F(FailureReportTest, AdviceTexts) {
    for (int i = 0; i <= 8; ++i) {
        SCOPED_TRACE(i);
        std::string text = vm_.get_error(i);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<std::string> lines = split_lines(text);
        EXPECT_EQ(leading_blanks(lines[0]), 3u);
        for (size_t l = 1; l < lines.size(); ++l) {
            EXPECT_EQ(leading_blanks(lines[l]), i == 0 && l == 1 ? 9u : 15u) << lines[l];
        }
    }
    for (int i = 9; i <= 12; ++i) {
        std::string text = vm_.get_error(i);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    std::vector<std::string> five = split_lines(vm_.get_error(5));
    ASSERT_EQ(five.size(), 8u);
    EXPECT_EQ(five[6].rfind("               More information can be found here: https://", 0), 0u);
    EXPECT_EQ(five[7], "               Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED");
    EXPECT_EQ(vm_.get_error(-1), "");
    EXPECT_EQ(vm_.get_error(13), "");
}

TEST_F(FailureReportTest, DumpPrintsTheFourLogsInOrder) {
    write_logs(vm_);
    vm_.dump_hypervisor_logs(false);
    EXPECT_EQ(log_.text(), "") << "no logs asked for and exit code 0";

    vm_.dump_hypervisor_logs(true);
    EXPECT_EQ(log_.text(),
              "\n    Hypervisor System Log:\n\nsystem-log-line\n"
              "\n    VM Execution Log:\n\nvm-log-line\n"
              "\n    VM Startup Log:\n\nstartup-log-line\n"
              "\n    VM Trace Log:\n\ntrace-log-line\n");

    log_.clear();
    write_all("vbox_screenshot.png", "png");
    vm_.dump_hypervisor_logs(true);
    std::string text = log_.text();
    EXPECT_LT(text.find("Screen Shot Information"), text.find("Hypervisor System Log"));
}

TEST_F(FailureReportTest, DumpShowsTheVmExitCode) {
    pid_t child = fork();
    if (child == 0) _exit(3);
    vm_.vm_pid = child;
    // Waits for the end without reaping, so that the dump finds the code.
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    vm_.dump_hypervisor_logs(false);
    EXPECT_EQ(log_.text(), "\n    VM Exit Code: 768 (0x300)\n\n");
}

// Every finish removes the VM; the logs its folder held are read first.
// Asking to skip the clean-up asks for them in the report.
TEST_F(FailureReportTest, FinishRemovesTheVmAndShowsTheLogsItHeld) {
    struct Case {
        bool skip_cleanup;
        bool dump_logs;
        bool logs_shown;
    };
    for (Case c : {Case{false, true, true}, Case{true, false, true}, Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "skip_cleanup " << c.skip_cleanup << ", dump_logs " << c.dump_logs);
        log_.clear();
        unlink(FINISH_FILE);
        FolderDeletingVm vm;
        write_logs(vm);
        const std::string reason = vm.get_error(8);
        int status = exit_status_of([&] {
            hc::runtime::options.is_main_program = 1;
            vm.report_clean(true, c.skip_cleanup, c.dump_logs, 194, reason, 86400, vm.get_error(12),
                            0, 0, 0, 0, 0);
        });
        EXPECT_EQ(status, 194);
        EXPECT_EQ(read_all(FINISH_FILE), "194\n");
        EXPECT_FALSE(kavri_file_exists(TEMPORARY_EXIT_FILE));
        EXPECT_FALSE(kavri_file_exists("kavri_test"));

        std::string text = log_.text();
        size_t powered_off = text.find("Powering off VM.");
        size_t reason_at = text.find("\n" + reason);
        size_t vm_log = text.find("    VM Execution Log:\n\nvm-log-line\n");
        size_t startup_log = text.find("    VM Startup Log:\n\nstartup-log-line\n");
        ASSERT_NE(reason_at, std::string::npos);
        ASSERT_NE(powered_off, std::string::npos);
        EXPECT_LT(powered_off, reason_at);
        if (c.logs_shown) {
            EXPECT_LT(reason_at, vm_log);
            EXPECT_NE(vm_log, std::string::npos);
            EXPECT_NE(startup_log, std::string::npos);
        } else {
            EXPECT_EQ(text.find("VM Execution Log"), std::string::npos);
        }
    }
}

// The VM stays registered for the next start, but a VM process this task
// started does not run on while the task waits to be started again.
TEST_F(FailureReportTest, TemporaryExitPowersOffTheVmProcessItStarted) {
    pid_t vm_process = 0;
    ASSERT_EQ(hc::spawn_subprocess({"sleep", "60"}, hc::SubprocessOptions(), &vm_process), 0);
    int status = exit_status_of([&] {
        vm_.vm_pid = vm_process;
        vm_.vm_pid_valid = true;
        vm_.report_clean(false, false, false, 194, "", 86400, vm_.get_error(12), 0, 0, 0, 0, 0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(scripted_vbm_.call_lines(),
              std::vector<std::string>{"-q controlvm kavri_test poweroff"});
    std::string text = log_.text();
    EXPECT_NE(text.find("VM did not power off when requested."), std::string::npos) << text;
    EXPECT_LT(text.find("VM was successfully terminated."), text.find(vm_.get_error(12)));
    int wait_status = 0;
    ASSERT_EQ(waitpid(vm_process, &wait_status, 0), vm_process);
    EXPECT_TRUE(WIFSIGNALED(wait_status));
}

TEST_F(FailureReportTest, TemporaryExitReportsWaitsAndLeavesTheVm) {
    void* p = nullptr;
    ASSERT_EQ(create_shmem_mmap(MMAPPED_FILE_NAME, sizeof(SHARED_MEM), &p), 0);
    SHARED_MEM* block = static_cast<SHARED_MEM*>(p);
    for (int pid : {0, 4242}) {
        SCOPED_TRACE(pid);
        log_.clear();
        unlink(TEMPORARY_EXIT_FILE);
        vm_.vm_pid = pid;
        write_logs(vm_);
        const std::string reason = vm_.get_error(0), temp_reason = vm_.get_error(9);
        int status = exit_status_of([&] {
            static APP_CLIENT_SHM client;
            client.shm = block;
            hc::runtime::app_client_shm = &client;
            hc::runtime::standalone = false;
            static MarkingClock clock;
            hc::set_clock(&clock);
            vm_.report_clean(false, false, false, 194, reason, 86400, temp_reason, 12.5, 10, 0.25,
                             300, 400);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_all(TEMPORARY_EXIT_FILE), "86400\n" + temp_reason + "\n");
        EXPECT_FALSE(kavri_file_exists(FINISH_FILE));
        // No clean-up: the VM stays as it is.
        EXPECT_TRUE(scripted_vbm_.call_lines().empty());
        EXPECT_TRUE(kavri_file_exists("kavri_test/Logs/VBox.log"));

        std::string text = log_.text();
        size_t slept = text.find("<sleep 5>\n");
        ASSERT_NE(slept, std::string::npos);
        EXPECT_LT(slept, text.find("\n" + reason));

        char msg[MSG_CHANNEL_SIZE] = "";
        EXPECT_EQ(block->app_status.get_msg(msg), pid != 0);
        if (pid != 0) {
            std::string m = msg;
            EXPECT_NE(m.find("<other_pid>4242</other_pid>"), std::string::npos) << m;
            EXPECT_NE(m.find("<bytes_received>400"), std::string::npos) << m;
            EXPECT_NE(m.find("<fraction_done>2.5"), std::string::npos) << m;
        }
    }
    detach_shmem_mmap(p, sizeof(SHARED_MEM));
}

TEST_F(FailureReportTest, TemporaryExitThatCannotWriteItsFileReturns) {
    // A directory in the file's place cannot be opened for writing.
    ASSERT_EQ(mkdir(TEMPORARY_EXIT_FILE, 0755), 0);
    EXPECT_EQ(
        vm_.report_clean(false, false, false, 194, "", 86400, vm_.get_error(9), 0, 0, 0, 0, 0),
        ERR_FOPEN);
    ASSERT_FALSE(clock_.sleeps.empty());
    EXPECT_EQ(clock_.sleeps.front(), 5.0);
}

// The controller ends the task through the endings it was handed: a finish
// after the clean-up, else a temporary exit whose failure comes back.
TEST_F(FailureReportTest, EndingsGoThroughTheTasksEndings) {
    struct Case {
        bool unrecoverable;
        int temporary_exit_result;
        const char* kind;
        int status;
        int returned;
    };
    for (Case c : {Case{true, 0, "finish", 194, 0}, Case{false, 0, "temporary_exit", 86400, 0},
                   Case{false, ERR_FOPEN, "temporary_exit", 86400, ERR_FOPEN}}) {
        SCOPED_TRACE(c.kind);
        hc_test::RecordingEndings endings;
        endings.temporary_exit_result = c.temporary_exit_result;
        vboxmanage::VBOX_VM vm;
        vm.vm_master_name = vm.vm_name = "kavri_test";
        vm.set_endings(endings);
        EXPECT_EQ(vm.report_clean(c.unrecoverable, false, false, 194, "", 86400, vm.get_error(9),
                                  0, 0, 0, 0, 0),
                  c.returned);
        ASSERT_EQ(endings.endings.size(), 1u);
        EXPECT_EQ(endings.first().kind, c.kind);
        EXPECT_EQ(endings.first().status, c.status);
        if (!c.unrecoverable) {
            EXPECT_EQ(endings.first().reason, vm.get_error(9));
            EXPECT_FALSE(endings.first().is_notice);
        }
        EXPECT_FALSE(kavri_file_exists(FINISH_FILE));
        EXPECT_FALSE(kavri_file_exists(TEMPORARY_EXIT_FILE));
    }
    // Only the finish removed the VM.
    std::vector<std::string> lines = scripted_vbm_.call_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-q unregistervm kavri_test --delete"),
              lines.end());
}

// Removing the VM deletes its folder; the failure reports after the
// clean-up still show the logs it held, as the clean-up's power-off left
// them.
using KeptLogsTest = hc_test::RunningVmTest;

TEST_F(KeptLogsTest, LogsOutliveTheCleanup) {
    ASSERT_TRUE(start_online());
    const std::string log_path = slot_file("kavri_test/Logs/VBox.log");
    ASSERT_TRUE(kavri_file_exists(log_path.c_str()));

    vm_.cleanup();
    ASSERT_FALSE(kavri_file_exists(log_path.c_str()));

    log_->clear();
    vm_.dump_hypervisor_logs(true);
    std::string report = log_->text();
    size_t section = report.find("    VM Execution Log:\n\n");
    ASSERT_NE(section, std::string::npos) << report;
    EXPECT_NE(report.find("Machine state changed to 'PoweredOff'", section), std::string::npos)
        << report;
}

TEST_F(KeptLogsTest, OtherRemovalsKeepNothing) {
    ASSERT_TRUE(start_online());
    vm_.poweroff();
    // A removal outside the clean-up (a stale VM at start-up) is not the
    // end of the job.
    vm_.deregister_vm(true);
    log_->clear();
    vm_.dump_hypervisor_logs(true);
    std::string report = log_->text();
    EXPECT_NE(report.find("    VM Execution Log:\n\n\n    VM Startup Log:\n\n\n"),
              std::string::npos)
        << report;
}

}  // namespace
