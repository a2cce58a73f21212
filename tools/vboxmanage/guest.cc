/*
 * Turns a machine's boot image into a host process. plan_guest follows the boot order, reads the
 * start of each candidate image and lets parse_shebang build the command, then collects the
 * environment. start_guest forks and runs that plan with its output on a pipe. A plan without a
 * script has an empty argv and must not be passed to start_guest, which uses argv[0].
 */
#include "guest.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "media.h"
#include "util.h"

namespace standin {

// Clears argv before any test, so a false return leaves it empty.
bool parse_shebang(const std::string& head, const std::string& script,
                   std::vector<std::string>& argv) {
    argv.clear();
    if (head.compare(0, 2, "#!") != 0) return false;
    // The newline position counts from the start of head, hence the - 2 for the skipped marker: in
    // "#!/bin/sh\necho" it is 9, giving 7 characters.
    std::string line = head.substr(
        2, head.find('\n') == std::string::npos ? std::string::npos : head.find('\n') - 2);
    line = trim(line);
    if (line.empty()) return false;
    // As the kernel does: the interpreter, then at most one argument.
    size_t blank = line.find_first_of(" \t");
    argv.push_back(line.substr(0, blank));
    if (blank != std::string::npos) {
        // The rest stays one argument even with blanks in it: "python3 -u" is not split.
        std::string arg = trim(line.substr(blank));
        if (!arg.empty()) argv.push_back(arg);
    }
    argv.push_back(script);
    return true;
}

GuestPlan plan_guest(Registry& reg, const Machine& m, const std::string& resume_from) {
    GuestPlan plan;
    plan.workdir = m.guest_folder();
    // The break below leaves only the attachment loop; the argv test here is what ends the search
    // through the boot slots.
    for (int i = 1; i <= 4 && plan.argv.empty(); ++i) {
        std::string boot = m.get(strformat("boot%d", i), "none");
        std::string type = boot == "disk" ? "hdd" : boot == "dvd" ? "dvddrive" : "";
        if (type.empty()) continue;
        for (const Attachment& a : m.attachments) {
            if (a.type != type || a.medium.empty()) continue;
            const Medium* md = base_medium(reg, reg.medium_by_uuid(a.medium));
            if (md == nullptr) continue;
            std::string head;
            if (!read_file_head(md->location, head, 512)) continue;
            // Remembers the first readable image in case no script turns up; a script found later
            // replaces it.
            if (plan.image.empty()) plan.image = md->location;
            std::vector<std::string> argv;
            if (parse_shebang(head, md->location, argv)) {
                plan.image = md->location;
                plan.argv = argv;
                break;
            }
        }
    }
    auto env = [&](const std::string& key, const std::string& value) {
        plan.env.emplace_back(key, value);
    };
    env("GUEST_VM_NAME", m.name);
    env("GUEST_VM_UUID", m.uuid);
    env("GUEST_CPUS", m.get("cpus", "1"));
    env("GUEST_MEMORY_MB", m.get("memory", "128"));
    env("GUEST_STATE", m.guest_state_file());
    env("GUEST_RESUME", resume_from.empty() ? "none" : resume_from);
    env("GUEST_DISK", plan.image);
    for (const Attachment& a : m.attachments) {
        if (a.type != "fdd" || a.medium.empty()) continue;
        if (const Medium* md = reg.medium_by_uuid(a.medium)) {
            env("GUEST_FLOPPY", md->location);
            break;
        }
    }
    for (const SharedFolder& s : m.shared_folders) {
        // Shells accept only letters, digits and underscores in variable names, so "my-share" is
        // passed as GUEST_SF_my_share.
        std::string name = s.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        env("GUEST_SF_" + name, s.host_path);
    }
    return plan;
}

// On success the caller owns *out_fd; on -1 it is not written.
pid_t start_guest(const GuestPlan& plan, int* out_fd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // Keeps the pipe's own descriptors out of the guest; the copies dup2 makes on 1 and 2 do not
    // inherit the flag.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first.
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // Ignored signals and the signal mask survive exec, so both are reset for the guest.
        for (int sig : {SIGPIPE, SIGUSR1, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(plan.workdir.c_str()) != 0) _exit(126);
        for (const auto& kv : plan.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Descriptor 1 is already the pipe, so the reader of the guest's output gets this message.
        dprintf(1, "cannot run %s: %s\n", plan.argv[0].c_str(), strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    // While the parent held the write end, reading the pipe would never reach end of file.
    close(fds[1]);
    *out_fd = fds[0];
    return pid;
}

}  // namespace standin
