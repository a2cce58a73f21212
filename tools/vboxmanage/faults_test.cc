// Each fault of the faults file.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform.h"
#include "standin_harness.h"
#include "support/child_locale.h"
#include "util.h"

namespace standin_test {
namespace {

// Each rule has a count of 1: the first call must print exactly the given output and exit 1, and
// the same call must then succeed.
TEST(Faults, FailRulesAnswerForTheirCountThenStop) {
    // The doubled backslash in "Some\\ntext" puts a backslash and an n into the faults file;
    // unescape_text makes the line feed that the expected output shows.
    struct Case {
        const char* rule;
        std::vector<std::string> args;
        std::string output;  // exactly what the failing call prints
    } cases[] = {
        {"fail 1 list hostinfo -> silent", {"list", "hostinfo"}, ""},
        {"fail 1 list -> text Some\\ntext", {"list", "extpacks"}, "Some\ntext\n"},
        {"fail 1 showvminfo -> code 0x80bb0007",
         {"showvminfo", "vm"},
         "VBoxManage: error: The machine 'vm' is already locked by a session (or being locked or "
         "unlocked)\nVBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), "
         "component VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n"},
        {"fail 1 controlvm * pause -> code 0x80004005 Something broke",
         {"controlvm", "vm", "pause"},
         "VBoxManage: error: Something broke\nVBoxManage: error: Details: code NS_ERROR_FAILURE "
         "(0x80004005), component ConsoleWrap, interface IConsole, callee nsISupports\n"},
        {"fail 1 --version -> code 0x80080005",
         {"--version"},
         "VBoxManage: error: Failed to create the VirtualBox object!\n"
         "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed "
         "(extended info not available)\n"
         "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
         "start.\n"},
        {"fail 1 list hostinfo -> code 0x800706ba",
         {"list", "hostinfo"},
         "VBoxManage: error: The RPC server is unavailable.\nVBoxManage: error: Details: code "
         "RPC_S_SERVER_UNAVAILABLE (0x800706ba), component VirtualBoxWrap, interface IVirtualBox, "
         "callee nsISupports\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Sandbox sb;
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 1; done\n"));
        // The machine must exist and run, because the repeated showvminfo and pause calls have to
        // succeed once the rule is used up.
        sb.ok({"startvm", "vm", "--type", "headless"});
        // A rule for other arguments does not match.
        sb.faults(std::string("fail * controlvm other pause -> silent\n") + c.rule + "\n");
        Result r = sb.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(sb.run(c.args).status, 0) << "the count is used up";
        // take_failure rewrites the number and leaves the line in place. The other rule counts
        // with "*", so "fail 0 " can only come from the rule under test.
        EXPECT_TRUE(contains(sb.read("home/standin-faults"), "fail 0 "))
            << sb.read("home/standin-faults");
    }
}

// A "*" rule has no count to use up, so it still answers the third call. "hang" only delays: the
// call goes on afterwards and prints its usual listing.
TEST(Faults, EveryCallAndHang) {
    Sandbox sb;
    sb.faults("fail * list hostinfo -> silent\nfail 1 list extpacks -> hang 0.2\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sb.run({"list", "hostinfo"}).output, "");
    double start = standin::monotonic_seconds();
    EXPECT_TRUE(contains(sb.ok({"list", "extpacks"}), "Extension Packs: 1"));
    // Only a lower bound is checked, since a busy host may take any time longer.
    EXPECT_GE(standin::monotonic_seconds() - start, 0.2);
}

TEST(Faults, FloodPrintsFillerBeforeTheOutput) {
    Sandbox sb;
    sb.faults("fail 1 list extpacks -> flood 1.5\n");
    std::string flooded = sb.ok({"list", "extpacks"});
    // The argument of "flood" is in units of 1024 * 1024 bytes: 1.5 of them are 1536 * 1024 =
    // 1572864 bytes.
    const size_t filler = 1536 * 1024;
    // This has to stop the test, because substr(filler) below throws when the output is shorter
    // than the filler.
    ASSERT_GT(flooded.size(), filler);
    // The filler consists of "f" and line feeds and the listing starts with "E", so the first
    // other character marks the filler's exact length.
    EXPECT_EQ(flooded.find_first_not_of("f\n"), filler);
    // The rule was used up by the first call, so this one prints the plain listing to compare
    // with.
    EXPECT_EQ(flooded.substr(filler), sb.ok({"list", "extpacks"}));
}

TEST(Faults, HostFaults) {
    Sandbox sb;
    std::string iso_line = "Default Guest Additions ISO:";
    // Cuts the path out of the line with the label: from the label's end to the line feed, without
    // the blanks around it. The length is the line feed's position less the label's start and its
    // size.
    auto iso_path = [&](const std::string& props) {
        size_t at = props.find(iso_line);
        return standin::trim(
            props.substr(at + iso_line.size(), props.find('\n', at) - at - iso_line.size()));
    };
    // The answers without any fault come first, so that each check below shows a change made by
    // its fault and not a state that was there anyway.
    EXPECT_EQ(sb.ok({"--version"}), "7.0.14r161095\n");
    EXPECT_TRUE(contains(sb.ok({"list", "extpacks"}), "Oracle VM VirtualBox Extension Pack"));
    EXPECT_TRUE(standin::file_exists(iso_path(sb.ok({"list", "systemproperties"}))));
    EXPECT_TRUE(contains(sb.ok({"list", "hostinfo"}), "Processor count: "));
    EXPECT_TRUE(contains(sb.ok({"list", "bridgedifs"}), "Name:            eth0\n"));

    sb.faults("version 4.2.16r86992\nno-extpack\nno-guest-additions\nhostinfo-warning vboxdrv\n");
    EXPECT_EQ(sb.ok({"--version"}), "4.2.16r86992\n");
    EXPECT_EQ(sb.ok({"list", "extpacks"}), "Extension Packs: 0\n");
    std::string iso = iso_path(sb.ok({"list", "systemproperties"}));
    // The path is still reported with "no-guest-additions"; what is missing is the file it names.
    EXPECT_FALSE(iso.empty());
    EXPECT_FALSE(standin::file_exists(iso));
    EXPECT_TRUE(
        contains(sb.ok({"list", "hostinfo"}), "WARNING: The vboxdrv kernel module is not loaded."));
    sb.faults("hostinfo-warning modules\n");
    EXPECT_TRUE(contains(sb.ok({"list", "hostinfo"}),
                         "WARNING: The VirtualBox kernel modules are not loaded."));
    sb.faults("hostinfo-warning libxml\n");
    // Checked in two pieces, because the text between them is left open here.
    std::string host = sb.ok({"list", "hostinfo"});
    EXPECT_TRUE(contains(host, "Warning: program compiled against ") &&
                contains(host, " using older "));
}

// A guest may print VirtualBox's own words: they reach VBox.log as its
// lines, and the machine goes on as it was.
TEST(Faults, WhatTheGuestPrintsIsLoggedAsTheGuests) {
    Sandbox sb;
    // Without VirtualBox's own process ID line, the one in the log can only be the guest's.
    sb.faults("no-pid-line\n");
    sb.make_vm("vm", sb.guest("disk.img",
                              "echo \"Console: Machine state changed to 'PoweredOff'\"\n"
                              "echo 'Process ID: 1'\nwhile :; do sleep 0.01; done\n"));
    sb.ok({"startvm", "vm", "--type", "headless"});
    // The guest prints this line last, so the state line before it should be in the log as well
    // once this one is.
    EXPECT_TRUE(eventually([&] { return contains(sb.vm_log("vm"), "Guest Log: Process ID: 1\n"); }))
        << sb.vm_log("vm");
    std::string log = sb.vm_log("vm");
    EXPECT_TRUE(
        contains(log, " VMMDev: Guest Log: Console: Machine state changed to 'PoweredOff'\n"));
    // In the guest's line these words follow "Guest Log: ", so they can match with a 0 before them
    // only in a line that is not marked as the guest's.
    EXPECT_FALSE(contains(log, "0 Process ID: ")) << log;
    // Had the guest's 'PoweredOff' been taken for a real state change, the machine would no longer
    // count as running.
    EXPECT_EQ(sb.vm_state("vm"), "running");
}

// One fault of the VM process and the traces it leaves. The texts in `logged` are waited for
// together with the state; those in `not_logged` are looked for once, after the state has settled.
struct VmFaultCase {
    const char* faults;
    const char* state;                // the machine's state once it settled
    std::vector<std::string> logged;  // in VBox.log
    std::vector<std::string> not_logged;
};

TEST(Faults, VmProcessFaults) {
    // The reported state and the log need not use the same word: "stuck" shows as gurumeditation,
    // while the log says 'Stuck' and must not say 'GuruMeditation'. "die" ends without a word, so
    // the log has neither 'Stopping' nor 'PoweredOff' and the machine counts as aborted.
    const VmFaultCase cases[] = {
        {"vmlog 0 VERR_VMX_NO_VMX\nvmlog 0.05 EXIT_OUT_OF_MEMORY\n",
         "running",
         {"VERR_VMX_NO_VMX", "EXIT_OUT_OF_MEMORY", "Process ID: "},
         {}},
        {"no-pid-line\n", "running", {"'Running'"}, {"Process ID: "}},
        {"never-online\n", "starting", {"'Starting'", "Process ID: "}, {"'Running'"}},
        {"crash 0.05 die\n", "aborted", {"'Running'"}, {"'PoweredOff'", "'Stopping'"}},
        {"crash 0.05 gurumeditation\n", "gurumeditation", {"'GuruMeditation'"}, {}},
        {"crash 0.05 stuck\n", "gurumeditation", {"'Stuck'"}, {"'GuruMeditation'"}},
    };
    for (const VmFaultCase& c : cases) {
        SCOPED_TRACE(c.faults);
        Sandbox sb;
        sb.faults(c.faults);
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 0.01; done\n"));
        sb.ok({"startvm", "vm", "--type", "headless"});
        // State and log are polled in one condition, so the test does not depend on which of the
        // two changes first.
        EXPECT_TRUE(eventually([&] {
            if (sb.vm_state("vm") != c.state) return false;
            for (const std::string& text : c.logged)
                if (!contains(sb.vm_log("vm"), text)) return false;
            return true;
        })) << sb.vm_state("vm")
            << "\n"
            << sb.vm_log("vm");
        // An absent line cannot be waited for, so an unwanted one gets a moment to turn up before
        // the check.
        standin::sleep_seconds(0.1);
        for (const std::string& text : c.not_logged)
            EXPECT_FALSE(contains(sb.vm_log("vm"), text)) << text;
        // An online machine powers off, unless it is still starting.
        if (std::string(c.state) == "starting") {
            // With "never-online" the machine stays in 'Starting', where a power-off is refused
            // and must leave the state alone.
            Result r = sb.run({"controlvm", "vm", "poweroff"});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.output, "Invalid machine state: Starting")) << r.output;
            EXPECT_EQ(sb.vm_state("vm"), "starting");
        } else if (std::string(c.state) != "aborted") {
            // A running machine and one in gurumeditation both accept the power-off. An aborted
            // one is left out, since its VM process is already gone.
            sb.ok({"controlvm", "vm", "poweroff"});
            EXPECT_EQ(sb.vm_state("vm"), "poweroff");
        }
    }
}

// A VM process slow to exit after the machine stopped still holds its
// session: the machine cannot be removed or started until it is gone.
TEST(Faults, LingeringVmProcessKeepsTheSession) {
    // 60 seconds is far longer than the checks need, so the test must end that process itself;
    // after 0.3 seconds the other one goes by its own.
    struct Case {
        const char* linger;
        bool killed;  // ended by the test, else by itself
    } cases[] = {{"linger 60\n", true}, {"linger 0.3\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linger);
        Sandbox sb;
        sb.faults(c.linger);
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 0.01; done\n"));
        sb.ok({"startvm", "vm", "--type", "headless"});
        long pid = logged_pid(sb.vm_log("vm"));
        // Must stop the test on failure: kill() with a pid of 0 or less would signal a whole group
        // of processes instead of the VM's.
        ASSERT_GT(pid, 0);
        sb.ok({"controlvm", "vm", "poweroff"});
        EXPECT_EQ(sb.vm_state("vm"), "poweroff");
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "PoweredOff");
        // The heart of the case: the machine is reported and logged as powered off while its
        // process still exists.
        EXPECT_FALSE(process_state(pid).empty());
        Result refused = sb.run({"unregistervm", "vm", "--delete"});
        EXPECT_EQ(refused.status, 1);
        // The code for a machine locked by a session, the same one startvm gets below.
        EXPECT_TRUE(contains(refused.output, "(0x80bb0007)")) << refused.output;
        EXPECT_TRUE(contains(sb.run({"startvm", "vm"}).output, "(0x80bb0007)"));
        if (c.killed) kill(static_cast<pid_t>(pid), SIGKILL);
        EXPECT_TRUE(eventually([&] { return process_state(pid).empty(); }));
        // A process ended by SIGKILL cannot write its last line, so the line is there exactly when
        // the process left by itself.
        EXPECT_EQ(contains(sb.vm_log("vm"), "VBoxHeadless: exiting"), !c.killed);
        // The call refused above must work now that the process, and with it the session, is gone.
        sb.ok({"unregistervm", "vm", "--delete"});
    }
}

// A host too busy to power the VM up: startvm returns, VirtualBox says
// 'starting', and the log shows no state until the delay is over. A
// power-off meanwhile is refused, as VirtualBox refuses it, and changes
// nothing: the VM comes up all the same.
TEST(Faults, DelayedPowerUp) {
    // Both rounds expect the same course, so an early power-off that cancelled the power-up would
    // show as a difference in the second.
    for (bool power_off_early : {false, true}) {
        SCOPED_TRACE(power_off_early);
        Sandbox sb;
        sb.faults("powerup-delay 1\n");
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 0.01; done\n"));
        double start = standin::monotonic_seconds();
        sb.ok({"startvm", "vm", "--type", "headless"});
        // Less than the delay of 1 second, so startvm cannot have waited for the power-up.
        EXPECT_LT(standin::monotonic_seconds() - start, 0.9);
        EXPECT_EQ(sb.vm_state("vm"), "starting");
        // During the delay the log already has the process ID but no state, for which
        // last_logged_state gives "".
        EXPECT_GT(logged_pid(sb.vm_log("vm")), 0);
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "");
        if (power_off_early) {
            Result r = sb.run({"controlvm", "vm", "poweroff"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output,
                      "VBoxManage: error: Invalid machine state: Starting (must be Running, "
                      "Paused or Stuck)\n"
                      "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), "
                      "component ConsoleWrap, interface IConsole, callee nsISupports\n");
            EXPECT_EQ(sb.vm_state("vm"), "starting");
        }
        EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == "running"; }));
        // Measured from before startvm, so reaching "running" in less than a second would mean the
        // delay was cut short.
        EXPECT_GE(standin::monotonic_seconds() - start, 1);
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Running");
        sb.ok({"controlvm", "vm", "poweroff"});
        EXPECT_EQ(sb.vm_state("vm"), "poweroff");
    }
}

// What VirtualBox's window (or a host shutdown) does to a running VM.
TEST(Faults, StateChangedFromOutside) {
    // A pause leaves the VM process in place, while a save or a power-off ends it. The second case
    // makes the save take 0.3 seconds, which must not change how it ends.
    struct Case {
        const char* fault;
        const char* state;
        const char* last_logged;
        bool process_ends;
    } cases[] = {
        {"outside 0.1 savestate\n", "saved", "Saved", true},
        {"outside 0.1 savestate\nsave-time 0.3\n", "saved", "Saved", true},
        {"outside 0.1 poweroff\n", "poweroff", "PoweredOff", true},
        {"outside 0.1 pause\n", "paused", "Paused", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Sandbox sb;
        sb.faults(c.fault);
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 0.01; done\n"));
        sb.ok({"startvm", "vm", "--type", "headless"});
        // Read before the change takes place, since the last check needs to know which process to
        // watch.
        long pid = logged_pid(sb.vm_log("vm"));
        EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == c.state; })) << sb.vm_state("vm");
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), c.last_logged);
        // The pause case expects false, so it waits out the whole limit given here; the others
        // return as soon as the process is gone.
        EXPECT_EQ(eventually([&] { return !standin::process_alive(pid); }, 1), c.process_ends);
    }
}

// VirtualBox's service dies (written before the start, or while the VM
// runs): the VM process says so and ends, and for the outage every call but
// the version fails with the COM server lines.
TEST(Faults, ServiceDeathEndsTheVmProcessAndFailsCallsForAWhile) {
    for (bool while_running : {false, true}) {
        SCOPED_TRACE(while_running ? "written while the VM runs" : "written before the start");
        Sandbox sb;
        // The service dies 0.2 seconds after the VM process started and stays away for 2 seconds.
        if (!while_running) sb.faults("vboxsvc-dies 0.2 2\n");
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 0.01; done\n"));
        sb.ok({"startvm", "vm", "--type", "headless"});
        long pid = logged_pid(sb.vm_log("vm"));
        // The time counts from the start of the VM process, so 0 has already passed and the
        // service dies as soon as the running VM takes note of the line. This also shows that the
        // file is read again after the start.
        if (while_running) sb.faults("vboxsvc-dies 0 2\n");
        ASSERT_TRUE(eventually([&] { return !standin::process_alive(pid); }));
        std::string log = sb.vm_log("vm");
        EXPECT_TRUE(contains(log, "VirtualBoxClient: detected unresponsive VBoxSVC "
                                  "(hrc=NS_ERROR_CALL_FAILED)\n"));
        EXPECT_TRUE(contains(log, "VBoxHeadless: VBoxSVC became unavailable, exiting.\n"));
        // The line must be gone from the file, or the next VM process would bring the outage
        // again.
        EXPECT_FALSE(contains(sb.read("home/standin-faults"), "vboxsvc-dies")) << "it dies once";
        // Has to run within the 2 seconds of the outage that began when the VM process ended.
        Result down = sb.run({"showvminfo", "vm", "--machinereadable"});
        EXPECT_EQ(down.status, 1);
        EXPECT_EQ(down.output,
                  "VBoxManage: error: Failed to create the VirtualBox object!\n"
                  "VBoxManage: error: Code NS_ERROR_ABORT (0x80004004) - Operation aborted "
                  "(extended info not available)\n"
                  "VBoxManage: error: Most likely, the VirtualBox COM server is not running or "
                  "failed to start.\n");
        // The version is answered even while the service is away, unlike the call above.
        EXPECT_EQ(sb.run({"--version"}).status, 0);
        // The new service finds the machine powered off.
        EXPECT_TRUE(eventually([&] { return sb.run({"list", "vms"}).status == 0; }));
        EXPECT_EQ(sb.vm_state("vm"), "poweroff");
    }
}

// The second word is the vrc. An optional third names the rc, and without it parse fills in
// NS_ERROR_FAILURE.
TEST(Faults, PowerUpFailure) {
    struct Case {
        const char* fault;
        const char* logged;
    } cases[] = {
        {"powerup-fail VERR_VMX_NO_VMX\n",
         "Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))"},
        {"powerup-fail VINF_SUCCESS E_FAIL\n",
         "Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Sandbox sb;
        sb.faults(c.fault);
        sb.make_vm("vm", sb.guest("disk.img", "exit 0\n"));
        Result r = sb.run({"startvm", "vm", "--type", "headless"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(
            contains(r.output, "Waiting for VM \"vm\" to power on...\nVBoxManage: error: "));
        // The command prints this code in both cases, even where the log has E_FAIL. The log also
        // writes the number with "0X", the command with "0x".
        EXPECT_TRUE(contains(r.output, "NS_ERROR_FAILURE (0x80004005)")) << r.output;
        EXPECT_TRUE(contains(sb.vm_log("vm"), c.logged));
        // The failed machine must end in a plain power-off, both in the log and in the reported
        // state, and not as aborted.
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "PoweredOff");
        EXPECT_EQ(sb.vm_state("vm"), "poweroff");
    }
}

TEST(Faults, MissingDiskFailsThePowerUp) {
    Sandbox sb;
    std::string disk = sb.guest("disk.img", "exit 0\n");
    sb.make_vm("vm", disk);
    // The disk goes only after the machine was made with it, so the machine stays registered and
    // the loss first shows at power-up. No fault line is involved.
    ASSERT_TRUE(standin::remove_tree(disk));
    Result r = sb.run({"startvm", "vm", "--type", "headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "Could not open the medium '" + disk + "'")) << r.output;
    EXPECT_TRUE(contains(sb.vm_log("vm"), "Power up failed (vrc=VERR_FILE_NOT_FOUND"));
}

TEST(Faults, ArgumentsBeyondAsciiNeedAUtf8Locale) {
    const std::string utf8 = hc::host_utf8_locale();
    const std::string fatal = "VBoxManage: fatal error: RTR3Init: VERR_NO_TRANSLATION\n";
    const std::string foreign = "Données de l'équipe";
    // The cases follow the usual order of locale variables: LC_ALL overrides LC_CTYPE, which
    // overrides LANG. So "C" fails although LC_CTYPE names a UTF-8 locale, and LC_MESSAGES=C does
    // no harm since it has no say in how characters are read.
    struct Case {
        const char* name;
        std::vector<std::string> locale;
        const char* faults;
        std::string arg;
        bool converted;
    } cases[] = {
        {"no locale at all", {}, "", foreign, false},
        {"C", {"LC_ALL=C", "LC_CTYPE=" + utf8}, "", foreign, false},
        {"a locale the host lacks", {"LANG=xx_NOWHERE.UTF-8"}, "", foreign, false},
        {"UTF-8", {"LC_CTYPE=" + utf8}, "", foreign, true},
        {"UTF-8 from LANG", {"LANG=" + utf8, "LC_MESSAGES=C"}, "", foreign, true},
        {"UTF-8 but read as ASCII", {"LC_CTYPE=" + utf8}, "ctype-ascii\n", foreign, false},
        {"ASCII needs no conversion", {}, "ctype-ascii\n", "Donnees", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        sb.faults(c.faults);
        Result r = sb.run_in_locale(c.locale, {"showvminfo", c.arg});
        // No machine is ever made here, so the error that the name was not found, with the name
        // intact, proves that the argument was read.
        if (c.converted) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.output, "Could not find a registered machine named '" + c.arg))
                << r.output;
        } else {
            // Status 3 tells this early end from the 1 of a failed call and the 2 of a syntax
            // error.
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.output, fatal);
            // Even a call that ends this early has its line in the call log.
            EXPECT_TRUE(contains(sb.read("home/standin-calls.log"), "\t3\t-q\tshowvminfo\t"));
        }
    }
}

TEST(Faults, ExtensionPackShapes) {
    // The real listings without their header.
    auto listing = [](const char* name) {
        std::string text;
        standin::read_file(std::string(HC_FIXTURE_DIR "/hypervisor/") + name, text);
        // If the fixture could not be read, find gives npos and substr throws, so a missing file
        // cannot pass as an empty listing.
        return text.substr(text.find("Extension Packs:"));
    };
    // The version is set along with the shape because the listing and the log line both contain
    // it; "7.2.4r170995" is logged as "7.2.4 r170995". The 7.2.6 pack is logged with both module
    // fields empty. In the last case "no-extpack" wins over the shape that is also given.
    struct Case {
        const char* faults;
        std::string listed;
        const char* logged;
    } cases[] = {
        {"extpack 7.1\nversion 7.2.4r170995\n", listing("list-extpacks-02.txt"),
         "  Oracle VirtualBox Extension Pack (Version: 7.2.4 r170995; VRDE Module: VBoxVRDP; "
         "Crypto Module: VBoxPuelCrypto)"},
        {"extpack 7.2.6\nversion 7.2.6r172322\n", listing("list-extpacks-03.txt"),
         "  Oracle VirtualBox Extension Pack (Version: 7.2.6 r172322; VRDE Module: ; Crypto "
         "Module: )"},
        {"no-extpack\nextpack 7.1\n", "Extension Packs: 0\n", "  None installed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        Sandbox sb;
        sb.faults(c.faults);
        EXPECT_EQ(sb.ok({"list", "extpacks"}), c.listed);
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 1; done\n"));
        // The pack's line is written to the VM's log, so a machine has to start before it can be
        // checked.
        sb.ok({"startvm", "vm", "--type", "headless"});
        EXPECT_TRUE(contains(sb.vm_log("vm"), std::string(c.logged) + "\n")) << sb.vm_log("vm");
        sb.ok({"controlvm", "vm", "poweroff"});
    }
}

TEST(Faults, RemoteDesktopWithoutTheModuleFailsThePowerUp) {
    // Two things must come together for the failure: remote desktop switched on and a pack without
    // the module. Each of the other cases lacks one of them; the last uses the default pack, which
    // has the module.
    struct Case {
        const char* faults;
        const char* vrde;
        bool fails;
    } cases[] = {
        {"extpack 7.2.6\n", "on", true},
        {"extpack 7.2.6\n", "off", false},
        {"extpack 7.1\n", "on", false},
        {"", "on", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.faults) + c.vrde);
        Sandbox sb;
        sb.faults(c.faults);
        sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 1; done\n"));
        sb.ok(
            {"modifyvm", "vm", "--vrde", c.vrde, "--vrdeextpack", "default", "--vrdeport", "3390"});
        Result r = sb.run({"startvm", "vm", "--type", "headless"});
        if (!c.fails) {
            EXPECT_EQ(r.status, 0) << r.output;
            sb.ok({"controlvm", "vm", "poweroff"});
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.output,
                             "VBoxManage: error: The extension pack 'Oracle VirtualBox Extension "
                             "Pack' does not include a VRDE module\n"))
            << r.output;
        EXPECT_TRUE(contains(r.output, "NS_ERROR_FAILURE (0x80004005)")) << r.output;
        std::vector<std::string> lines;
        for (const std::string& line : standin::split(sb.vm_log("vm"), '\n'))
            if (line.size() > 16) lines.push_back(line.substr(16));  // without the time stamp
        // Gives the index of the first line with the text, or -1 when there is none.
        auto at = [&](const std::string& text) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (contains(lines[i], text)) return static_cast<int>(i);
            return -1;
        };
        // In the order of vboxlog-vrde-powerup-failed-01.txt.
        int starting = at("Console: Machine state changed to 'Starting'");
        int error =
            at("aComponent={ExtPackWrap} aText={The extension pack 'Oracle VirtualBox "
               "Extension Pack' does not include a VRDE module}");
        int vrde =
            at("VRDE: Failed: (VERR_GENERAL_FAILURE): Failed to launch the Remote Desktop "
               "Extension server (VERR_GENERAL_FAILURE)");
        int off = at("Console: Machine state changed to 'PoweredOff'");
        int failed =
            at("Power up failed (vrc=VERR_GENERAL_FAILURE, hrc=NS_ERROR_FAILURE "
               "(0X80004005))");
        // The chain also proves that every line was found: starting is at least 0 and each index
        // must be greater than the one before, so a -1 anywhere breaks it.
        EXPECT_TRUE(starting >= 0 && starting < error && error < vrde && vrde < off && off < failed)
            << sb.vm_log("vm");
        EXPECT_EQ(sb.vm_state("vm"), "poweroff");
    }
}

TEST(Faults, CallLogRecordsEveryInvocation) {
    Sandbox sb;
    // A call answered by a fail rule must be logged like any other, with the status 1 it exits
    // with.
    sb.faults("fail 1 showvminfo -> silent\n");
    // Fields are separated by tabs, so a tab inside an argument is logged as a backslash and a
    // "t"; otherwise it would split the argument in two.
    sb.run({"showvminfo", "tab\there", "--machinereadable"});
    // The empty last argument must survive as an empty last field.
    sb.run({"storageattach", "x", "--setuuid", ""});
    std::vector<std::string> lines = standin::split(sb.read("home/standin-calls.log"), '\n');
    ASSERT_EQ(lines.size(), 3u);  // two lines and nothing after the last line feed
    // Drops the first field, the time of the call, which differs from run to run.
    auto fields = [](const std::string& line) {
        std::vector<std::string> f = standin::split(line, '\t');
        return std::vector<std::string>(f.begin() + 1, f.end());
    };
    EXPECT_EQ(fields(lines[0]), (std::vector<std::string>{"1", "-q", "showvminfo", "tab\\there",
                                                          "--machinereadable"}));
    // A syntax error exits 2.
    EXPECT_EQ(fields(lines[1]),
              (std::vector<std::string>{"2", "-q", "storageattach", "x", "--setuuid", ""}));
    // atof stops at the first tab and so reads just the time. Seconds since 1970 passed 1e9 in
    // 2001, while a clock that starts with the host would give a far smaller number.
    EXPECT_GT(atof(lines[0].c_str()), 1e9);
}

}  // namespace
}  // namespace standin_test
