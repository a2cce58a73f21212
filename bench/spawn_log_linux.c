/* Preloaded into the program by steady_job.py (LD_PRELOAD): records every
 * process it starts, one line "SECONDS PID CALL" per call of fork, vfork,
 * posix_spawn, posix_spawnp, system or popen, appended to the file that
 * HC_BENCH_SPAWN_LOG names. Children inherit the preload, so each line
 * carries the pid of its caller. Written in C: the C++ headers' exception
 * specifications would not match these definitions. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void note(const char* call) {
    const char* path = getenv("HC_BENCH_SPAWN_LOG");
    if (!path) return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char line[128];
    int n = snprintf(line, sizeof line, "%lld.%06ld %ld %s\n", (long long)now.tv_sec,
                     now.tv_nsec / 1000, (long)getpid(), call);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (n > 0 && write(fd, line, (size_t)n) < 0) n = 0;
    close(fd);
}

static void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

pid_t fork(void) {
    note("fork");
    pid_t (*real)(void) = (pid_t(*)(void))next("fork");
    return real();
}

/* A vfork child would return through this frame, which its parent then
 * returns through again: fork does what vfork promises, safely. */
pid_t vfork(void) {
    note("vfork");
    pid_t (*real)(void) = (pid_t(*)(void))next("fork");
    return real();
}

typedef int spawn_fn(pid_t*, const char*, const posix_spawn_file_actions_t*,
                     const posix_spawnattr_t*, char* const[], char* const[]);

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    note("posix_spawn");
    spawn_fn* real = (spawn_fn*)next("posix_spawn");
    return real(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    note("posix_spawnp");
    spawn_fn* real = (spawn_fn*)next("posix_spawnp");
    return real(pid, file, actions, attr, argv, envp);
}

int system(const char* command) {
    note("system");
    int (*real)(const char*) = (int (*)(const char*))next("system");
    return real(command);
}

FILE* popen(const char* command, const char* mode) {
    note("popen");
    FILE* (*real)(const char*, const char*) = (FILE * (*)(const char*, const char*)) next("popen");
    return real(command, mode);
}
