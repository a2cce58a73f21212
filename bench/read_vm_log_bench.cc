// Cost of read_vm_log, the reader the monitoring loop calls once a second:
// against the size of VBox.log already read (which should not matter) and
// against the bytes VirtualBox added since the last call (which should be
// all that matters).
//
// Prints Markdown tables and a verdict line; exits 1 when the steady cost
// grows with the log's size.
//
//   read_vm_log_bench [--quick]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hypervisor/vbox_vm.h"

namespace {

const char kVmName[] = "kavri_bench";

double seconds(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Lines in VirtualBox's shape; one in ten is a guest entry, which the
// reader copies to the task log.
std::string log_text(size_t bytes, unsigned& line_no) {
    std::string text;
    text.reserve(bytes + 128);
    char line[160];
    while (text.size() < bytes) {
        unsigned n = line_no++;
        unsigned s = n / 10;
        if (n % 10 == 9) {
            snprintf(line, sizeof line,
                     "%02u:%02u:%02u.%06u VMMDev: Guest Log: progress step %u of the work unit\n",
                     s / 3600 % 100, s / 60 % 60, s % 60, n % 1000000, n);
        } else {
            snprintf(line, sizeof line,
                     "%02u:%02u:%02u.%06u PGM: region %u mapped at %#x, %u pages, flags %u\n",
                     s / 3600 % 100, s / 60 % 60, s % 60, n % 1000000, n, n * 4096u, n % 512,
                     n % 7);
        }
        text += line;
    }
    return text;
}

class LogFile {
  public:
    LogFile() : path_(std::string(kVmName) + "/Logs/VBox.log") { truncate_to_empty(); }
    void truncate_to_empty() {
        FILE* f = fopen(path_.c_str(), "wb");
        if (!f) {
            perror(path_.c_str());
            exit(2);
        }
        fputs("00:00:00.000000 Console: Machine state changed to 'Running'\n", f);
        fclose(f);
    }
    void append(const std::string& text) {
        FILE* f = fopen(path_.c_str(), "ab");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) {
            perror(path_.c_str());
            exit(2);
        }
        fclose(f);
    }
    // Grows the log to about `bytes`, in pieces so that memory stays small.
    void grow_to(size_t bytes, unsigned& line_no) {
        const size_t piece = 4 << 20;
        size_t have = size();
        while (have < bytes) {
            std::string text = log_text(std::min(piece, bytes - have), line_no);
            append(text);
            have += text.size();
        }
    }
    size_t size() const {
        FILE* f = fopen(path_.c_str(), "rb");
        if (!f) return 0;
        fseeko(f, 0, SEEK_END);
        off_t n = ftello(f);
        fclose(f);
        return static_cast<size_t>(n);
    }

  private:
    std::string path_;
};

std::string human(double bytes) {
    char buf[32];
    if (bytes >= 1 << 20) {
        snprintf(buf, sizeof buf, "%.0f MiB", bytes / (1 << 20));
    } else if (bytes >= 1 << 10) {
        snprintf(buf, sizeof buf, "%.0f KiB", bytes / (1 << 10));
    } else {
        snprintf(buf, sizeof buf, "%.0f B", bytes);
    }
    return buf;
}

struct Cost {
    double wall_us;
    double cpu_us;
};

// One call with nothing new to read, repeated.
Cost steady_cost(vboxmanage::VBOX_VM& vm, int calls) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < calls; ++i) {
        double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        vm.read_vm_log();
        cpu.push_back((seconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e6);
        wall.push_back((seconds(CLOCK_MONOTONIC) - w0) * 1e6);
    }
    return {median(wall), median(cpu)};
}

// Appends `bytes` and reads them, repeated.
Cost new_bytes_cost(vboxmanage::VBOX_VM& vm, LogFile& log, size_t bytes, int rounds,
                    unsigned& line_no) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < rounds; ++i) {
        std::string text = log_text(bytes, line_no);
        log.append(text);
        double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        vm.read_vm_log();
        cpu.push_back((seconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e6);
        wall.push_back((seconds(CLOCK_MONOTONIC) - w0) * 1e6);
    }
    return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;

    char dir_template[] = "/tmp/hc-bench-vmlog-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir || chdir(dir) != 0) {
        perror("temporary directory");
        return 2;
    }
    std::string logs = std::string(kVmName) + "/Logs";
    if (mkdir(kVmName, 0700) != 0 || mkdir(logs.c_str(), 0700) != 0) {
        perror("log directory");
        return 2;
    }
    // Guest entries go to the task log; keep them off the terminal.
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int saved_stderr = dup(2);
    if (devnull < 0 || saved_stderr < 0) return 2;

    vboxmanage::VBOX_VM vm;
    vm.vm_master_name = kVmName;
    vm.vm_name = kVmName;
    LogFile log;
    unsigned line_no = 0;

    std::vector<size_t> sizes = {4 << 10, 64 << 10, 1 << 20, 16 << 20, 64 << 20};
    if (quick) sizes = {4 << 10, 1 << 20, 8 << 20};
    const int calls = quick ? 300 : 3000;

    struct SizeRow {
        size_t size;
        Cost steady;
        Cost first;
    };
    std::vector<SizeRow> size_rows;
    for (size_t size : sizes) {
        log.grow_to(size, line_no);
        dup2(devnull, 2);
        // A first read from offset 0, as after a restart of the task on a
        // log VirtualBox did not rotate.
        vm.vm_log_position = 0;
        double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        vm.read_vm_log();
        Cost first = {(seconds(CLOCK_MONOTONIC) - w0) * 1e6,
                      (seconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e6};
        Cost steady = steady_cost(vm, calls);
        dup2(saved_stderr, 2);
        size_rows.push_back({log.size(), steady, first});
    }

    // New bytes on top of a large log already read.
    struct NewRow {
        size_t bytes;
        Cost cost;
    };
    std::vector<NewRow> new_rows;
    std::vector<size_t> increments = {0, 80, 1 << 10, 8 << 10, 64 << 10, 512 << 10};
    if (quick) increments = {0, 1 << 10, 64 << 10};
    dup2(devnull, 2);
    for (size_t bytes : increments) {
        int rounds = bytes >= (64 << 10) ? (quick ? 10 : 40) : (quick ? 100 : 400);
        new_rows.push_back({bytes, new_bytes_cost(vm, log, bytes, rounds, line_no)});
    }
    dup2(saved_stderr, 2);

    printf("### read_vm_log against the log's size (nothing new to read)\n\n");
    printf(
        "| VBox.log size | steady call, wall µs | steady call, CPU µs | first read from 0, ms |\n");
    printf("|---:|---:|---:|---:|\n");
    for (const SizeRow& r : size_rows) {
        printf("| %s | %.1f | %.1f | %.1f |\n", human(static_cast<double>(r.size)).c_str(),
               r.steady.wall_us, r.steady.cpu_us, r.first.wall_us / 1000);
    }
    printf("\n### read_vm_log against new bytes (on a %s log already read)\n\n",
           human(static_cast<double>(sizes.back())).c_str());
    printf("| new bytes | call, wall µs | call, CPU µs | CPU ns per new byte |\n");
    printf("|---:|---:|---:|---:|\n");
    for (const NewRow& r : new_rows) {
        if (r.bytes == 0) {
            printf("| 0 | %.1f | %.1f | - |\n", r.cost.wall_us, r.cost.cpu_us);
        } else {
            printf("| %s | %.1f | %.1f | %.1f |\n", human(static_cast<double>(r.bytes)).c_str(),
                   r.cost.wall_us, r.cost.cpu_us, r.cost.cpu_us * 1000 / r.bytes);
        }
    }

    // Flat: the largest log's steady call costs at most twice the
    // smallest's (plus a few microseconds of noise).
    double small = size_rows.front().steady.cpu_us;
    double large = size_rows.back().steady.cpu_us;
    bool flat = large <= 2 * small + 5;
    printf(
        "\nread_vm_log steady cost: %.1f µs at %s, %.1f µs at %s: %s\n", small,
        human(static_cast<double>(size_rows.front().size)).c_str(), large,
        human(static_cast<double>(size_rows.back().size)).c_str(),
        flat ? "flat in the log's size (target met)" : "GROWS with the log's size (target missed)");

    std::string cleanup = std::string(dir) + "/" + kVmName + "/Logs/VBox.log";
    unlink(cleanup.c_str());
    rmdir((std::string(dir) + "/" + logs).c_str());
    rmdir((std::string(dir) + "/" + kVmName).c_str());
    rmdir(dir);
    return flat ? 0 : 1;
}
