// Network access, CPU cap, bandwidth limit and byte counters: the command
// lines against a scripted VBoxManage, the cap against the stand-in's VM.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hypervisor/controller_fixture_test.h"

namespace {

using Commands = std::vector<std::string>;

// The runner takes its result from the hexadecimal code in the output, not from the exit status.
// Read as a signed int, 0x80004005 is -2147467259, hence the cast.
const char kFailure[] = "VBoxManage: error: Operation failed\n(0x80004005)\n";
const int kFailureCode = static_cast<int>(0x80004005u);

class ThrottlingTest : public hc_test::ScriptedControllerTest {};

// Each row runs one operation on the same VM object and expects exactly one command from it. The
// trailing blank in the expected text comes from how the command is built and is part of the
// comparison.
TEST_F(ThrottlingTest, CommandLines) {
    struct Case {
        const char* version;
        std::function<int(vboxmanage::VBOX_VM&)> call;
        const char* command;
        // Null where no log message is checked, as for the two counter reads.
        const char* message;
    };
    using VM = vboxmanage::VBOX_VM;
    const Case cases[] = {
        {"7.0.14", [](VM& vm) { return vm.set_network_access(true); },
         "modifyvm \"kavri_test\" --cableconnected1 on ", "Enabling network access for VM."},
        {"7.0.14", [](VM& vm) { return vm.set_network_access(false); },
         "modifyvm \"kavri_test\" --cableconnected1 off ", "Disabling network access for VM."},
        // A running VM's settings are locked: its session switches the cable.
        {"7.0.14",
         [](VM& vm) {
             // Set inside the call because the loop puts online back to false before each row.
             vm.online = true;
             return vm.set_network_access(true);
         },
         "controlvm \"kavri_test\" setlinkstate1 on ", "Enabling network access for VM."},
        {"7.0.14",
         [](VM& vm) {
             vm.online = true;
             return vm.set_network_access(false);
         },
         "controlvm \"kavri_test\" setlinkstate1 off ", "Disabling network access for VM."},
        {"7.0.14", [](VM& vm) { return vm.set_cpu_usage(35); },
         "controlvm \"kavri_test\" cpuexecutioncap 35 ", "Setting CPU throttle for VM. (35%)"},
        {"7.0.14", [](VM& vm) { return vm.set_network_usage(250); },
         "bandwidthctl \"kavri_test\" set \"kavri_test_net\" --limit 250K ",
         "Setting network throttle for VM. (250KB)"},
        {"5.2.44", [](VM& vm) { return vm.set_network_usage(0); },
         "bandwidthctl \"kavri_test\" set \"kavri_test_net\" --limit 1024G ",
         "Setting network throttle for VM. (1024GB)"},
        // No bandwidth groups up to 4.2.0: the adapter's speed.
        {"4.2.0", [](VM& vm) { return vm.set_network_usage(250); },
         "modifyvm \"kavri_test\" --nicspeed1 250 ", "Setting network throttle for VM. (250KB)"},
        {"4.1.18", [](VM& vm) { return vm.set_network_usage(0); },
         "modifyvm \"kavri_test\" --nicspeed1 0 ", "Setting network throttle for VM. (1024GB)"},
        {"7.0.14",
         [](VM& vm) {
             // Only the command is checked here, so the count itself is thrown away. Its parsing
             // has a test of its own below.
             double bytes = 0;
             return vm.get_vm_network_bytes_sent(bytes);
         },
         "debugvm \"kavri_test\" statistics --pattern \"/Devices/*/TransmitBytes\" ", nullptr},
        {"7.0.14",
         [](VM& vm) {
             double bytes = 0;
             return vm.get_vm_network_bytes_received(bytes);
         },
         "debugvm \"kavri_test\" statistics --pattern \"/Devices/*/ReceiveBytes\" ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The trace file, the log and the VM's state outlive a row, so they are reset here.
        // Otherwise the commands and messages of earlier rows could satisfy or spoil this one.
        unlink("vbox_trace.txt");
        log_.clear();
        vm_.virtualbox_version_raw = c.version;
        vm_.online = false;
        EXPECT_EQ(c.call(vm_), 0);
        EXPECT_EQ(commands(), Commands{c.command});
        if (c.message) {
            EXPECT_TRUE(logged(c.message));
        }
    }
    // The pattern reaches VBoxManage as one argument, neither quoted nor
    // expanded.
    EXPECT_EQ(vbm_.call_lines().back(),
              "-q debugvm kavri_test statistics --pattern /Devices/*/ReceiveBytes");
}

// network_suspended follows the request and not the result: false sets it and true clears it,
// although both calls return the failure code.
TEST_F(ThrottlingTest, CableStateIsRecordedEvenWhenVirtualBoxFails) {
    vbm_.respond("modifyvm", kFailure);
    EXPECT_EQ(vm_.set_network_access(false), kFailureCode);
    EXPECT_TRUE(vm_.network_suspended);
    EXPECT_EQ(vm_.set_network_access(true), kFailureCode);
    EXPECT_FALSE(vm_.network_suspended);
}

// The value of every c attribute is added up: 1000 + 234 gives 1234, no counter at all gives 0,
// and "n/a" adds nothing to the 12 before it.
TEST_F(ThrottlingTest, CountersOfAllAdaptersAreSummed) {
    struct Case {
        const char* output;
        double bytes;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n"
         "<Counter c=\"1000\" unit=\"bytes\" name=\"/Devices/E1000#0/TransmitBytes\"/>\n"
         "<Counter c=\"234\" unit=\"bytes\" name=\"/Devices/E1000#1/TransmitBytes\"/>\n"
         "</Statistics>\n",
         1234},
        {"<Statistics>\n</Statistics>\n", 0},
        {"<Counter c=\"12\"/><Counter c=\"n/a\"/>", 12},
        // A value cut off at the end of the output still counts.
        {"<Counter c=\"7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // One answer serves both reads, so the received count also comes from lines named
        // TransmitBytes. The choice of counters rests on the --pattern argument, not on the names
        // in the output.
        vbm_.respond("debugvm", c.output);
        // Starting at -1 shows that a sum of 0 was really written and not left over from before
        // the call.
        double sent = -1, received = -1;
        EXPECT_EQ(vm_.get_vm_network_bytes_sent(sent), 0);
        EXPECT_EQ(vm_.get_vm_network_bytes_received(received), 0);
        // Exact comparison of doubles holds because these sums are small whole numbers.
        EXPECT_EQ(sent, c.bytes);
        EXPECT_EQ(received, c.bytes);
    }
}

// The output carries a readable counter of 99 after the error, yet the caller's 42 stays: the
// failure code is looked at before any value is stored.
TEST_F(ThrottlingTest, FailedCounterReadLeavesTheValue) {
    vbm_.respond("debugvm", std::string(kFailure) + "<Counter c=\"99\"/>\n");
    double bytes = 42;
    EXPECT_EQ(vm_.get_vm_network_bytes_sent(bytes), kFailureCode);
    EXPECT_EQ(bytes, 42);
}

class RunningVmThrottlingTest : public hc_test::RunningVmTest {};

TEST_F(RunningVmThrottlingTest, CapAndCableReachTheRunningVm) {
    ASSERT_TRUE(start_online());
    EXPECT_EQ(vm_.set_cpu_usage(35), 0);
    // The cap takes effect in the VM's own process, so its log line is polled for and not expected
    // as soon as the command returns.
    EXPECT_TRUE(wait_for(
        [&] { return vm_log().find("EM: CPU execution cap set to 35%") != std::string::npos; }));

    double received = 0, sent = 0;
    // Both counters must rise above zero. The && reads the sent bytes only in a round where the
    // received bytes are already positive, so a later round may read both again.
    EXPECT_TRUE(wait_for([&] {
        return vm_.get_vm_network_bytes_received(received) == 0 && received > 0 &&
               vm_.get_vm_network_bytes_sent(sent) == 0 && sent > 0;
    }));

    EXPECT_EQ(vm_.set_network_access(false), 0);
    EXPECT_TRUE(vm_.network_suspended);
    // The cable is read back from VirtualBox, since network_suspended alone shows only what was
    // asked for.
    std::string info = vbm({"showvminfo", "kavri_test", "--machinereadable"});
    EXPECT_NE(info.find("cableconnected1=\"off\""), std::string::npos) << info;
    EXPECT_EQ(vm_.set_network_access(true), 0);
    info = vbm({"showvminfo", "kavri_test", "--machinereadable"});
    EXPECT_NE(info.find("cableconnected1=\"on\""), std::string::npos) << info;
}

}  // namespace
