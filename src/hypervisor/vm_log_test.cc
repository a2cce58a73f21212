// The readers of VirtualBox's logs, on small VBox.log fixtures.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::read_all;
using hc_test::write_all;

std::string fixture(const std::string& name) {
    return read_all(std::string(HC_FIXTURE_DIR) + "/hypervisor/" + name);
}

void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// Lines of `n` bytes each (newline included), numbered so that a cut shows.
std::string numbered_lines(size_t total, size_t n = 100) {
    std::string out;
    for (size_t i = 0; out.size() < total; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(n - 1, 'x');
        out += line + "\n";
    }
    out.resize(total);
    return out;
}

class VmLogTest : public ::testing::Test {
  protected:
    VmLogTest() : cd_(slot_.path()) {
        vm_.vm_master_name = "kavri_test";
        // As after this run's start: the log's guest lines are its own.
        vm_.log_reader.guest_lines_from = 0;
        mkdir("kavri_test", 0755);
        mkdir("kavri_test/Logs", 0755);
    }

    std::string log_path() const { return slot_.file("kavri_test/Logs/VBox.log"); }

    hc_test::TempDir slot_;
    hc_test::ScopedChdir cd_;
    hc_test::TempDir scratch_;
    vboxmanage::VBOX_VM vm_;
};

TEST_F(VmLogTest, ReadVmLogFollowsStateLinesIncrementally) {
    write_all(log_path(), fixture("vboxlog-run-01.txt"));
    hc_test::TaskLogCapture log(scratch_.file("stderr.txt"));

    EXPECT_EQ(vm_.read_vm_log(), "running");
    EXPECT_EQ(vm_.vm_log_position, static_cast<int64_t>(read_all(log_path()).size()));
    // Guest lines are copied from "Guest Log:" on, percent signs as they are.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Guest Log: BIOS: VirtualBox 7.0.14",
                                  "Guest Log: BIOS: Booting from Hard Disk...",
                                  "Guest Log: 10:12:33.089339 main     job: 50% done (%d, %s)",
                              }));

    // Nothing new: the same state, and no line is read twice.
    log.clear();
    EXPECT_EQ(vm_.read_vm_log(), "running");
    EXPECT_TRUE(log.messages().empty());

    // A line VirtualBox is still writing counts only once it is whole.
    append(log_path(), "00:00:20.000000 Console: Machine state changed to 'Sav");
    EXPECT_EQ(vm_.read_vm_log(), "running");
    append(log_path(), "ing'\n");
    EXPECT_EQ(vm_.read_vm_log(), "saving");

    // Without a closing quote the rest of the line is the state.
    append(log_path(), "00:00:21.000000 Console: Machine state changed to 'GuruMeditation\r\n");
    EXPECT_EQ(vm_.read_vm_log(), "gurumeditation");
    EXPECT_EQ(vm_.vm_log_position, static_cast<int64_t>(read_all(log_path()).size()));
}

// The VM process ends with VirtualBox's service: read once, said once.
TEST_F(VmLogTest, ServiceLossIsNotedFromVirtualBoxsLine) {
    write_all(log_path(), fixture("vboxlog-run-01.txt"));
    EXPECT_EQ(vm_.read_vm_log(), "running");
    EXPECT_FALSE(vm_.run_state.vbox_service_lost);
    hc_test::TaskLogCapture log(scratch_.file("stderr.txt"));
    append(log_path(),
           "00:00:31.411000 VirtualBoxClient: detected unresponsive VBoxSVC "
           "(hrc=NS_ERROR_CALL_FAILED)\n"
           "00:00:31.412000 VBoxHeadless: VBoxSVC became unavailable, exiting.\n");
    EXPECT_EQ(vm_.read_vm_log(), "running");
    EXPECT_TRUE(vm_.run_state.vbox_service_lost);
    EXPECT_EQ(vm_.read_vm_log(), "running");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "VirtualBox's service (VBoxSVC) became unavailable; the VM process ends."});
}

// Each 'Paused' takes the reason VirtualBox logged just before it, in the
// lines read in the same call or an earlier one; a guest's copy of those
// lines gives none.
TEST_F(VmLogTest, PausesTakeVirtualBoxsReasonFromTheLinesBefore) {
    const std::string kRunning = "00:00:01.000000 Console: Machine state changed to 'Running'\n";
    const std::string kPaused = "00:00:02.000000 Console: Machine state changed to 'Paused'\n";
    const std::string kDiskFull =
        "00:00:02.000000 Console: VM runtime error: fatal=false, errorID=DrvVD_DISKFULL "
        "message=\"Host system reported disk full. VM execution is suspended. You can resume "
        "after freeing some space\"\n";
    write_all(log_path(), kRunning);
    EXPECT_EQ(vm_.read_vm_log(), "running");
    EXPECT_EQ(vm_.vm_pauses_read, 0u);

    // The reason may come in one read and its 'Paused' in the next.
    append(log_path(), "00:00:02.000000 Pausing VM execution, reason 'HostSuspend'\n");
    vm_.read_vm_log();
    append(log_path(), kPaused);
    EXPECT_EQ(vm_.read_vm_log(), "paused");
    EXPECT_EQ(vm_.vm_pause_reason.cause, hc::PauseCause::kHostSuspend);
    EXPECT_EQ(vm_.vm_pauses_read, 1u);

    // A snapshot of the paused VM keeps its reason; its resume ends it.
    append(log_path(),
           "00:00:03.000000 Console: Machine state changed to 'LiveSnapshotting'\n" + kPaused);
    vm_.read_vm_log();
    EXPECT_EQ(vm_.vm_pause_reason.cause, hc::PauseCause::kHostSuspend);
    EXPECT_EQ(vm_.vm_pauses_read, 1u);
    append(log_path(), kRunning);
    vm_.read_vm_log();
    EXPECT_EQ(vm_.vm_pause_reason.cause, hc::PauseCause::kNone);

    // The task's own pause has no reason, and counts as a pause.
    append(log_path(), kPaused + kRunning);
    vm_.read_vm_log();
    EXPECT_EQ(vm_.vm_pauses_read, 2u);
    append(log_path(), kPaused);
    vm_.read_vm_log();
    EXPECT_EQ(vm_.vm_pause_reason.cause, hc::PauseCause::kNone);
    EXPECT_EQ(vm_.vm_pauses_read, 3u);

    // A guest that logs VirtualBox's words gives no reason.
    append(log_path(),
           kRunning + "00:00:04.000000 VMMDev: Guest Log: " + kDiskFull.substr(16) + kPaused);
    vm_.read_vm_log();
    EXPECT_EQ(vm_.vm_pause_reason.cause, hc::PauseCause::kNone);

    append(log_path(), kRunning + kDiskFull + kPaused);
    vm_.read_vm_log();
    EXPECT_TRUE(vm_.vm_pause_reason.disk_full());
    EXPECT_EQ(vm_.vm_pauses_read, 5u);
}

TEST_F(VmLogTest, ReadVmLogWithoutLogIsAnError) {
    EXPECT_EQ(vm_.read_vm_log(), "Error in parsing the log file");
}

TEST_F(VmLogTest, GuestEntriesAreCopiedOnceInTimeOrder) {
    write_all(log_path(), fixture("vboxlog-guest-entries-01.txt"));
    hc_test::TaskLogCapture log(scratch_.file("stderr.txt"));

    vm_.dump_vmguestlog_entries();
    vm_.dump_vmguestlog_entries();
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Guest Log: first entry",
                                  "Guest Log:",
                                  "Guest Log: a minute later, 100% sure",
                              }));
    EXPECT_EQ(vm_.last_guest_log_time.minutes, 1);
    EXPECT_EQ(vm_.last_guest_log_time.fraction, 1);

    // Without a log there is nothing to copy.
    remove(log_path().c_str());
    log.clear();
    vm_.dump_vmguestlog_entries();
    EXPECT_TRUE(log.messages().empty());
}

// The VBox.log found before this run started the VM is an earlier run's:
// its state is followed, but its guest lines were that run's to copy.
TEST_F(VmLogTest, AnEarlierRunsGuestLinesAreNotCopiedAgain) {
    for (bool by_poll : {true, false}) {
        SCOPED_TRACE(by_poll ? "read_vm_log" : "dump_vmguestlog_entries");
        vboxmanage::VBOX_VM vm;
        vm.vm_master_name = "kavri_test";
        write_all(log_path(), fixture("vboxlog-run-01.txt"));
        hc_test::TaskLogCapture log(scratch_.file("stderr.txt"));
        if (by_poll) {
            EXPECT_EQ(vm.read_vm_log(), "running");
        } else {
            vm.dump_vmguestlog_entries();
        }
        EXPECT_TRUE(log.messages().empty());
        append(log_path(), "01:00:00.000000 VMMDev: Guest Log: new work\n");
        vm.read_vm_log();
        vm.dump_vmguestlog_entries();
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Guest Log: new work"});
    }
}

// A guest flooding its log gets a bounded share of the task log, one note
// that the rest is not copied, and the machine state is still followed.
TEST_F(VmLogTest, GuestLogFloodIsCappedInTheTaskLog) {
    const struct {
        size_t entry_size;
        size_t copied;
    } cases[] = {
        {40, 10000},
        // 2048-byte entries reach the 1 MiB cap first.
        {2048, 512},
    };
    for (const auto& c : cases) {
        vboxmanage::VBOX_VM vm;
        vm.vm_master_name = "kavri_test";
        vm.log_reader.guest_lines_from = 0;
        std::string flood;
        for (size_t i = 0; i < 10050; ++i) {
            std::string entry = "Guest Log: flood " + std::to_string(i) + " ";
            entry.resize(c.entry_size, 'x');
            flood += "00:00:01.000001 " + entry + "\n";
        }
        write_all(log_path(),
                  flood + "00:00:02.000000 Console: Machine state changed to 'Running'\n");
        hc_test::TaskLogCapture log(scratch_.file("stderr.txt"));

        EXPECT_EQ(vm.read_vm_log(), "running");
        std::vector<std::string> messages = log.messages();
        ASSERT_EQ(messages.size(), c.copied + 1) << c.entry_size;
        EXPECT_EQ(messages[c.copied - 1].substr(0, 17), "Guest Log: flood ");
        EXPECT_EQ(messages.back().substr(0, 5), "NOTE:");

        // Later guest lines are not copied either, though they are followed.
        log.clear();
        append(log_path(),
               "00:01:00.000002 Guest Log: later\n"
               "00:01:01.000000 Console: Machine state changed to 'Paused'\n");
        EXPECT_EQ(vm.read_vm_log(), "paused");
        vm.dump_vmguestlog_entries();
        EXPECT_TRUE(log.messages().empty());
        EXPECT_EQ(vm.last_guest_log_time.minutes, 1);
    }
}

TEST_F(VmLogTest, FailureTestsRecogniseTheirTexts) {
    enum Test { kDisabled, kInUse, kNotSupported, kPowerup, kHostMemory, kGuestMemory, kCount };
    struct Case {
        const char* text;
        Test test;
    };
    const Case cases[] = {
        {"VERR_VMX_MSR_LOCKED_OR_DISABLED", kDisabled},
        {"VERR_SVM_DISABLED", kDisabled},
        {"VERR_VMX_MSR_VMXON_DISABLED", kDisabled},
        {"VERR_VMX_MSR_SMX_VMXON_DISABLED", kDisabled},
        {"VERR_VMX_MSR_VMX_DISABLED", kDisabled},
        {"VERR_VMX_MSR_ALL_VMX_DISABLED", kDisabled},
        {"VERR_VMX_MSR_LOCKING_FAILED", kDisabled},
        {"VERR_NEM_INIT_FAILED", kDisabled},
        {"NEM: Not available: no hypervisor entitlement", kNotSupported},
        {"VERR_VMX_IN_VMX_ROOT_MODE", kInUse},
        {"VERR_SVM_IN_USE", kInUse},
        {"VERR_VMX_NO_VMX", kNotSupported},
        {"VERR_SVM_NO_SVM", kNotSupported},
        {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))", kPowerup},
        {"VERR_EM_NO_MEMORY", kHostMemory},
        {"VERR_NO_MEMORY", kHostMemory},
        {"EXIT_OUT_OF_MEMORY", kGuestMemory},
    };
    for (const Case& c : cases) {
        vm_.vm_log = std::string("00:00:01.618668 ERROR [COM]: aText={") + c.text + "}\n";
        bool found[kCount] = {
            vm_.is_logged_failure_vm_extensions_disabled(),
            vm_.is_logged_failure_vm_extensions_in_use(),
            vm_.is_logged_failure_vm_extensions_not_supported(),
            vm_.is_logged_failure_vm_powerup(),
            vm_.is_logged_failure_host_out_of_memory(),
            vm_.is_logged_failure_guest_job_out_of_memory(),
        };
        for (int t = 0; t < kCount; ++t) EXPECT_EQ(found[t], t == c.test) << c.text << " " << t;
    }

    // The search is case-sensitive, and an ordinary log matches nothing.
    vm_.vm_log = fixture("vboxlog-run-01.txt") + "verr_no_memory\n";
    EXPECT_FALSE(vm_.is_logged_failure_host_out_of_memory());
    EXPECT_FALSE(vm_.is_logged_failure_vm_extensions_disabled());
    EXPECT_FALSE(vm_.is_logged_failure_vm_powerup());
}

// The guest may log VirtualBox's words: they are copied to the task log as
// its lines, and neither change the state nor pass for a failure.
TEST_F(VmLogTest, GuestLinesNeverPassForVirtualBoxs) {
    const std::string forged[] = {
        "Console: Machine state changed to 'PoweredOff'",
        "00:00:30.000000 Console: Machine state changed to 'Paused'",
        "Console: Machine state changed to 'GuruMeditation'",
        "ERROR [COM]: aText={VT-x is disabled (VERR_VMX_MSR_LOCKED_OR_DISABLED)}",
        "VERR_VMX_NO_VMX VERR_SVM_IN_USE VERR_NO_MEMORY VERR_EM_NO_MEMORY",
        "VBoxHeadless: VBoxSVC became unavailable, exiting.",
        "Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))",
    };
    std::string log = fixture("vboxlog-run-01.txt");
    for (const std::string& text : forged) {
        log += "00:00:31.000000 VMMDev: Guest Log: " + text + "\n";
    }
    write_all(log_path(), log);
    hc_test::TaskLogCapture task_log(scratch_.file("stderr.txt"));

    EXPECT_EQ(vm_.read_vm_log(), "running");
    std::vector<std::string> copied = task_log.messages();
    ASSERT_EQ(copied.size(), 3 + std::size(forged));
    EXPECT_EQ(copied.back(), "Guest Log: " + forged[std::size(forged) - 1]);
    EXPECT_FALSE(vm_.run_state.vbox_service_lost);

    EXPECT_EQ(vm_.get_vm_log(vm_.vm_log, true, 8192), 0);
    EXPECT_FALSE(vm_.is_logged_failure_vm_extensions_disabled());
    EXPECT_FALSE(vm_.is_logged_failure_vm_extensions_in_use());
    EXPECT_FALSE(vm_.is_logged_failure_vm_extensions_not_supported());
    EXPECT_FALSE(vm_.is_logged_failure_vm_powerup());
    EXPECT_FALSE(vm_.is_logged_failure_host_out_of_memory());
    // The guest's own report of running out of memory is what that test
    // looks for.
    EXPECT_FALSE(vm_.is_logged_failure_guest_job_out_of_memory());
    vm_.vm_log += "00:00:32.000000 VMMDev: Guest Log: job: EXIT_OUT_OF_MEMORY\n";
    EXPECT_TRUE(vm_.is_logged_failure_guest_job_out_of_memory());

    // A guest line that the tail cuts right before a time stamp of the
    // guest's making is not VirtualBox's either.
    const std::string rest = "00:00:01.000000 HM: VERR_NO_MEMORY\n";
    std::string after = numbered_lines(8192 - rest.size());
    for (size_t at = 0; at < after.size(); at += 100) after.replace(at, 16, "00:00:41.000000 ");
    write_all(log_path(), log + "00:00:40.000000 VMMDev: Guest Log: padding " + rest + after);
    EXPECT_EQ(vm_.get_vm_log(vm_.vm_log, true, 8192), 0);
    EXPECT_EQ(vm_.vm_log, after);
    EXPECT_FALSE(vm_.is_logged_failure_host_out_of_memory());
}

TEST_F(VmLogTest, TailsDropACutFirstLine) {
    struct Case {
        size_t size;
        size_t kept;  // bytes of the file's end that the tail holds
    };
    // 8,000 bytes: whole. 8,100 bytes: read whole, yet close enough to the
    // limit that its first line goes. 20,000 bytes: the last 8,192 bytes
    // without the piece of line they begin with.
    const Case cases[] = {{8000, 8000}, {8100, 8000}, {20000, 8100}};
    for (const Case& c : cases) {
        std::string text = numbered_lines(c.size);
        write_all(log_path(), text);
        std::string tail;
        EXPECT_EQ(vm_.get_vm_log(tail, true, 8192), 0);
        EXPECT_EQ(tail, text.substr(c.size - c.kept)) << c.size;

        std::string whole;
        EXPECT_EQ(vm_.get_vm_log(whole, false, 8192), 0);
        EXPECT_EQ(whole, text);
    }
}

TEST_F(VmLogTest, EachGetterReadsItsOwnLog) {
    vm_.virtualbox_home_directory = scratch_.path();
    write_all(scratch_.file("VBoxSVC.log"), "service log\n");
    write_all(slot_.file("kavri_test/Logs/VBox.log"), "vm log\n");
    write_all(slot_.file("kavri_test/Logs/VBoxStartup.log"), "startup log\n");
    write_all(slot_.file("vbox_trace.txt"), "trace log\n");

    std::string log;
    EXPECT_EQ(vm_.get_system_log(log, true, 8192), 0);
    EXPECT_EQ(log, "service log\n");
    EXPECT_EQ(vm_.get_vm_log(log, true, 8192), 0);
    EXPECT_EQ(log, "vm log\n");
    EXPECT_EQ(vm_.get_startup_log(log, true, 8192), 0);
    EXPECT_EQ(log, "startup log\n");
    EXPECT_EQ(vm_.get_trace_log(log, true, 8192), 0);
    EXPECT_EQ(log, "trace log\n");
}

TEST_F(VmLogTest, MissingLogsLeaveTheTextAlone) {
    vm_.virtualbox_home_directory = scratch_.path();
    std::string log = "kept";
    EXPECT_EQ(vm_.get_system_log(log, true, 8192), 0);
    EXPECT_EQ(vm_.get_vm_log(log, true, 8192), 0);
    EXPECT_EQ(vm_.get_startup_log(log, false, 8192), 0);
    EXPECT_EQ(vm_.get_trace_log(log, true, 8192), ERR_NOT_FOUND);
    EXPECT_EQ(log, "kept");
}

TEST_F(VmLogTest, MachineConfigurationIsLookedForInTheVmFolder) {
    EXPECT_FALSE(vm_.is_vm_machine_configuration_available());
    write_all(slot_.file("kavri_test.vbox"), "<VirtualBox/>\n");
    EXPECT_FALSE(vm_.is_vm_machine_configuration_available());
    write_all(slot_.file("kavri_test/kavri_test.vbox"), "<VirtualBox/>\n");
    EXPECT_TRUE(vm_.is_vm_machine_configuration_available());
}

TEST(SanitizeFormat, DoublesEveryPercentSign) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"", ""}, {"no sign", "no sign"}, {"50% %d%%", "50%% %%d%%%%"}};
    for (const Case& c : cases) {
        std::string text = c.in;
        VBOX_BASE::sanitize_format(text);
        EXPECT_EQ(text, c.out);
    }
}

}  // namespace
