// The controller the task runs: the VBoxManage controller, made to keep the
// VM's own logs across its clean-up. Removing the VM deletes its folder, and
// with it VBox.log and VBoxStartup.log, the logs that explain why the job
// ended; the failure reports printed after the clean-up still show them.
#ifndef HC_DRIVER_TASK_VM_H
#define HC_DRIVER_TASK_VM_H

#include <string>

#include "hypervisor/vbox_vm.h"

class TASK_VM : public vboxmanage::VBOX_VM {
  public:
    // The size of the log tails that failure reports show.
    static const unsigned int kKeptTail = 8192;

    // Power off and remove the VM; the tails of its two logs are read just
    // before it is removed.
    int cleanup() override;
    int deregister_vm(bool delete_media) override;
    // Once the logs were kept, tails of kKeptTail bytes are answered from
    // them.
    int get_vm_log(std::string& log, bool tail_only, unsigned int buffer_size) override;
    int get_startup_log(std::string& log, bool tail_only, unsigned int buffer_size) override;

  private:
    bool in_cleanup_ = false;
    bool logs_kept_ = false;
    std::string kept_vm_log_;
    std::string kept_startup_log_;
};

#endif
