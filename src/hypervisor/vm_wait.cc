#include "hypervisor/vm_wait.h"

#include <algorithm>

#include "tasklog/vboxlogging.h"
#include "support/time_util.h"

namespace {

// Seconds between two progress lines of a long wait.
const double kProgressPeriod = 60;

}  // namespace

bool wait_for_vm(VBOX_BASE& vm, double wait, const std::function<void()>& poll_once,
                 const std::function<bool()>& done) {
    double start = dtime();
    double quiet_since = start;
    double next_note = start + kProgressPeriod;
    for (;;) {
        poll_once();
        if (done()) return true;
        double now = dtime();
        // A long operation is waited for up to the longest wait; once it is
        // over, the VM gets the usual wait again to finish what follows it.
        if (vm.run_state.busy) quiet_since = now;
        auto over = [&](double t) {
            return vm.run_state.busy ? t - start > std::max(wait, vm.settings.limits.busy_wait)
                                     : wait <= 0 || t - quiet_since > wait;
        };
        if (over(now)) return false;
        if (now >= next_note) {
            vboxlog_msg("Waiting for VirtualBox: the VM is '%s' (%d seconds so far).",
                        vm.run_state.vm_state.c_str(), static_cast<int>(now - start));
            next_note = now + kProgressPeriod;
        }
        kavri_sleep(1.0);
        if (over(dtime())) return false;
    }
}
