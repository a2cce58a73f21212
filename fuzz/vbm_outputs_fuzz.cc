// The controller's readers of VBoxManage's answers: discovery, registration,
// snapshots, statistics, forwarding rules and the sweep of leftovers. Nothing
// runs: the fake runner answers each command with the next piece of the input
// (pieces are separated by kOutputSeparator), and the first byte picks the
// operation.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hypervisor/host_ports.h"
#include "hypervisor/leftovers.h"
#include "hypervisor/vbox_vm.h"

using hc_fuzz::check;

namespace {

// The UUIDs of the listing's lines that name one; with `keep_current`,
// not those of the current snapshot (marked with a star).
std::vector<std::string> deletable(const std::string& listing, bool keep_current) {
    std::vector<std::string> uuids;
    std::vector<std::string> lines = hc_fuzz::split(listing, '\n');
    lines.pop_back();  // not a whole line
    for (const std::string& line : lines) {
        if (keep_current && line.find('*') != std::string::npos) continue;
        size_t at = line.find("(UUID: ");
        if (at == std::string::npos) continue;
        at += 7;
        size_t end = line.find(')', at);
        uuids.push_back(line.substr(at, end == std::string::npos ? end : end - at));
    }
    return uuids;
}

// Every snapshot deleted was in the listing it was read from, and the
// current one is kept unless asked for.
void check_snapshot_cleanup(vboxmanage::VBOX_VM& vm, bool delete_active) {
    vm.cleanup_snapshots(delete_active);
    std::vector<std::string> allowed;
    for (const hc_fuzz::VbmRun& r : hc_fuzz::vbm_runs()) {
        if (r.argv.size() < 5) continue;
        if (r.argv[4] == "list") allowed = deletable(r.output, !delete_active);
        if (r.argv[4] != "delete") continue;
        check(r.argv.size() == 6, "snapshot delete without one UUID");
        check(std::find(allowed.begin(), allowed.end(), r.argv[5]) != allowed.end(),
              "deleted a snapshot that was not listed as deletable");
    }
}

// The client's layout the sweep runs in: kSweepRoot/slots/0 is the slot,
// kSweepRoot/projects/p the project (a fixed place, so that seeds can name
// its sibling slots).
const char kSweepRoot[] = "/tmp/hc_fuzz_sweep";

// The sweep lists first (a listing VirtualBox's service could not answer
// is asked again), acts only after whole listings, and unregisters and
// closes only UUIDs that its listings named and that VirtualBox, asked on
// their own, answered about in full.
void check_sweep(vboxmanage::VBOX_VM& vm) {
    static APP_INIT_DATA aid;
    static KAVRI_STATUS status;
    std::string root = kSweepRoot;
    for (const char* dir : {"", "/slots", "/slots/0", "/projects", "/projects/p"}) {
        mkdir((root + dir).c_str(), 0755);
    }
    snprintf(aid.project_dir, sizeof aid.project_dir, "%s/projects/p", kSweepRoot);
    vm.attach_client(status, aid);
    char cwd[4096];
    check(getcwd(cwd, sizeof cwd) != nullptr, "no working directory");
    check(chdir((root + "/slots/0").c_str()) == 0, "no slot");
    vboxmanage::sweep_wiped_slots(vm);
    hc_fuzz::remove_path("vbox_trace.txt");
    hc_fuzz::remove_path("vbox_replay.txt");
    check(chdir(cwd) == 0, "cannot go back");

    std::string listed;
    bool acted = false, all_whole = true;
    std::vector<std::string> answered;
    for (const hc_fuzz::VbmRun& r : hc_fuzz::vbm_runs()) {
        const std::vector<std::string>& argv = r.argv;
        bool is_listing = argv.size() >= 3 && argv[2] == "list";
        check(!(is_listing && acted), "a listing after the sweep began to act");
        if (is_listing) {
            listed += r.output;
            all_whole = all_whole && r.exited_0;
            continue;
        }
        if (argv.size() < 4) continue;
        if (argv[2] == "showvminfo" || argv[2] == "showmediuminfo") {
            bool readable = argv.back() == "--machinereadable";
            if (r.exited_0) answered.push_back(readable ? argv[3] : argv.back());
            continue;
        }
        acted = true;
        const std::string& uuid = argv.back();
        check(all_whole, "acted on a listing that was not whole");
        check(vboxmanage::is_uuid(uuid), "swept something that is not a UUID");
        check(listed.find(uuid) != std::string::npos, "swept something the listings did not name");
        check(std::find(answered.begin(), answered.end(), uuid) != answered.end(),
              "swept something VirtualBox was not asked about on its own");
    }
}

void run(unsigned char pick, vboxmanage::VBOX_VM& vm, const std::string& text) {
    std::string s;
    switch (pick % 16) {
        case 0: {
            std::string version, display;
            if (vm.get_version_information(version, display) == 0) {
                check(!version.empty() && !display.empty(), "version left empty");
            }
            break;
        }
        case 1:
            vm.is_system_ready(s);
            break;
        case 2:
            if (vm.is_extpack_installed()) {
                const std::vector<hc_fuzz::VbmRun>& runs = hc_fuzz::vbm_runs();
                check(!runs.empty() && runs.back().output.find("VBoxVRDP") != std::string::npos,
                      "remote desktop on without the module listed");
            }
            break;
        case 3:
            vm.get_guest_additions(s);
            break;
        case 4:
            if (vm.get_default_network_interface(s) == 0) check(!s.empty(), "empty interface");
            break;
        case 5:
            vm.is_registered();
            break;
        case 6:
            vm.is_disk_image_registered();
            break;
        case 7:
            vm.deregister_stale_vm();
            break;
        case 8:
            check_snapshot_cleanup(vm, pick & 0x80);
            break;
        case 9: {
            double bytes = -1;
            if (vm.get_vm_network_bytes_sent(bytes) == 0) check(!isnan(bytes), "NaN bytes sent");
            break;
        }
        case 10: {
            double bytes = -1;
            if (vm.get_vm_network_bytes_received(bytes) == 0) {
                check(!isnan(bytes), "NaN bytes received");
            }
            break;
        }
        case 11:
            vm.poll2(true);
            break;
        case 12:
            vm.create_snapshot(1234.5);
            break;
        case 13:
            check_sweep(vm);
            break;
        case 14: {
            for (const vboxmanage::HostPort& p : vboxmanage::parse_host_ports(text)) {
                check(p.host_port > 0 && p.host_port <= 65535, "host port out of range");
            }
            break;
        }
        default:
            vm.restore_snapshot();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    if (size == 0) return 0;
    std::string text = hc_fuzz::as_text(data + 1, size - 1);
    hc_fuzz::set_vbm_outputs(hc_fuzz::split(text, hc_fuzz::kOutputSeparator));

    vboxmanage::VBOX_VM vm;
    vm.use_vbm_runner(hc_fuzz::vbm_runner());
    vm.vm_master_name = vm.vm_name = "kavri_fuzz";
    vm.virtualbox_version_raw = "7.0.14";
    vm.image_filename = "vm_image.vdi";
    vm.cache_disk_filename = "vm_cache.vdi";
    vm.iso_image_filename = "vm_isocontext.iso";
    vm.floppy_image_filename = "vm_floppy.img";
    vm.enable_isocontextualization = data[0] & 0x40;
    vm.enable_cache_disk = data[0] & 0x40;
    vm.enable_floppyio = data[0] & 0x20;
    run(data[0], vm, text);
    for (const hc_fuzz::VbmRun& r : hc_fuzz::vbm_runs()) {
        check(r.argv.size() >= 2 && r.argv[0] == "VBoxManage" && r.argv[1] == "-q",
              "ran something other than VBoxManage");
    }

    hc_fuzz::set_vbm_outputs({});
    // The runner's trace of every command would grow without end.
    hc_fuzz::remove_path("vbox_trace.txt");
    hc_fuzz::remove_path("vbox_replay.txt");
    return 0;
}
