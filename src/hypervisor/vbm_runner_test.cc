// The runner against a scripted stand-in for VBoxManage: a small shell
// script first on PATH that prints what the test asks for and records the
// arguments it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "hypervisor/vbm_status.h"
#include "hypervisor/vbox_vm.h"
#include "support/child_locale.h"
#include "support/error_numbers.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc::VbmCommand;
using hc_test::read_all;
using hc_test::TaskLogCapture;
using hc_test::write_all;

// Prints out.N (N = the call number) or else out, then err to standard
// error; hangs when the file hang exists; ends with the exit status in the
// file status (0 without it), or kills itself with the signal in the file
// signal. Each call appends its arguments, one "[arg]" per line, and the
// language settings to calls.
const char kFakeScript[] =
    "#!/bin/sh\n"
    "d=\"$FAKE_VBM_DIR\"\n"
    "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
    "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;"
    " echo \"LC_ALL=$LC_ALL LANG=$LANG LC_CTYPE=$LC_CTYPE LC_MESSAGES=$LC_MESSAGES "
    "LC_TIME=$LC_TIME\";"
    " } >> \"$d/calls\"\n"
    "if [ -f \"$d/out.$n\" ]; then cat \"$d/out.$n\"; elif [ -f \"$d/out\" ]; then cat \"$d/out\"; "
    "fi\n"
    "if [ -f \"$d/err\" ]; then cat \"$d/err\" >&2; fi\n"
    "if [ -f \"$d/hang\" ]; then exec sleep 30; fi\n"
    "if [ -f \"$d/signal\" ]; then kill -$(cat \"$d/signal\") $$; fi\n"
    "exit $(cat \"$d/status\" 2>/dev/null || echo 0)\n";

// The notes are compared byte for byte, so this text must change together with the one in
// VBOX_BASE::vbm_popen().
const std::string kSessionNote =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. KAVRI cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";

// VBoxManage on Linux and macOS while VirtualBox's service is down.
const char kServiceUnreachable[] =
    "VBoxManage: error: Failed to create the VirtualBox object!\n"
    "VBoxManage: error: Code NS_ERROR_ABORT (0x80004004) - Operation aborted (extended info not "
    "available)\n"
    "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
    "start.\n";

// Added by vbm_popen() after its retry loop, when the fatal error text names VERR_NO_TRANSLATION.
const std::string kTranslationNote =
    "VirtualBox could not convert a name or path to the character set of\n"
    "its locale: folder names with letters beyond ASCII need a UTF-8 locale.\n\n";

// Carries the same code as a locked session, 0x80bb0007, but waiting cannot help here: the runner
// has to tell the two apart by the text.
const std::string kMultiAttachRefusal =
    "VBoxManage: error: Cannot attach medium '/p/parent.vdi': the media type 'MultiAttach' "
    "can only be attached to machines that were created with VirtualBox 4.0 or later\n"
    "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)\n";

// Every test works in three directories: bin_ holds the script under the name VBoxManage, fake_
// holds the files that steer it and its records, and slot_ is the working directory, where the
// trace files land because their names are relative. Retry delays go to a fake clock, so the tests
// do not wait for them.
class VbmRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bin_ = tmp_.file("bin");
        fake_ = tmp_.file("fake");
        slot_ = tmp_.file("slot");
        mkdir(bin_.c_str(), 0755);
        mkdir(fake_.c_str(), 0755);
        mkdir(slot_.c_str(), 0755);
        write_all(bin_ + "/VBoxManage", kFakeScript);
        chmod((bin_ + "/VBoxManage").c_str(), 0755);
        // bin_ comes first so that the script is what gets run; the script itself still needs cat
        // and sleep from the rest of PATH.
        env_.emplace_back(new hc_test::ScopedEnv("PATH", hc_test::path_with_first(bin_)));
        env_.emplace_back(new hc_test::ScopedEnv("FAKE_VBM_DIR", fake_));
        // German settings on purpose: a recorded call then shows which variables the runner
        // replaced. LC_CTYPE names a character set that is not UTF-8, while LC_ALL names one that
        // is.
        env_.emplace_back(new hc_test::ScopedEnv("LANG", "de_DE.UTF-8"));
        env_.emplace_back(new hc_test::ScopedEnv("LC_ALL", "de_DE.UTF-8"));
        env_.emplace_back(new hc_test::ScopedEnv("LC_TIME", "de_DE.UTF-8"));
        env_.emplace_back(new hc_test::ScopedEnv("LC_CTYPE", "de_DE.ISO-8859-1"));
        // LC_MESSAGES is absent from the test's own environment, so a value for it in a recorded
        // call can only have come from the runner.
        env_.emplace_back(new hc_test::ScopedEnv("LC_MESSAGES"));
        env_.back()->unset();
        chdir_.reset(new hc_test::ScopedChdir(slot_));
    }
    void TearDown() override {
        // The test leaves slot_ while the directory still exists; tmp_ is destroyed only after
        // TearDown().
        chdir_.reset();
        env_.clear();
    }

    // The answer to every call that has no numbered answer of its own.
    void print(const std::string& text) { write_all(fake_ + "/out", text); }
    // Wins over print() for call number `n`, counted from 1 since the count file was last removed.
    void print_on_call(int n, const std::string& text) {
        write_all(fake_ + "/out." + std::to_string(n), text);
    }
    // The script's own counter; no file yet means no call yet.
    int calls() {
        std::string n = read_all(fake_ + "/count");
        return n.empty() ? 0 : atoi(n.c_str());
    }
    std::string recorded_calls() { return read_all(fake_ + "/calls"); }
    bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    hc_test::TempDir tmp_;
    std::string bin_, fake_, slot_;
    std::vector<std::unique_ptr<hc_test::ScopedEnv>> env_;
    std::unique_ptr<hc_test::ScopedChdir> chdir_;
    // The order of these three matters: the clock exists before it is put to use and outlives that
    // use, and vm_ is built last, when the fake clock is already in place.
    hc_test::FakeClock clock_;
    hc_test::ScopedClock use_clock_{&clock_};
    vboxmanage::VBOX_VM vm_;
};

// Six attempts are the first one and five retries. A locked session or an unreachable service
// doubles the delay from the second retry on, giving 1, 2, 4, 8 and 16 seconds, while other
// failures are retried one second apart. The RPC_S_SERVER_UNAVAILABLE case also prints 0x80004005,
// yet its result is the RPC code, and it is not retried.
TEST_F(VbmRunnerTest, RetriesAndDelays) {
    struct Case {
        const char* name;
        std::vector<std::string> outputs;  // per call; the last one repeats
        bool retry_failures;
        int rc;
        int attempts;
        std::vector<double> sleeps;
        bool reported;
        std::string notes;
        int exit_status = 0;
    } cases[] = {
        {"session lock, retried even without retry_failures",
         {"error: (0x80bb0007)\n"},
         false,
         VBM_SESSION_LOCKED,
         6,
         {1, 2, 4, 8, 16},
         true,
         kSessionNote},
        {"service start failure",
         {"error: (0x80080005)\n"},
         false,
         VBM_SERVICE_START_FAILED,
         6,
         {1, 2, 4, 8, 16},
         true,
         "Unable to communicate with VirtualBox.  VirtualBox may need to\nbe reinstalled.\n\n"},
        {"service not reachable, as on Linux and macOS",
         {kServiceUnreachable},
         false,
         static_cast<int>(0x80004004u),
         6,
         {1, 2, 4, 8, 16},
         true,
         "Unable to communicate with VirtualBox.  VirtualBox may need to\nbe reinstalled.\n\n"},
        {"multi-attach refusal is not retried and gets no note",
         {kMultiAttachRefusal},
         false,
         VBM_SESSION_LOCKED,
         1,
         {},
         true,
         ""},
        {"other failure without retry_failures",
         {"E_FAIL (0x80004005)\n"},
         false,
         static_cast<int>(0x80004005u),
         1,
         {},
         true,
         ""},
        {"other failure with retry_failures",
         {"E_FAIL (0x80004005)\n"},
         true,
         static_cast<int>(0x80004005u),
         6,
         {1, 1, 1, 1, 1},
         true,
         ""},
        {"service died",
         {"RPC_S_SERVER_UNAVAILABLE (0x80004005)\n"},
         false,
         VBM_RPC_SERVER_UNAVAILABLE,
         1,
         {},
         true,
         ""},
        {"VBoxManage that cannot start fails without a code",
         {"VBoxManage: fatal error: RTR3Init: VERR_NO_TRANSLATION\n"},
         false,
         ERR_EXEC,
         1,
         {},
         true,
         kTranslationNote},
        {"failing exit status without a code is a failure",
         {"VBoxManage: error: Unknown option: --bogus\nusage: ...\n"},
         true,
         ERR_EXEC,
         6,
         {1, 1, 1, 1, 1},
         true,
         "",
         2},
        {"a code printed with exit status 0 is still a failure",
         {"E_FAIL (0x80004005)\n"},
         false,
         static_cast<int>(0x80004005u),
         1,
         {},
         true,
         ""},
        {"success on a retry logs nothing",
         {"(0x80bb0007)\n", "(0x80bb0007)\n", "ok\n"},
         false,
         0,
         3,
         {1, 2},
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the numbering again at 1, so that calls() counts this case alone and the numbered
        // answers fit its attempts.
        unlink((fake_ + "/count").c_str());
        unlink((fake_ + "/out").c_str());
        write_all(fake_ + "/status", std::to_string(c.exit_status));
        // The last output goes to the file that answers all remaining calls, the earlier ones to
        // numbered files. For the retry case, calls 1 and 2 print the lock code and call 3 prints
        // "ok".
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            if (i + 1 == c.outputs.size()) {
                print(c.outputs[i]);
            } else {
                print_on_call(static_cast<int>(i) + 1, c.outputs[i]);
            }
        }
        clock_.sleeps.clear();
        VbmCommand cmd("controlvm ");
        cmd.quoted("vm").words("pause");
        std::string output;
        TaskLogCapture log(tmp_.file("log"));
        // Both kinds report failures and differ only in retry_failures, so a difference between
        // the cases comes from that flag.
        const hc::VbmCall how = c.retry_failures ? hc::kVbmMandatory : hc::kVbmLoggedOnce;
        int rc = vm_.vbm_popen(cmd, output, "pause VM", how.untraced());
        std::string logged = log.text();
        // Numbered answers win over the general one, so a leftover file would answer for the next
        // case.
        for (size_t i = 1; i < c.outputs.size(); ++i) {
            unlink((fake_ + "/out." + std::to_string(i)).c_str());
        }

        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(calls(), c.attempts);
        EXPECT_EQ(clock_.sleeps, c.sleeps);
        // vbm_popen() and each vbm_popen_raw() add the program name, six attempts included; it
        // must still stand there once.
        EXPECT_EQ(cmd.text(), "VBoxManage -q controlvm \"vm\" pause");
        // The two refused attempts had already collected the session note, but success returns
        // before notes are added. The output is that of the last attempt alone, since each attempt
        // clears it first.
        if (!c.reported) {
            EXPECT_EQ(logged, "");
            EXPECT_EQ(output, c.outputs.back());
            continue;
        }
        std::string expected_output = c.outputs.back();
        // The notes go into the caller's output as well as into the log, so a caller that parses
        // the output of a reported failure meets them there.
        if (!c.notes.empty()) expected_output += "\nNotes:\n\n" + c.notes;
        EXPECT_EQ(output, expected_output);
        std::string report = "): Error in pause VM for VM: " + std::to_string(c.rc) +
                             "\nCommand:\nVBoxManage -q controlvm \"vm\" pause\nOutput:\n" +
                             expected_output + "\n";
        // Guards the subtraction below, which would wrap around if the log were shorter than the
        // report.
        ASSERT_GE(logged.size(), report.size());
        EXPECT_EQ(logged.substr(logged.size() - report.size()), report);
        // The first and the last match are the same place only when there is a single one.
        EXPECT_EQ(logged.find("Error in"), logged.rfind("Error in")) << "one report only";
    }
}

// A service that is back within the retries lost nothing; one that stays
// away took the VM process with it.
TEST_F(VbmRunnerTest, UnreachableServiceIsWaitedForThenCountsAsLost) {
    VbmCommand cmd("showvminfo ");
    cmd.quoted("vm").words("--machinereadable ");
    std::string output;
    print_on_call(1, kServiceUnreachable);
    print_on_call(2, kServiceUnreachable);
    print("VMState=\"poweroff\"\n");
    EXPECT_EQ(vm_.vbm_popen(cmd, output, "VM state", hc::kVbmQuietPoll), 0);
    EXPECT_EQ(clock_.sleeps, (std::vector<double>{1, 2}));
    // The flag is set only when the retries run out with the service still away, and here the
    // third attempt succeeded.
    EXPECT_FALSE(vm_.run_state.vbox_service_lost);

    // The two numbered answers are still in place, so attempts 1 and 2 print the full text again
    // and the other four the shortened one. Its 59 characters are the first line with its line
    // break, which holds no code. The script exits with 0, so ERR_EXEC comes from recognising the
    // text.
    unlink((fake_ + "/count").c_str());
    // Without a status code the call has failed all the same.
    print(std::string(kServiceUnreachable).substr(0, 59));
    clock_.sleeps.clear();
    EXPECT_EQ(vm_.vbm_popen(cmd, output, "VM state", hc::kVbmQuietPoll), ERR_EXEC);
    EXPECT_EQ(calls(), 6);
    EXPECT_TRUE(vm_.run_state.vbox_service_lost);
}

// The poll kind has log_error off. A locked session is retried to the end without a word in the
// log, while a fatal error line is logged even so. The last check expects that line to be the only
// message of both calls.
TEST_F(VbmRunnerTest, NoReportWithoutLogError) {
    print("(0x80bb0007)\n");
    VbmCommand cmd("list vms");
    std::string output;
    TaskLogCapture log(tmp_.file("log"));
    EXPECT_EQ(vm_.vbm_popen(cmd, output, "x", hc::kVbmQuietPoll), VBM_SESSION_LOCKED);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(output, "(0x80bb0007)\n") << "notes are added only to a report";

    // A VBoxManage that could not run at all is still told, in one line.
    print("VBoxManage: fatal error: RTR3Init: VERR_NO_TRANSLATION\n");
    EXPECT_EQ(vm_.vbm_popen(cmd, output, "hdd registration", hc::kVbmQuietPoll), ERR_EXEC);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Error in hdd registration for VM: VBoxManage: fatal "
                                        "error: RTR3Init: VERR_NO_TRANSLATION"}));
}

TEST_F(VbmRunnerTest, ValuesReachVBoxManageUnchangedAndRunNothing) {
    // Tries each way out of a quoted shell word: a closing quotation mark, a semicolon, both forms
    // of command substitution, single quotes, and a backslash at the end that would escape the
    // closing mark. Any command that ran would leave a file.
    const std::string name = "x\"; touch pwned1; echo \"$(touch pwned2) `touch pwned3` 'q' \\";
    print("name=\"x\"\n");
    VbmCommand cmd("showvminfo ");
    cmd.quoted(name).words("--machinereadable ");
    std::string output;
    ASSERT_EQ(vm_.vbm_popen(cmd, output, "VM state", hc::kVbmMandatory), 0);
    // The script puts brackets around each argument, so the name between one pair shows that it
    // arrived as a single argument.
    const std::string args = "[-q]\n[showvminfo]\n[" + name + "]\n[--machinereadable]\n";
    // UTF-8 for the paths, English for the outputs: the task's own LC_ALL
    // (a German UTF-8 locale) gives the character type when this host has it.
    const std::string ctype =
        hc::is_utf8_locale("de_DE.UTF-8") ? "de_DE.UTF-8" : hc::host_utf8_locale();
    // LC_ALL has to be empty or unset, since it would outrank both LC_CTYPE and LC_MESSAGES. The
    // script prints an unset variable as empty.
    const std::string one_call =
        args + "LC_ALL= LANG=C LC_CTYPE=" + ctype + " LC_MESSAGES=C LC_TIME=\n";
    EXPECT_EQ(recorded_calls(), one_call);

    // Replaying the recorded line through a shell runs the same command.
    pid_t pid = fork();
    // The child sends the script's output to /dev/null to keep it out of the test's own. If the
    // shell cannot be started it leaves through _exit(), so that it does not run the parent's exit
    // handlers or carry on with the test.
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        execl("/bin/sh", "sh", "vbox_replay.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The replay does not pass through the runner, so the second record shows the German settings
    // of SetUp(); the arguments are the same.
    EXPECT_EQ(recorded_calls(),
              one_call + args +
                  "LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 LC_CTYPE=de_DE.ISO-8859-1 LC_MESSAGES= "
                  "LC_TIME=de_DE.UTF-8\n")
        << "replay passes the same arguments";

    for (const char* f : {"pwned1", "pwned2", "pwned3"}) {
        EXPECT_FALSE(exists(slot_ + "/" + f)) << f;
        EXPECT_FALSE(exists(fake_ + "/" + f)) << f;
    }
}

TEST_F(VbmRunnerTest, TraceAndReplayFilesByteForByte) {
    // The first attempt meets a locked session and the second succeeds, so both files must hold
    // two records. The limit of 0 also takes the call through without a time limit.
    print_on_call(1, "VBoxManage: error: busy (0x80bb0007)\n");
    print("Waiting for VM \"my vm\" to power on...\n");
    VbmCommand cmd("startvm ");
    cmd.quoted("my $vm").words("--type headless");
    std::string output;
    ASSERT_EQ(vm_.vbm_popen(cmd, output, "start VM", hc::kVbmLoggedOnce.with_timeout(0)), 0);

    time_t t = static_cast<time_t>(clock_.now());
    struct tm local;
    localtime_r(&t, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The clock moved by the one-second retry delay between the attempts.
    time_t t0 = t - 1;
    struct tm local0;
    localtime_r(&t0, &local0);
    char stamp0[64];
    strftime(stamp0, sizeof stamp0, "%Y-%m-%d %H:%M:%S", &local0);
    const std::string pid = std::to_string(getpid());
    const std::string command = "VBoxManage -q startvm \"my $vm\" --type headless";

    // -2135228409 is 0x80bb0007 read as a signed 32-bit number: 2159738887 - 4294967296. Neither
    // record has an "Ended:" line, because the script exited with 0 both times. The empty line
    // after each output is its own line break followed by the one that closes the record.
    EXPECT_EQ(read_all("vbox_trace.txt"),
              std::string(stamp0) + " (" + pid + "): \nCommand: " + command +
                  "\nExit Code: -2135228409\nOutput:\nVBoxManage: error: busy (0x80bb0007)\n\n" +
                  stamp + " (" + pid + "): \nCommand: " + command +
                  "\nExit Code: 0\nOutput:\nWaiting for VM \"my vm\" to power on...\n\n");
    // The trace shows the name as it is, while the replay line escapes the dollar sign so that a
    // shell does not expand it. Each attempt writes its own line, hence the text twice.
    const std::string replay = "VBoxManage -q startvm \"my \\$vm\" --type headless\n";
    EXPECT_EQ(read_all("vbox_replay.txt"), replay + replay);
}

// A VBoxManage that a signal ended stopped wherever its output was: a
// failure whatever it printed, and the trace tells the real ending, as it
// does for a non-zero exit status.
TEST_F(VbmRunnerTest, EndingBySignalOrStatusIsAFailureAndTraced) {
    struct Case {
        const char* file;
        const char* value;
        int rc;
        const char* ending;
    };
    // Neither result is transient and best effort does not retry the rest, so each case makes one
    // call and leaves one record.
    for (const Case& c : {Case{"signal", "9", ERR_SIGNAL_CAUGHT, "killed by signal 9"},
                          Case{"status", "1", ERR_EXEC, "exit status 1"}}) {
        SCOPED_TRACE(c.file);
        // A record left by the first case must not be there to satisfy the search in the second.
        unlink("vbox_trace.txt");
        // Without this the signal file of the first case would end the script before it reached
        // its exit status. The status is reset to 0 before the case's own file is written, which
        // may be that same file.
        unlink((fake_ + "/signal").c_str());
        write_all(fake_ + "/status", "0");
        write_all(fake_ + "/" + std::string(c.file), c.value);
        // Stops in the middle of the second entry and holds no status code, so the failure can
        // only come from how the process ended.
        print("\"kavri_1\" {11111111-1111-1111-1111-111111111111}\n\"<inacc");
        VbmCommand cmd("list vms");
        std::string output;
        hc::VbmCallInfo info;
        EXPECT_EQ(vm_.vbm_popen(cmd, output, "list", hc::kVbmBestEffort, &info), c.rc);
        EXPECT_EQ(info.ending, c.ending);
        EXPECT_FALSE(info.whole());
        std::string trace = read_all("vbox_trace.txt");
        EXPECT_NE(trace.find("\nExit Code: " + std::to_string(c.rc) + "\nEnded: " + c.ending +
                             "\nOutput:\n\"kavri_1\""),
                  std::string::npos)
            << trace;
    }
    unlink((fake_ + "/signal").c_str());
    write_all(fake_ + "/status", "0");
    VbmCommand cmd("list vms");
    std::string output;
    hc::VbmCallInfo info;
    EXPECT_EQ(vm_.vbm_popen(cmd, output, "list", hc::kVbmBestEffort, &info), 0);
    // With exit status 0 and nothing dropped the same cut text counts as whole: whole() judges the
    // run, not the content.
    EXPECT_TRUE(info.whole());
}

TEST_F(VbmRunnerTest, NoTraceFilesWithoutLogTrace) {
    print("ok\n");
    VbmCommand cmd("list hostinfo ");
    std::string output;
    ASSERT_EQ(vm_.vbm_popen(cmd, output, "host info", hc::kVbmMandatory.untraced()), 0);
    // One flag governs both files, as the replay line is written from within vbm_trace().
    EXPECT_FALSE(exists("vbox_trace.txt"));
    EXPECT_FALSE(exists("vbox_replay.txt"));
}

TEST_F(VbmRunnerTest, StandardErrorIsCaptured) {
    print("out\n");
    write_all(fake_ + "/err", "VBoxManage: error: code (0x80bb0001)\n");
    VbmCommand cmd("showvminfo ");
    cmd.quoted("vm");
    std::string output;
    // The raw call makes one attempt and adds no notes. The exit status is 0, so the failure is
    // seen only because standard error lands in the same text, after the standard output that was
    // printed first.
    EXPECT_EQ(vm_.vbm_popen_raw(cmd, output, 45), static_cast<int>(0x80BB0001u));
    EXPECT_EQ(output, "out\nVBoxManage: error: code (0x80bb0001)\n");
}

// However much VBoxManage prints, one MiB of it is kept; the rest is read
// (VBoxManage ends normally) and dropped, and the trace says so.
TEST_F(VbmRunnerTest, OutputPastOneMebibyteIsDropped) {
    // Must match kMaxOutput in the runner: 1048576 bytes.
    const size_t kept = 1 << 20;
    // Each line carries the offset at which it starts, so a piece that is missing or out of place
    // changes the comparison.
    std::string text;
    while (text.size() < 3 * kept) text += "line " + std::to_string(text.size()) + "\n";
    print(text);
    VbmCommand cmd("showvminfo ");
    cmd.quoted("vm");
    std::string output;
    // Dropped output is not a failure in itself; a caller that needs all of it has to ask
    // VbmCallInfo::whole().
    ASSERT_EQ(vm_.vbm_popen(cmd, output, "VM state", hc::kVbmLoggedOnce), 0);
    EXPECT_EQ(output, text.substr(0, kept));
    std::string trace = read_all("vbox_trace.txt");
    // The 1000 bytes leave room for the record's heading and the note about the cut.
    EXPECT_LT(trace.size(), kept + 1000);
    const std::string note =
        "\nOutput cut: " + std::to_string(text.size() - kept) + " more bytes were dropped.\n";
    EXPECT_EQ(trace.substr(trace.size() - note.size()), note);
}

TEST_F(VbmRunnerTest, CommandOverTimeLimitIsKilledWithItsOutputKept) {
    print("partial\n");
    // The script only asks whether the file exists. It prints first and then sleeps for 30
    // seconds, well past the limit of one second.
    write_all(fake_ + "/hang", "");
    VbmCommand cmd("list extpacks");
    std::string output;
    TaskLogCapture log(tmp_.file("log"));
    EXPECT_EQ(vm_.vbm_popen(cmd, output, "extpack detection",
                            hc::kVbmLoggedOnce.with_timeout(1).untraced()),
              ERR_TIMEOUT);
    // A timeout is not transient and this kind does not retry other failures, so a hung command
    // costs its limit once, not six times.
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(output, "partial\n");
    EXPECT_NE(log.text().find("Error in extpack detection for VM: -182\n"), std::string::npos);
}

TEST_F(VbmRunnerTest, MissingProgramIsAnOpenFailure) {
    // Leaves fake_ as the only directory on PATH; it holds no VBoxManage, as the script is in
    // bin_.
    setenv("PATH", fake_.c_str(), 1);
    VbmCommand cmd("--version ");
    std::string output;
    TaskLogCapture log(tmp_.file("log"));
    EXPECT_EQ(vm_.vbm_popen(cmd, output, "version check", hc::kVbmQuietPoll), ERR_FOPEN);
    // 2 is ENOENT. The line comes from vbm_popen_raw(), which logs a failed start whatever kind of
    // call it is, so even a quiet poll leaves it.
    EXPECT_NE(log.text().find("vbm_popen popen failed! (2)."), std::string::npos);
}

}  // namespace
