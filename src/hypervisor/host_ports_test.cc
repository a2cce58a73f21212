/*
 * Covers host port handling at two levels. The plain tests feed fixed text to the parsers of
 * VirtualBox's info output and of VBox.log, and check the wording of bind errors. The fixture
 * tests give a VM a web forward and a remote-desktop port, let PortHolder objects take one or
 * both, call start_on_free_ports and then compare four things: the result, the controller's
 * fields, what showvminfo reports and the recorded VBoxManage calls. The recorded calls and the
 * web_ and desktop_ ports are shared state, so loops clear the calls and carry moved ports forward
 * between rounds.
 */
#include "hypervisor/host_ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "hypervisor/controller_fixture_test.h"
#include "support/network_util.h"
#include "testing/port_holder.h"

namespace {

using vboxmanage::HostPort;
using vboxmanage::parse_host_ports;

// Of the five forwards only the first two count: the third is UDP, the fourth has a host port
// above 65535 and the fifth lacks its port fields. The remote desktop makes the third entry. Line
// ends are mixed on purpose, since both kinds must parse.
TEST(HostPorts, ForwardsAndRemoteDesktopOfMachineReadableInfo) {
    std::vector<HostPort> ports = parse_host_ports(
        "name=\"kavri_1\"\r\n"
        "Forwarding(0)=\"tcp_44833_80,tcp,127.0.0.1,44833,,80\"\r\n"
        "Forwarding(1)=\"ssh,tcp,,2222,,22\"\n"
        "Forwarding(2)=\"dns,udp,127.0.0.1,5353,,53\"\n"
        "Forwarding(3)=\"bad,tcp,127.0.0.1,99999,,80\"\n"
        "Forwarding(4)=\"short,tcp,127.0.0.1\"\n"
        "vrde=\"on\"\n"
        "vrdeport=5901\n");
    // ASSERT rather than EXPECT, because the lines below index the vector and would read past its
    // end if entries were missing.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].rule, "tcp_44833_80");
    EXPECT_FALSE(ports[0].is_remote);
    EXPECT_EQ(ports[0].host_port, 44833);
    EXPECT_EQ(ports[0].guest_port, 80);
    EXPECT_EQ(ports[1].rule, "ssh");
    EXPECT_TRUE(ports[1].is_remote);
    // The remote desktop follows the forwards and is told from them by its empty rule name.
    EXPECT_EQ(ports[2].rule, "");
    EXPECT_EQ(ports[2].host_port, 5901);

    // Remote desktop off: its port binds nothing.
    EXPECT_TRUE(parse_host_ports("vrde=\"off\"\nvrdeport=5901\n").empty());
    EXPECT_TRUE(parse_host_ports("").empty());
}

// EADDRINUSE has a wording of its own without a bracket; the other two carry the C library's
// English error text, which the comparison takes literally.
TEST(HostPorts, CauseOfAFailedBindAsTheLogSaysIt) {
    struct {
        int error;
        const char* cause;
    } cases[] = {
        {EADDRINUSE, "is taken by another program"},
        {EACCES, "is not allowed to this user (Permission denied)"},
        {EADDRNOTAVAIL, "cannot be bound (Cannot assign requested address)"},
    };
    for (const auto& c : cases) EXPECT_EQ(vboxmanage::bind_failure_cause(c.error), c.cause);
}

// The sentence holds two ports, "44833 to 80": the host port comes first and is the one returned,
// not the guest's 80. A power-up that failed for another reason has to give 0.
TEST(HostPorts, PortOfARefusedRedirection) {
    EXPECT_EQ(vboxmanage::refused_redirection_port(
                  "00:00:00.1 ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) aText={NAT#0: "
                  "configuration error: failed to set up redirection of 44833 to 80. Probably a "
                  "conflict with existing services or other rules (VERR_NAT_REDIR_SETUP)}\n"),
              44833);
    EXPECT_EQ(vboxmanage::refused_redirection_port("Power up failed (vrc=VERR_VMX_NO_VMX"), 0);
}

// Port 2222 fails on two addresses but is listed once, and the ports come in the order of their
// first line. 44833 stands behind a "Guest Log:" prefix, so a guest wrote it, and 44834 has no
// timestamp in front; neither may appear in the result.
TEST(HostPorts, PortsVirtualBoxLoggedItCouldNotBindNeverAGuestsLines) {
    EXPECT_EQ(vboxmanage::unbound_ports_logged(
                  "00:00:00.5 NAT: Failed to redirect TCP 127.0.0.1:2222 -> 0.0.0.0:22 (Address "
                  "already in use)\n"
                  "00:00:00.6 VRDE: Warning: failed to launch VRDE server "
                  "(VERR_NET_ADDRESS_IN_USE): VirtualBox Remote Desktop Extension server can't "
                  "bind to the port(s): 3389\r\n"
                  "00:00:00.7 NAT: Failed to redirect TCP 0.0.0.0:2222 -> 0.0.0.0:22 (Address "
                  "already in use)\n"
                  "00:00:09.1 VMMDev: Guest Log: 00:00:00.5 NAT: Failed to redirect TCP "
                  "127.0.0.1:44833 -> 0.0.0.0:80 (Address already in use)\n"
                  "NAT: Failed to redirect TCP 127.0.0.1:44834 -> 0.0.0.0:80 (cut)\n"),
              (std::vector<int>{2222, 3389}));
}

using Taker = hc_test::PortHolder;

// The job's VM forwards a host port to guest port 80 and serves its remote
// desktop on another; other programs take both before it starts.
class PortStartTest : public hc_test::RunningVmTest {
  protected:
    // The forward is added with an empty name, so VirtualBox names it itself, as in
    // "tcp_44833_80", the form the checks look for. The controller's fields must repeat the ports
    // given to the VM. Clearing the calls last keeps these modifyvm commands out of tests that
    // assert no rule was touched.
    void SetUp() override {
        hc_test::RunningVmTest::SetUp();
        ASSERT_EQ(kavri_get_port(false, web_), 0);
        ASSERT_EQ(kavri_get_port(false, desktop_), 0);
        vbm({"modifyvm", "kavri_test", "--natpf1",
             ",tcp,127.0.0.1," + std::to_string(web_) + ",,80"});
        vbm({"modifyvm", "kavri_test", "--vrde", "on", "--vrdeport", std::to_string(desktop_),
             "--vrdeaddress", "127.0.0.1"});
        vm_.pf_guest_port = 80;
        vm_.pf_host_port = web_;
        vm_.rd_host_port = desktop_;
        clear_calls();
    }
    // Sets the version in both places it is read from, the controller's field and the fault
    // script; the two arguments have to name the same version, as in "7.1.4" and "7.1.4r165100".
    void use_version(const char* number, const char* full) {
        vm_.virtualbox_version_raw = number;
        write_faults(std::string("version ") + full + "\n");
    }
    // Saves the VM with a direct command, behind the controller's back, so the saved flag and the
    // process id must be set by hand to match. The wait at the end lets a test take the ports
    // straight away.
    void save_vm() {
        ASSERT_TRUE(start_online());
        vbm({"controlvm", "kavri_test", "savestate"});
        vm_.run_state.saved = true;
        vm_.vm_pid = 0;
        clear_calls();
        EXPECT_TRUE(ports_let_go());
    }
    // The last VM process holds its ports until it has ended.
    bool ports_let_go() {
        return wait_for([&] {
            return kavri_port_is_free(false, web_) && kavri_port_is_free(false, desktop_);
        });
    }
    std::string info() { return vbm({"showvminfo", "kavri_test", "--machinereadable"}); }
    bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // The VM runs on the ports the controller now reports, both new.
    void expect_moved() {
        // Compares against web_ and desktop_ as they were before the start, so a test must call
        // this before it stores the new ports there.
        EXPECT_NE(vm_.pf_host_port, web_);
        EXPECT_NE(vm_.rd_host_port, desktop_);
        std::string now = info();
        EXPECT_TRUE(has(now, "VMState=\"running\""));
        EXPECT_TRUE(has(now, "Forwarding(0)=\"tcp_" + std::to_string(vm_.pf_host_port) + "_80,"))
            << now;
        std::string port = std::to_string(vm_.rd_host_port);
        // The port may be printed bare or in quotes. The newline or closing quote is part of the
        // match, so that 5901 is not found inside 59012.
        EXPECT_TRUE(has(now, "vrdeport=" + port + "\n") || has(now, "vrdeport=\"" + port + "\""))
            << now;
        // A port that can no longer be bound shows that the running VM really holds it; the
        // settings alone would list it even if the bind had failed.
        EXPECT_FALSE(kavri_port_is_free(false, vm_.pf_host_port));
        EXPECT_FALSE(kavri_port_is_free(false, vm_.rd_host_port));
    }

    // The running VM forwards the port the controller now reports, a new one,
    // and the client may be told it.
    void expect_moved_forward() {
        // For tests where only the web port is taken: the desktop port has to stay as it was,
        // since a free port is not moved.
        EXPECT_NE(vm_.pf_host_port, web_);
        EXPECT_EQ(vm_.rd_host_port, desktop_);
        std::string now = info();
        EXPECT_TRUE(has(now, "VMState=\"running\""));
        EXPECT_TRUE(has(now, "Forwarding(0)=\"tcp_" + std::to_string(vm_.pf_host_port) + "_80,"))
            << now;
        EXPECT_FALSE(kavri_port_is_free(false, vm_.pf_host_port));
        EXPECT_FALSE(vm_.run_state.web_forward_lost);
    }

    bool logged_line(const std::string& message) {
        std::vector<std::string> m = log_->messages();
        // The whole message must be equal, unlike the substring search of has(), so any change to
        // a log text shows up here.
        return std::find(m.begin(), m.end(), message) != m.end();
    }

    // Runs even after a failed ASSERT has ended the test body, so a one-port range set by
    // no_free_port does not reach the next test.
    void TearDown() override {
        kavri_set_port_range(0, 0);
        hc_test::RunningVmTest::TearDown();
    }
    // Every port the task may choose is held by `spare` from now on.
    void no_free_port(const Taker& spare) {
        ASSERT_TRUE(spare.holds());
        kavri_set_port_range(spare.port(), spare.port());
    }
    long count_calls(const std::string& part) {
        std::vector<std::string> calls = call_lines();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return has(c, part); });
    }

    // The ports the VM's settings name before a start. Loops overwrite them after a move, so that
    // the next round takes the ports then in use.
    int web_ = 0, desktop_ = 0;
};

// The same VM goes through two rounds. Powered off, its rules are changed with modifyvm before
// startvm; saved, its settings are locked, so the change goes through controlvm after startvm.
TEST_F(PortStartTest, TakenChosenPortsMoveBeforeTheStartOrOnceASavedVmRuns) {
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "powered off");
        // The VM powered off at the end of the round before may still hold its ports for a moment,
        // and the holders below could not bind them.
        ASSERT_TRUE(ports_let_go());
        if (saved) save_vm();
        Taker a(web_), b(desktop_);
        ASSERT_TRUE(a.holds() && b.holds());
        EXPECT_EQ(vboxmanage::start_on_free_ports(vm_), 0);
        expect_moved();
        std::vector<std::string> calls = call_lines();
        // A saved VM is changed only once it runs.
        const char* verb = saved ? "-q controlvm kavri_test natpf1 delete tcp_"
                                 : "-q modifyvm kavri_test --natpf1 delete tcp_";
        auto change = std::find_if(calls.begin(), calls.end(),
                                   [&](const std::string& c) { return has(c, verb); });
        auto start = std::find_if(calls.begin(), calls.end(),
                                  [&](const std::string& c) { return has(c, "-q startvm"); });
        ASSERT_NE(change, calls.end());
        ASSERT_NE(start, calls.end());
        // Both iterators point into the same list of calls, so the greater one is the later call:
        // the change follows the start exactly when the VM was saved.
        EXPECT_EQ(change > start, saved);
        EXPECT_TRUE(logged_line("Host port " + std::to_string(web_) +
                                " (guest port 80) is taken by another program: forwarding host "
                                "port " +
                                std::to_string(vm_.pf_host_port) + " instead."));
        vbm({"controlvm", "kavri_test", "poweroff"});
        // The rules now name the moved ports; taking the old ones again in the second round would
        // disturb nothing.
        web_ = vm_.pf_host_port;
        desktop_ = vm_.rd_host_port;
        clear_calls();
    }
}

TEST_F(PortStartTest, PortTheJobFixedEndsInATemporaryExitWhereVirtualBoxRefusesIt) {
    // Equal to the forwarded port, this setting makes it one the job fixed, which the task may
    // report but not replace.
    vm_.settings.job_pf_host_port = web_;
    use_version("7.1.4", "7.1.4r165100");
    Taker a(web_);
    ASSERT_TRUE(a.holds());
    EXPECT_EQ(vboxmanage::start_on_free_ports(vm_), VBOX_BASE::kRunPortTaken);
    EXPECT_EQ(vm_.run_state.port_taken_reason,
              "Host port " + std::to_string(web_) + " is taken by another program.");
    EXPECT_EQ(vm_.pf_host_port, web_);
    EXPECT_TRUE(logged_line("Host port " + std::to_string(web_) +
                            " (guest port 80) set by the job is taken by another program."));
    // Nothing the task may change: no second try, and the job's rule stays.
    std::vector<std::string> calls = call_lines();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [&](const std::string& c) { return has(c, "-q startvm"); }),
              1);
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                             [&](const std::string& c) { return has(c, "natpf1"); }));
    EXPECT_TRUE(has(info(), "VMState=\"poweroff\""));
}

// The first two starts give up without calling startvm or modifyvm, so the saved state survives
// them. The third drops it, which unlocks the settings and lets both ports move. The count is kept
// in a slot file that must be gone after the successful start.
TEST_F(PortStartTest, SavedStateOfARefusingVersionIsDiscardedAtTheThirdStart) {
    save_vm();
    use_version("7.1.4", "7.1.4r165100");
    Taker a(web_), b(desktop_);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(vboxmanage::start_on_free_ports(vm_), VBOX_BASE::kRunPortTaken);
        EXPECT_EQ(vm_.run_state.port_taken_reason,
                  "Host port " + std::to_string(web_) + " is taken by another program.");
        EXPECT_TRUE(has(info(), "VMState=\"saved\""));
    }
    std::vector<std::string> calls = call_lines();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [&](const std::string& c) {
        return has(c, "-q startvm") || has(c, "-q modifyvm");
    }));
    EXPECT_EQ(vboxmanage::start_on_free_ports(vm_), 0);
    EXPECT_FALSE(vm_.run_state.saved);
    EXPECT_TRUE(logged_line("Host port " + std::to_string(web_) +
                            " is still taken: discarding the saved state, the VM starts from its "
                            "disk."));
    expect_moved();
    // The count starts again for the next saved state.
    EXPECT_NE(access(slot_file("vbox_port_refusals.txt").c_str(), F_OK), 0);
}

// Both ports are taken and no replacement exists, yet the reason names only the web port. The
// early result must leave the VM, its rules and the controller's ports untouched in either state.
TEST_F(PortStartTest, NoFreePortForATakenChosenPortIsATemporaryExitNamingIt) {
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "powered off");
        ASSERT_TRUE(ports_let_go());
        if (saved) save_vm();
        Taker a(web_), b(desktop_), spare;
        ASSERT_TRUE(a.holds() && b.holds());
        no_free_port(spare);
        EXPECT_EQ(vboxmanage::start_on_free_ports(vm_), VBOX_BASE::kRunPortTaken);
        EXPECT_EQ(vm_.run_state.port_taken_reason,
                  "Host port " + std::to_string(web_) +
                      " (guest port 80) is taken by another program, and "
                      "no other port is free.");
        // Nothing started or changed: the next start finds the VM as it was.
        EXPECT_EQ(count_calls("-q startvm"), 0);
        EXPECT_EQ(count_calls("natpf1"), 0);
        EXPECT_EQ(vm_.pf_host_port, web_);
        EXPECT_EQ(vm_.rd_host_port, desktop_);
        EXPECT_TRUE(has(info(), saved ? "VMState=\"saved\"" : "VMState=\"poweroff\""));
        // The range is lifted within the loop because the next round starts the VM in save_vm and
        // picks a new spare port.
        kavri_set_port_range(0, 0);
        clear_calls();
    }
}

TEST_F(PortStartTest, PortTakenBetweenTheCheckAndThePowerUpMovesToANewPort) {
    // A version that refuses the power-up: a second start on a new port; one
    // that starts the VM without the forward: the forward moves once it runs.
    for (const char* version : {"7.1.4r165100", "7.0.14r161095"}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(ports_let_go());
        // The third character is the minor version: '1' in "7.1.4r165100" refuses the power-up,
        // '0' in "7.0.14r161095" starts without the forward.
        bool refuses = version[2] == '1';
        use_version(refuses ? "7.1.4" : "7.0.14", version);
        // The extra line holds the power-up back until the script is rewritten without it below,
        // which gives the test time to take the port.
        write_faults(std::string("version ") + version + "\npowerup-held\n");
        int rc = 1;
        // The call blocks while the power-up is held, so it needs its own thread. rc belongs to
        // that thread until join returns.
        std::thread start([&] { rc = vboxmanage::start_on_free_ports(vm_); });
        // The task found its ports free and asked for the start; another
        // program takes the forwarded one before the VM binds it.
        bool asked = false;
        // Waits up to 2000 times 10 ms, about 20 seconds, for the start request to appear in the
        // log of started commands.
        for (int i = 0; i < 2000 && !asked; ++i) {
            asked = has(hc_test::read_all(vbox_home() + "/standin-started.log"), "\tstartvm\t");
            if (!asked) usleep(10000);
        }
        Taker a(web_);
        write_faults(std::string("version ") + version + "\n");
        // The join comes before any ASSERT: leaving the test with a joinable std::thread would end
        // the whole program.
        start.join();
        ASSERT_TRUE(asked);
        ASSERT_TRUE(a.holds());
        EXPECT_EQ(rc, 0) << vm_.run_state.port_taken_reason;
        EXPECT_EQ(count_calls("-q startvm"), refuses ? 2 : 1);
        EXPECT_EQ(count_calls("-q controlvm kavri_test natpf1 delete"), refuses ? 0 : 1);
        expect_moved_forward();
        EXPECT_TRUE(logged_line("Host port " + std::to_string(web_) +
                                " (guest port 80) is taken by another program: forwarding host "
                                "port " +
                                std::to_string(vm_.pf_host_port) + " instead."));
        vbm({"controlvm", "kavri_test", "poweroff"});
        web_ = vm_.pf_host_port;
        clear_calls();
        // An old startvm line would end the next round's wait at once, before its own ports had
        // been checked.
        hc_test::write_all(vbox_home() + "/standin-started.log", "");
    }
}

// A failed move is no failed start: the result is 0 and only the web forward counts as lost, as
// the desktop port was free throughout.
TEST_F(PortStartTest, SavedVmWhosePortCannotMoveRunsWithoutItsAddress) {
    save_vm();
    Taker a(web_);
    ASSERT_TRUE(a.holds());
    write_faults("fail * controlvm kavri_test natpf1 -> code 0x80004005\n");
    EXPECT_EQ(vboxmanage::start_on_free_ports(vm_), 0);
    EXPECT_TRUE(has(info(), "VMState=\"running\""));
    // The checkpoint keeps the port of the VM's rule, for the next start to
    // move it; the client is not told it.
    EXPECT_EQ(vm_.pf_host_port, web_);
    EXPECT_TRUE(vm_.run_state.web_forward_lost);
    EXPECT_FALSE(vm_.run_state.remote_desktop_lost);
    std::vector<std::string> m = log_->messages();
    // Matches the start and the end of the message only, because the replacement port named
    // between them is not known to the test.
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](const std::string& line) {
        return line.find("Could not move host port " + std::to_string(web_) +
                         " (guest port 80) to port ") == 0 &&
               has(line, ": the VM runs without this forward.");
    }));
}

}  // namespace
