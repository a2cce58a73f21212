/*
 * Gives a test its own temporary directory with a VirtualBox user home inside, and runs VBoxManage
 * there as a child process. Sandbox commands all pass through invoke, which sets the environment
 * that ties them to this directory, and then through run_program, which collects output and
 * status. The remaining helpers build a typical machine, pick values out of logs and command
 * output, and poll for conditions that other processes bring about.
 */
#include "standin_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/subprocess.h"
#include "util.h"

namespace standin_test {

Sandbox::Sandbox() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/standin-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable buffer ending in a null byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    dir_ = buf.data();
    standin::mkdir_p(home());
    // make_vm hands this folder to the machine as its shared folder.
    standin::mkdir_p(path("slot/shared"));
}

// Machines run in processes of their own, so they are powered off before their files are removed.
Sandbox::~Sandbox() {
    Result running = run({"list", "runningvms"});
    for (const std::string& line : standin::split(running.output, '\n')) {
        // Takes the name between the first two quotes of a line; lines that do not start with a
        // quote are skipped.
        size_t q = line.find('"', 1);
        if (line.size() > 2 && line[0] == '"' && q != std::string::npos)
            run({"controlvm", line.substr(1, q - 1), "poweroff"});
    }
    standin::remove_tree(dir_);
}

Result run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::vector<std::string>& unset) {
    hc::SubprocessOptions options;
    options.env = env;
    options.unset = unset;
    hc::SubprocessResult r = hc::run_subprocess(args, options);
    Result result;
    result.output = r.output;
    if (r.status == hc::SubprocessResult::kExited) result.status = r.exit_code;
    // Follows the shell's convention: a child ended by signal 9 gives 137.
    if (r.status == hc::SubprocessResult::kSignalled) result.status = 128 + r.term_signal;
    return result;
}

std::string process_state(long pid) {
    Result r = run_program({"ps", "-o", "stat=", "-p", std::to_string(pid)});
    std::string state = standin::trim(r.output);
    // Keeps only the main state letter, so "Ss+" becomes "S". The result is empty when ps finds no
    // such process.
    return r.status == 0 ? state.substr(0, 1) : "";
}

long logged_pid(const std::string& log) {
    size_t at = log.find("Process ID: ");
    // 12 is the length of "Process ID: ". A log without it gives 0.
    return at == std::string::npos ? 0 : atol(log.c_str() + at + 12);
}

std::string last_logged_state(const std::string& log) {
    const std::string marker = "Console: Machine state changed to '";
    // Searches from the end, because the log gains such a line at each state change.
    size_t at = log.rfind(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return log.substr(at, log.find('\'', at) - at);
}

Result Sandbox::invoke(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::vector<std::string>& unset) const {
    std::vector<std::string> argv = {STANDIN_VBOXMANAGE, "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> all = {"VBOX_USER_HOME=" + home(), "HOME=" + dir_};
    all.insert(all.end(), env.begin(), env.end());
    return run_program(argv, all, unset);
}

Result Sandbox::run(const std::vector<std::string>& args) const {
    return invoke(args, {}, {});
}

Result Sandbox::run_in_locale(const std::vector<std::string>& locale,
                              const std::vector<std::string>& args) const {
    // Drops the inherited locale variables so that the developer's own locale does not affect the
    // test.
    return invoke(args, locale, {"LANG", "LC_*"});
}

std::string Sandbox::ok(const std::vector<std::string>& args) const {
    Result r = run(args);
    std::string line;
    for (const std::string& a : args) line += " " + a;
    // EXPECT records a failure and lets the test go on, so the output is returned even then.
    EXPECT_EQ(r.status, 0) << "VBoxManage" << line << "\n" << r.output;
    return r.output;
}

void Sandbox::write(const std::string& name, const std::string& text) const {
    standin::write_file_atomic(path(name), text);
}

std::string Sandbox::read(const std::string& name) const {
    std::string text;
    standin::read_file(path(name), text);
    return text;
}

void Sandbox::faults(const std::string& text) const {
    standin::write_file_atomic(home() + "/standin-faults", text);
}

std::string Sandbox::guest(const std::string& name, const std::string& body) const {
    write(name, "#!/bin/sh\n" + body);
    return path(name);
}

// The order matters: each later command names the machine, and storageattach needs the controller
// that storagectl adds. The "slot" base folder is also where vm_log looks.
void Sandbox::make_vm(const std::string& name, const std::string& disk) const {
    ok({"createvm", "--name", name, "--basefolder", path("slot"), "--ostype", "Linux26_64",
        "--register"});
    ok({"storagectl", name, "--name", "Hard Disk Controller", "--add", "sata", "--controller",
        "IntelAHCI", "--portcount", "3"});
    ok({"storageattach", name, "--storagectl", "Hard Disk Controller", "--port", "0", "--device",
        "0", "--type", "hdd", "--setuuid", "", "--medium", disk});
    ok({"modifyvm", name, "--boot1", "disk", "--boot2", "dvd"});
    ok({"sharedfolder", "add", name, "--name", "shared", "--hostpath", path("slot/shared")});
}

std::string Sandbox::vm_state(const std::string& name) const {
    Result r = run({"showvminfo", name, "--machinereadable"});
    size_t at = r.output.find("VMState=\"");
    if (at == std::string::npos) return "";
    // 9 is the length of the searched text, whose =" ending keeps it from matching
    // VMStateChangeTime.
    at += 9;
    return r.output.substr(at, r.output.find('"', at) - at);
}

std::string Sandbox::vm_log(const std::string& name) const {
    return read("slot/" + name + "/Logs/VBox.log");
}

bool eventually(const std::function<bool()>& done, double seconds) {
    double deadline = standin::monotonic_seconds() + seconds;
    // The condition is tested before the clock, so it is checked at least once even with zero
    // seconds.
    while (!done()) {
        if (standin::monotonic_seconds() > deadline) return false;
        standin::sleep_seconds(0.01);
    }
    return true;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace standin_test
