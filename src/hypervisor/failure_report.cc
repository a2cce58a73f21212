// Failure reports: the hypervisor's logs, advice texts and the task's end.
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"

// Not built yet: every operation below is a placeholder that fails.

void VBOX_BASE::dump_hypervisor_logs(bool) {}

std::string VBOX_BASE::get_error(int) {
    return std::string();
}

int VBOX_BASE::report_clean(bool, bool, bool, int, std::string, int, std::string, double, double,
                            double, double, double) {
    return ERR_NOT_IMPLEMENTED;
}

namespace vboxmanage {

// The concrete controller has no further status reports.
void VBOX_VM::dump_hypervisor_status_reports() {}

}  // namespace vboxmanage
