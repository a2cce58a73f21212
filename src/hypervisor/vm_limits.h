// How long the controller lets VirtualBox take over the operations that grow
// with the VM: saving and restoring its memory, starting it from a saved
// state, waiting for it to go offline. A large VM on a slow disk takes
// minutes; a limit that ran out must never be the reason its saved state is
// lost, so most limits only bound how long the task waits before it looks
// again. The program uses the defaults; the test build may shorten them.
#ifndef HC_HYPERVISOR_VM_LIMITS_H
#define HC_HYPERVISOR_VM_LIMITS_H

struct VM_LIMITS {
    // Seconds "controlvm savestate" or "controlvm poweroff" may run. One
    // that runs longer is not a failure: the VM is watched as if it had
    // answered.
    double stop_call = 45;
    // Seconds a VM asked to save its state or power off may take to go
    // offline while VirtualBox reports nothing long under way.
    double offline_wait = 300;
    // Seconds the task waits while VirtualBox saves or restores the VM's
    // state or takes or deletes a snapshot, and at start-up for a VM caught
    // in the middle of a change of state.
    double busy_wait = 3600;
    // Seconds "startvm" may run for a VM that boots afresh, and for one that
    // restores a saved state.
    double start_call = 300;
    double resume_call = 3600;
};

// Bytes of VBox.log's end kept for the failure tests and the reports.
constexpr unsigned int kVmLogTailBytes = 8192;

#endif
