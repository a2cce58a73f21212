// Malformed and hostile inputs: truncated and oversized init data, job
// description and checkpoint record; job file names that point outside the
// slot or carry quotes and shell syntax; a guest that floods its log or
// writes huge files. The task ends in a defined way, never crashes, keeps
// its memory small and leaves nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

const char kMangle[] = FAULTS_TASK_DIR "/mangle.sh";

off_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Resident memory the task may reach in these scenarios. Under
// AddressSanitizer its shadow memory and the quarantine of freed blocks come
// on top, so the bound is scaled as the runtime scales its thread stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakLimitKiB = 8 * 32 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kPeakLimitKiB = 8 * 32 * 1024;
#else
constexpr long kPeakLimitKiB = 32 * 1024;
#endif
#else
constexpr long kPeakLimitKiB = 32 * 1024;
#endif

// Peak resident size of a process in KiB (VmHWM), 0 when unknown.
long peak_rss_kib(pid_t pid) {
    if (pid <= 0) return 0;
    std::string status = hc_test::read_all("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

class HostileInput : public Campaign {
  protected:
    // Every start ended in a defined way: an exit file, no crash.
    void expect_defined_endings() {
        for (const RunRecord& r : runs()) EXPECT_NE(ending(r), "") << "a start left no exit file";
        expect_no_crash();
    }
    // One start while the task's peak memory is watched.
    long run_watching_memory(const std::vector<std::string>& options = {}) {
        long peak = 0;
        run_with(options, [&] {
            long now = peak_rss_kib(task_pid());
            if (now > peak) peak = now;
            return false;
        });
        return peak;
    }
};

TEST_F(HostileInput, InitDataTruncated) {
    worker_job(4, 0);
    set_task_command({"/bin/sh", kMangle, "truncate", "init_data.xml", "--", E2E_TASK});
    run_once();
    expect_defined_endings();
    expect_nothing_left();
}

TEST_F(HostileInput, InitDataOversized) {
    worker_job(4, 0);
    // A result name of 4 MiB: names are cut to their buffers, so even the
    // VM's description fits on a command line.
    set_task_command(
        {"/bin/sh", kMangle, "grow", "init_data.xml", "result_name", "4194304", "--", E2E_TASK});
    run_once();
    expect_defined_endings();
    EXPECT_EQ(final_status(), "0");
    expect_nothing_left();
}

TEST_F(HostileInput, JobDescriptionTruncated) {
    worker_job(4, 0);
    std::string job = read(slot_file("vbox_job.xml"));
    hc_test::write_all(slot_file("vbox_job.xml"), job.substr(0, job.size() / 2));
    run_once();
    EXPECT_EQ(ending(runs().back()), "finish -112");
    EXPECT_TRUE(task_log_has("ERROR: Cannot parse job file: -112"));
    EXPECT_EQ(count_calls("createvm"), 0);
    expect_defined_endings();
    expect_nothing_left();
}

TEST_F(HostileInput, JobDescriptionOversized) {
    // 4 MiB in one value, and 100000 elements the reader does not know.
    std::string junk;
    for (int i = 0; i < 100000; i++) junk += "<junk_" + std::to_string(i % 7) + "/>\n";
    worker_job(4, 0, "<os_name>" + std::string(4 << 20, 'L') + "</os_name>\n" + junk);
    run_once();
    expect_defined_endings();
    expect_nothing_left();
}

struct CheckpointCase {
    const char* name;
    std::string text;
};

class BadCheckpoint : public HostileInput, public ::testing::WithParamInterface<CheckpointCase> {};

void PrintTo(const CheckpointCase& c, std::ostream* os) {
    *os << c.name;
}

// A spoiled checkpoint record is read as no earlier work: the job starts
// afresh, reports sane figures and finishes.
TEST_P(BadCheckpoint, JobStartsAfresh) {
    worker_job(4, 0);
    hc_test::write_all(slot_file("vbox_checkpoint.xml"), GetParam().text);
    run_once();
    EXPECT_EQ(final_status(), "0");
    for (const e2e::Event& e : runs().back().events) {
        if (e.kind != "status") continue;
        double fraction = e2e::field(e.details, "fraction_done", -1);
        double cpu = e2e::field(e.details, "current_cpu_time", -1);
        EXPECT_TRUE(fraction >= 0 && fraction <= 1) << e.details;
        EXPECT_TRUE(cpu >= 0 && cpu < 1e6) << e.details;
    }
    expect_defined_endings();
    expect_nothing_left();
}

const CheckpointCase kCheckpointCases[] = {
    {"truncated", "<vbox_checkpoint>\n<elapsed_time>3.0</elapsed_time>\n<cpu_ti"},
    {"oversized", "<vbox_checkpoint>\n<elapsed_time>3.0</elapsed_time>\n<junk>" +
                      std::string(4 << 20, 'x') + "</junk>\n</vbox_checkpoint>\n"},
    {"not_numbers",
     "<vbox_checkpoint>\n<elapsed_time>nan</elapsed_time>\n<cpu_time>-5</cpu_time>\n"
     "<webapi_port>99999999</webapi_port>\n<remote_desktop_port>-1</remote_desktop_port>\n"
     "</vbox_checkpoint>\n"},
    {"binary", std::string("\x00\xff<vbox_checkpoint>\x01\x02", 20) + std::string(100000, '\0')},
};

INSTANTIATE_TEST_SUITE_P(Records, BadCheckpoint, ::testing::ValuesIn(kCheckpointCases),
                         [](const ::testing::TestParamInfo<CheckpointCase>& info) {
                             return std::string(info.param.name);
                         });

// Job file names that climb out of the slot, are absolute, or carry quotes
// and shell syntax: refused, so nothing outside the slot is read, written or
// deleted, and no shell ever runs them.
TEST_F(HostileInput, JobFileNamesCannotEscape) {
    std::string bait = root() + "/bait";
    mkdir(bait.c_str(), 0755);
    hc_test::write_all(bait + "/exit_later", "1\n0\nescaped\n");
    hc_test::write_all(bait + "/upload.dat", "secret");
    hc_test::write_all(bait + "/copy.dat", "secret");
    hc_test::write_all(bait + "/heartbeat", "beat");
    const std::string up = "../../bait/";
    worker_job(
        5, 0,
        "<temporary_exit_trigger_file>" + up +
            "exit_later</temporary_exit_trigger_file>\n"
            "<heartbeat_filename>" +
            bait +
            "/heartbeat</heartbeat_filename>\n"
            "<minimum_heartbeat_interval>1</minimum_heartbeat_interval>\n"
            "<intermediate_upload_file>" +
            up +
            "upload.dat</intermediate_upload_file>\n"
            "<copy_to_shared>../bait/copy.dat</copy_to_shared>\n"
            "<copy_to_shared>$(touch pwned_copy)</copy_to_shared>\n"
            "<trickle_trigger_file>a;touch pwned_trickle</trickle_trigger_file>\n"
            "<trickle_trigger_file>`touch pwned_tick` &quot;x&quot; 'y'</trickle_trigger_file>\n"
            "<fraction_done_filename>|touch pwned_progress</fraction_done_filename>\n");
    run_once();
    EXPECT_EQ(final_status(), "0") << "a refused name must not end the job";
    EXPECT_EQ(read(bait + "/exit_later"), "1\n0\nescaped\n");
    EXPECT_EQ(read(bait + "/upload.dat"), "secret");
    EXPECT_FALSE(exists(shared_file("../bait/copy.dat")));
    EXPECT_FALSE(task_log_has("escaped"));
    for (const std::string& dir : {root(), slot(), slot() + "/shared", task_tmp()}) {
        for (const char* name :
             {"pwned_copy", "pwned_trickle", "pwned_tick", "pwned_progress", "copy.dat"}) {
            EXPECT_FALSE(exists(dir + "/" + name)) << dir << "/" << name;
        }
    }
    expect_defined_endings();
    expect_nothing_left();
}

// ".." inside a name is no way out of the slot: a completion file named
// "job..done" ends the job with its status, and a slot file of such a name
// is copied.
TEST_F(HostileInput, DotsInsideANameAreAPlainName) {
    hc_test::write_all(slot_file("in..put"), "data");
    job("<job_duration>10000</job_duration>\n<enable_shared_directory/>\n"
        "<completion_trigger_file>job..done</completion_trigger_file>\n"
        "<copy_to_shared>in..put</copy_to_shared>\n");
    fault_guest("worker", {{"WORK", "3"}, {"STATUS", "3"}, {"COMPLETION_FILE", "job..done"}});
    run_once();
    EXPECT_EQ(final_status(), "3");
    EXPECT_EQ(read(shared_file("in..put")), "data");
    EXPECT_FALSE(task_log_has("ERROR: Ignoring"));
    expect_defined_endings();
    expect_nothing_left();
}

// A result name with quotes and shell syntax reaches VirtualBox as one
// literal argument.
TEST_F(HostileInput, ResultNameWithShellSyntax) {
    worker_job(4, 0);
    const std::string name = "job\"; touch pwned_a; echo \"$(touch pwned_b)`touch pwned_c`'";
    run_once({"--result-name", name});
    EXPECT_EQ(final_status(), "0");
    EXPECT_EQ(count_calls("modifyvm --description " + std::string()), 1);
    bool literal = false;
    for (const std::string& call : calls())
        literal |= call.find(" --description " + name) != std::string::npos;
    EXPECT_TRUE(literal) << "the description did not reach VirtualBox as it was";
    for (const char* pwned : {"pwned_a", "pwned_b", "pwned_c"}) {
        EXPECT_FALSE(exists(root() + "/" + pwned));
        EXPECT_FALSE(exists(slot_file(pwned)));
    }
    expect_defined_endings();
    expect_nothing_left();
}

// A guest that floods its log: the job goes on at its pace and the task log
// does not grow without bounds on the volunteer's disk.
TEST_F(HostileInput, GuestFloodsItsLog) {
    job("<job_duration>10000</job_duration>\n<enable_shared_directory/>\n"
        "<completion_trigger_file>done</completion_trigger_file>\n");
    fault_guest("flood", {{"LINES", "400000"}});
    long peak = run_watching_memory({"--checkpoint-period", "600", "--timeout", "90"});
    EXPECT_EQ(final_status(), "0");
    EXPECT_LT(peak, kPeakLimitKiB) << "KiB resident at the peak";
    EXPECT_LT(file_size(slot_file("stderr.txt")), 8 << 20) << "bytes of task log";
    expect_defined_endings();
    expect_nothing_left();
}

// Huge guest files: a progress file of 64 MiB whose last line is the
// fraction, and a completion file with a 16 MiB message.
TEST_F(HostileInput, GuestWritesHugeProgressFile) {
    job("<enable_shared_directory/>\n<fraction_done_filename>progress</fraction_done_filename>\n"
        "<completion_trigger_file>done</completion_trigger_file>\n");
    fault_guest("big_file", {{"FILE", "progress"}, {"SIZE_MB", "64"}, {"TAIL", "\\n0.5\\n"}});
    long peak = run_watching_memory({"--checkpoint-period", "600"});
    EXPECT_EQ(final_status(), "0");
    EXPECT_LT(peak, kPeakLimitKiB) << "KiB resident at the peak";
    bool half = false;
    for (const e2e::Event& e : runs().back().events) {
        half |= e.kind == "status" && e2e::field(e.details, "fraction_done") == 0.5;
    }
    EXPECT_TRUE(half) << "the fraction at the end of the file was not reported";
    expect_defined_endings();
    expect_nothing_left();
}

TEST_F(HostileInput, GuestWritesHugeCompletionMessage) {
    job("<enable_shared_directory/>\n<completion_trigger_file>done</completion_trigger_file>\n");
    fault_guest("big_file", {{"FILE", "done"}, {"SIZE_MB", "16"}, {"HEAD", "3\\n1\\n"}});
    long peak = run_watching_memory({"--checkpoint-period", "600"});
    EXPECT_EQ(final_status(), "3");
    EXPECT_LT(peak, kPeakLimitKiB) << "KiB resident at the peak";
    EXPECT_LT(file_size(slot_file("stderr.txt")), 1 << 20) << "bytes of task log";
    EXPECT_LT(file_size(slot_file("kavri_finish_called")), 1 << 20) << "bytes of finish file";
    expect_defined_endings();
    expect_nothing_left();
}

// A trickle trigger of 4 GiB that is nearly all a hole, free for the guest:
// refused unread, named with its size, deleted; the job goes on.
TEST_F(HostileInput, GuestWritesASparseTrickleTrigger) {
    job("<enable_shared_directory/>\n<completion_trigger_file>done</completion_trigger_file>\n"
        "<trickle_trigger_file>result</trickle_trigger_file>\n");
    // Trickle triggers are looked at every tenth pass.
    fault_guest("sparse_file", {{"FILE", "result"}, {"SIZE", "4G"}, {"RUN_FOR", "14"}});
    long peak = run_watching_memory({"--checkpoint-period", "600"});
    EXPECT_EQ(final_status(), "0");
    EXPECT_LT(peak, kPeakLimitKiB) << "KiB resident at the peak";
    EXPECT_TRUE(
        task_log_has("ERROR: trickle trigger file result holds 4294967296 bytes, more "
                     "than a trickle may carry (65536): not sent"));
    EXPECT_FALSE(exists(shared_file("result")));
    for (const e2e::Event& e : runs().back().events) EXPECT_NE(e.kind, "trickle-up");
    expect_defined_endings();
    expect_nothing_left();
}

// VBoxManage printing 400 MB at one call: one MiB of it is kept, the rest is
// read and dropped, and the trace stays small.
TEST_F(HostileInput, VBoxManagePrintsHundredsOfMegabytes) {
    worker_job(4, 0);
    faults("fail 1 modifyvm * --memory -> flood 400\n");
    long peak = run_watching_memory();
    EXPECT_EQ(final_status(), "0");
    EXPECT_LT(peak, kPeakLimitKiB) << "KiB resident at the peak";
    EXPECT_LT(file_size(slot_file("vbox_trace.txt")), 4 << 20) << "bytes of trace";
    EXPECT_NE(read(slot_file("vbox_trace.txt")).find("Output cut: "), std::string::npos);
    expect_defined_endings();
    expect_nothing_left();
}

// Absurd numbers in the job description and the init data: each is told in
// the task log and the job behaves as with its sane default.
struct AbsurdCase {
    const char* name;
    std::string elements;  // of vbox_job.xml, besides the worker's
    std::vector<std::string> options;
    const char* line;  // in the task log
    const char* call;  // a VBoxManage call the start-up must make, or ""
    int calls;         // how many times
};

void PrintTo(const AbsurdCase& c, std::ostream* os) {
    *os << c.name;
}

class AbsurdValue : public HostileInput, public ::testing::WithParamInterface<AbsurdCase> {};

TEST_P(AbsurdValue, IsToldAndIgnored) {
    const AbsurdCase& c = GetParam();
    job("<enable_shared_directory/>\n<completion_trigger_file>done</completion_trigger_file>\n" +
        c.elements);
    fault_guest("worker", {{"WORK", "4"}, {"STATUS", "0"}});
    run_once(c.options);
    EXPECT_EQ(ending(runs().back()), "finish 0");
    EXPECT_TRUE(task_log_has("VM Completion Message: worked 4 seconds"))
        << "the job did not run to its end";
    EXPECT_TRUE(task_log_has(c.line)) << c.line;
    if (*c.call) {
        EXPECT_EQ(count_calls(c.call), c.calls) << c.call;
    }
    expect_defined_endings();
    expect_nothing_left();
}

const AbsurdCase kAbsurdCases[] = {
    {"job_duration_nan",
     "<job_duration>nan</job_duration>\n",
     {},
     "VBOX_JOB::parse(): ignoring job_duration 'nan': not a finite number",
     "",
     0},
    {"job_duration_negative",
     "<job_duration>-1</job_duration>\n",
     {},
     "VBOX_JOB::parse(): ignoring job_duration '-1': it cannot be negative",
     "",
     0},
    {"heartbeat_interval_nan",
     "<heartbeat_filename>beat</heartbeat_filename>\n"
     "<minimum_heartbeat_interval>nan</minimum_heartbeat_interval>\n",
     {},
     "VBOX_JOB::parse(): ignoring minimum_heartbeat_interval 'nan': not a finite number",
     "",
     0},
    {"two_billion_ports",
     "<enable_network/>\n<port_forward><host_port>20000</host_port><guest_port>80</guest_port>"
     "<nports>2000000000</nports></port_forward>\n",
     {},
     "VBOX_JOB::parse(): port forwarding cut at 256 rules",
     "modifyvm --natpf1",
     256},
    {"billion_cpus",
     "",
     {"--ncpus", "1e9"},
     "WARNING: Virtualbox only allows up to 32 processors to be allocated to a VM, resetting to "
     "32.",
     "modifyvm --cpus 32",
     1},
};

INSTANTIATE_TEST_SUITE_P(Numbers, AbsurdValue, ::testing::ValuesIn(kAbsurdCases),
                         [](const ::testing::TestParamInfo<AbsurdCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
