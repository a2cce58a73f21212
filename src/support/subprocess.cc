/*
 * Starts programs with posix_spawnp and waits for them. spawn prepares arguments, environment,
 * file actions and attributes for both ways of running: spawn_subprocess leaves the streams alone
 * and the child for the caller to reap, while run_subprocess hands over the write end of a pipe.
 * It then alternates between reading the pipe and looking for the child's exit through
 * wait_subprocess until both are finished. Time limits are deadlines on the monotonic clock.
 */
#include "support/subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/clock.h"
#include "support/cloexec.h"
#include "support/subprocess_platform.h"

extern char** environ;

namespace hc {
namespace {

// Waiting for a real process is measured on the real monotonic clock, not
// the program's clock seam: a fake clock cannot make a child finish sooner.
double monotonic_now() {
    return system_clock().monotonic();
}

void real_sleep(double seconds) {
    system_clock().sleep(seconds);
}

// Milliseconds for poll: at most `slice_ms`, less when the deadline is near.
int poll_ms(double deadline, int slice_ms) {
    if (deadline <= 0) return slice_ms;
    double left = deadline - monotonic_now();
    if (left <= 0) return 0;
    // The added millisecond keeps a remainder under 1 ms from becoming 0, which would make the
    // caller spin: 0.0004 s gives 1.4, so 1. Comparing in double keeps a long limit from
    // overflowing int.
    double ms = left * 1000 + 1;
    return ms < slice_ms ? static_cast<int>(ms) : slice_ms;
}

// Whether the variable named by the first `name_len` bytes of `entry` is
// one that `pattern` (a name, or a prefix followed by "*") names.
bool names_match(const std::string& pattern, const char* entry, size_t name_len) {
    // "LC_*" compares three bytes and so takes in LC_TIME. The length test keeps the comparison
    // inside the name, off the value behind the "=". Without a star the lengths must agree: LANG
    // leaves LANGUAGE alone.
    if (!pattern.empty() && pattern.back() == '*') {
        size_t n = pattern.size() - 1;
        return name_len >= n && !pattern.compare(0, n, entry, n);
    }
    return pattern.size() == name_len && !pattern.compare(0, name_len, entry, name_len);
}

// Filters the inherited entries first and appends options.env afterwards, so `unset` never removes
// an entry of options.env: LC_* together with LC_CTYPE=C.UTF-8 still passes LC_CTYPE on.
std::vector<std::string> environment_with(const SubprocessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = strchr(*e, '=');
        size_t name_len = eq ? static_cast<size_t>(eq - *e) : strlen(*e);
        bool dropped = false;
        for (const std::string& name : options.unset) {
            dropped = dropped || names_match(name, *e, name_len);
        }
        for (const std::string& o : options.env) {
            dropped = dropped || (o.size() > name_len && o[name_len] == '=' &&
                                  !o.compare(0, name_len, *e, name_len));
        }
        if (!dropped) env.push_back(*e);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
}

// The pointers borrow the strings' storage, so `v` must outlive the result unchanged. The closing
// null ends the list for exec.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Spawns `argv`; when `out_fd` is not -1 the child's standard output and
// error go to it and its standard input comes from /dev/null.
int spawn(const std::vector<std::string>& argv, const SubprocessOptions& options, int out_fd,
          pid_t* pid) {
    if (argv.empty() || argv[0].empty()) return EINVAL;
    std::vector<char*> args = c_strings(argv);
    std::vector<std::string> env_strings;
    std::vector<char*> env_ptrs;
    char** envp = environ;
    if (!options.env.empty() || !options.unset.empty()) {
        env_strings = environment_with(options);
        env_ptrs = c_strings(env_strings);
        envp = env_ptrs.data();
    }

    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc) return rc;
    if (out_fd >= 0) {
        // The actions run in the child in this order. `out_fd` must be above 2, or an earlier
        // action could replace it before it is copied. dup2 leaves its copies without
        // close-on-exec, so 1 and 2 stay open in the new program.
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    }
    // Where the system cannot do this, ENOSYS fails the spawn rather than letting the program run
    // in the wrong directory.
    if (!rc && !options.cwd.empty()) rc = spawn_add_chdir(&actions, options.cwd.c_str());

    // The child starts with no signal blocked and every signal at its
    // default, whatever the task's timer and handlers have set up.
    posix_spawnattr_t attr;
    bool attr_ok = false;
    if (!rc) rc = posix_spawnattr_init(&attr);
    if (!rc) {
        attr_ok = true;
        sigset_t none, all;
        sigemptyset(&none);
        sigemptyset(&all);
        for (int s = 1; s < NSIG; s++) {
            // The disposition of these two cannot be changed, so asking for it could fail the
            // spawn.
            if (s != SIGKILL && s != SIGSTOP) sigaddset(&all, s);
        }
        rc = posix_spawnattr_setsigmask(&attr, &none);
        if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (!rc && options.new_process_group) {
            // Group 0 stands for a new group with the child's own pid as its id.
            rc = posix_spawnattr_setpgroup(&attr, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        if (!rc) rc = posix_spawnattr_setflags(&attr, flags);
    }
    if (!rc) rc = posix_spawnp(pid, args[0], &actions, &attr, args.data(), envp);
    if (attr_ok) posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

void fill_status(SubprocessResult& r, int status) {
    if (WIFEXITED(status)) {
        r.status = SubprocessResult::kExited;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.status = SubprocessResult::kSignalled;
        r.term_signal = WTERMSIG(status);
    }
}

}  // namespace

int wait_subprocess(pid_t pid, double timeout, int* status) {
    double deadline = monotonic_now() + timeout;
    int st = 0;
    for (;;) {
        // A negative limit blocks in waitpid, so the code below the error test is reached only
        // with WNOHANG, when the child is still running. A limit of 0 then returns after this one
        // look.
        pid_t w = waitpid(pid, &st, timeout < 0 ? 0 : WNOHANG);
        if (w == pid) {
            if (status) *status = st;
            return 1;
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        double left = deadline - monotonic_now();
        if (left <= 0) return 0;
        real_sleep(left < 0.01 ? left : 0.01);
    }
}

int spawn_subprocess(const std::vector<std::string>& argv, const SubprocessOptions& options,
                     pid_t* pid) {
    pid_t child = 0;
    int rc = spawn(argv, options, -1, &child);
    if (rc == 0 && pid) *pid = child;
    return rc;
}

SubprocessResult run_subprocess(const std::vector<std::string>& argv,
                                const SubprocessOptions& options) {
    SubprocessResult r;
    int fds[2];
    if (cloexec_pipe(fds) != 0) {
        r.spawn_error = errno;
        return r;
    }
    // Should the caller run with standard streams closed, the pipe could land
    // on 0-2, where the child's dup2 would clobber it.
    for (int& fd : fds) {
        if (fd <= 2) {
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (moved >= 0) {
                close(fd);
                fd = moved;
            }
        }
    }
    pid_t pid = 0;
    int rc = spawn(argv, options, fds[1], &pid);
    // While this process held a write end, the read would never see end of file.
    close(fds[1]);
    if (rc) {
        close(fds[0]);
        r.spawn_error = rc;
        return r;
    }
    r.pid = pid;
    int fd = fds[0];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    const double deadline = options.timeout > 0 ? monotonic_now() + options.timeout : 0;
    // After the child has ended, output still in the pipe is collected for a
    // short while; a grandchild that kept the pipe open must not hold us.
    const double kDrainTime = 0.5;
    double drain_deadline = 0;
    bool eof = false, reaped = false, timed_out = false, lost = false;
    int status = 0;
    char buf[4096];
    // Both are needed: a child may close its output and run on, or end with output still in the
    // pipe.
    while (!(eof && reaped)) {
        if (!eof) {
            struct pollfd p = {fd, POLLIN, 0};
            // The 100 ms slice makes the loop notice an exit even while a grandchild keeps the
            // pipe open and silent. Once the child is reaped poll only looks, and an empty pipe
            // counts as the end.
            int n = poll(&p, 1, reaped ? 0 : poll_ms(deadline, 100));
            if (n > 0) {
                ssize_t k = read(fd, buf, sizeof buf);
                if (k > 0) {
                    size_t keep = static_cast<size_t>(k);
                    // Reading goes on past the limit so that the child does not block on a full
                    // pipe. With a limit of 100, 90 bytes held and 20 read, 10 are kept and 10
                    // counted as dropped.
                    if (options.max_output) {
                        size_t room = options.max_output > r.output.size()
                                          ? options.max_output - r.output.size()
                                          : 0;
                        if (keep > room) keep = room;
                    }
                    r.output.append(buf, keep);
                    r.output_dropped += static_cast<size_t>(k) - keep;
                } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
                    eof = true;
                }
            } else if (n == 0 && reaped) {
                eof = true;
            } else if (n < 0 && errno != EINTR) {
                eof = true;
            }
            if (reaped && monotonic_now() >= drain_deadline) eof = true;
        }
        if (!reaped) {
            int w;
            if (eof) {
                // Output closed: only the exit is left to wait for.
                double left = deadline > 0 ? deadline - monotonic_now() : -1;
                // A negative `left` means no limit to wait_subprocess, so a deadline already
                // passed must be turned into 0 or the wait could last forever.
                w = wait_subprocess(pid, deadline > 0 && left < 0 ? 0 : left, &status);
            } else {
                w = wait_subprocess(pid, 0, &status);
            }
            if (w != 0) {
                reaped = true;
                drain_deadline = monotonic_now() + kDrainTime;
                lost = w < 0;
            } else if (deadline > 0 && monotonic_now() >= deadline) {
                // The exit test came first, so a child that ended in time keeps its own status.
                // SIGKILL cannot be caught, which is why the wait after it has no limit.
                kill(pid, SIGKILL);
                wait_subprocess(pid, -1, &status);
                reaped = true;
                timed_out = true;
                drain_deadline = monotonic_now() + kDrainTime;
            }
        }
    }
    close(fd);
    if (timed_out) {
        r.status = SubprocessResult::kTimedOut;
    } else if (lost) {
        // Reaped elsewhere (SIGCHLD ignored, say): the status is lost.
        r.status = SubprocessResult::kExited;
        r.exit_code = -1;
    } else {
        fill_status(r, status);
    }
    return r;
}

std::string describe(const SubprocessResult& r) {
    char buf[128];
    // A new Status value needs a case here: `buf` has no text until one writes it.
    switch (r.status) {
        case SubprocessResult::kExited:
            snprintf(buf, sizeof buf, "exit status %d", r.exit_code);
            break;
        case SubprocessResult::kSignalled:
            snprintf(buf, sizeof buf, "killed by signal %d", r.term_signal);
            break;
        case SubprocessResult::kTimedOut:
            snprintf(buf, sizeof buf, "timed out");
            break;
        case SubprocessResult::kSpawnFailed:
            snprintf(buf, sizeof buf, "could not start: %s", strerror(r.spawn_error));
            break;
    }
    return buf;
}

}  // namespace hc
