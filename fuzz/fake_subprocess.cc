// Stands in for support/subprocess.cc in the fuzz targets: nothing is ever
// spawned; each run "prints" the next answer that the target queued and
// exits with status 0, the way VBoxManage reports most failures.
#include <errno.h>

#include <deque>

#include "fuzz_support.h"
#include "support/subprocess.h"

namespace {

std::deque<std::string> queued;
size_t runs = 0;

}  // namespace

namespace hc_fuzz {

void set_vbm_outputs(const std::vector<std::string>& outputs) {
    queued.assign(outputs.begin(), outputs.end());
    runs = 0;
}

size_t vbm_runs() {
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
    ++runs;
    r.status = SubprocessResult::kExited;
    r.exit_code = 0;
    if (!queued.empty()) {
        r.output.swap(queued.front());
        queued.pop_front();
    }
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
