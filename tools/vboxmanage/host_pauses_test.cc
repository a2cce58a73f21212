// VirtualBox pausing a VM by itself: the host's sleep and wake, runtime
// errors, and a disk that fills under a running VM.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include "standin_harness.h"
#include "util.h"

namespace standin_test {
namespace {

const char kLoop[] = "while :; do sleep 0.01; done\n";

TEST(HostPauses, HostSleepRefusesOtherResumesUntilSavedAndStartedAgain) {
    Sandbox sb;
    sb.faults("host-sleep 0.2\n");
    sb.make_vm("vm", sb.guest("disk.img", kLoop));
    sb.ok({"startvm", "vm", "--type", "headless"});
    ASSERT_TRUE(eventually([&] { return sb.vm_state("vm") == "paused"; }));
    std::string log = sb.vm_log("vm");
    size_t reason = log.find("Pausing VM execution, reason 'HostSuspend'");
    ASSERT_NE(reason, std::string::npos) << log;
    EXPECT_LT(reason, log.find("Console: Machine state changed to 'Paused'"));

    Result r = sb.run({"controlvm", "vm", "resume"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              "VBoxManage: error: VM is paused due to host power management\n"
              "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component "
              "ConsoleWrap, interface IConsole, callee nsISupports\n"
              "VBoxManage: error: Context: \"Resume()\" at line 405 of file "
              "VBoxManageControlVM.cpp\n");
    EXPECT_EQ(sb.vm_state("vm"), "paused");

    // As users do: save it and start it again; it sleeps no more, not even
    // well after the time the host's sleep came in the first run.
    sb.ok({"controlvm", "vm", "savestate"});
    EXPECT_EQ(sb.vm_state("vm"), "saved");
    sb.faults("host-sleep 0.2\nvmlog 1 a second has passed\n");
    sb.ok({"startvm", "vm", "--type", "headless"});
    ASSERT_TRUE(eventually([&] { return contains(sb.vm_log("vm"), "a second has passed"); }));
    EXPECT_EQ(sb.vm_state("vm"), "running");
    EXPECT_FALSE(contains(sb.vm_log("vm"), "reason 'HostSuspend'"));
}

// As users report, the save of a VM paused for the host's sleep can fail:
// the VM process ends and the machine is left aborted. A pause of anyone
// else's is saved as ever.
TEST(HostPauses, SaveAfterTheHostsSleepCanFailAndLeaveTheVmAborted) {
    for (bool host_sleep : {true, false}) {
        SCOPED_TRACE(host_sleep ? "paused for the host's sleep" : "paused by a request");
        Sandbox sb;
        sb.faults(std::string(host_sleep ? "host-sleep 0.2\n" : "") + "host-sleep-save-fails\n");
        sb.make_vm("vm", sb.guest("disk.img", kLoop));
        sb.ok({"startvm", "vm", "--type", "headless"});
        if (!host_sleep) sb.ok({"controlvm", "vm", "pause"});
        ASSERT_TRUE(eventually([&] { return sb.vm_state("vm") == "paused"; }));
        long pid = logged_pid(sb.vm_log("vm"));
        Result r = sb.run({"controlvm", "vm", "savestate"});
        if (!host_sleep) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(sb.vm_state("vm"), "saved");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.output,
                             "VBoxManage: error: The VM process ended while the machine state "
                             "was being saved\n"))
            << r.output;
        EXPECT_EQ(sb.vm_state("vm"), "aborted");
        EXPECT_TRUE(eventually([&] { return process_state(pid).empty(); }));
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Saving");
    }
}

TEST(HostPauses, VirtualBoxResumesItselfAtTheWake) {
    struct Case {
        const char* faults;
        const char* resumed;
    } cases[] = {
        {"host-sleep 0.1 0.3\n", "Resuming VM execution, reason 'HostResume'"},
        {"host-sleep 0.1 0.3\nversion 6.1.50r161033\n",
         "Resuming VM execution, reason 'host resume'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        Sandbox sb;
        sb.faults(c.faults);
        sb.make_vm("vm", sb.guest("disk.img", kLoop));
        sb.ok({"startvm", "vm", "--type", "headless"});
        ASSERT_TRUE(eventually([&] { return contains(sb.vm_log("vm"), c.resumed); }));
        EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == "running"; }));
    }
}

TEST(HostPauses, RuntimeErrorsPauseTheVmAndFatalOnesForGood) {
    struct Case {
        const char* faults;
        const char* logged;
        int resume_status;
    } cases[] = {
        {"runtime-error 0.1 HostMemoryLow\n",
         "Console: VM runtime error: fatal=false, errorID=HostMemoryLow message=\"", 0},
        {"runtime-error 0.1 BLKCACHE_IOERR fatal\n",
         "Console: VM runtime error: fatal=true, errorID=BLKCACHE_IOERR message=\"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        Sandbox sb;
        sb.faults(c.faults);
        sb.make_vm("vm", sb.guest("disk.img", kLoop));
        sb.ok({"startvm", "vm", "--type", "headless"});
        ASSERT_TRUE(eventually([&] { return sb.vm_state("vm") == "paused"; }));
        EXPECT_TRUE(contains(sb.vm_log("vm"), c.logged));
        EXPECT_EQ(sb.run({"controlvm", "vm", "resume"}).status, c.resume_status);
        EXPECT_EQ(sb.vm_state("vm"), c.resume_status == 0 ? "running" : "paused");
    }
}

// The machine folder on a small disk of the test's own: one the stand-in
// plays (fault "disk-size"), which runs everywhere, and a tmpfs where the
// test may mount one.
TEST(HostPauses, AFullDiskPausesTheVmAndAResumeIntoItPausesItAgain) {
    for (bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "a tmpfs" : "a played disk");
        Sandbox sb;
        std::string slot = sb.path("slot");
        mkdir(slot.c_str(), 0755);
        std::string faults = "disk-write 2097152\n";
        if (!mounted) faults += "disk-size 4194304 " + slot + "\n";
#ifdef __linux__
        struct Unmount {
            std::string at;
            ~Unmount() {
                if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
            }
        } unmount;
        if (mounted) {
            if (mount("tmpfs", slot.c_str(), "tmpfs", 0, "size=4m") != 0) {
                RecordProperty("tmpfs", std::string("cannot mount here: ") + strerror(errno));
                continue;
            }
            unmount.at = slot;
        }
#else
        if (mounted) continue;
#endif
        sb.faults(faults);
        sb.make_vm("vm", sb.guest("disk.img", kLoop));
        sb.ok({"startvm", "vm", "--type", "headless"});
        ASSERT_TRUE(eventually([&] { return sb.vm_state("vm") == "paused"; }));
        std::string log = sb.vm_log("vm");
        EXPECT_TRUE(contains(log, "VD#0: Host disk full"));
        EXPECT_TRUE(contains(log, "VM: Raising runtime error 'DrvVD_DISKFULL' (fFlags=0x6)"));
        EXPECT_TRUE(
            contains(log, "errorID=DrvVD_DISKFULL message=\"Host system reported disk full."));

        // VirtualBox takes the resume, retries the writes, and pauses again.
        sb.ok({"controlvm", "vm", "resume"});
        EXPECT_EQ(sb.vm_state("vm"), "paused");
        // With room again it runs.
        ASSERT_EQ(truncate((slot + "/vm/Guest/disk-writes").c_str(), 0), 0);
        sb.ok({"controlvm", "vm", "resume"});
        EXPECT_EQ(sb.vm_state("vm"), "running");
        sb.ok({"controlvm", "vm", "poweroff"});
    }
}

}  // namespace
}  // namespace standin_test
