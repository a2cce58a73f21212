// The doctor's judges over any VBoxManage answers: "list hostinfo" (with the
// readiness message), "list vms", "list hdds", "list runningvms", and one
// VM's "showvminfo" answers (machine-readable and not) and one disk's
// "showmediuminfo", cut at each byte 0x1e. Every finding must be one line with its level
// first, and a removal the leftovers' findings advise must name a VM or disk
// the listing named.
#include <string>
#include <vector>

#include "driver/doctor.h"
#include "fuzz_support.h"
#include "hypervisor/leftovers.h"

using hc_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::vector<std::string> p = hc_fuzz::split(hc_fuzz::as_text(data, size),
                                                hc_fuzz::kOutputSeparator);
    p.resize(8);
    std::vector<LeftoverVm> vms;
    std::vector<LeftoverDisk> disks;
    std::vector<std::string> uuids;
    for (const std::string& uuid : vboxmanage::parse_inaccessible_vm_uuids(p[2])) {
        vms.push_back({uuid, vboxmanage::inaccessible_settings_file(uuid, p[5], p[6])});
        uuids.push_back(uuid);
    }
    for (const vboxmanage::ListedDisk& disk : vboxmanage::parse_hdd_list(p[3])) {
        disks.push_back({disk.uuid, disk.location, vboxmanage::medium_has_users(p[7])});
        uuids.push_back(disk.uuid);
    }
    DoctorReport report, leftovers;
    judge_hostinfo(p[0].empty() ? 1 : 0, p[0], p[1], report);
    judge_leftovers(vms, disks, leftovers);
    judge_running_vms(p[4], report);
    for (const DoctorReport::Line& line : leftovers.lines()) report.add(line.level, line.text);

    for (const DoctorReport::Line& line : report.lines())
        check(line.text.find('\n') == std::string::npos, "a finding spans lines");
    for (const DoctorReport::Line& line : leftovers.lines()) {
        // The advice ends the line: a command naming a listed UUID, or
        // where to look.
        const std::string marker = "emove it with: ";  // "Remove", "remove"
        size_t at = line.text.rfind(marker);
        if (at == std::string::npos) continue;
        std::string advice = line.text.substr(at + marker.size());
        const std::string first = "first the VM that uses it, then: ";
        if (advice.compare(0, first.size(), first) == 0) advice = advice.substr(first.size());
        if (advice.compare(0, 8, "find it ") == 0) continue;
        bool listed = false;
        for (const std::string& uuid : uuids) {
            listed = listed || advice == "VBoxManage unregistervm " + uuid ||
                     advice == "VBoxManage closemedium disk " + uuid;
        }
        check(listed, "advised removing something the listing did not name");
    }
    std::string text = report.text();
    for (const std::string& line : hc_fuzz::split(text, '\n')) {
        if (line.empty()) continue;
        check(line.rfind("ok: ", 0) == 0 || line.rfind("warning: ", 0) == 0 ||
                  line.rfind("problem: ", 0) == 0,
              "a report line without its level");
    }
    return 0;
}
