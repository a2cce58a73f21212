#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/clock.h"

namespace hc_fuzz {
namespace {

// Time moves only when the code sleeps, so retries and waits run at once
// and every input sees the same times.
class FuzzClock : public hc::Clock {
  public:
    double now() override { return now_; }
    void sleep(double seconds) override {
        if (seconds > 0) now_ += seconds;
    }
    double random() override { return 0.5; }
    void reset() { now_ = kStart; }

  private:
    static constexpr double kStart = 1.7e9;
    double now_ = kStart;
};

FuzzClock fuzz_clock;
std::string sandbox_dir;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void remove_sandbox() {
    if (sandbox_dir.empty()) return;
    // Leave it first: a directory cannot go while it is the working one on
    // some systems.
    if (chdir("/") != 0) return;
    nftw(sandbox_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& sandbox() {
    if (!sandbox_dir.empty()) return sandbox_dir;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hc-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0) {
        perror("hc-fuzz: cannot make the sandbox directory");
        abort();
    }
    sandbox_dir = buf.data();
    atexit(remove_sandbox);
    hc::set_clock(&fuzz_clock);
    return sandbox_dir;
}

void begin_input() {
    sandbox();
    fuzz_clock.reset();
}

void write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(path.c_str());
        abort();
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            perror(path.c_str());
            abort();
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void remove_path(const std::string& path) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(begin));
            return pieces;
        }
        pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

}  // namespace hc_fuzz
