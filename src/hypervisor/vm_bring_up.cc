// The controller's run(): bringing the job's VM from whatever condition an
// earlier start left it in (missing, half-created, busy, running, saved) to
// running, in named steps.
#include "hypervisor/vbox_base.h"

#include "tasklog/vboxlogging.h"
#include "hypervisor/host_ports.h"
#include "hypervisor/vm_wait.h"
#include "support/error_numbers.h"

namespace {

// A VM that VirtualBox is still saving, restoring, starting, stopping or
// snapshotting (an earlier start of the task was stopped in the middle of
// it, or another program is at it) is left to finish before the task acts
// on it: powering it off now would lose the state being written. False
// when it has not settled within the longest wait.
bool wait_until_settled(VBOX_BASE& vm) {
    vboxlog_msg("VM is '%s': waiting for VirtualBox to finish with it.",
                vm.run_state.vm_state.c_str());
    bool settled = wait_for_vm(
        vm, vm.settings.limits.busy_wait, [&] { vm.poll2(false); },
        [&] { return !vm.run_state.settling; });
    if (!settled) {
        vboxlog_msg("VM is still '%s'.", vm.run_state.vm_state.c_str());
    } else {
        vboxlog_msg("VM settled: it is '%s'.", vm.run_state.vm_state.c_str());
    }
    return settled;
}

// Bringing the VM from whatever condition it is in to running, in named
// steps. Each returns 0 to go on, else what run() returns. The client is
// obeyed between the steps: they stop with the job's VM addressed by its own
// name, as far as it got.
class VmBringUp {
  public:
    explicit VmBringUp(VBOX_BASE& vm) : vm_(vm) {}
    int run_all(bool do_restore_snapshot);

  private:
    int stop_for_client();
    // Finds the VM in VirtualBox; `create` is set when it must be made.
    int look_up(bool& create);
    int register_from_settings();
    int create();
    int settle_and_power_off();
    int choose_start_state(bool do_restore_snapshot);
    int start();

    VBOX_BASE& vm_;
};

int VmBringUp::run_all(bool do_restore_snapshot) {
    int rc = 0;
    bool create_it = false;
    if ((rc = look_up(create_it)) || (create_it && (rc = create()))) return rc;
    if (vm_.register_only) return ERR_FOPEN;
    if ((rc = settle_and_power_off()) || (rc = choose_start_state(do_restore_snapshot))) return rc;
    return start();
}

int VmBringUp::stop_for_client() {
    vm_.vm_name = vm_.vm_master_name;
    return VBOX_BASE::kRunTryLater;
}

int VmBringUp::look_up(bool& create) {
    if (vm_.client_wants_stop()) return stop_for_client();
    int rc = vm_.is_registered();
    if (rc == ERR_TIMEOUT) {
        vboxlog_msg("Error: Timeout");
        return VBOX_BASE::kRunTryLater;
    }
    if (vm_.client_wants_stop()) return stop_for_client();
    if (rc == 0 && !vm_.is_vm_creation_complete()) {
        // An earlier start was stopped while creating the VM: its settings
        // are partial, so it goes (the job's disk stays) and is made again.
        vboxlog_msg("VM creation did not complete, creating it again.");
        vm_.vm_name = vm_.vm_master_name;
        vm_.deregister_vm(false);
        create = true;
    } else if (rc == ERR_NOT_FOUND) {
        if (vm_.is_vm_machine_configuration_available()) return register_from_settings();
        create = true;
    }
    return 0;
}

int VmBringUp::register_from_settings() {
    int rc = vm_.register_vm();
    if (rc) {
        vboxlog_msg("Could not register");
        return rc;
    }
    vm_.mark_vm_creation_complete();
    return 0;
}

int VmBringUp::create() {
    if (vm_.is_disk_image_registered()) {
        int rc = vm_.deregister_stale_vm();
        if (rc) {
            vboxlog_msg("Could not deregister stale VM");
            return rc;
        }
    }
    if (vm_.client_wants_stop()) return stop_for_client();
    int rc = vm_.create_vm();
    if (rc && rc != VBOX_BASE::kRunTryLater) vboxlog_msg("Could not create VM");
    return rc;
}

int VmBringUp::settle_and_power_off() {
    vm_.vm_name = vm_.vm_master_name;
    vm_.poll2(false);
    // Still busy after the longest wait: it is left to VirtualBox, and the
    // task comes back later.
    if (vm_.run_state.settling && !wait_until_settled(vm_) && vm_.run_state.busy) {
        return ERR_NOT_EXITED;
    }
    if (vm_.online) {
        vboxlog_msg("VM was running");
        if (vm_.poweroff()) {
            vboxlog_msg("Could not stop running VM");
            return ERR_NOT_EXITED;
        }
    }
    return 0;
}

int VmBringUp::choose_start_state(bool do_restore_snapshot) {
    // A saved state is newer than the last snapshot (the task saves the VM
    // only after a checkpoint, and one saved from outside holds the work
    // done since): the VM resumes from it.
    if (vm_.run_state.saved) {
        vboxlog_msg("Resuming the VM from its saved state.");
    } else if (do_restore_snapshot) {
        if (vm_.client_wants_stop()) return stop_for_client();
        int rc = vm_.restore_snapshot();
        if (rc) {
            vboxlog_msg("Could not restore from snapshot");
            return rc;
        }
        // The task's snapshots are taken while the VM runs: restoring one
        // leaves the VM saved, and its start loads that state.
        if (!vm_.disable_automatic_checkpoints) vm_.run_state.saved = true;
    }
    return 0;
}

int VmBringUp::start() {
    if (vm_.client_wants_stop()) return stop_for_client();
    int rc = vboxmanage::start_on_free_ports(vm_);
    if (rc && rc != VBOX_BASE::kRunPortTaken) {
        vboxlog_msg("Could not start VM %s: %s (%d)", vm_.vm_name.c_str(), kavrierror(rc), rc);
    }
    return rc;
}

}  // namespace

int VBOX_BASE::run(bool do_restore_snapshot) {
    VmBringUp bring_up(*this);
    return bring_up.run_all(do_restore_snapshot);
}
