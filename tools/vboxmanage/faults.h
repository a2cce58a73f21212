// Faults on demand, read from the file "standin-faults" in the user home
// that tests write. README.md describes its lines.
#ifndef HC_TOOLS_VBOXMANAGE_FAULTS_H
#define HC_TOOLS_VBOXMANAGE_FAULTS_H

#include <string>
#include <vector>

#include "home.h"

namespace standin {

// "fail COUNT WORD... -> ACTION ARGS": makes matching invocations fail.
struct FailRule {
    size_t line = 0;                 // index of its line in the file
    long count = -1;                 // calls left; -1 for every call
    std::vector<std::string> words;  // leading arguments to match, "*" matches any
    std::string action;              // "code", "text", "silent", "ignore", "hang", "flood", "hold", ...
    std::string arg;                 // the rest of the line after the action word
};

struct TimedText {
    double after = 0;  // seconds after the VM process started
    std::string text;
};

struct Faults {
    std::vector<FailRule> fails;
    std::string version;  // replaces the reported VirtualBox version
    std::string host;     // the platform played, "darwin.arm64" style; empty: the own
    bool no_extpack = false;
    std::string extpack;  // the pack's shape: "7.0" (also when empty), "7.1" or "7.2.6"
    // The pack's version when it is not VirtualBox's ("7.0.12r159484"): one
    // of the two was updated without the other.
    std::string extpack_version;
    // Arguments are read as ASCII whatever the locale (a host without a
    // UTF-8 locale).
    bool ctype_ascii = false;
    bool no_guest_additions = false;
    std::string hostinfo_warning;  // "vboxdrv", "modules" or "libxml"
    std::vector<TimedText> vm_log;
    bool never_online = false;
    double powerup_delay = 0;  // seconds between the log header and the power-up
    double linger = 0;         // seconds the VM process stays after the machine stopped
    bool no_pid_line = false;
    double crash_after = -1;
    std::string crash_mode;  // "die", "gurumeditation" or "stuck"
    std::string powerup_fail, powerup_rc;
    double rx_rate = 2048, tx_rate = 512;  // bytes per second while the cable is connected
    double save_time = 0;                  // seconds a save of the execution state takes
    double restore_time = 0;               // seconds a start from a saved state restores it
    bool cut_saves = false;                // saved state files lack their footer
    bool save_held = false;                // a save does not end while this is in the file
    bool powerup_held = false;             // a power-up waits (ports unbound) while this is in the file
    // What VirtualBox's window (or a host shutdown) does to the VM, that
    // long after its process started: "savestate", "poweroff" or "pause".
    double outside_after = -1;
    std::string outside_action;
    // VirtualBox's service dies that long after the VM process started, and
    // is back `service_down` seconds later.
    double service_death_after = -1;
    double service_down = 5;
    // The host sleeps that long after a VM process booted (one not restored
    // from a saved state) started: VirtualBox pauses the VM and resumes it
    // itself host_wake_after seconds later (-1: never, as often on Macs).
    double host_sleep_after = -1, host_wake_after = -1;
    // A save of a VM paused for the host's sleep fails and leaves it aborted.
    bool host_sleep_save_fails = false;
    // Bytes per second the running VM writes to its disk in its folder
    // (Guest/disk-writes); 0 for none. A write that finds the file system
    // full pauses the VM with VirtualBox's disk-full error.
    double disk_write_rate = 0;
    // A small disk played where no file system can be mounted: a folder
    // below disk_folder lies on a disk of disk_size bytes that holds what
    // lies below disk_folder. 0: the real file system only.
    double disk_size = 0;
    std::string disk_folder;
    // A runtime error VirtualBox raises that long after the power-up.
    double runtime_error_after = -1;
    std::string runtime_error_id;
    bool runtime_error_fatal = false;
    std::vector<std::string> errors;  // lines that could not be understood

    static Faults parse(const std::string& text);
    static Faults load(const Home& home);
};

// Turns "\n", "\t" and "\\" into the characters they stand for.
std::string unescape_text(const std::string& s);

// Removes the lines of `key` from the file: a fault that happens once. The
// caller holds the registry lock.
void drop_fault(const Home& home, const std::string& key);

// The first rule that matches `args` and still has calls left; its count is
// consumed in the file. The caller holds the registry lock.
bool take_failure(const Home& home, const std::vector<std::string>& args, FailRule& rule);

}  // namespace standin

#endif
