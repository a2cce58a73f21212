// Why VirtualBox paused the VM by itself. VirtualBox pauses a running VM
// when the host goes to sleep and when the VM meets a runtime error (a full
// disk, a lost iSCSI target, low host memory), and says so in VBox.log just
// before the state line 'Paused'; a pause the task or a person asked for
// has no such line.
#ifndef HC_HYPERVISOR_VM_PAUSE_REASON_H
#define HC_HYPERVISOR_VM_PAUSE_REASON_H

#include <string>
#include <string_view>

namespace hc {

enum class PauseCause {
    kNone,          // no reason of VirtualBox's: the task's own pause, or a person's
    kHostSuspend,   // the host went to sleep
    kRuntimeError,  // a runtime error, with its id and whether it is fatal
};

struct VmPauseReason {
    PauseCause cause = PauseCause::kNone;
    std::string error_id;  // "DrvVD_DISKFULL"
    bool fatal = false;
    // VirtualBox's line as it wrote it, cut to a sensible length.
    std::string words;

    // The ids of a disk or file system that has no room.
    bool disk_full() const;
};

// Reads the text of a line VirtualBox wrote itself (after its time stamp):
// true, with `reason` filled in, for a line that tells why it pauses the VM.
bool vbox_pause_reason(std::string_view text, VmPauseReason& reason);

}  // namespace hc

#endif
