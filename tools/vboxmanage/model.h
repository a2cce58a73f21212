// The records the stand-in keeps about VirtualBox: machines with their
// storage, network and snapshots, and the media registry.
#ifndef HC_TOOLS_VBOXMANAGE_MODEL_H
#define HC_TOOLS_VBOXMANAGE_MODEL_H

#include <map>
#include <string>
#include <vector>

namespace standin {

struct Medium {
    std::string uuid;
    std::string location;  // absolute path of the image file
    std::string device;    // "hdd", "dvd" or "floppy"
    std::string type;      // "normal", "multiattach", "immutable", "readonly", ...
    std::string parent;    // parent's UUID for a differencing image
    std::string format;    // "VDI", "VMDK", "VHD" or "RAW"
    std::string registry;  // UUID of the machine whose settings hold it, empty for global
};

struct StorageController {
    std::string name, bus, chipset;  // bus: "ide", "sata", "scsi", "sas", "floppy", ...
    int ports = 1;
    bool host_io_cache = true;
    bool bootable = true;
};

struct Attachment {
    std::string controller;
    int port = 0;
    int device = 0;
    std::string type;    // "hdd", "dvddrive" or "fdd"
    std::string medium;  // UUID; empty for an empty drive
};

struct SharedFolder {
    std::string name, host_path;
    bool readonly = false;
    bool automount = false;
};

struct BandwidthGroup {
    std::string name, type;  // type: "network" or "disk"
    long long limit = 0;     // bytes per second
};

struct NatRule {
    int nic = 1;
    std::string name, proto, host_ip;
    int host_port = 0;
    std::string guest_ip;
    int guest_port = 0;
};

struct Snapshot {
    std::string uuid, parent, name, description;
    double time = 0;
    bool online = false;      // taken with the execution state: restores to "saved"
    std::string guest_state;  // copy of the guest state file, empty when there was none
    std::string saved_by;     // the VirtualBox that saved its execution state (online ones)
};

// A request queued for the VM process and its answer.
struct Request {
    long seq = 0;
    std::string action, arg;
};
struct Ack {
    long seq = 0;
    std::string error;  // empty on success, else "0x<code>\t<message>"
};

struct Machine {
    std::string uuid, name, settings_file;
    std::map<std::string, std::string> settings;  // machine-readable key -> value
    std::vector<StorageController> controllers;
    std::vector<Attachment> attachments;
    std::vector<SharedFolder> shared_folders;
    std::vector<BandwidthGroup> bandwidth_groups;
    std::vector<NatRule> nat_rules;
    std::vector<Snapshot> snapshots;
    std::string current_snapshot;

    // Execution state, kept up to date by the VM process.
    std::string state = "poweroff";  // machine-readable VMState
    double state_time = 0;
    long pid = 0;
    double launch_time = 0;
    std::string saved_state;  // saved execution state file, while state is "saved"
    std::string resume_from;  // "saved" or "snapshot": what the saved state came from
    long next_seq = 0;
    std::vector<Request> requests;
    std::vector<Ack> acks;
    // Network traffic: bytes received and sent up to net_since, the start
    // of the current counting stretch (0 when not counting), and the guest's
    // rates in bytes per second.
    double net_received = 0, net_sent = 0, net_since = 0, rx_rate = 0, tx_rate = 0;

    std::string folder() const;
    std::string logs_folder() const { return folder() + "/Logs"; }
    std::string snapshots_folder() const { return folder() + "/Snapshots"; }
    // The guest program's folder, which stands for its disk: its working
    // directory and its persistent state. Whatever the guest leaves there
    // (a half-written file of a guest powered off) goes with the machine.
    std::string guest_folder() const { return folder() + "/Guest"; }
    std::string guest_state_file() const { return guest_folder() + "/guest.state"; }
    std::string get(const std::string& key, const std::string& fallback = "") const;
    // "x86" or "arm", fixed when the machine is created.
    std::string arch() const { return get("platform_architecture", "x86"); }
    void set(const std::string& key, const std::string& value) { settings[key] = value; }
    Snapshot* snapshot(const std::string& uuid_or_name);
};

// Machine states: the machine-readable name, the name in VBox.log lines and
// whether a VM process runs the machine.
struct StateInfo {
    const char* machine;
    const char* console;
    const char* human;
    bool online;
};
const StateInfo& state_info(const std::string& machine_state);
bool is_online(const std::string& machine_state);
// A VM process holds the machine's session: while it runs the machine, and
// while it lingers after the machine stopped.
bool session_locked(const Machine& m);
// A machine whose settings file is gone (its folder was deleted behind
// VirtualBox's back), or there but unreadable or damaged: listed as
// inaccessible, found by its UUID only.
bool is_inaccessible(const Machine& m);
// Its settings file is there but cannot be read as one.
bool settings_damaged(const Machine& m);
// True while the guest executes (counts network traffic).
bool is_executing(const std::string& machine_state);

}  // namespace standin

#endif
