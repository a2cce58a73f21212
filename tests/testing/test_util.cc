/*
 * Puts process-wide state in place for a test and takes it back: the scoped types note the working
 * directory, a variable's value or a directory path when built and act on it when destroyed.
 * Nested objects must end in reverse order of creation, as local variables do, or an older value
 * is restored too early.
 */
#include "testing/test_util.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace hc_test {
namespace {

void remove_tree(const std::string& path) {
    // nftw would do, but a spawned rm keeps this helper tiny and is test-only.
    hc::run_subprocess({"rm", "-rf", "--", path});
}

}  // namespace

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/hc_test_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    remove_tree(path_);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
    char buf[PATH_MAX];
    // On failure old_ stays empty, and the destructor then leaves the working directory alone.
    if (getcwd(buf, sizeof buf)) old_ = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ScopedChdir::~ScopedChdir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) perror("chdir");
}

ScopedEnv::ScopedEnv(const std::string& name) : name_(name) {
    const char* v = getenv(name.c_str());
    // A variable can be set and yet empty, so old_ alone could not tell that from unset.
    had_ = v != nullptr;
    if (v) old_ = v;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : ScopedEnv(name) {
    set(value);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void ScopedEnv::set(const std::string& value) {
    setenv(name_.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset() {
    unsetenv(name_.c_str());
}

ScopedUtc::ScopedUtc() : tz_(new ScopedEnv("TZ", "UTC")) {
    tzset();
}

ScopedUtc::~ScopedUtc() {
    // TZ must be back before tzset() reads it; left to the member's own destructor, that would
    // happen too late.
    tz_.reset();
    tzset();
}

std::string path_with_first(const std::string& dir) {
    const char* path = getenv("PATH");
    // An empty PATH adds no colon, because a trailing one would stand for the current directory.
    return dir + (path && *path ? std::string(":") + path : std::string());
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace hc_test
