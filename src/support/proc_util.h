// Starting, waiting for and signalling other programs, and the few process
// facts the task needs. Nothing here goes through a shell.
#ifndef HC_SUPPORT_PROC_UTIL_H
#define HC_SUPPORT_PROC_UTIL_H

#include <stddef.h>

#include <string>
#include <vector>

// Splits `command` into words (at most 1023 characters and 99 words are
// used): blanks separate words, '...' and "..." group them (a quote preceded
// by a backslash does not end the group; both characters are kept). Other
// characters, $ ; | ` included, have no special meaning.
std::vector<std::string> split_command_words(const char* command);

// Runs the words of `command` without a shell and waits for the program:
// its raw wait status (0 = exited with 0), or the positive errno value of a
// failed spawn. argv[0] is the program's bare name.
int callPosixSpawn(const char* command);

// Forks and executes `file` (searched on PATH) with `argv` (null-terminated,
// `argc` entries) in `dir` (when not null). When `nsecs` is not 0 it waits
// that long and returns -1 if the child has already ended. 0 with `pid` set.
int run_program(const char* dir, const char* file, int argc, char* const argv[], double nsecs,
                int& pid);

// SIGKILL: 0 (also when the process is already gone) or -164.
int kill_program(int pid);
// Waits for child `pid` and returns its raw wait status.
int get_exit_status(int pid);
// True unless signal 0 to `pid` fails with ESRCH or the process has ended
// and only waits for its parent to collect it (a zombie).
bool process_exists(int pid);
// True when `pid` has ended and waits for its parent to collect it
// (proc_util_linux.cc / proc_util_darwin.cc).
bool process_is_zombie(int pid);

// This process's pid, asked of the system once (and again in a child forked
// since): the task log and the process walks want it for every line and
// every process.
int own_pid();

// Path of the running executable: 0, or -118 when `buf` is too small.
int get_real_executable_path(char* buf, size_t size);

// Appends `str` unless an equal string is already in `list`.
void push_unique(const std::string& str, std::vector<std::string>& list);

[[noreturn]] void kavri_crash();

#endif
