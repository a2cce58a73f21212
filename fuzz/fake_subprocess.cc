// Stands in for support/subprocess.cc in the fuzz targets: nothing is ever
// spawned; each run "prints" the next answer that the target queued and
// exits with status 0, the way VBoxManage reports most failures.
#include <errno.h>

#include "fuzz_support.h"
#include "support/subprocess.h"

namespace {

// A vector, which holds no memory when empty: an input that leaves memory
// allocated makes libFuzzer look for leaks, which is slow.
std::vector<std::string> queued;
size_t next = 0;
std::vector<hc_fuzz::VbmRun> runs;

}  // namespace

namespace hc_fuzz {

void set_vbm_outputs(const std::vector<std::string>& outputs) {
    std::vector<std::string>(outputs).swap(queued);
    next = 0;
    std::vector<VbmRun>().swap(runs);
}

const std::vector<VbmRun>& vbm_runs() {
    return runs;
}

}  // namespace hc_fuzz

namespace hc {

SubprocessResult run_subprocess(const std::vector<std::string>& argv, const SubprocessOptions&) {
    SubprocessResult r;
    if (argv.empty()) {
        r.spawn_error = EINVAL;
        return r;
    }
    r.status = SubprocessResult::kExited;
    r.exit_code = 0;
    if (next < queued.size()) r.output = queued[next++];
    runs.push_back({argv, r.output});
    return r;
}

int spawn_subprocess(const std::vector<std::string>&, const SubprocessOptions&, pid_t* pid) {
    if (pid) *pid = 0;
    return ENOSYS;
}

int wait_subprocess(pid_t, double, int*) {
    errno = ECHILD;
    return -1;
}

std::string describe(const SubprocessResult&) {
    return "not run (fuzzing)";
}

}  // namespace hc
