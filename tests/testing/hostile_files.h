// Test helpers for readers of files someone else controls: the entries a
// hostile guest can put in the shared folder where a file is expected, and
// a way to run code that a fault would block for ever.
#ifndef HC_TESTS_TESTING_HOSTILE_FILES_H
#define HC_TESTS_TESTING_HOSTILE_FILES_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace hc_test {

// A FIFO blocks whoever opens it for reading until a writer comes; a device
// such as /dev/zero never ends; a link may lead out of the slot.
const char* const kHostileKinds[] = {"fifo", "directory", "device", "link out of the slot"};

// Makes `path` an entry of `kind`; the link leads to `outside`, a file out
// of the slot. False when this host does not let the test make that kind
// (a device node needs root).
inline bool make_hostile(const std::string& kind, const std::string& path,
                         const std::string& outside) {
    if (kind == "fifo") return mkfifo(path.c_str(), 0644) == 0;
    if (kind == "directory") return mkdir(path.c_str(), 0755) == 0;
    if (kind == "device") {
        struct stat zero;
        return stat("/dev/zero", &zero) == 0 &&
               mknod(path.c_str(), S_IFCHR | 0644, zero.st_rdev) == 0;
    }
    return symlink(outside.c_str(), path.c_str()) == 0;
}

// Removes what make_hostile made.
inline void remove_hostile(const std::string& path) {
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

// Runs `code` in a child process that an alarm ends after ten seconds:
// true when it returned. The child leaves through _exit, so that it
// deletes none of the test's directories.
template <typename Code>
bool returns_in_time(Code code) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        code();
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace hc_test

#endif
