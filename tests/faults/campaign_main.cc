// The fault campaign's entry. Without --jobs it is a plain gtest binary (run
// one scenario with --gtest_filter). With --jobs N it runs every scenario
// (those the filter selects) as a process of its own, N at a time, and
// prints a table of the scenarios run, passed, skipped (with why) and
// failed; --skips-file writes the names of the skipped ones to a file, one
// a line, for CI to hold against the skips it expects.
//
//   fault_campaign --jobs 8 [--gtest_filter=Kill*] [--skips-file PATH]
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/clock.h"
#include "support/subprocess.h"

namespace {

// A scenario that runs longer than this has hung.
const double kScenarioTimeout = 420;
// Bytes shown of each end of a failed scenario's output.
const size_t kOutputPart = 6000;

struct Outcome {
    std::string name;
    bool passed = false;
    // It ran to a GTEST_SKIP: passed in gtest's exit status, but proved
    // nothing; `why` holds the reason it gave.
    bool skipped = false;
    std::string why;
    double seconds = 0;
    std::string how;  // "exit status 1", "timed out"...
    std::string output;
};

std::string self_path(const char* argv0) {
#ifdef __linux__
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        return buf;
    }
#endif
    return argv0;
}

// "Suite." lines followed by "  Name  # GetParam() = ..." lines.
std::vector<std::string> list_scenarios(const std::string& self,
                                        const std::vector<std::string>& gtest_args) {
    std::vector<std::string> argv = {self, "--gtest_list_tests"};
    argv.insert(argv.end(), gtest_args.begin(), gtest_args.end());
    hc::SubprocessResult r = hc::run_subprocess(argv);
    std::vector<std::string> names;
    std::istringstream in(r.output);
    std::string line, suite;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            suite = line.substr(0, line.find(' '));
            continue;
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(suite + name);
    }
    return names;
}

// The group of a scenario: its suite without the instantiation prefix.
std::string group_of(const std::string& name) {
    std::string suite = name.substr(0, name.find('.'));
    size_t slash = suite.find('/');
    return slash == std::string::npos ? suite : suite.substr(slash + 1);
}

// A scenario's run skipped it: gtest's "[  SKIPPED ] " line for the test
// itself (the summary repeats it). `why` gets the reason gtest printed
// before, the line after the "Skipped" of GTEST_SKIP's message.
bool skipped_in(const std::string& output, std::string& why) {
    if (output.find("\n[  SKIPPED ] ") == std::string::npos) return false;
    why.clear();
    size_t at = output.find(": Skipped\n");
    if (at != std::string::npos) {
        at += 10;
        size_t end = output.find('\n', at);
        why = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return true;
}

// The start (where gtest reports the failed expectations) and the end (the
// fixture's dump of the job's logs) of a failed scenario's output.
std::string excerpt(const std::string& text) {
    if (text.size() <= 2 * kOutputPart) return text;
    return text.substr(0, kOutputPart) + "\n...\n" + text.substr(text.size() - kOutputPart);
}

int run_campaign(const std::string& self, int jobs, const std::vector<std::string>& gtest_args,
                 const std::string& skips_file) {
    std::vector<std::string> names = list_scenarios(self, gtest_args);
    if (names.empty()) {
        fprintf(stderr, "fault_campaign: no scenario selected\n");
        return 1;
    }
    printf("Fault campaign: %zu scenarios, %d at a time\n", names.size(), jobs);
    fflush(stdout);

    std::vector<Outcome> outcomes(names.size());
    std::mutex mutex;
    size_t next = 0, finished = 0;
    double start = hc::system_clock().now();
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next == names.size()) return;
                i = next++;
            }
            Outcome& o = outcomes[i];
            o.name = names[i];
            hc::SubprocessOptions opt;
            opt.timeout = kScenarioTimeout;
            opt.max_output = 4 << 20;
            double t0 = hc::system_clock().now();
            hc::SubprocessResult r =
                hc::run_subprocess({self, "--gtest_filter=" + o.name, "--gtest_color=no"}, opt);
            o.seconds = hc::system_clock().now() - t0;
            o.passed = r.ok();
            o.skipped = o.passed && skipped_in(r.output, o.why);
            o.how = hc::describe(r);
            o.output = r.output;
            std::lock_guard<std::mutex> lock(mutex);
            finished++;
            printf("[%3zu/%zu] %-4s %-60s %6.1f s\n", finished, names.size(),
                   o.skipped ? "SKIP" : o.passed ? "ok" : "FAIL", o.name.c_str(), o.seconds);
            fflush(stdout);
        }
    };
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; j++) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();

    struct Tally {
        int run = 0, passed = 0, skipped = 0, failed = 0;
        void add(const Outcome& o) {
            run++;
            (o.skipped ? skipped : o.passed ? passed : failed)++;
        }
    };
    std::map<std::string, Tally> groups;
    Tally total;
    for (const Outcome& o : outcomes) {
        groups[group_of(o.name)].add(o);
        total.add(o);
    }

    for (const Outcome& o : outcomes) {
        if (o.passed) continue;
        printf("\n==== FAILED %s (%s)\n%s\n", o.name.c_str(), o.how.c_str(),
               excerpt(o.output).c_str());
    }

    printf("\n| scenario | result | seconds |\n|---|---|---:|\n");
    for (const Outcome& o : outcomes) {
        std::string result = o.skipped  ? "skipped: " + o.why
                             : o.passed ? std::string("passed")
                                        : std::string("FAILED");
        printf("| %s | %s | %.1f |\n", o.name.c_str(), result.c_str(), o.seconds);
    }
    printf("\n| group | run | passed | skipped | failed |\n|---|---:|---:|---:|---:|\n");
    for (const auto& g : groups) {
        printf("| %s | %d | %d | %d | %d |\n", g.first.c_str(), g.second.run, g.second.passed,
               g.second.skipped, g.second.failed);
    }
    printf("| **all** | %d | %d | %d | %d |\n", total.run, total.passed, total.skipped,
           total.failed);
    printf("\nFault campaign: %d run, %d passed, %d skipped, %d failed in %.0f s\n", total.run,
           total.passed, total.skipped, total.failed, hc::system_clock().now() - start);
    if (!skips_file.empty()) {
        FILE* f = fopen(skips_file.c_str(), "w");
        if (!f) {
            fprintf(stderr, "fault_campaign: cannot write %s\n", skips_file.c_str());
            return 1;
        }
        for (const Outcome& o : outcomes) {
            if (o.skipped) fprintf(f, "%s\n", o.name.c_str());
        }
        fclose(f);
    }
    return total.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 0;
    std::string skips_file;
    std::vector<std::string> gtest_args;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = atoi(argv[++i]);
        } else if (strncmp(argv[i], "--jobs=", 7) == 0) {
            jobs = atoi(argv[i] + 7);
        } else if (strcmp(argv[i], "--skips-file") == 0 && i + 1 < argc) {
            skips_file = argv[++i];
        } else {
            gtest_args.push_back(argv[i]);
        }
    }
    if (jobs <= 0) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    return run_campaign(self_path(argv[0]), jobs, gtest_args, skips_file);
}
