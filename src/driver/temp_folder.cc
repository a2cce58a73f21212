/*
 * Creates a uniquely named folder, works inside it, and on destruction steps back out before
 * emptying and deleting it.
 */
#include "driver/temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "support/filesys.h"

TempWorkFolder::TempWorkFolder(const char* prefix) {
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string templ = base + "/" + prefix + "-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    path_ = buf.data();
    // A descriptor still leads back if the starting folder is renamed meanwhile.
    home_fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_fd_ < 0) return;
    entered_ = chdir(path_.c_str()) == 0;
}

void TempWorkFolder::leave() {
    if (home_fd_ < 0) return;
    if (fchdir(home_fd_) != 0) {
        // The starting folder went away: anywhere but the folder removed.
        if (chdir("/") != 0) return;
    }
    close(home_fd_);
    // Makes a second leave(), such as the destructor's, do nothing.
    home_fd_ = -1;
}

TempWorkFolder::~TempWorkFolder() {
    leave();
    if (path_.empty() || keep_) return;
    // rmdir needs an empty folder.
    clean_out_dir(path_.c_str());
    rmdir(path_.c_str());
}
