// Several tasks of one project at once on one multi-attach parent disk, in a
// VirtualBox the client shares with the volunteer's own VMs and programs: a
// task restarted after other programs took its ports while it was down, and
// the leftovers of a slot the client wiped while its VM was registered,
// beside a description that imitates one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/filesys.h"
#include "support/subprocess.h"
#include "testing/port_holder.h"
#include "testing/standin_fixture.h"
#include "testing/test_util.h"

namespace e2e {
namespace {

// A program of the volunteer's that listens on 127.0.0.1:port.
using Listener = hc_test::PortHolder;

// The number after `marker` in `text` (its last occurrence), 0 when none.
int number_after(const std::string& text, const std::string& marker) {
    size_t at = text.rfind(marker);
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + marker.size());
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SharedHost : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* installed : {"/usr/local/bin/VBoxManage", "/usr/bin/VBoxManage"}) {
            if (access(installed, F_OK) == 0) GTEST_SKIP() << "VirtualBox is installed";
        }
        // The client's layout: its slots beside the projects folder.
        for (const char* dir : {"slots", "projects", "projects/p", "vbox", "home", "volunteer"}) {
            mkdir(path(dir).c_str(), 0755);
        }
    }
    void TearDown() override {
        std::string running = vbm({"list", "runningvms"});
        std::istringstream in(running);
        std::string line;
        while (std::getline(in, line)) {
            size_t open = line.find('{');
            if (open != std::string::npos) vbm({"controlvm", line.substr(open + 1, 36), "poweroff"});
        }
        if (HasFailure()) {
            for (int n : {0, 1, 2}) {
                printf("---- slot %d task log\n%s\n", n, tail(read(slot(n) + "/stderr.txt")).c_str());
                printf("---- slot %d events\n%s\n", n, tail(read(events(n))).c_str());
            }
        }
    }

    std::string path(const std::string& name) const { return root_.file(name); }
    std::string slot(int n) const { return path("slots/" + std::to_string(n)); }
    std::string events(int n) const { return path("events-" + std::to_string(n) + ".log"); }
    static std::string read(const std::string& file) { return hc_test::read_all(file); }
    static std::string tail(const std::string& text) {
        return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
    }

    std::vector<std::string> environment() const {
        const char* p = getenv("PATH");
        return {"PATH=" E2E_STANDIN_DIR ":" + std::string(p ? p : "/usr/bin:/bin"),
                "VBOX_USER_HOME=" + path("vbox"),
                "HOME=" + path("home"),
                "LC_ALL=C",
                "HC_TEST_RANDOM=0",
                "HC_TEST_ONLINE_WAIT=20"};
    }
    hc::SubprocessOptions options(double timeout) const {
        hc::SubprocessOptions opt;
        opt.env = environment();
        opt.unset = {"LANG", "LC_*"};
        opt.cwd = root_.path();
        opt.timeout = timeout;
        return opt;
    }
    // The stand-in's output; the volunteer's own commands.
    std::string vbm(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {E2E_STANDIN_DIR "/VBoxManage", "-q"};
        argv.insert(argv.end(), args.begin(), args.end());
        return hc::run_subprocess(argv, options(30)).output;
    }
    std::string uuid_of(const std::string& vm) const {
        std::string info = vbm({"showvminfo", vm, "--machinereadable"});
        size_t at = info.find("\nUUID=\"");
        return at == std::string::npos ? "" : info.substr(at + 7, 36);
    }
    std::string uuid_of_disk(const std::string& location) const {
        std::string info = vbm({"showmediuminfo", "disk", location});
        size_t at = info.find("UUID:");
        if (at == std::string::npos) return "";
        at = info.find_first_not_of(' ', at + 5);
        return at == std::string::npos ? "" : info.substr(at, 36);
    }
    // A registered VM of `folder`; with `disk`, that image on its SATA port.
    std::string make_vm(const std::string& name, const std::string& folder,
                        const std::string& disk = "") const {
        vbm({"createvm", "--name", name, "--basefolder", path(folder), "--register"});
        if (!disk.empty()) {
            vbm({"storagectl", name, "--name", "SATA", "--add", "sata"});
            vbm({"storageattach", name, "--storagectl", "SATA", "--port", "0", "--device", "0",
                 "--type", "hdd", "--medium", path(disk)});
        }
        return uuid_of(name);
    }

    void write_task(int n, const std::string& run_for, bool exit_once) const {
        mkdir(slot(n).c_str(), 0755);
        mkdir((slot(n) + "/shared").c_str(), 0755);
        hc_test::write_all(slot(n) + "/vbox_job.xml",
                           "<vbox_job>\n<os_name>Linux26</os_name>\n"
                           "<memory_size_mb>256</memory_size_mb>\n"
                           "<multiattach_vdi_file>base.vdi</multiattach_vdi_file>\n"
                           "<enable_network/>\n<pf_guest_port>80</pf_guest_port>\n"
                           "<enable_remotedesktop/>\n<enable_shared_directory/>\n"
                           "<completion_trigger_file>done</completion_trigger_file>\n"
                           "<temporary_exit_trigger_file>exit_later</temporary_exit_trigger_file>\n"
                           "</vbox_job>\n");
        hc_test::write_all(slot(n) + "/shared/run_for", run_for);
        if (exit_once) hc_test::write_all(slot(n) + "/shared/exit_once", "");
    }
    // The client simulator runs the task of slot n; its exit code.
    int run_task(int n, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> argv = {
            E2E_CLIENT_SIM, "--slot", slot(n), "--slot-number", std::to_string(n),
            "--event-log", events(n), "--project-dir", path("projects/p"), "--result-name",
            "e2e_shared_" + std::to_string(n), "--ncpus", "1", "--timeout", "120",
            "--max-restart-delay", "1", "--no-progress"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("--");
        argv.push_back(E2E_TASK);
        hc::SubprocessResult r = hc::run_subprocess(argv, options(180));
        return r.status == hc::SubprocessResult::kExited ? r.exit_code : -1;
    }
    // As the client wipes a slot: the folder goes, whatever VirtualBox holds.
    void remove_folder(const std::string& name) const {
        clean_out_dir(path(name).c_str());
        rmdir(path(name).c_str());
    }

    hc_test::TempDir root_;
};

TEST_F(SharedHost, TasksOnOneParentBesideTheVolunteersVmsAndTheLeftoversOfAWipedSlot) {
    std::string lib = read(E2E_GUEST_DIR "/lib.sh");
    std::string guest = read(E2E_GUEST_DIR "/shared_host.sh");
    ASSERT_FALSE(lib.empty());
    ASSERT_FALSE(guest.empty());
    hc_test::write_all(path("projects/p/base.vdi"), "#!/bin/sh\n" + lib + guest);

    // The volunteer's own: a running VM, and a broken one whose folder is gone.
    hc_test::write_all(path("volunteer/mine.vdi"), "the volunteer's disk\n");
    std::string mine = make_vm("mine", "volunteer", "volunteer/mine.vdi");
    ASSERT_TRUE(has(vbm({"startvm", "mine", "--type", "headless"}), "successfully started"));
    std::string broken = make_vm("broken", "volunteer/old");
    remove_folder("volunteer/old");
    // The client's own: one (with its disk) of a slot wiped while the VM was
    // registered; the VM of a slot that still exists, which still uses
    // another disk of the wiped slot; one whose settings file is damaged.
    mkdir(path("slots/7").c_str(), 0755);
    hc_test::write_all(path("slots/7/disk.vdi"), "a disk of a wiped slot\n");
    hc_test::write_all(path("slots/7/used.vdi"), "a disk another VM uses\n");
    std::string wiped = make_vm("kavri_wiped", "slots/7", "slots/7/disk.vdi");
    std::string kept = make_vm("kavri_kept", "slots/6", "slots/7/used.vdi");
    std::string damaged = make_vm("kavri_damaged", "slots/8");
    hc_test::write_all(path("slots/8/kavri_damaged/kavri_damaged.vbox"), "<?xml damaged\n");
    remove_folder("slots/7");
    // A task's description (its result name) printed raw, imitating the
    // records of inaccessible VMs of a wiped slot: the volunteer's running
    // VM and their broken one.
    std::string fake;
    for (const std::string& uuid : {mine, broken}) {
        fake += "\nName:            <inaccessible!>\nUUID:            " + uuid +
                "\nConfig file:     " + path("slots/9/gone.vbox") + "\nAccess error details:\n";
    }
    vbm({"modifyvm", "kavri_kept", "--description", "e2e_shared_6" + fake});
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(broken.empty());
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(wiped.empty());
    ASSERT_FALSE(damaged.empty());
    ASSERT_TRUE(has(vbm({"list", "vms", "--long"}), fake));
    std::string used_disk = uuid_of_disk(path("slots/7/used.vdi"));
    ASSERT_FALSE(used_disk.empty());
    ASSERT_TRUE(has(vbm({"list", "hdds"}), path("slots/7/disk.vdi")));

    // Detaching a disk takes its time, as on a busy host: the parent's
    // register, detach and multi-attach steps of the three tasks would
    // interleave, one task's type change meeting another's registration.
    hc_test::write_all(path("vbox/standin-faults"),
                       "fail 3 storageattach * --storagectl * --port 0 --device 0 --type hdd "
                       "--medium none -> hang 1\n");
    size_t setup_calls = hc_test::parse_call_log(read(path("vbox/standin-calls.log"))).size();
    write_task(0, "1", true);
    write_task(1, "4", false);
    write_task(2, "4", false);
    int exit_1 = -1, exit_2 = -1, first_0 = -1;
    std::thread t1([&] { exit_1 = run_task(1); });
    std::thread t2([&] { exit_2 = run_task(2); });
    // Slot 0 goes down after a temporary exit; the client starts it later.
    std::thread t0([&] { first_0 = run_task(0, {"--max-runs", "1"}); });
    t0.join();
    std::string checkpoint = read(slot(0) + "/vbox_checkpoint.xml");
    int web = number_after(checkpoint, "<webapi_port>");
    int desktop = number_after(checkpoint, "<remote_desktop_port>");
    ASSERT_GT(web, 0) << checkpoint;
    ASSERT_GT(desktop, 0) << checkpoint;
    ASSERT_TRUE(has(read(events(0)), "temporary-exit"));
    // Meanwhile other programs take both its ports.
    Listener web_taker(web), desktop_taker(desktop);
    ASSERT_TRUE(web_taker.holds());
    ASSERT_TRUE(desktop_taker.holds());
    int second_0 = run_task(0);
    t1.join();
    t2.join();

    EXPECT_EQ(exit_1, 0);
    EXPECT_EQ(exit_2, 0);
    EXPECT_EQ(first_0, 2);  // the simulator's run limit after the temporary exit
    EXPECT_EQ(second_0, 0);
    for (int n : {0, 1, 2}) EXPECT_TRUE(has(read(events(n)), " finish-file 0\n")) << n;

    // The restarted task moved to free ports and told the client.
    std::string log0 = read(slot(0) + "/stderr.txt");
    EXPECT_TRUE(has(log0, "Host port " + std::to_string(web) +
                              " (guest port 80) is taken by another program: forwarding host port"));
    EXPECT_TRUE(has(log0, "Remote desktop port " + std::to_string(desktop) +
                              " is taken by another program: using port"));
    int new_web = number_after(log0, "Detected: Web Application Enabled (http://127.0.0.1:");
    int new_desktop = number_after(log0, "Detected: Remote Desktop Enabled (127.0.0.1:");
    EXPECT_GT(new_web, 0);
    EXPECT_NE(new_web, web);
    EXPECT_GT(new_desktop, 0);
    EXPECT_NE(new_desktop, desktop);
    std::string ev0 = read(events(0));
    EXPECT_TRUE(has(ev0, "<web_graphics_url>http://127.0.0.1:" + std::to_string(new_web) + "<"));
    EXPECT_TRUE(has(ev0, "<remote_desktop_addr>127.0.0.1:" + std::to_string(new_desktop) + "<"));
    for (int n : {0, 1, 2}) {
        EXPECT_FALSE(has(read(slot(n) + "/stderr.txt"), "Cannot change the type of medium")) << n;
    }

    // Hands off: no command of the tasks but a listing or a query named
    // what they did not make.
    std::vector<hc_test::StandinCall> calls =
        hc_test::parse_call_log(read(path("vbox/standin-calls.log")));
    ASSERT_GT(calls.size(), setup_calls);
    for (size_t i = setup_calls; i < calls.size(); ++i) {
        const hc_test::StandinCall& call = calls[i];
        std::string line = hc_test::join_args(call.args);
        // One task at a time on the parent: no type change ever refused.
        if (has(line, " --mtype multiattach ")) {
            EXPECT_EQ(call.status, 0) << line;
        }
        if (call.args.size() > 1 && (call.args[1] == "list" || call.args[1] == "showvminfo" ||
                                     call.args[1] == "showmediuminfo")) {
            continue;
        }
        for (const std::string& other : {std::string("\"mine\""), std::string(" mine "), mine,
                                         broken, kept, std::string("kavri_kept"), damaged,
                                         used_disk}) {
            EXPECT_FALSE(has(line + " ", other)) << line;
        }
    }
    std::string vms = vbm({"list", "vms"});
    EXPECT_TRUE(has(vbm({"list", "runningvms"}), "\"mine\" {" + mine + "}"));
    EXPECT_TRUE(has(vms, "\"<inaccessible>\" {" + broken + "}"));
    EXPECT_TRUE(has(vms, "\"kavri_kept\" {" + kept + "}"));
    EXPECT_TRUE(has(vms, "\"<inaccessible>\" {" + damaged + "}"));
    EXPECT_FALSE(has(vms, wiped));
    std::string hdds = vbm({"list", "hdds"});
    EXPECT_FALSE(has(hdds, path("slots/7/disk.vdi")));
    EXPECT_TRUE(has(hdds, path("slots/7/used.vdi")));
    EXPECT_TRUE(has(hdds, path("volunteer/mine.vdi")));
    // The last VM that used the parent took it out of VirtualBox's list
    // with its settings; the file stays for the project's next task.
    EXPECT_EQ(access(path("projects/p/base.vdi").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace e2e
