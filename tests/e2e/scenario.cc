#include "scenario.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "support/clock.h"
#include "support/md5.h"
#include "support/subprocess.h"
#include "testing/standin_fixture.h"
#include "testing/test_util.h"

namespace e2e {

const char Scenario::kResultName[] = "e2e_job_result_0";
// Unset for the simulator and for the direct VBoxManage queries alike, so that both see only the
// locale that environment() adds.
const std::vector<std::string> Scenario::kLocaleVariables = {"LANG", "LC_*"};

namespace {

// Bounds every run: the simulator's own limit, and a harder one for the
// simulator itself.
const char kSimTimeout[] = "100";
// Seconds. It must stay above kSimTimeout: the 60 s between them let the simulator end by its own
// limit first, and so still give run() an exit code.
const double kHardTimeout = 160;

std::string read_file(const std::string& path) {
    return hc_test::read_all(path);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The paths below `dir`, relative to it, one a line.
std::string tree_of(const std::string& dir, const std::string& prefix = "") {
    std::string out;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty listing. This also ends the recursion,
    // since opendir() fails on a plain file.
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        out += prefix + name + "\n";
        out += tree_of(dir + "/" + name, prefix + name + "/");
    }
    closedir(d);
    return out;
}

// Keeps the end of a long log, where a failure usually shows, and marks the cut with a "..." line.
std::string tail(const std::string& text, size_t n) {
    return text.size() <= n ? text : "...\n" + text.substr(text.size() - n);
}

// The process `pid` still runs this test's task: on Linux its working
// directory is the slot; elsewhere the pid alone has to do.
bool is_task_process(pid_t pid, const std::string& slot) {
    // Signal 0 only probes for the process. Zero and negative pids must be turned away first,
    // because kill() takes them as process groups; atoi() yields 0 when a log line holds no
    // number.
    if (pid <= 0 || kill(pid, 0) != 0) return false;
#ifdef __linux__
    char link[PATH_MAX];
    std::string proc = "/proc/" + std::to_string(pid) + "/cwd";
    // readlink() does not terminate the string, so one byte is kept free for the '\0'. A failure
    // counts as "not our task".
    ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = '\0';
    char real_slot[PATH_MAX];
    // The link in /proc has its symlinks resolved, so the slot's path must be resolved too, or a
    // temporary directory behind a symlink would never match.
    if (!realpath(slot.c_str(), real_slot)) return false;
    return std::string(link) == real_slot;
#else
    (void)slot;
    return true;
#endif
}

}  // namespace

// Reads the first such tag. atof() stops at the closing tag, so "<bytes_sent>10240</bytes_sent>"
// gives 10240; a tag that is there but holds no number gives 0, not `missing`.
double field(const std::string& message, const std::string& tag, double missing) {
    std::string open = "<" + tag + ">";
    size_t at = message.find(open);
    if (at == std::string::npos) return missing;
    return atof(message.c_str() + at + open.size());
}

// With 0 seconds the "+" part is left out: "quit@log:new = 'running'". %g keeps fractions short,
// so 2.5 becomes "+2.5".
std::vector<std::string> once_running(const std::string& request, double seconds) {
    char delay[32];
    snprintf(delay, sizeof delay, "%g", seconds);
    // The task log's line for the VM's first state change to running.
    return {"--on", request + "@log" + (seconds > 0 ? std::string("+") + delay : "") +
                        ":new = 'running'"};
}

void Scenario::SetUp() {
    // The program prefers an installed VirtualBox to the stand-in on PATH.
    for (const char* installed : {"/usr/local/bin/VBoxManage", "/usr/bin/VBoxManage"}) {
        // Skipping here keeps the test body from running, so no job reaches the installed
        // VirtualBox. TearDown() still follows.
        if (exists(installed)) GTEST_SKIP() << "VirtualBox is installed: " << installed;
    }
}

Scenario::Scenario() : Scenario("") {}

Scenario::Scenario(const std::string& folder) {
    std::string base = root_.path();
    // `folder` has to be a single name: mkdir() makes one level only, and the four directories
    // below depend on it.
    if (!folder.empty()) {
        base = root_.file(folder);
        mkdir(base.c_str(), 0755);
    }
    slot_ = base + "/slot";
    project_ = base + "/project";
    vbox_home_ = base + "/vbox";
    home_ = base + "/home";
    events_path_ = base + "/events.log";
    for (const std::string& dir : {slot_, project_, vbox_home_, home_}) mkdir(dir.c_str(), 0755);
    // No random checkpoint offset: the first checkpoint is due after one
    // interval. A VM that does not come online is given up quickly.
    task_env_["HC_TEST_RANDOM"] = "0";
    task_env_["HC_TEST_ONLINE_WAIT"] = "20";
}

void Scenario::TearDown() {
    // Done for passed tests too, and before the printing, so that the logs shown are final.
    stop_leftovers();
    if (HasFailure()) {
        printf("---- simulator output\n%s\n", tail(sim_output_, 4000).c_str());
        printf("---- %s\n%s\n", events_path_.c_str(), tail(read(events_path_), 6000).c_str());
        printf("---- %s\n%s\n", slot_file("stderr.txt").c_str(), tail(task_log(), 12000).c_str());
    }
}

void Scenario::job(const std::string& elements) {
    if (hc_test::starts_with(elements, "<vbox_job")) {
        hc_test::write_all(slot_file("vbox_job.xml"), elements);
        return;
    }
    std::string text = "<vbox_job>\n";
    // A default goes in only when its tag is absent, so the element is not written twice: a job
    // that sets 512 MB gets the OS line but not the 256 MB one.
    if (elements.find("<os_name>") == std::string::npos) text += "  <os_name>Linux26</os_name>\n";
    if (elements.find("<memory_size_mb>") == std::string::npos) {
        text += "  <memory_size_mb>256</memory_size_mb>\n";
    }
    text += elements + "\n</vbox_job>\n";
    hc_test::write_all(slot_file("vbox_job.xml"), text);
}

void Scenario::guest(const std::string& name, const std::map<std::string, std::string>& settings) {
    // The settings come before lib.sh and the guest script so that both find them set: {"RUN_FOR",
    // "5"} becomes RUN_FOR='5'. Names are written unquoted and must be valid shell names.
    std::string script = "#!/bin/sh\n";
    for (const auto& kv : settings) {
        // Single quotes keep every value literal; a quote inside is closed,
        // escaped and reopened.
        std::string value;
        for (char c : kv.second) value += c == '\'' ? std::string("'\\''") : std::string(1, c);
        script += kv.first + "='" + value + "'\n";
    }
    std::string lib = read_file(E2E_GUEST_DIR "/lib.sh");
    std::string body = read_file(std::string(E2E_GUEST_DIR "/") + name + ".sh");
    // A failed ASSERT returns from guest() only: no disk image is written, and the calling test
    // goes on unless it checks for the failure.
    ASSERT_FALSE(lib.empty());
    ASSERT_FALSE(body.empty()) << "no guest script " << name;
    hc_test::write_all(slot_file("vm_image.vdi"), script + lib + body);
}

void Scenario::plain_disk() {
    hc_test::write_all(slot_file("vm_image.vdi"), std::string(4096, '\0'));
}

void Scenario::faults(const std::string& text) {
    // Replaces the whole file, so a second call drops the faults of the first. Several faults
    // belong in one text.
    hc_test::write_all(vbox_home_ + "/standin-faults", text);
}

void Scenario::checkpoint_record(double elapsed_time, double cpu_time) {
    char text[512];
    snprintf(text, sizeof text,
             "<vbox_checkpoint>\n    <elapsed_time>%f</elapsed_time>\n"
             "    <cpu_time>%f</cpu_time>\n    <webapi_port>0</webapi_port>\n"
             "    <remote_desktop_port>0</remote_desktop_port>\n</vbox_checkpoint>\n",
             elapsed_time, cpu_time);
    hc_test::write_all(slot_file("vbox_checkpoint.xml"), text);
}

void Scenario::task_env(const std::string& name, const std::string& value) {
    task_env_[name] = value;
}

std::vector<std::string> Scenario::environment() const {
    const char* path = getenv("PATH");
    std::vector<std::string> env = {
        "PATH=" E2E_STANDIN_DIR ":" + std::string(path ? path : "/usr/bin:/bin"),
        "VBOX_USER_HOME=" + vbox_home_,
        "HOME=" + home_,
    };
    env.insert(env.end(), locale_.begin(), locale_.end());
    for (const auto& kv : task_env_) env.push_back(kv.first + "=" + kv.second);
    return env;
}

int Scenario::run(const std::vector<std::string>& options,
                  const std::vector<std::string>& task_args,
                  const std::function<void()>& meanwhile) {
    std::vector<std::string> argv = {
        E2E_CLIENT_SIM,
        "--slot",
        slot_,
        "--event-log",
        events_path_,
        "--project-dir",
        project_,
        "--result-name",
        kResultName,
        "--ncpus",
        "1",
        "--timeout",
        kSimTimeout,
        "--max-restart-delay",
        "1",
        "--max-runs",
        "1",
        "--no-progress",
    };
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(E2E_TASK);
    argv.insert(argv.end(), task_args.begin(), task_args.end());

    hc::SubprocessOptions opt;
    opt.env = environment();
    opt.unset = kLocaleVariables;
    opt.cwd = root_.path();
    opt.timeout = kHardTimeout;
    hc::SubprocessResult r;
    if (meanwhile) {
        std::atomic<bool> done(false);
        // The simulator gets its own thread so that `meanwhile` runs on the test's. `r` needs no
        // lock, as it is read only after join(). `meanwhile` must not throw: destroying an
        // unjoined std::thread terminates the process.
        std::thread sim([&] {
            r = hc::run_subprocess(argv, opt);
            done = true;
        });
        while (!done) {
            meanwhile();
            hc::system_clock().sleep(0.2);
        }
        sim.join();
    } else {
        r = hc::run_subprocess(argv, opt);
    }
    // Appended, so a test with several runs has the output of each for TearDown().
    sim_output_ += r.output;
    if (r.status != hc::SubprocessResult::kExited) return -1;
    return r.exit_code;
}

// Rereads the event log on each pass and looks at every task start in it. Returns true once none
// of those processes runs in this slot, at once if there was no start. Returns false when the time
// is up and leaves the task alive; ending it takes kill_tasks().
bool Scenario::wait_for_orphaned_task(double seconds) {
    double deadline = hc::system_clock().now() + seconds;
    for (;;) {
        bool running = false;
        for (const Event& e : events("task-start")) {
            size_t at = e.details.find("pid=");
            if (at != std::string::npos) {
                running |= is_task_process(atoi(e.details.c_str() + at + 4), slot_);
            }
        }
        if (!running) return true;
        if (hc::system_clock().now() > deadline) return false;
        hc::system_clock().sleep(0.2);
    }
}

std::vector<Event> Scenario::events() const {
    std::vector<Event> out;
    for (const std::string& line : lines_of(read(events_path_))) {
        Event e;
        std::istringstream in(line);
        // A line that does not begin with a number and a word is dropped, blank lines included.
        if (!(in >> e.time >> e.kind)) continue;
        std::getline(in, e.details);
        // getline() keeps the blank after the kind, so "2.5 task-start pid=71" would otherwise
        // give details starting with a blank.
        if (!e.details.empty() && e.details[0] == ' ') e.details.erase(0, 1);
        out.push_back(e);
    }
    return out;
}

std::vector<Event> Scenario::events(const std::string& kind) const {
    std::vector<Event> out;
    for (const Event& e : events()) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

std::optional<Event> Scenario::find_event(const std::string& kind, const std::string& text) const {
    for (const Event& e : events(kind)) {
        // An empty `text` is found in any string, so the default matches the first event of the
        // kind.
        if (e.details.find(text) != std::string::npos) return e;
    }
    return std::nullopt;
}

std::string Scenario::finish_file() const {
    std::vector<Event> e = events("finish-file");
    // The last event counts: after several runs in one slot this is the latest finish file logged.
    return e.empty() ? std::string() : e.back().details;
}

std::string Scenario::temporary_exit_file() const {
    std::vector<Event> e = events("temporary-exit-file");
    return e.empty() ? std::string() : e.back().details;
}

std::vector<Event> Scenario::statuses() const {
    return events("status");
}

std::string Scenario::task_log() const {
    return read(slot_file("stderr.txt"));
}

bool Scenario::task_log_has(const std::string& text) const {
    return task_log().find(text) != std::string::npos;
}

std::vector<std::string> Scenario::calls(bool only_succeeded) const {
    std::vector<std::string> out;
    for (const hc_test::StandinCall& call :
         hc_test::parse_call_log(read(vbox_home_ + "/standin-calls.log"))) {
        if (only_succeeded && call.status != 0) continue;
        std::vector<std::string> args = call.args;
        // Dropped so that prefixes can start at the command itself, as in "modifyvm ...".
        if (!args.empty() && args[0] == "-q") args.erase(args.begin());
        out.push_back(hc_test::join_args(args));
    }
    return out;
}

std::vector<std::string> Scenario::calls_starting(const std::string& prefix,
                                                  bool only_succeeded) const {
    std::vector<std::string> out;
    for (const std::string& c : calls(only_succeeded)) {
        if (hc_test::starts_with(c, prefix)) out.push_back(c);
    }
    return out;
}

// Indexes count failed calls too, so they fit calls() but not calls(true). To check an order, pass
// an earlier result plus one as `from`; a negative `from` searches from the start.
int Scenario::call_index(const std::string& prefix, int from) const {
    std::vector<std::string> all = calls();
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < all.size(); i++) {
        if (hc_test::starts_with(all[i], prefix)) return static_cast<int>(i);
    }
    return -1;
}

std::string Scenario::vbox_manage(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {E2E_STANDIN_DIR "/VBoxManage", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    hc::SubprocessOptions opt;
    opt.env = environment();
    opt.unset = kLocaleVariables;
    opt.cwd = root_.path();
    opt.timeout = 30;
    // The exit status is dropped. Callers parse the text, and a failed query shows up as a name or
    // state that is not found.
    return hc::run_subprocess(argv, opt).output;
}

std::vector<std::string> Scenario::list_vms(const char* what) const {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(vbox_manage({"list", what}))) {
        // A VM's line starts with its quoted name, followed by its UUID in braces. Other output,
        // such as messages, is skipped.
        if (line.size() < 2 || line[0] != '"') continue;
        size_t end = line.find('"', 1);
        if (end != std::string::npos) names.push_back(line.substr(1, end - 1));
    }
    return names;
}

std::vector<std::string> Scenario::registered_vms() const {
    return list_vms("vms");
}

std::vector<std::string> Scenario::running_vms() const {
    return list_vms("runningvms");
}

std::string Scenario::vm_state() const {
    const std::string key = "VMState=\"";
    std::string info = vbox_manage({"showvminfo", vm_name(), "--machinereadable"});
    // The leading newline ties the key to the start of a line. Skipping it and the key leaves `at`
    // on the value, which ends at the next quote.
    size_t at = info.find("\n" + key);
    if (at == std::string::npos) return "";
    at += 1 + key.size();
    return info.substr(at, info.find('"', at) - at);
}

void Scenario::expect_no_vm_left() const {
    // EXPECT rather than ASSERT, so that one failure still lets the other two checks report.
    EXPECT_EQ(registered_vms(), std::vector<std::string>());
    EXPECT_EQ(running_vms(), std::vector<std::string>());
    EXPECT_FALSE(exists(slot_file(vm_name())))
        << "machine folder left in the slot, holding:\n"
        << tree_of(slot_file(vm_name()));
}

std::string Scenario::vm_name() const {
    // Computed rather than looked up, so it must match the name the program gives its VM. It is
    // the same in every scenario; separate VirtualBox homes keep the tests apart.
    return "kavri_" + md5_string(std::string(kResultName)).substr(0, 16);
}

std::string Scenario::read(const std::string& path) const {
    return read_file(path);
}

bool Scenario::exists(const std::string& path) const {
    struct stat st;
    // lstat() does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void Scenario::kill_tasks() {
    for (const Event& e : events("task-start")) {
        size_t at = e.details.find("pid=");
        if (at == std::string::npos) continue;
        pid_t pid = atoi(e.details.c_str() + at + 4);
        // Checked right before the kill, since a logged pid may belong to another process by now.
        // The wait afterwards lasts at most about 5 s per task (100 times 0.05 s).
        if (!is_task_process(pid, slot_)) continue;
        kill(pid, SIGKILL);
        // Not our child: wait until it is gone.
        for (int i = 0; i < 100 && kill(pid, 0) == 0; i++) hc::system_clock().sleep(0.05);
    }
}

// A task the simulator left running (it timed out or killed itself) and
// the VMs it left are stopped, so that nothing outlives the test.
void Scenario::stop_leftovers() {
    // Tasks go first, so that none is left to act on its VM while the VMs are powered off.
    kill_tasks();
    // Removed before the power-offs so that a fault the test set up cannot disturb them.
    unlink((vbox_home_ + "/standin-faults").c_str());
    for (const std::string& vm : running_vms()) vbox_manage({"controlvm", vm, "poweroff"});
}

}  // namespace e2e
