// What the client's preferences and requests do to the running VM: its
// network cable, its CPU cap and its bandwidth limit; and the VM's byte
// counters for the network use the task reports.
#include <stdlib.h>

#include <string>

#include "tasklog/vboxlogging.h"
#include "hypervisor/vbox_vm.h"

namespace {

// VirtualBox prints each counter's value as c="<number>".
const char kCounterValue[] = "c=\"";

// Sum of every counter value in a statistics output; 0 when there is none.
double sum_counters(const std::string& output) {
    double total = 0;
    size_t at = output.find(kCounterValue);
    while (at != std::string::npos) {
        size_t begin = at + sizeof kCounterValue - 1;
        size_t end = output.find('"', begin);
        std::string value =
            output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        total += atof(value.c_str());
        at = output.find(kCounterValue, begin);
    }
    return total;
}

// The sum of the counters named by `pattern` over all adapters; `bytes` is
// left alone when VBoxManage fails.
int read_counters(vboxmanage::VBOX_VM& vm, const char* pattern, const char* item, double& bytes) {
    hc::VbmCommand command("debugvm ");
    command.quoted(vm.vm_name).words("statistics --pattern ").quoted(pattern);
    std::string output;
    int rc = vm.vbm_popen(command, output, item, hc::kVbmMandatory);
    if (rc) return rc;
    bytes = sum_counters(output);
    return 0;
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::set_network_access(bool enabled) {
    // Recorded first: the loop must not ask again every pass while
    // VirtualBox keeps failing.
    network_suspended = !enabled;
    // VirtualBox refuses to modify the settings of a running VM (the
    // session is locked), so a running VM's cable is switched through its
    // session; a VM that does not run gets the setting for its next start.
    hc::VbmCommand command(online ? "controlvm " : "modifyvm ");
    command.quoted(vm_name);
    const char* item;
    if (enabled) {
        vboxlog_msg("Enabling network access for VM.");
        command.words(online ? "setlinkstate1 on " : "--cableconnected1 on ");
        item = "enable network";
    } else {
        vboxlog_msg("Disabling network access for VM.");
        command.words(online ? "setlinkstate1 off " : "--cableconnected1 off ");
        item = "disable network";
    }
    std::string output;
    return vbm_popen(command, output, item, hc::kVbmMandatory);
}

int VBOX_VM::set_cpu_usage(int percent) {
    vboxlog_msg("Setting CPU throttle for VM. (%d%%)", percent);
    hc::VbmCommand command = hc::vm_command("controlvm", vm_name);
    command.words("cpuexecutioncap " + std::to_string(percent) + " ");
    std::string output;
    return vbm_popen(command, output, "CPU throttle", hc::kVbmMandatory);
}

int VBOX_VM::set_network_usage(int kilobytes_per_second) {
    if (kilobytes_per_second) {
        vboxlog_msg("Setting network throttle for VM. (%dKB)", kilobytes_per_second);
    } else {
        vboxlog_msg("Setting network throttle for VM. (1024GB)");
    }
    hc::VbmCommand command;
    const char* item;
    if (is_virtualbox_version_newer(4, 2, 0)) {
        // The VM's bandwidth group, made when the VM was created.
        command.words("bandwidthctl ").quoted(vm_name).words("set ").quoted(vm_name + "_net");
        if (kilobytes_per_second) {
            command.words("--limit " + std::to_string(kilobytes_per_second) + "K ");
            item = "network throttle (set)";
        } else {
            command.words("--limit 1024G ");
            item = "network throttle (set default value)";
        }
    } else {
        // No bandwidth groups before 4.2: the adapter's speed instead.
        command.words("modifyvm ").quoted(vm_name);
        command.words("--nicspeed1 " + std::to_string(kilobytes_per_second) + " ");
        item = "network throttle";
    }
    std::string output;
    return vbm_popen(command, output, item, hc::kVbmMandatory);
}

int VBOX_VM::get_vm_network_bytes_sent(double& bytes) {
    return read_counters(*this, "/Devices/*/TransmitBytes", "get bytes sent", bytes);
}

int VBOX_VM::get_vm_network_bytes_received(double& bytes) {
    return read_counters(*this, "/Devices/*/ReceiveBytes", "get bytes received", bytes);
}

}  // namespace vboxmanage
