// The stand-in test environment: see standin_fixture.h.
#include "testing/standin_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace hc_test {
namespace {

// Files the stand-in keeps in the VirtualBox user home.
const char kCallLog[] = "standin-calls.log";
const char kFaults[] = "standin-faults";

// Undoes the backslash escapes of one call-log field (\t, \n, \\).
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '\\' && i + 1 < field.size()) {
            char n = field[++i];
            // The character after the backslash is consumed together with it, so an escaped
            // backslash followed by n gives a backslash and an n, not a newline. Any character
            // other than t, n or r stands for itself. A lone backslash at the end of the field is
            // kept by the branch below.
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // With no tab left the length is npos, which takes the rest of the line. A trailing tab
        // therefore adds an empty last field, and an empty line gives one empty field.
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

}  // namespace

// One call a line: time, exit status, then the arguments, separated by tabs.
std::vector<StandinCall> parse_call_log(const std::string& text) {
    std::vector<StandinCall> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields = split_tabs(line);
        // Two fields, time and status, are enough: a call without arguments still counts.
        if (fields.size() < 2) continue;
        StandinCall call;
        char* end = nullptr;
        call.time = strtod(fields[0].c_str(), &end);
        // strtod leaves end at the start of the text when it finds no number there, which marks
        // the line as unreadable.
        if (end == fields[0].c_str()) continue;
        call.status = static_cast<int>(strtol(fields[1].c_str(), &end, 10));
        if (end == fields[1].c_str()) continue;
        // Unescaping comes after the split, so that a tab inside an argument does not cut it in
        // two.
        for (size_t i = 2; i < fields.size(); ++i) call.args.push_back(unescape(fields[i]));
        calls.push_back(call);
    }
    return calls;
}

std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        out += args[i];
    }
    return out;
}

StandinEnv::StandinEnv(const std::string& bin_dir) : bin_dir_(bin_dir) {
    saved_.emplace_back(new ScopedEnv("PATH", path_with_first(bin_dir_)));
    saved_.emplace_back(new ScopedEnv("VBOX_USER_HOME", home_.path()));
    // Nothing from the developer's own VirtualBox set-up may leak in.
    for (const char* name : {"VBOX_INSTALL_PATH", "VBOX_MSI_INSTALL_PATH"}) {
        saved_.emplace_back(new ScopedEnv(name));
        saved_.back()->unset();
    }
    chdir_.reset(new ScopedChdir(slot_.path()));
}

// The order matters: the clock is uninstalled while it still exists, and the working directory is
// left before the members' destructors reach slot_ and home_.
StandinEnv::~StandinEnv() {
    restore_clock();
    chdir_.reset();
    saved_.clear();
}

bool StandinEnv::program_exists() const {
    return access(program().c_str(), X_OK) == 0;
}

std::string StandinEnv::call_log_path() const {
    return home_.file(kCallLog);
}
std::string StandinEnv::faults_path() const {
    return home_.file(kFaults);
}

std::vector<StandinCall> StandinEnv::calls() const {
    return parse_call_log(read_all(call_log_path()));
}

std::vector<std::string> StandinEnv::call_lines() const {
    std::vector<std::string> lines;
    for (const StandinCall& c : calls()) lines.push_back(join_args(c.args));
    return lines;
}

void StandinEnv::clear_calls() {
    // Only the log goes; the faults file stays in force.
    unlink(call_log_path().c_str());
}

std::vector<std::string> StandinEnv::traced_commands() const {
    static const std::string kPrefix = "Command: VBoxManage -q ";
    std::vector<std::string> commands;
    std::istringstream in(read_all(slot_.file("vbox_trace.txt")));
    std::string line;
    while (std::getline(in, line)) {
        // The prefix includes -q and its blank, so "Command: VBoxManage -q list hostinfo" gives
        // "list hostinfo", while call_lines() keeps the -q.
        if (line.compare(0, kPrefix.size(), kPrefix) == 0) {
            commands.push_back(line.substr(kPrefix.size()));
        }
    }
    return commands;
}

void StandinEnv::write_faults(const std::string& text) {
    if (text.empty()) {
        unlink(faults_path().c_str());
        return;
    }
    // Written whole and renamed, so that a VBoxManage running meanwhile never
    // reads half a file.
    std::string tmp = faults_path() + ".tmp";
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // file system and replaces the old file in one step.
    write_all(tmp, text);
    rename(tmp.c_str(), faults_path().c_str());
}

FakeClock& StandinEnv::use_fake_clock(double start) {
    // An earlier fake clock is uninstalled first; otherwise the reset below would delete it while
    // hc still pointed at it. References returned by earlier calls end here.
    restore_clock();
    clock_.reset(new FakeClock(start));
    hc::set_clock(clock_.get());
    return *clock_;
}

void StandinEnv::restore_clock() {
    if (!clock_) return;
    // Uninstalled before it is deleted, so that hc never holds a pointer to a dead clock.
    hc::set_clock(nullptr);
    clock_.reset();
}

namespace {

// Prints out.A_B, else out.A (A and B the arguments after -q); appends the
// arguments, tab-separated, to calls.
const char kScript[] =
    "#!/bin/sh\n"
    "d=\"$(dirname \"$0\")\"\n"
    "{ for a in \"$@\"; do printf '%s\\t' \"$a\"; done; echo; } >> \"$d/calls\"\n"
    "if [ -f \"$d/out.$2_$3\" ]; then cat \"$d/out.$2_$3\";\n"
    "elif [ -f \"$d/out.$2\" ]; then cat \"$d/out.$2\"; fi\n"
    "exit 0\n";

}  // namespace

ScriptedVbm::ScriptedVbm() {
    write_all(dir_.file("VBoxManage"), kScript);
    // The shell finds the script through PATH only when it is executable.
    chmod(dir_.file("VBoxManage").c_str(), 0755);
    path_.reset(new ScopedEnv("PATH", path_with_first(dir_.path())));
}

// Members go in reverse order of declaration: path_ ends before dir_ removes the folder it put on
// PATH.
ScriptedVbm::~ScriptedVbm() = default;

void ScriptedVbm::respond(const std::string& key, const std::string& output) {
    std::string name = key;
    // Matches the file name the script builds from its second and third arguments: "list hostinfo"
    // is stored as out.list_hostinfo.
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    write_all(dir_.file("out." + name), output);
}

std::vector<std::string> ScriptedVbm::call_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_all(dir_.file("calls")));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> args = split_tabs(line);
        // The script writes a tab after each argument, so the split ends in one empty field that
        // is no argument. Just one is dropped, which keeps an argument that was really empty.
        if (!args.empty() && args.back().empty()) args.pop_back();
        lines.push_back(join_args(args));
    }
    return lines;
}

void StandinTest::set_up(const std::string& bin_dir) {
    env_.reset(new StandinEnv(bin_dir));
    // A fatal failure during SetUp makes gtest skip the test body, but TearDown still runs and
    // puts the environment back.
    ASSERT_TRUE(env_->program_exists())
        << "the VirtualBox stand-in is not built: " << env_->program();
}

void StandinTest::TearDown() {
    env_.reset();
}

}  // namespace hc_test
