// Time stamps for the benchmarks, two ways:
//
//   bench_stamp FILE PROGRAM [ARG]...
//       writes the current time to FILE, then becomes PROGRAM (same process),
//       so FILE holds the moment the program was executed.
//
//   VBoxManage ARG...   (this executable under that name, first on PATH)
//       runs $HC_BENCH_VBOXMANAGE with the same arguments and appends
//       "START END STATUS ARG..." to $HC_BENCH_VBM_TIMES: the time each
//       call spent inside VBoxManage.
//
// Times are seconds since the epoch with microseconds.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

double now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

void append_line(const char* path, const std::string& line) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write, so that lines of concurrent calls never mix.
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

int stamp_and_exec(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_stamp FILE PROGRAM [ARG]...\n");
        return 2;
    }
    char text[64];
    snprintf(text, sizeof text, "%.6f\n", now());
    append_line(argv[1], text);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}

int timed_vboxmanage(int argc, char** argv) {
    const char* real = getenv("HC_BENCH_VBOXMANAGE");
    const char* times = getenv("HC_BENCH_VBM_TIMES");
    if (!real || !*real) {
        fprintf(stderr, "VBoxManage (bench): HC_BENCH_VBOXMANAGE is not set\n");
        return 1;
    }
    double start = now();
    argv[0] = const_cast<char*>(real);
    pid_t pid;
    int rc = posix_spawn(&pid, real, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        fprintf(stderr, "VBoxManage (bench): %s: %s\n", real, strerror(rc));
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    double end = now();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (times && *times) {
        char head[96];
        snprintf(head, sizeof head, "%.6f %.6f %d", start, end, code);
        std::string line = head;
        for (int i = 1; i < argc; i++) {
            line += '\t';
            line += argv[i];
        }
        line += '\n';
        append_line(times, line);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    if (strcmp(base, "VBoxManage") == 0) return timed_vboxmanage(argc, argv);
    return stamp_and_exec(argc, argv);
}
