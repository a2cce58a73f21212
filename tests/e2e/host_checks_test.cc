// The two host checks a volunteer or packager runs by hand, against the
// VirtualBox stand-in: "--doctor" judges the host and changes nothing,
// "--self-test" carries a throwaway VM through a job's life and removes it,
// also when a step fails or a signal stops it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/filesys.h"
#include "support/subprocess.h"
#include "testing/standin_fixture.h"
#include "testing/test_util.h"

extern char** environ;

namespace {

using hc_test::read_all;
using hc_test::starts_with;

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Every file below `dir` with its contents (folders as "DIR/"), but the
// stand-in's own call logs and VirtualBox's service log, which any call
// writes, and the lock file.
void snapshot_tree(const std::string& dir, const std::string& rel,
                   std::map<std::string, std::string>& files) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (rel.empty() && (name == "standin-calls.log" || name == "standin-started.log" ||
                            name == "VBoxSVC.log" || name == "standin-registry.lock"))
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            files[rel + name + "/"] = "";
            snapshot_tree(path, rel + name + "/", files);
        } else {
            files[rel + name] = read_all(path);
        }
    }
    closedir(d);
}

std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    snapshot_tree(dir, "", files);
    return files;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : tree(dir)) names.push_back(entry.first);
    return names;
}

// The program started in `cwd` with `env` added to ours, its standard
// output and error into two files.
pid_t start_program(const char* mode, const std::vector<std::string>& env, const std::string& cwd,
                    const std::string& out_file, const std::string& err_file) {
    std::vector<std::string> strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& mine : env) replaced = replaced || starts_with(mine, name + "=");
        if (!replaced) strings.push_back(entry);
    }
    strings.insert(strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& entry : strings) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::string program = E2E_PROGRAM;
    std::string option = mode;
    char* argv[] = {&program[0], &option[0], nullptr};
    pid_t pid = fork();
    if (pid != 0) return pid;
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv, envp.data());
    _exit(127);
}

// A VirtualBox home, a temporary folder and an empty folder to run in.
class HostChecks : public ::testing::Test {
  protected:
    hc_test::TempDir home_, tmp_, here_, logs_;

    std::vector<std::string> env() const {
        return {"PATH=" + hc_test::path_with_first(E2E_STANDIN_DIR),
                "VBOX_USER_HOME=" + home_.path(), "TMPDIR=" + tmp_.path()};
    }
    void faults(const std::string& text) const {
        hc_test::write_all(home_.file("standin-faults"), text);
    }
    std::string vbm(const std::vector<std::string>& args) const {
        hc::SubprocessOptions opt;
        opt.env = env();
        opt.timeout = 60;
        std::vector<std::string> argv = {std::string(E2E_STANDIN_DIR) + "/VBoxManage", "-q"};
        argv.insert(argv.end(), args.begin(), args.end());
        return hc::run_subprocess(argv, opt).output;
    }
    pid_t start(const char* mode) const {
        return start_program(mode, env(), here_.path(), logs_.file("out"), logs_.file("err"));
    }
    // Waits for the program's end: its exit status, -1 when it did not exit.
    int finish(pid_t pid) const {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    std::string out() const { return read_all(logs_.file("out")); }
    std::vector<hc_test::StandinCall> calls(const char* log) const {
        return hc_test::parse_call_log(read_all(home_.file(log)));
    }
    // Nothing of VirtualBox's is left: no VM, no disk, no VM process.
    void expect_nothing_registered() const {
        EXPECT_EQ(vbm({"list", "vms"}), "");
        EXPECT_EQ(vbm({"list", "hdds"}), "");
        EXPECT_EQ(vbm({"list", "runningvms"}), "");
    }
};

std::vector<std::string> report_lines(const std::string& output) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST_F(HostChecks, DoctorOnAHealthyHostNamesTheVersionAndExitsZero) {
    EXPECT_EQ(finish(start("--doctor")), 0) << out();
    EXPECT_TRUE(has(out(), "ok: VirtualBox 7.0.14")) << out();
    EXPECT_FALSE(has(out(), "problem:")) << out();
    EXPECT_EQ(names_in(here_.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{});
}

TEST_F(HostChecks, DoctorWithoutVirtualBoxSaysSoAndExitsOne) {
    // As every test here, on a computer without VirtualBox installed in
    // /usr/bin or /usr/local/bin, where a task would find it.
    pid_t pid = start_program("--doctor", {"PATH=/nonexistent", "VBOX_USER_HOME=" + home_.path(),
                                           "TMPDIR=" + tmp_.path()},
                              here_.path(), logs_.file("out"), logs_.file("err"));
    EXPECT_EQ(finish(pid), 1) << out();
    EXPECT_EQ(report_lines(out()).size(), 1u) << out();
    EXPECT_TRUE(starts_with(out(), "problem: VBoxManage was not found")) << out();
    EXPECT_EQ(names_in(here_.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{});
}

TEST_F(HostChecks, DoctorNamesTheKernelDriverTheExtensionPackAndALeftoverVmAndChangesNothing) {
    // A VM of a task whose slot the client wiped.
    std::string slots = tmp_.file("slots");
    vbm({"createvm", "--name", "kavri_0123456789abcdef", "--basefolder", slots + "/3",
         "--register"});
    std::string listed = vbm({"list", "vms"});
    std::string uuid = listed.substr(listed.find('{') + 1, 36);
    ASSERT_EQ(clean_out_dir(slots.c_str()), 0);
    ASSERT_EQ(rmdir(slots.c_str()), 0);
    faults("hostinfo-warning vboxdrv\nextpack-version 7.0.12r159484\n");
    std::map<std::string, std::string> home_before = tree(home_.path());
    size_t calls_before = calls("standin-calls.log").size();

    EXPECT_EQ(finish(start("--doctor")), 1) << out();
    std::vector<std::string> problems;
    for (const std::string& line : report_lines(out())) {
        if (starts_with(line, "problem: ")) {
            problems.push_back(line);
        } else {
            EXPECT_TRUE(starts_with(line, "ok: ") || starts_with(line, "warning: ")) << line;
        }
    }
    ASSERT_EQ(problems.size(), 3u) << out();
    EXPECT_TRUE(has(problems[0], "kernel driver")) << problems[0];
    EXPECT_TRUE(has(problems[1], "7.0.12") && has(problems[1], "7.0.14")) << problems[1];
    EXPECT_TRUE(has(problems[2], "VBoxManage unregistervm " + uuid)) << problems[2];

    // Listings and questions only: the home, the folder and the temporary
    // folder are as they were.
    std::vector<hc_test::StandinCall> made = calls("standin-calls.log");
    for (size_t i = calls_before; i < made.size(); ++i) {
        const std::vector<std::string>& a = made[i].args;
        ASSERT_GE(a.size(), 2u);
        EXPECT_TRUE(a[1] == "--version" || a[1] == "list" || a[1] == "showvminfo" ||
                    a[1] == "showmediuminfo")
            << hc_test::join_args(a);
    }
    EXPECT_GT(made.size(), calls_before);
    EXPECT_EQ(tree(home_.path()), home_before);
    EXPECT_EQ(names_in(here_.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{});
}

TEST_F(HostChecks, SelfTestRunsEveryStepAndLeavesNothing) {
    EXPECT_EQ(finish(start("--self-test")), 0) << out();
    size_t steps = 0;
    for (const std::string& line : report_lines(out())) {
        if (has(line, ": step ")) {
            EXPECT_TRUE(has(line, ": ok (")) << line;
            steps++;
        }
    }
    EXPECT_EQ(steps, 13u) << out();
    expect_nothing_registered();
    EXPECT_EQ(names_in(here_.path()), std::vector<std::string>{});

    // The transcript, where the report says it is.
    std::vector<std::string> kept = names_in(tmp_.path());
    ASSERT_EQ(kept.size(), 5u) << out();
    std::string folder = tmp_.file(kept[0].substr(0, kept[0].size() - 1));
    EXPECT_TRUE(has(out(), "transcript kept in " + folder)) << out();
    EXPECT_TRUE(has(read_all(folder + "/stderr.txt"), "Successfully started VM."));
    EXPECT_TRUE(has(read_all(folder + "/vbox_trace.txt"), "createmedium disk"));
    EXPECT_TRUE(has(read_all(folder + "/vbox_replay.txt"), "unregistervm"));
    EXPECT_TRUE(has(read_all(folder + "/VBox.log"), "'PoweredOff'"));
}

// A self-test stopped in a step: by a signal while the step's call is held
// (the stand-in's `hold`, released once the signal is sent), or by a fault
// of that call.
struct Stop {
    const char* step;    // as the report names it
    const char* faults;  // the stand-in's faults file
    int signal;          // 0: the fault fails the step by itself
};

const Stop kStops[] = {
    {"find VirtualBox", "fail 1 --version -> hold\n", SIGTERM},
    {"find VirtualBox", "fail * --version -> code 0x80004005\n", 0},
    {"make a blank disk", "fail 1 createmedium -> hold\n", SIGINT},
    {"make a blank disk", "fail 1 createmedium -> code 0x80bb0004\n", 0},
    {"create the VM", "fail 1 createvm -> hold\n", SIGTERM},
    {"create the VM", "fail * storageattach -> code 0x80bb0004\n", 0},
    {"start it headless", "fail 1 startvm -> hold\n", SIGINT},
    {"start it headless", "fail 1 startvm -> code 0x80004005\n", 0},
    {"pause it", "fail 1 controlvm * pause -> hold\n", SIGTERM},
    {"resume it", "fail 1 controlvm * resume -> hold\n", SIGINT},
    {"take a snapshot", "fail 1 snapshot * take -> hold\n", SIGTERM},
    {"delete the snapshot", "fail 1 snapshot * delete -> hold\n", SIGINT},
    {"save its state", "fail 1 controlvm * savestate -> hold\n", SIGTERM},
    {"start it from the saved state", "fail 1 startvm -> hang 0\nfail 1 startvm -> hold\n",
     SIGINT},
    {"start it from the saved state", "fail 1 startvm -> hang 0\nfail 1 startvm -> code 0x80004005\n",
     0},
    {"power it off", "fail 1 controlvm * poweroff -> hold\n", SIGTERM},
    {"deregister it with its media", "fail 1 unregistervm -> hold\n", SIGINT},
    {"check that nothing is left registered", "fail 1 list hdds -> hold\n", SIGTERM},
};

// The held call's line in the started log (written as it begins), which
// names the invocation's pid where the call log names its status.
bool held_call_began(const std::string& started_log, const std::string& faults) {
    std::string held = faults.substr(0, faults.find(" -> hold"));
    held = held.substr(held.rfind("fail 1 ") + 7);
    std::vector<std::string> words;
    for (size_t at = 0; at < held.size();) {
        size_t end = held.find(' ', at);
        if (end == std::string::npos) end = held.size();
        words.push_back(held.substr(at, end - at));
        at = end + 1;
    }
    size_t wanted = std::string(faults).find("hang 0") == std::string::npos ? 1 : 2;
    size_t seen = 0;
    for (const hc_test::StandinCall& c : hc_test::parse_call_log(read_all(started_log))) {
        bool match = c.args.size() > words.size();
        for (size_t i = 0; match && i < words.size(); ++i)
            match = words[i] == "*" || c.args[i + 1] == words[i];
        if (match && ++seen == wanted) return true;
    }
    return false;
}

// Every hold rule of the faults file has been taken by its call.
bool hold_spent(const std::string& faults) {
    for (size_t at = 0; at < faults.size();) {
        size_t end = faults.find('\n', at);
        if (end == std::string::npos) end = faults.size();
        std::string line = faults.substr(at, end - at);
        if (has(line, "-> hold") && !starts_with(line, "fail 0 ")) return false;
        at = end + 1;
    }
    return true;
}

TEST_F(HostChecks, SelfTestStoppedInAnyStepRemovesWhatItMade) {
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(std::string(stop.step) + ": " + stop.faults);
        // Each row watches its own calls.
        hc_test::write_all(home_.file("standin-started.log"), "");
        faults(stop.faults);
        pid_t pid = start("--self-test");
        ASSERT_GT(pid, 0);
        if (stop.signal) {
            // The program's end is watched too, so that a call never made
            // fails the test instead of holding it.
            std::string started = home_.file("standin-started.log");
            bool began = false;
            int status = 0;
            while (!(began = held_call_began(started, stop.faults))) {
                if (waitpid(pid, &status, WNOHANG) == pid) break;
                usleep(5000);
            }
            if (!began) {
                ADD_FAILURE() << "the held call never began\n" << out();
                continue;
            }
            kill(pid, stop.signal);
            // Released once the stand-in has spent the rule: before that it
            // may still write the file back with the rule in it.
            while (!hold_spent(read_all(home_.file("standin-faults")))) {
                if (waitpid(pid, &status, WNOHANG) == pid) break;
                usleep(5000);
            }
            faults("");
        }
        EXPECT_EQ(finish(pid), 1) << out();
        EXPECT_TRUE(has(out(), "FAILED at step '" + std::string(stop.step) + "'")) << out();
        EXPECT_TRUE(has(out(), "what it made is removed")) << out();
        expect_nothing_registered();
        EXPECT_EQ(names_in(here_.path()), std::vector<std::string>{});
        faults("");
    }
}

}  // namespace
