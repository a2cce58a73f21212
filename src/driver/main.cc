// hypercorral: runs one job of the volunteer-computing client inside a
// VirtualBox virtual machine.
#include "driver/about.h"
#include "driver/doctor.h"
#include "driver/hypercorral.h"
#include "driver/selftest.h"
#include "driver/timings.h"

#include <string.h>

#ifdef HC_TEST_BUILD
#include <stdio.h>
#include <stdlib.h>

#include "support/clock.h"
#include "support/disk_space.h"
#include "support/host_arch.h"
#include "support/network_util.h"

// The end-to-end tests' build only: the long waits and the random
// checkpoint offset can be set from the environment, so that a whole job
// runs in seconds, and the host can be one the stand-ins play. The installed
// program has none of this.
namespace {

class FixedRandomClock : public hc::Clock {
  public:
    explicit FixedRandomClock(double value) : value_(value) {}
    double now() override { return hc::system_clock().now(); }
    double monotonic() override { return hc::system_clock().monotonic(); }
    void sleep(double seconds) override { hc::system_clock().sleep(seconds); }
    double random() override { return value_; }

  private:
    double value_;
};

bool env_number(const char* name, double& value) {
    const char* text = getenv(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    double v = strtod(text, &end);
    if (*end) return false;
    value = v;
    return true;
}

void apply_test_settings(DRIVER_TIMINGS& timings) {
    double v;
    if (env_number("HC_TEST_ONLINE_WAIT", v)) timings.online_wait = v;
    if (env_number("HC_TEST_STOP_WAIT", v)) timings.vm_limits.offline_wait = v;
    if (env_number("HC_TEST_NETWORK_PASSES", v)) timings.network_passes = static_cast<int>(v);
    if (env_number("HC_TEST_STATUS_PERIOD", v)) timings.status_report_period = v;
    if (env_number("HC_TEST_POLL_FAILURES", v)) timings.poll_failure_limit = static_cast<int>(v);
    if (env_number("HC_TEST_STOP_CALL", v)) timings.vm_limits.stop_call = v;
    if (env_number("HC_TEST_RESUME_CALL", v)) timings.vm_limits.resume_call = v;
    if (env_number("HC_TEST_HOST_SLEEP_WAIT", v)) timings.host_sleep_wait = v;
    if (env_number("HC_TEST_PAUSE_RESUME_WAIT", v)) timings.pause_resume_wait = v;
    if (env_number("HC_TEST_PAUSE_RESUME_WAIT_MAX", v)) timings.pause_resume_wait_max = v;
    if (env_number("HC_TEST_DISK_FULL_WAIT", v)) timings.disk_full_wait = v;
    // A small disk played where the test cannot mount one: the stand-in
    // plays the same (its fault "disk-size").
    const char* disk_folder = getenv("HC_TEST_DISK_FOLDER");
    if (disk_folder && *disk_folder && env_number("HC_TEST_DISK_SIZE", v) && v > 0) {
        hc::play_small_disk(disk_folder, static_cast<uint64_t>(v));
    }
    if (env_number("HC_TEST_RANDOM", v)) {
        // Never destroyed: the runtime's timer thread still reads the clock
        // while the process exits.
        hc::set_clock(new FixedRandomClock(v));
    }
    // "FIRST-LAST": the only ports the task may choose, so that a test can
    // hold every one of them.
    const char* range = getenv("HC_TEST_PORT_RANGE");
    int first = 0, last = 0;
    if (range && sscanf(range, "%d-%d", &first, &last) == 2) kavri_set_port_range(first, last);
    // "arm64" or "x86_64", as the VirtualBox stand-in reads it too. This
    // build on an arm64 host it did not come from runs as if translated.
    const char* cpu = getenv("HC_TEST_HOST_ARCH");
    hc::HostArch host;
    host.cpu = hc::cpu_from_name(cpu ? cpu : "");
    if (host.cpu != hc::Cpu::kUnknown) {
        host.translated = host.cpu == hc::Cpu::kArm64 && hc::build_cpu() != hc::Cpu::kArm64;
        hc::set_host_arch(host);
    }
}

}  // namespace
#endif

int main(int argc, char** argv) {
    // "--version" and "--help" answer before anything touches the folder.
    int about = answer_about_option(argc, argv, stdout);
    if (about >= 0) return about;
    // The host checks run instead of a task, outside any slot.
    if (argc >= 2 && argv[1] && strcmp(argv[1], "--doctor") == 0) return run_doctor(stdout);
    if (argc >= 2 && argv[1] && strcmp(argv[1], "--self-test") == 0) return run_self_test(stdout);
    DRIVER_TIMINGS timings;
#ifdef HC_TEST_BUILD
    apply_test_settings(timings);
#endif
    return run_task(argc, argv, timings);
}
