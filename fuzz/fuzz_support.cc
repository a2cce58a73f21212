#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sanitizer/common_interface_defs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/clock.h"

// The working directory becomes the sandbox before libFuzzer reads any path,
// so every path on the command line is made absolute first.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace hc_fuzz {
namespace {

// Time moves only when the code sleeps, so retries and waits run at once
// and every input sees the same times.
class FuzzClock : public hc::Clock {
  public:
    double now() override { return now_; }
    double monotonic() override { return now_; }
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

std::string absolute(const std::string& cwd, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return cwd + "/" + path;
}

// Flags whose value is a path.
const char* const kPathFlags[] = {"-artifact_prefix=",    "-exact_artifact_path=", "-dict=",
                                  "-merge_control_file=", "-features_dir=",        "-seed_inputs="};

std::vector<std::string> rewritten_args;
std::vector<char*> rewritten_argv;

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

void check(bool ok, const char* what) {
    if (ok) return;
    std::string line = std::string("hc-fuzz: check failed: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    abort();
}

void begin_input() {
    sandbox();
    fuzz_clock.reset();
}

void write_file(const std::string& path, const std::string& text) {
    // A new file rather than a truncated one: ext4 flushes a file truncated
    // to zero when it is closed, which would cost most of the run's time.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) {
        perror("hc-fuzz: getcwd");
        abort();
    }
    const std::string cwd = buf;
    bool have_prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (i > 0 && !arg.empty() && arg[0] != '-') {
            arg = hc_fuzz::absolute(cwd, arg);
        } else {
            for (const char* flag : hc_fuzz::kPathFlags) {
                std::string f = flag;
                if (arg.compare(0, f.size(), f) != 0) continue;
                if (f == "-artifact_prefix=") have_prefix = true;
                std::string value = arg.substr(f.size());
                if (f == "-seed_inputs=") {
                    // A comma-separated list, or "@" and a file holding one.
                    std::string out;
                    bool at = !value.empty() && value[0] == '@';
                    if (at) value.erase(0, 1);
                    for (const std::string& v : hc_fuzz::split(value, ',')) {
                        out += (out.empty() ? "" : ",") + hc_fuzz::absolute(cwd, v);
                    }
                    value = (at ? "@" : "") + out;
                } else {
                    value = hc_fuzz::absolute(cwd, value);
                }
                arg = f + value;
            }
        }
        hc_fuzz::rewritten_args.push_back(arg);
    }
    // Crash inputs go where the fuzzer was started, not into the sandbox.
    if (!have_prefix) hc_fuzz::rewritten_args.push_back("-artifact_prefix=" + cwd + "/");
    for (std::string& a : hc_fuzz::rewritten_args) hc_fuzz::rewritten_argv.push_back(&a[0]);
    hc_fuzz::rewritten_argv.push_back(nullptr);
    *argc = static_cast<int>(hc_fuzz::rewritten_args.size());
    *argv = hc_fuzz::rewritten_argv.data();
    hc_fuzz::sandbox();
    return 0;
}
