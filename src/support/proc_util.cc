/*
 * Starts child processes, waits for them, kills them and tells whether a pid is alive, with a few
 * small helpers beside. callPosixSpawn splits a command line into words and blocks until the
 * program ends; run_program returns while the child still runs, and its pid then goes to
 * kill_program or get_exit_status. Killing does not reap: a child stays a zombie until waited for,
 * which process_exists counts as gone.
 */
#include "support/proc_util.h"

#include <ctype.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "support/error_numbers.h"
#include "support/time_util.h"

extern char** environ;

namespace {
std::atomic<int> own_pid_cache{0};
}  // namespace

int own_pid() {
    // A forked child inherits the cached pid, so the handler clears it there and the next call
    // asks getpid() again. If the handler could not be registered, the cache is not relied on and
    // each call asks.
    static const bool watched = pthread_atfork(nullptr, nullptr, [] { own_pid_cache = 0; }) == 0;
    int pid = own_pid_cache;
    if (pid == 0 || !watched) own_pid_cache = pid = static_cast<int>(getpid());
    return pid;
}

std::vector<std::string> split_command_words(const char* command) {
    static const size_t kMaxLength = 1023;
    static const size_t kMaxWords = 99;
    std::vector<std::string> words;
    if (!command) return words;
    std::string text(command, strnlen(command, kMaxLength));
    // A quote opens a quoted word only between words; inside a plain word it is an ordinary
    // character, so a"b c" gives the two words a"b and c".
    enum { kBetween, kPlain, kSingle, kDouble } state = kBetween;
    std::string word;
    for (size_t i = 0; i < text.size() && words.size() < kMaxWords; i++) {
        char c = text[i];
        switch (state) {
            case kBetween:
                if (isspace(static_cast<unsigned char>(c))) break;
                if (c == '"' || c == '\'') {
                    state = c == '"' ? kDouble : kSingle;
                } else {
                    state = kPlain;
                    word = c;
                }
                break;
            case kPlain:
                if (isspace(static_cast<unsigned char>(c))) {
                    words.push_back(word);
                    word.clear();
                    state = kBetween;
                } else {
                    word += c;
                }
                break;
            case kSingle:
            case kDouble:
                // A quote after a backslash does not close the word, and the backslash stays in
                // it. A closing quote ends the word at once, so "a"b gives a and b.
                if (c == (state == kDouble ? '"' : '\'') && (word.empty() || text[i - 1] != '\\')) {
                    words.push_back(word);
                    word.clear();
                    state = kBetween;
                } else {
                    word += c;
                }
                break;
        }
    }
    // Keeps the last word when the text ends without a space after it or inside an open quote.
    if (state != kBetween && words.size() < kMaxWords) words.push_back(word);
    return words;
}

int callPosixSpawn(const char* command) {
    std::vector<std::string> words = split_command_words(command);
    if (words.empty()) return EINVAL;
    // Copied before the folder is cut off: "/bin/ls -l" runs /bin/ls, but the program sees "ls" as
    // its argv[0].
    std::string program = words[0];
    size_t slash = words[0].rfind('/');
    if (slash != std::string::npos) words[0].erase(0, slash + 1);
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not change until the spawn has
    // returned.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    errno = 0;
    pid_t pid;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc) return rc;
    // Until the child ends: a stopped child left unreaped would linger.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    // The raw wait status, not the exit code: a program that exits with 3 gives 768.
    return status;
}

int run_program(const char* dir, const char* file, int /*argc*/, char* const argv[], double nsecs,
                int& pid) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Only async-signal-safe calls from here on: write, not stdio.
        char msg[1200];
        if (dir && chdir(dir) != 0) {
            int e = errno;
            int n = snprintf(msg, sizeof msg, "chdir: %s\ncouldn't change to %s: %d\n", strerror(e),
                             dir, e);
            if (n > 0 && write(2, msg, std::min<size_t>(n, sizeof msg - 1)) < 0) _exit(e);
            _exit(e);
        }
        execvp(file, argv);
        int e = errno;
        int n =
            snprintf(msg, sizeof msg, "execvp: %s\ncouldn't exec %s: %d\n", strerror(e), file, e);
        if (n > 0 && write(2, msg, std::min<size_t>(n, sizeof msg - 1)) < 0) _exit(e);
        _exit(e);
    }
    // A child that ends within nsecs counts as a failed start: it is reaped here and `pid` is left
    // unset. With nsecs 0 a failed exec goes unnoticed here and shows only in the exit status,
    // which carries the errno.
    if (nsecs) {
        kavri_sleep(nsecs);
        int status;
        if (waitpid(child, &status, WNOHANG) == child) return -1;
    }
    pid = child;
    return 0;
}

int kill_program(int pid) {
    // 0 and negative ids name process groups (-1: every process we may
    // signal); an unknown pid must never become one of those.
    if (pid <= 0) return ERR_KILL;
    // ESRCH means the process is already gone, which is as good as killed.
    if (kill(pid, SIGKILL) == 0 || errno == ESRCH) return 0;
    return ERR_KILL;
}

int get_exit_status(int pid) {
    int status = 0;
    // Blocks until the child ends, starting again after a signal. Another failure gives -1, as for
    // a pid that is no child of this process or was already reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool process_exists(int pid) {
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks the pid. A refusal such as EPERM still proves that
    // the process exists, so only ESRCH means no.
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    // An orphan's zombie lasts until the system gets round to reaping it.
    return !process_is_zombie(pid);
}

void push_unique(const std::string& str, std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), str) == list.end()) list.push_back(str);
}

void kavri_crash() {
    abort();
}
