#include "campaign.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "client_sim/event_trigger.h"
#include "support/clock.h"
#include "support/subprocess.h"
#include "testing/standin_fixture.h"
#include "testing/test_util.h"

namespace faults {

// worker_job writes this as the job's duration and elapsed_of multiplies by it, so both have to
// use the same value for reported fractions to turn back into seconds.
const double Campaign::kJobDuration = 10000;

namespace {

// How often the campaign looks at the task while it runs.
const double kWatchPeriod = 0.005;

double now() {
    return hc::system_clock().now();
}

// Sorted, because readdir promises no order and the names end up in failure messages. A folder
// that cannot be opened gives the same empty list as an empty one, so a check for leftovers passes
// when the folder was never made.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

#ifdef __linux__
// The kernel reports a process's working folder with links resolved, so root() has to be resolved
// too before the two can be compared. A path that cannot be resolved is returned as it came.
std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}
#endif

// The 10 is the length of "<cpu_time>", and atof stops at the closing tag:
// "<cpu_time>1.5</cpu_time>" gives 1.5 and true. A zero time, or a record without the tag (also an
// empty one), gives false.
bool checkpoint_has_cpu(const std::string& record) {
    size_t at = record.find("<cpu_time>");
    return at != std::string::npos && atof(record.c_str() + at + 10) > 0;
}

}  // namespace

void Campaign::SetUp() {
    // Never beside a real VirtualBox: the campaign makes and deletes VMs.
    e2e::Scenario::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be asked about here
    // before anything is made.
    if (IsSkipped()) return;
    mkdir(task_tmp().c_str(), 0755);
}

// The slot's parent: a slot "/a/b/slot" gives "/a/b". The event log and the home folder lie beside
// the slot there.
std::string Campaign::root() const {
    const std::string& s = slot();
    return s.substr(0, s.rfind('/'));
}

// worker_job(4, 0) puts WORK='4' and STATUS='0' ahead of the worker script. The extra elements go
// after the fixed ones.
void Campaign::worker_job(int work, int status, const std::string& more_elements) {
    job("  <job_duration>" + std::to_string(static_cast<int>(kJobDuration)) +
        "</job_duration>\n"
        "  <minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n"
        "  <enable_shared_directory/>\n"
        "  <completion_trigger_file>done</completion_trigger_file>\n" +
        more_elements);
    fault_guest("worker", {{"WORK", std::to_string(work)}, {"STATUS", std::to_string(status)}});
}

// Builds the script in the order the shell needs: the settings first, then the shared library,
// then the named body, so both find the variables set. The names are written as they are; only the
// values are quoted.
void Campaign::fault_guest(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string script = "#!/bin/sh\n";
    for (const auto& kv : settings) {
        std::string value;
        // Inside single quotes the shell takes everything literally but the quote itself, so each
        // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : kv.second) value += c == '\'' ? std::string("'\\''") : std::string(1, c);
        script += kv.first + "='" + value + "'\n";
    }
    std::string lib = read(E2E_GUEST_DIR "/lib.sh");
    std::string body = read(std::string(FAULTS_GUEST_DIR "/") + name + ".sh");
    // A failed assertion leaves this function only: the disk is not written and the test is marked
    // failed, but the caller goes on.
    ASSERT_FALSE(lib.empty());
    ASSERT_FALSE(body.empty()) << "no guest script " << name;
    hc_test::write_all(slot_file("vm_image.vdi"), script + lib + body);
}

// The list is read anew for each start, so a setting holds from the next start on. A name set
// twice is passed twice, in the order of the calls.
void Campaign::set_task_env(const std::string& name, const std::string& value) {
    task_env_.push_back({name, value});
}

std::vector<std::string> Campaign::environment() const {
    const char* path = getenv("PATH");
    std::vector<std::string> env = {
        "PATH=" E2E_STANDIN_DIR ":" + std::string(path ? path : "/usr/bin:/bin"),
        "VBOX_USER_HOME=" + vbox_home(),
        "HOME=" + root() + "/home",
        "LC_ALL=C",
        // Temporary files of the task or of VirtualBox must land where the
        // campaign can see them.
        "TMPDIR=" + task_tmp(),
        // No random checkpoint offset; a VM that does not come online is
        // given up quickly.
        "HC_TEST_RANDOM=0",
        "HC_TEST_ONLINE_WAIT=20",
    };
    for (const auto& kv : task_env_) env.push_back(kv.first + "=" + kv.second);
    return env;
}

// Returns the simulator's exit code, or -1 if it did not exit by itself, for example when it ran
// into the limit below.
int Campaign::run_simulator(const std::vector<std::string>& options) {
    // A healthy start of the campaign's jobs takes well under the time limit.
    std::vector<std::string> argv = {
        E2E_CLIENT_SIM,
        "--slot",
        slot(),
        "--event-log",
        root() + "/events.log",
        "--project-dir",
        project(),
        "--result-name",
        kResultName,
        "--ncpus",
        "1",
        "--timeout",
        "45",
        "--max-restart-delay",
        "1",
        "--max-runs",
        "1",
        "--no-progress",
        "--checkpoint-period",
        "2",
    };
    // The caller's options have to stand before "--", since what follows it is the task's command
    // line.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    if (task_command_.empty()) {
        argv.push_back(E2E_TASK);
    } else {
        argv.insert(argv.end(), task_command_.begin(), task_command_.end());
    }
    hc::SubprocessOptions opt;
    opt.env = environment();
    // A file written to a relative path lands in root(), where expect_nothing_left finds it.
    opt.cwd = root();
    // The simulator's own limit comes first; this one bounds the simulator.
    opt.timeout = 240;
    hc::SubprocessResult r = hc::run_subprocess(argv, opt);
    // Output adds up over the starts, so a failed test prints that of the earlier ones too.
    sim_output_ += r.output;
    if (r.status != hc::SubprocessResult::kExited) return -1;
    return r.exit_code;
}

void Campaign::TearDown() {
    if (HasFailure()) printf("---- simulator output\n%s\n", sim_output_.c_str());
    e2e::Scenario::TearDown();
}

int Campaign::run_once(const std::vector<std::string>& options) {
    return run_with(options, nullptr);
}

// Calls `during` about every 5 ms until it returns true, and not again after that; if the
// simulator ends first, it may not have been called at all. The record is added after the join, so
// callers can reach this start as runs_.back().
int Campaign::run_with(const std::vector<std::string>& options,
                       const std::function<bool()>& during) {
    // The simulator empties its event log when it starts; removing it first
    // keeps the last run's events from passing for this run's.
    unlink((root() + "/events.log").c_str());
    std::atomic<bool> done(false);
    int rc = -1;
    // The thread holds references to rc, done and options, which live until the join below. rc
    // needs no lock because it is read only after that join.
    std::thread sim([&] {
        rc = run_simulator(options);
        done = true;
    });
    // Without a callback the watching counts as finished, since calling an empty std::function
    // would throw.
    bool finished_watching = !during;
    while (!done) {
        if (!finished_watching) finished_watching = during();
        hc::system_clock().sleep(kWatchPeriod);
    }
    sim.join();
    RunRecord record;
    record.sim_exit = rc;
    record.events = events();
    std::string checkpoint = read(slot_file("vbox_checkpoint.xml"));
    size_t at = checkpoint.find("<elapsed_time>");
    // The 14 is the length of "<elapsed_time>". Without the tag the record keeps its default.
    if (at != std::string::npos) record.checkpoint_elapsed = atof(checkpoint.c_str() + at + 14);
    runs_.push_back(record);
    return rc;
}

// A checkpoint with CPU time is watched for in the checkpoint file itself, and the moment's text
// and nth play no part; the other kinds go through a TriggerWatch made before the simulator
// starts. Returns whether the kill was delivered, and fails the test if not.
bool Campaign::run_and_kill(const Moment& moment, const std::vector<std::string>& options) {
    // The simulator's own watch, from what the scenario already holds on.
    std::unique_ptr<client_sim::TriggerWatch> watch;
    if (moment.kind != Moment::kCheckpointWithCpu) {
        client_sim::Trigger t;
        t.kind = moment.kind == Moment::kCall  ? client_sim::Trigger::kCallEnd
                 : moment.kind == Moment::kLog ? client_sim::Trigger::kLog
                                               : client_sim::Trigger::kSimEvent;
        t.text = moment.text;
        t.nth = moment.nth;
        t.delay = moment.delay;
        watch.reset(new client_sim::TriggerWatch(t, {slot(), vbox_home(), root() + "/events.log"}));
    }
    double reached_at = -1;
    bool killed = false;
    run_with(options, [&] {
        if (watch) {
            if (!watch->poll(now())) return false;
        } else {
            // The time of the first sighting is kept, so the delay counts from there: seen at
            // 100.0 with a delay of 0.5, the kill comes from 100.5 on. A checkpoint left by an
            // earlier start counts as well.
            if (reached_at < 0 && checkpoint_has_cpu(read(slot_file("vbox_checkpoint.xml")))) {
                reached_at = now();
            }
            if (reached_at < 0 || now() < reached_at + moment.delay) return false;
        }
        pid_t pid = task_pid();
        // task_pid gives 0 when no task runs, and kill with 0 would signal the test's own process
        // group. There is one try: the watching ends even if nothing was killed.
        if (pid > 0 && kill(pid, SIGKILL) == 0) killed = true;
        return true;
    });
    // Tells expect_no_crash that the signal in this start's exit was the campaign's doing.
    runs_.back().killed = killed;
    EXPECT_TRUE(killed) << "the task was never killed: the moment '" << moment.text
                        << "' did not come";
    return killed;
}

// Returns without a new start if the last one already wrote its finish file, so it can follow
// run_and_kill directly. The check after the loop covers a job that finishes on the very last
// start allowed.
void Campaign::run_until_finished(int max_starts, const std::vector<std::string>& options) {
    for (int i = 0; i < max_starts; i++) {
        if (!runs_.empty() && !final_status().empty()) return;
        run_once(options);
        // A start the simulator had to stop would only hang again.
        for (const e2e::Event& e : runs_.back().events) {
            ASSERT_NE(e.kind, "timeout") << "start " << runs_.size() << " did not end by itself";
        }
    }
    EXPECT_FALSE(final_status().empty()) << "the job did not finish in " << max_starts << " starts";
}

// Compares the numbers of starts and exits in the event log: two starts and one exit mean the
// second task still runs, two and two give 0. A missing start or "pid=" gives 0 too.
pid_t Campaign::task_pid() const {
    std::vector<e2e::Event> starts = events("task-start");
    if (starts.empty()) return 0;
    size_t at = starts.back().details.find("pid=");
    if (at == std::string::npos) return 0;
    pid_t pid = atoi(starts.back().details.c_str() + at + 4);
    // The task has ended once the simulator logged its exit.
    if (!events("task-exit").empty() && events("task-exit").size() >= starts.size()) return 0;
    return pid;
}

// Looks before it checks the time, so a text already in the log is found even with zero seconds.
bool Campaign::wait_for_log(const std::string& text, double seconds) const {
    double deadline = now() + seconds;
    while (task_log().find(text) == std::string::npos) {
        if (now() > deadline) return false;
        hc::system_clock().sleep(0.05);
    }
    return true;
}

// The first word of the finish file as the last start logged it: 0 "went on" gives "0". Empty
// means that start wrote none, whatever earlier starts did.
std::string Campaign::final_status() const {
    if (runs_.empty()) return "";
    for (const e2e::Event& e : runs_.back().events) {
        if (e.kind == "finish-file") {
            std::istringstream in(e.details);
            std::string status;
            in >> status;
            return status;
        }
    }
    return "";
}

// The first event of either kind decides, giving for instance "finish -148" or "temporary " with
// its value; a start with neither gives an empty string.
std::string Campaign::ending(const RunRecord& run) {
    for (const e2e::Event& e : run.events) {
        if (e.kind != "finish-file" && e.kind != "temporary-exit-file") continue;
        std::istringstream in(e.details);
        std::string value;
        in >> value;
        return (e.kind == "finish-file" ? "finish " : "temporary ") + value;
    }
    return "";
}

int Campaign::count_calls(const std::string& pattern) const {
    int n = 0;
    for (const hc_test::StandinCall& call :
         hc_test::parse_call_log(read(vbox_home() + "/standin-calls.log"))) {
        if (client_sim::call_matches(call.args, pattern)) n++;
    }
    return n;
}

// A fraction_done of 0.0012 is 12 seconds of the 10000.
double Campaign::elapsed_of(const e2e::Event& status) const {
    return e2e::field(status.details, "fraction_done", 0) * kJobDuration;
}

// Keeps two bounds: `last` within one start, and `checkpoint` across starts. After a checkpoint at
// 10 s, a next start whose first report is 9.5 s fails, while one at 10 s may follow a killed
// start that had reached 14 s. The 1e-3 leaves room for rounding in the printed numbers.
void Campaign::expect_elapsed_never_backwards() const {
    double checkpoint = 0;
    for (size_t r = 0; r < runs_.size(); r++) {
        double last = -1;
        for (const e2e::Event& e : runs_[r].events) {
            if (e.kind != "status") continue;
            // The report of the VM's process id at start-up carries no
            // progress.
            if (e.details.find("<other_pid>") != std::string::npos &&
                e2e::field(e.details, "fraction_done", 0) == 0) {
                continue;
            }
            double elapsed = elapsed_of(e);
            if (last < 0) {
                EXPECT_GE(elapsed, checkpoint - 1e-3)
                    << "start " << r + 1 << " went back before the last checkpoint";
            } else {
                EXPECT_GE(elapsed, last - 1e-3) << "start " << r + 1 << ": " << e.details;
            }
            last = elapsed;
        }
        // A start that left no checkpoint time does not move the bound for the next one.
        if (runs_[r].checkpoint_elapsed >= 0) {
            EXPECT_GE(runs_[r].checkpoint_elapsed, checkpoint - 1e-3)
                << "the checkpoint went back in start " << r + 1;
            checkpoint = runs_[r].checkpoint_elapsed;
        }
    }
}

// Gives the printed text only; the exit code is dropped, so a failed call shows just by what it
// printed.
std::string Campaign::vbox_manage_output(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {E2E_STANDIN_DIR "/VBoxManage", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    hc::SubprocessOptions opt;
    opt.env = environment();
    opt.timeout = 30;
    return hc::run_subprocess(argv, opt).output;
}

// Finds a process by its working folder or by a path under root() in its command line. Outside
// Linux there is no such search and the list is empty.
std::vector<pid_t> Campaign::processes_under_root() const {
    std::vector<pid_t> found;
#ifdef __linux__
    std::string where = real_path(root());
    for (const std::string& name : entries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = atoi(name.c_str());
        if (pid == getpid()) continue;
        char link[PATH_MAX];
        // readlink adds no terminator, hence the byte kept free for it. It fails for a process
        // that has just ended or may not be read; the command line is then tried instead.
        ssize_t n = readlink(("/proc/" + name + "/cwd").c_str(), link, sizeof link - 1);
        bool inside = false;
        if (n > 0) {
            link[n] = '\0';
            // The slash keeps a root of /tmp/a1 from matching /tmp/a10; the folder itself is
            // compared separately.
            inside = hc_test::starts_with(link, where + "/") || link == where;
        }
        if (!inside) {
            std::string cmdline = read("/proc/" + name + "/cmdline");
            inside = cmdline.find(where + "/") != std::string::npos;
        }
        if (inside) found.push_back(pid);
    }
#endif
    return found;
}

// With vm_may_remain the checks on VMs, media and processes are left out, but the folders have to
// be clean in either case.
void Campaign::expect_nothing_left(bool vm_may_remain) const {
    if (!vm_may_remain) {
        expect_no_vm_left();
        EXPECT_EQ(vbox_manage_output({"list", "vms"}), "") << "a VM is still registered";
        for (const char* what : {"hdds", "dvds", "floppies"}) {
            std::string listing = vbox_manage_output({"list", what});
            EXPECT_EQ(listing.find(root() + "/"), std::string::npos)
                << "a medium of the job is still registered:\n"
                << listing;
        }
    }

    // Only the slot, and the folders the campaign made, hold anything.
    std::set<std::string> allowed = {"slot",       "project", "vbox", "home",
                                     "events.log", "tmp",     "bait"};
    for (const std::string& name : entries(root())) {
        EXPECT_TRUE(allowed.count(name)) << "left outside the slot: " << root() << "/" << name;
    }
    std::vector<std::string> in_project = entries(project());
    // The scratch folder itself may stay in the project, but it is checked below and has to be
    // empty.
    in_project.erase(std::remove(in_project.begin(), in_project.end(), "scratch"),
                     in_project.end());
    EXPECT_EQ(join(in_project), "") << "left in the project folder";
    EXPECT_EQ(join(entries(project() + "/scratch")), "") << "left in the scratch folder";
    EXPECT_EQ(join(entries(root() + "/home")), "") << "left in the home folder";
    EXPECT_EQ(join(entries(task_tmp())), "") << "left in the temporary folder";

    if (!vm_may_remain) expect_no_process_left();
}

void Campaign::expect_no_process_left() const {
    // VM processes end a moment after their power-off.
    std::vector<pid_t> left;
    double deadline = now() + 10;
    // The list is taken anew in the condition, so what is reported is what remained at the last
    // look, not what was there at first.
    while (!(left = processes_under_root()).empty() && now() < deadline) {
        hc::system_clock().sleep(0.1);
    }
    std::string pids;
    for (pid_t pid : left) {
        pids +=
            std::to_string(pid) + " (" + read("/proc/" + std::to_string(pid) + "/cmdline") + ") ";
    }
    EXPECT_TRUE(left.empty()) << "processes of the job still run: " << pids;
}

void Campaign::expect_no_crash() const {
    for (size_t r = 0; r < runs_.size(); r++) {
        for (const e2e::Event& e : runs_[r].events) {
            if (e.kind != "task-exit") continue;
            // A signal is accepted only in a start that run_and_kill ended; the status below is
            // refused in those starts too.
            if (!runs_[r].killed) {
                EXPECT_EQ(e.details.find("signal="), std::string::npos)
                    << "start " << r + 1 << ": " << e.details;
            }
            EXPECT_EQ(e.details.find("status=193"), std::string::npos)
                << "start " << r + 1 << " ended with a crash report";
        }
    }
    EXPECT_FALSE(task_log_has("Sanitizer")) << "the task log holds a sanitizer report";
}

}  // namespace faults
