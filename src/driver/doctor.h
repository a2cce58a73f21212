// "--doctor": can this computer's VirtualBox run jobs? Each check asks
// VirtualBox through the program's own readers, so that its verdict is the
// one a task would reach, and changes nothing: no VM, no file, no setting;
// listings and questions about one VM or disk only. The report is one line
// per finding, beginning with "ok:", "warning:" or "problem:", with advice a
// volunteer can act on.
#ifndef HC_DRIVER_DOCTOR_H
#define HC_DRIVER_DOCTOR_H

#include <stdio.h>

#include <string>
#include <vector>

#include "hypervisor/extpack_list.h"
#include "hypervisor/vbox_vm.h"
#include "hypervisor/vm_platform.h"
#include "support/host_arch.h"

class DoctorReport {
  public:
    enum Level { kOk, kWarning, kProblem };
    struct Line {
        Level level;
        std::string text;
    };

    void ok(const std::string& text) { add(kOk, text); }
    void warning(const std::string& text) { add(kWarning, text); }
    void problem(const std::string& text) { add(kProblem, text); }
    void add(Level level, const std::string& text);

    const std::vector<Line>& lines() const { return lines_; }
    bool has_problem() const;
    // "ok: ...", "warning: ...", "problem: ...", one line each.
    std::string text() const;

  private:
    std::vector<Line> lines_;
};

// The checks that judge what a reader found, one finding (or a few) each.

// VirtualBox's version as the controller read it ("Unknown" when it could
// not), against the releases this program refuses.
void judge_version(const std::string& version_raw, DoctorReport& report);
// What "list hostinfo" printed (`rc` its result) and the message of the
// task's own readiness test of it: the service, the kernel driver, hardware
// virtualisation and whether VirtualBox's output is translated.
void judge_hostinfo(int rc, const std::string& hostinfo, const std::string& message,
                    DoctorReport& report);
// The machine's architecture against the VMs VirtualBox here runs
// (`platform` as its logs name it, "" when none did).
void judge_architecture(const hc::HostArch& host, const std::string& platform,
                        hc::VmArch vm_arch, DoctorReport& report);
// The extension pack against VirtualBox's version.
void judge_extension_pack(const REMOTE_DESKTOP_PACK& pack, const std::string& version_raw,
                          DoctorReport& report);
// Room on the file system of `where` (`known` false: not measurable).
void judge_room(const std::string& what, const std::string& where, bool known, double bytes,
                DoctorReport& report);
// The locale VBoxManage gets from a task: `ctype` as the environment names
// it, `utf8` whether it is a UTF-8 locale here, and whether the host's own
// UTF-8 locale (`fallback`) exists.
void judge_charset(const std::string& ctype, bool utf8, const char* fallback, bool fallback_exists,
                   DoctorReport& report);
// What VirtualBox keeps of a wiped folder: a VM it lists as inaccessible
// (with the settings file VirtualBox's answer about it named, "" when it
// named none), and a disk whose file is gone (with whether a VM still uses
// it).
struct LeftoverVm {
    std::string uuid;
    std::string config_file;
};
struct LeftoverDisk {
    std::string uuid;
    std::string location;
    bool in_use = false;
};
// The VMs and disks that this program's tasks left behind, each named with
// the command that removes it.
void judge_leftovers(const std::vector<LeftoverVm>& vms, const std::vector<LeftoverDisk>& disks,
                     DoctorReport& report);
// The VMs of "list runningvms": the volunteer's own, for information.
void judge_running_vms(const std::string& list_runningvms, DoctorReport& report);

// Every check, through `vm` (initialized here); VBoxManage's call trace goes
// to the current folder, the room is measured in `start_folder`. A
// VBoxManage that cannot be found or does not answer ends the checks.
void examine_host(vboxmanage::VBOX_VM& vm, const std::string& start_folder,
                  DoctorReport& report);

// The whole mode: the checks in a private temporary folder (removed after),
// the report on `out`. 0 with no problem, else 1.
int run_doctor(FILE* out);

#endif
