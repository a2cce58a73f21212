/*
 * Checks that descriptors from the support library's openers carry the close-on-exec flag, so that
 * a child program does not inherit them. Each case opens something in a temporary directory, or a
 * pipe, reads the flag back from the kernel, and closes what it opened.
 */
#include "support/cloexec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/file_lock.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "testing/test_util.h"

namespace {

bool is_cloexec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(CloseOnExec, EveryOpenerMarksItsDescriptor) {
    hc_test::TempDir dir;
    // Must exist beforehand: the cases that open "f" for reading do not create it.
    hc_test::write_all(dir.file("f"), "x");
    struct Case {
        const char* what;
        std::function<bool()> check;
    } cases[] = {
        {"kavri_fopen r",
         [&] {
             FILE* f = kavri_fopen(dir.file("f").c_str(), "r");
             // The null check comes first because fileno needs an open stream; a failed open thus
             // counts as a failed case.
             bool ok = f && is_cloexec(fileno(f));
             if (f) fclose(f);
             return ok;
         }},
        {"kavri_fopen w+",
         [&] {
             FILE* f = kavri_fopen(dir.file("g").c_str(), "w+");
             bool ok = f && is_cloexec(fileno(f));
             if (f) fclose(f);
             return ok;
         }},
        {"kavri_temp_file",
         [&] {
             char name[KAVRI_PATH_SIZE];
             FILE* f = kavri_temp_file(dir.path().c_str(), "t", name);
             bool ok = f && is_cloexec(fileno(f));
             if (f) fclose(f);
             return ok;
         }},
        {"FILE_LOCK",
         [&] {
             FILE_LOCK lock;
             // The descriptor is looked at only after the lock succeeded.
             return lock.lock(dir.file("lock").c_str()) == 0 && is_cloexec(lock.fd);
         }},
        {"dir_open",
         [&] {
             DIRREF d = dir_open(dir.path().c_str());
             bool ok = d && is_cloexec(dirfd(d));
             dir_close(d);
             return ok;
         }},
        {"cloexec_pipe",
         [] {
             int fds[2];
             if (hc::cloexec_pipe(fds) != 0) return false;
             bool ok = is_cloexec(fds[0]) && is_cloexec(fds[1]);
             close(fds[0]);
             close(fds[1]);
             return ok;
         }},
        {"set_cloexec",
         [&] {
             int fd = open(dir.file("f").c_str(), O_RDONLY);
             // A plain open leaves the flag clear. Checking that first shows that set_cloexec made
             // the change.
             bool ok = fd >= 0 && !is_cloexec(fd) && hc::set_cloexec(fd) == 0 && is_cloexec(fd);
             if (fd >= 0) close(fd);
             return ok;
         }},
    };
    // A failed expectation does not stop the loop, so one run names every opener that lacks the
    // flag.
    for (const Case& c : cases) EXPECT_TRUE(c.check()) << c.what;
}

}  // namespace
