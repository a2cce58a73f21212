// The life of one machine through the commands the program sends: create,
// attach, start, pause, snapshot, restore, save, power off, unregister.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "platform.h"
#include "standin_harness.h"
#include "util.h"

namespace standin_test {
namespace {

// Counts in its state file (written atomically) and mirrors the count into the
// shared folder; records each boot with the way it was resumed.
const char kCounter[] =
    "echo \"boot $GUEST_RESUME\" >> \"$GUEST_SF_shared/boots\"\n"
    "n=$(cat \"$GUEST_STATE\" 2>/dev/null || echo 0)\n"
    "echo \"started at $n\"\n"
    "while :; do\n"
    "  n=$((n+1)); echo $n > \"$GUEST_STATE.tmp\"; mv \"$GUEST_STATE.tmp\" \"$GUEST_STATE\"\n"
    "  echo $n > \"$GUEST_SF_shared/beat\"; sleep 0.01\n"
    "done\n";

// Text that does not start with a number gives 0, so the tests can poll a file for a value above
// 0.
long number_in(const Sandbox& sb, const std::string& file) {
    return atol(sb.read(file).c_str());
}

// Takes the 36 characters after the marker, the length of a UUID with its hyphens. Without the
// marker the result is empty, which the size check in the restore test reports.
std::string snapshot_uuid(const std::string& take_output) {
    const std::string marker = "Snapshot taken. UUID: ";
    size_t at = take_output.find(marker);
    return at == std::string::npos ? "" : take_output.substr(at + marker.size(), 36);
}

// Checks each step from several sides: the state the machine reports, the last state in its log,
// and what the process and the guest's beat file really do.
TEST(Lifecycle, StartPauseResumePowerOffWithARealProcess) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img", kCounter));
    EXPECT_EQ(sb.vm_state("vm"), "poweroff");

    std::string out = sb.ok({"startvm", "vm", "--type", "headless"});
    EXPECT_EQ(out,
              "Waiting for VM \"vm\" to power on...\nVM \"vm\" has been successfully started.\n");
    EXPECT_EQ(sb.vm_state("vm"), "running");
    // Kept until the end of the test, where this process must be gone and the next start must log
    // a different one.
    long pid = logged_pid(sb.vm_log("vm"));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(standin::process_alive(pid));
    EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Running");
    // The guest writes 1 in its first round, so a value above 2 shows that its loop goes round and
    // did not stop after starting.
    ASSERT_TRUE(eventually([&] { return number_in(sb, "slot/shared/beat") > 2; }));
    EXPECT_TRUE(
        eventually([&] { return contains(sb.vm_log("vm"), "VMMDev: Guest Log: started at 0"); }));
    // "none" stands for a fresh boot; after a restore or a save the guest writes "snapshot" or
    // "saved" in its place.
    EXPECT_EQ(sb.read("slot/shared/boots"), "boot none\n");

    sb.ok({"controlvm", "vm", "pause"});
    EXPECT_EQ(sb.vm_state("vm"), "paused");
    EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Paused");
    // Read after the pause has returned. The guest sleeps 0.01 seconds a round, so the 0.1 seconds
    // that follow would bring several new counts if it still ran.
    long frozen = number_in(sb, "slot/shared/beat");
    standin::sleep_seconds(0.1);
    EXPECT_EQ(number_in(sb, "slot/shared/beat"), frozen);

    sb.ok({"controlvm", "vm", "resume"});
    EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Running");
    // The count has to pass the value it held during the pause, which a guest that stayed frozen
    // never does.
    EXPECT_TRUE(eventually([&] { return number_in(sb, "slot/shared/beat") > frozen; }));

    out = sb.ok({"controlvm", "vm", "poweroff"});
    EXPECT_EQ(out, "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
    EXPECT_EQ(sb.vm_state("vm"), "poweroff");
    EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "PoweredOff");
    // Polled, because the process may need a moment to end after the command has returned.
    EXPECT_TRUE(eventually([&] { return !standin::process_alive(pid); }));

    // The next start rotates the log.
    sb.ok({"startvm", "vm", "--type", "headless"});
    // The end of the first run must now be found in the older log, while the current log names the
    // new process.
    EXPECT_TRUE(contains(sb.read("slot/vm/Logs/VBox.log.1"), "'PoweredOff'"));
    EXPECT_NE(logged_pid(sb.vm_log("vm")), pid);
    EXPECT_TRUE(standin::file_exists(sb.path("slot/vm/Logs/VBoxStartup.log")));
}

// Follows the number in the guest's state file. With a checkpoint of 5, the guest counts on to 9
// or more, the restore puts 5 back, and the next boot prints "started at 5".
TEST(Lifecycle, SnapshotRestoreContinuesFromTheCheckpoint) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img", kCounter));
    sb.ok({"startvm", "vm", "--type", "headless"});
    ASSERT_TRUE(eventually([&] { return number_in(sb, "slot/vm/Guest/guest.state") > 3; }));

    // Paused first, so that the count cannot move between reading the checkpoint and taking the
    // snapshot.
    sb.ok({"controlvm", "vm", "pause"});
    long checkpoint = number_in(sb, "slot/vm/Guest/guest.state");
    std::string uuid = snapshot_uuid(sb.ok({"snapshot", "vm", "take", "kavri_10"}));
    ASSERT_EQ(uuid.size(), 36u);
    // Taking it leaves the machine as it was.
    EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Paused");
    // Searches the whole log, as this state is only passed through and the last one is Paused
    // again.
    EXPECT_TRUE(contains(sb.vm_log("vm"), "'LiveSnapshotting'"));
    // The asterisk marks the current snapshot, the one restorecurrent goes back to.
    EXPECT_EQ(sb.ok({"snapshot", "vm", "list"}), "   Name: kavri_10 (UUID: " + uuid + ") *\n");

    sb.ok({"controlvm", "vm", "resume"});
    // Lets the guest run at least four counts past the checkpoint. Otherwise a restore that did
    // nothing could leave the same number and pass.
    ASSERT_TRUE(eventually([&] { return number_in(sb, "slot/vm/Guest/guest.state") > checkpoint + 3; }));
    sb.ok({"controlvm", "vm", "poweroff"});

    EXPECT_EQ(sb.ok({"snapshot", "vm", "restorecurrent"}),
              "Restoring snapshot 'kavri_10' (" + uuid +
                  ")\n"
                  "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
    EXPECT_EQ(number_in(sb, "slot/vm/Guest/guest.state"), checkpoint);
    // Taken while it ran: the snapshot holds an execution state.
    EXPECT_EQ(sb.vm_state("vm"), "saved");

    sb.ok({"startvm", "vm", "--type", "headless"});
    // Shows that the start took up the saved state; the guest's own message below then proves the
    // count it took up.
    EXPECT_TRUE(contains(sb.vm_log("vm"), "'Restoring'"));
    EXPECT_TRUE(eventually([&] {
        return contains(sb.vm_log("vm"), "Guest Log: started at " + std::to_string(checkpoint));
    }));
    // The second line comes from the guest script running again from its top. It does not go on in
    // mid-loop but reads its count back from the state file, so that file alone carries the
    // progress.
    EXPECT_EQ(sb.read("slot/shared/boots"), "boot none\nboot snapshot\n");

    // A second snapshot; deleting the first keeps the current one.
    std::string second = snapshot_uuid(sb.ok({"snapshot", "vm", "take", "kavri_20"}));
    // Deletes by UUID while the machine runs, which is why the log must show the online form of
    // the deleting state and then Running again.
    sb.ok({"snapshot", "vm", "delete", uuid});
    EXPECT_EQ(sb.ok({"snapshot", "vm", "list"}), "   Name: kavri_20 (UUID: " + second + ") *\n");
    EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Running");
    EXPECT_TRUE(contains(sb.vm_log("vm"), "'DeletingSnapshotOnline'"));
}

// Saves a running guest and starts it again; the new boot must go on from the number in the state
// file.
TEST(Lifecycle, SavedStateResumesTheGuest) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img", kCounter));
    sb.ok({"startvm", "vm", "--type", "headless"});
    ASSERT_TRUE(eventually([&] { return number_in(sb, "slot/vm/Guest/guest.state") > 3; }));
    // Read before the save, so that the end of this very process can be checked afterwards.
    long pid = logged_pid(sb.vm_log("vm"));

    sb.ok({"controlvm", "vm", "savestate"});
    EXPECT_EQ(sb.vm_state("vm"), "saved");
    std::string log = sb.vm_log("vm");
    EXPECT_TRUE(contains(log, "'Saving'"));
    EXPECT_EQ(last_logged_state(log), "Saved");
    EXPECT_TRUE(eventually([&] { return !standin::process_alive(pid); }));
    // Read once the VM process has ended, because the next boot is compared with this exact
    // number.
    long saved = number_in(sb, "slot/vm/Guest/guest.state");

    sb.ok({"startvm", "vm", "--type", "headless"});
    EXPECT_TRUE(eventually([&] {
        return contains(sb.vm_log("vm"), "Guest Log: started at " + std::to_string(saved));
    }));
    // "saved" keeps this way of resuming apart from a fresh boot and from a restored snapshot.
    EXPECT_EQ(sb.read("slot/shared/boots"), "boot none\nboot saved\n");
    EXPECT_EQ(sb.vm_state("vm"), "running");
}

// A save and a restore that take their time: VirtualBox reports them while
// they last, lets neither be powered off, and its commands return once done.
TEST(Lifecycle, SlowSaveAndRestoreAreReportedWhileTheyLast) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img", kCounter));
    sb.ok({"startvm", "vm", "--type", "headless"});
    ASSERT_TRUE(eventually([&] { return number_in(sb, "slot/vm/Guest/guest.state") > 3; }));
    // The delays must outlast what the lambda below does meanwhile: see the passing state, read
    // the log and try a poweroff.
    sb.faults("save-time 1\nrestore-time 1\n");

    // Runs a command on a thread of its own and looks at the machine while the command lasts.
    // state is the name the machine reports and logged the name in its log, such as "saving" and
    // "Saving".
    auto during = [&](const std::vector<std::string>& args, const char* state, const char* logged) {
        Result r;
        std::thread call([&] { r = sb.run(args); });
        EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == state; })) << state;
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), logged);
        // Sent while the other command is still under way, so it must be refused at once with the
        // invalid-state code.
        Result off = sb.run({"controlvm", "vm", "poweroff"});
        EXPECT_EQ(off.status, 1) << off.output;
        EXPECT_TRUE(contains(off.output, "VBOX_E_INVALID_VM_STATE (0x80bb0002)")) << off.output;
        // The thread writes r and reads args by reference, so it has to end before r is checked
        // and before the lambda returns.
        call.join();
        EXPECT_EQ(r.status, 0) << r.output;
    };
    // Leaves the saved state that the restore below starts from, so the two calls cannot change
    // places.
    during({"controlvm", "vm", "savestate"}, "saving", "Saving");
    EXPECT_EQ(sb.vm_state("vm"), "saved");
    EXPECT_EQ(last_logged_state(sb.vm_log("vm")), "Saved");

    during({"startvm", "vm", "--type", "headless"}, "restoring", "Restoring");
    EXPECT_EQ(sb.vm_state("vm"), "running");
    // The restored guest notes its boot once it runs again, a moment after
    // startvm returns.
    EXPECT_TRUE(eventually(
        [&] { return sb.read("slot/shared/boots") == "boot none\nboot saved\n"; }))
        << sb.read("slot/shared/boots");

    // A VM process killed in the middle of a save leaves no saved state.
    std::thread save([&] { sb.run({"controlvm", "vm", "savestate"}); });
    // The kill has to fall inside the save, so the test first waits until the machine reports it.
    EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == "saving"; }));
    // SIGKILL cannot be caught, so the VM process gets no chance to finish the save or to log
    // another state.
    ASSERT_EQ(kill(static_cast<pid_t>(logged_pid(sb.vm_log("vm"))), SIGKILL), 0);
    // The result of this save is not checked, as its process was killed under it; what counts is
    // the state of the machine.
    save.join();
    EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == "aborted"; }));
    // This boot must add "none" as the third line; a saved state left over from the broken save
    // would add "saved".
    sb.ok({"startvm", "vm", "--type", "headless"});
    // The guest notes its boot once it runs, a moment after the start.
    EXPECT_TRUE(eventually(
        [&] { return sb.read("slot/shared/boots") == "boot none\nboot saved\nboot none\n"; }))
        << sb.read("slot/shared/boots");
}

// A status other than 0 is still an orderly end: "exit 3" gives poweroff. The cases differ in
// whether the guest exits or dies by a signal.
TEST(Lifecycle, GuestEndingDecidesHowTheMachineEnds) {
    struct Case {
        const char* body;
        const char* state;
        const char* last_logged;
    } cases[] = {
        {"echo bye\nexit 3\n", "poweroff", "PoweredOff"},
        // A guest killed by a signal takes the VM process with it: no last line.
        {"kill -9 $$\n", "aborted", "Running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Sandbox sb;
        sb.make_vm("vm", sb.guest("disk.img", c.body));
        sb.ok({"startvm", "vm", "--type", "headless"});
        // Polled, because the guest ends by itself and not through a command that could be waited
        // for.
        EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == c.state; }));
        EXPECT_EQ(last_logged_state(sb.vm_log("vm")), c.last_logged);
    }
}

// The guest writes its own pid into the shared folder, since the pid in the log is that of the VM
// process. Killing the one must end both.
TEST(Lifecycle, KillingTheVmProcessAbortsAndTakesTheGuestAlong) {
    Sandbox sb;
    sb.make_vm(
        "vm", sb.guest("disk.img",
                       "echo $$ > \"$GUEST_SF_shared/guest.pid\"\nwhile :; do sleep 0.01; done\n"));
    sb.ok({"startvm", "vm", "--type", "headless"});
    // Waits for a real pid, as the check on the guest further down would mean nothing with 0.
    ASSERT_TRUE(eventually([&] { return number_in(sb, "slot/shared/guest.pid") > 0; }));
    long guest = number_in(sb, "slot/shared/guest.pid");
    ASSERT_EQ(kill(static_cast<pid_t>(logged_pid(sb.vm_log("vm"))), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == "aborted"; }));
    // The killed process cannot stop its guest any more, so this checks that the guest does not
    // outlive it.
    EXPECT_TRUE(eventually([&] { return !standin::process_alive(guest); }));
    // An aborted machine starts afresh.
    sb.ok({"startvm", "vm", "--type", "headless"});
    EXPECT_EQ(sb.vm_state("vm"), "running");
}

// The guest loops without sleeping, and the cap is seen from outside: samples of its process state
// show "T" while it is stopped.
TEST(Lifecycle, ExecutionCapStopsTheGuestMostOfTheTime) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img",
                              "echo $$ > \"$GUEST_SF_shared/guest.pid\"\nwhile :; do :; done\n"));
    sb.ok({"startvm", "vm", "--type", "headless"});
    ASSERT_TRUE(eventually([&] { return number_in(sb, "slot/shared/guest.pid") > 0; }));
    long guest = number_in(sb, "slot/shared/guest.pid");
    // Takes ten samples 0.01 seconds apart. Each comparison adds 1 when the guest is found
    // stopped, so the result lies between 0 and 10.
    auto stopped_samples = [&] {
        int stopped = 0;
        for (int i = 0; i < 10; ++i) {
            stopped += process_state(guest) == "T";
            standin::sleep_seconds(0.01);
        }
        return stopped;
    };
    // With no cap set yet, no sample may find the guest stopped; this is the measure for the two
    // results below.
    EXPECT_EQ(stopped_samples(), 0);
    sb.ok({"controlvm", "vm", "cpuexecutioncap", "10"});
    // A cap of 10 percent should leave the guest stopped in about nine samples of ten. Asking for
    // five leaves room for unlucky timing.
    EXPECT_GE(stopped_samples(), 5);
    sb.ok({"controlvm", "vm", "cpuexecutioncap", "100"});
    // Gives the lifted cap a moment to take effect, since after this not one stopped sample is
    // allowed.
    standin::sleep_seconds(0.05);
    EXPECT_EQ(stopped_samples(), 0);
}

// Reads the first counter in the text by skipping the three characters of c=": from c="1200" it
// gets 1200. A missing counter gives -1, which stays apart from a real count of 0.
long counter(const std::string& statistics) {
    size_t at = statistics.find("c=\"");
    return at == std::string::npos ? -1 : atol(statistics.c_str() + at + 3);
}

// The guest only sleeps, so the traffic comes from the net-rate line and not from anything the
// script does.
TEST(Lifecycle, NetworkCountersGrowWhileTheCableIsConnected) {
    Sandbox sb;
    sb.faults("net-rate 100000 50000\n");
    sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 1; done\n"));
    sb.ok({"startvm", "vm", "--type", "headless"});
    std::vector<std::string> rx = {"debugvm", "vm", "statistics", "--pattern",
                                   "/Devices/*/ReceiveBytes"};
    std::string first = sb.ok(rx);
    EXPECT_TRUE(contains(first, "<Counter c=\""));
    EXPECT_TRUE(contains(first, "unit=\"bytes\" name=\"/Devices/E1000#0/ReceiveBytes\"/>"));
    // The pattern names only the receive counter, so the transmit counter must stay out of the
    // answer.
    EXPECT_FALSE(contains(first, "TransmitBytes"));
    // Asks again on every try, and wants growth of more than 1000 over the first answer.
    EXPECT_TRUE(eventually([&] { return counter(sb.ok(rx)) > counter(first) + 1000; }));

    sb.ok({"controlvm", "vm", "setlinkstate1", "off"});
    // Read after the link is off, so that what arrived before belongs to it. From here on the
    // counter must not move at all.
    long held = counter(sb.ok(rx));
    standin::sleep_seconds(0.05);
    EXPECT_EQ(counter(sb.ok(rx)), held);
}

// The network bandwidth group of the first adapter caps what the guest
// sends at the group's limit, from the moment the limit is set; what it
// receives is not limited. An adapter's group must exist, and a group in use
// cannot be removed.
TEST(Lifecycle, BandwidthGroupCapsWhatTheGuestSends) {
    Sandbox sb;
    sb.faults("net-rate 100000 100000\n");
    sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 1; done\n"));
    // Refused because the group does not exist yet; the same command goes through once
    // bandwidthctl has added it.
    EXPECT_TRUE(contains(sb.run({"modifyvm", "vm", "--nicbandwidthgroup1", "vm_net"}).output,
                         "Could not find a bandwidth group named 'vm_net'"));
    sb.ok({"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "10K"});
    sb.ok({"modifyvm", "vm", "--nicbandwidthgroup1", "vm_net"});
    sb.ok({"startvm", "vm", "--type", "headless"});

    // Asks for both counters in one call, so that they belong to the same moment. With two calls,
    // one counter would run ahead of the other.
    const std::vector<std::string> both = {"debugvm", "vm", "statistics", "--pattern",
                                           "/Devices/*/ReceiveBytes|/Devices/*/TransmitBytes"};
    // Splits the answer at "TransmitBytes". In each element the count stands before the name, so
    // rfind goes back to the start of the transmit element to read it. This relies on the receive
    // counter coming first.
    auto counters = [&](long& rx, long& tx) {
        std::string out = sb.ok(both);
        size_t at = out.find("TransmitBytes");
        rx = counter(out.substr(0, at));
        tx = counter(out.substr(out.rfind("<Counter", at)));
    };
    // Over the same stretch the guest receives at its rate and sends at the
    // limit (10K: 10240 bytes per second).
    auto expect_sent_at = [&](double send_rate) {
        long rx0 = 0, tx0 = 0, rx = 0, tx = 0;
        counters(rx0, tx0);
        // Waits for more than 50000 received bytes, about half a second at the rate of 100000, so
        // that rounding hardly matters.
        EXPECT_TRUE(eventually([&] {
            counters(rx, tx);
            return rx - rx0 > 50000;
        }));
        // Derives the expected bytes from what was received and not from a clock, so a slow test
        // run does no harm. With 60000 received and a send rate of 10240, it is 60000 * 10240 /
        // 100000 = 6144, give or take 2.
        EXPECT_NEAR(static_cast<double>(tx - tx0), (rx - rx0) * send_rate / 100000, 2)
            << "received " << rx - rx0;
    };
    expect_sent_at(10240);
    // This limit lies far above the simulated rate, so the guest must send at its full 100000
    // again.
    sb.ok({"bandwidthctl", "vm", "set", "vm_net", "--limit", "1024G"});
    expect_sent_at(100000);
    sb.ok({"bandwidthctl", "vm", "set", "vm_net", "--limit", "20K"});
    // 20K is 20 * 1024 = 20480. Coming down from the huge limit shows that a lower one also takes
    // effect while the machine runs.
    expect_sent_at(20480);

    sb.ok({"controlvm", "vm", "poweroff"});
    // Refused although the machine is off: the adapter's setting keeps the group in use until it
    // is set to "none" below.
    Result r = sb.run({"bandwidthctl", "vm", "remove", "vm_net"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "The bandwidth group 'vm_net' is still in use")) << r.output;
    sb.ok({"modifyvm", "vm", "--nicbandwidthgroup1", "none"});
    sb.ok({"bandwidthctl", "vm", "remove", "vm_net"});
}

// The hard disk goes with the machine, while the DVD and floppy images, attached as removable
// media, have to stay.
TEST(Lifecycle, UnregisterDeleteRemovesTheMachineAndItsOwnDisk) {
    Sandbox sb;
    // A guest powered off half-way through writing its state leaves the
    // temporary file behind, as any file it makes where it runs: they are
    // on its disk, and go with the machine.
    std::string disk = sb.guest("disk.img",
                                "echo 1 > \"$GUEST_STATE.part\"\necho 2 > \"$GUEST_STATE\"\n"
                                "echo x > scratch.tmp\nexit 0\n");
    sb.make_vm("vm", disk);
    sb.write("cd.iso", "iso");
    sb.write("floppy.img", std::string(1474560, '\0'));
    sb.ok({"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "1", "--device",
           "0", "--type", "dvddrive", "--medium", sb.path("cd.iso")});
    // The controller has to be added before the floppy can be attached to it; the DVD uses a
    // second port of the existing one.
    sb.ok({"storagectl", "vm", "--name", "Floppy Controller", "--add", "floppy"});
    sb.ok({"storageattach", "vm", "--storagectl", "Floppy Controller", "--port", "0", "--device",
           "0", "--type", "fdd", "--medium", sb.path("floppy.img")});
    sb.ok({"startvm", "vm", "--type", "headless"});
    // The guest exits by itself. Once the machine reports poweroff, the script has made its files
    // and the machine can be unregistered.
    ASSERT_TRUE(eventually([&] { return sb.vm_state("vm") == "poweroff"; }));

    EXPECT_EQ(sb.ok({"unregistervm", "vm", "--delete"}),
              "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
    // Checks the folder itself, which can only be gone if everything the guest left in it is gone
    // too.
    EXPECT_FALSE(standin::file_exists(sb.path("slot/vm")));
    EXPECT_FALSE(standin::file_exists(disk));
    EXPECT_TRUE(standin::file_exists(sb.path("cd.iso")));
    EXPECT_TRUE(standin::file_exists(sb.path("floppy.img")));
    EXPECT_TRUE(contains(sb.run({"showvminfo", "vm"}).output, "(0x80bb0001)"));

    // The image that outlived its machine is deleted only when closemedium is told to by name.
    sb.ok({"closemedium", "floppy", sb.path("floppy.img"), "--delete"});
    EXPECT_FALSE(standin::file_exists(sb.path("floppy.img")));
}

TEST(Lifecycle, BlankDiskFromCreatemediumBootsAnIdleGuestAndGoesWithTheMachine) {
    Sandbox sb;
    std::string disk = sb.path("blank.vdi");
    std::string out = sb.ok({"createmedium", "disk", "--filename", disk, "--size", "16",
                             "--format", "VDI"});
    const std::string marker = "Medium created. UUID: ";
    ASSERT_TRUE(contains(out, "100%\n" + marker)) << out;
    // The assertion above has found the marker, so find cannot fail here; the 36 characters after
    // it are the UUID.
    std::string uuid = out.substr(out.find(marker) + marker.size(), 36);
    EXPECT_TRUE(contains(sb.ok({"list", "hdds"}), uuid));
    // Two blank disks are two disks.
    std::string other = sb.ok({"createmedium", "--filename", sb.path("other.vdi"), "--size", "16"});
    EXPECT_FALSE(contains(other, uuid)) << other;
    // Names a file that already exists, and must fail so that the first disk is not replaced.
    Result again = sb.run({"createmedium", "disk", "--filename", disk, "--size", "16"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.output, "(VERR_ALREADY_EXISTS)")) << again.output;
    EXPECT_TRUE(contains(again.output, "VBOX_E_FILE_ERROR (0x80bb0004)")) << again.output;

    // No guest script: the machine runs idle until it is told otherwise.
    sb.make_vm("vm", disk);
    sb.ok({"startvm", "vm", "--type", "headless"});
    EXPECT_EQ(sb.vm_state("vm"), "running");
    // Saving and resuming must work without a guest script too.
    sb.ok({"controlvm", "vm", "savestate"});
    EXPECT_EQ(sb.vm_state("vm"), "saved");
    sb.ok({"startvm", "vm", "--type", "headless"});
    EXPECT_EQ(sb.vm_state("vm"), "running");
    sb.ok({"controlvm", "vm", "poweroff"});
    sb.ok({"unregistervm", "vm", "--delete"});
    EXPECT_FALSE(standin::file_exists(disk));
    // The disk must leave the list of media as well as the file system.
    EXPECT_FALSE(contains(sb.ok({"list", "hdds"}), uuid));
}

// Removes the registry and registers the machine from its .vbox file, which alone must bring back
// the UUID, the paths, the disk and the shared folder.
TEST(Lifecycle, SettingsFileBringsTheMachineBackAfterTheRegistryIsGone) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img", "exit 0\n"));
    std::string before = sb.ok({"showvminfo", "vm", "--machinereadable"});
    ASSERT_TRUE(standin::remove_tree(sb.home() + "/standin-registry"));
    // Makes sure that the machine is really unknown now; otherwise the comparison below would
    // prove nothing.
    EXPECT_EQ(sb.run({"showvminfo", "vm"}).status, 1);

    sb.ok({"registervm", sb.path("slot/vm/vm.vbox")});
    std::string after = sb.ok({"showvminfo", "vm", "--machinereadable"});
    // Looks for the key right after a line break, so that "UUID=" does not match inside a longer
    // key. The result runs from that break to the end of the line, or is empty without a match.
    auto line_of = [](const std::string& text, const std::string& key) {
        size_t at = text.find("\n" + key);
        return at == std::string::npos ? "" : text.substr(at, text.find('\n', at + 1) - at);
    };
    for (const char* key : {"UUID=", "CfgFile=", "\"Hard Disk Controller-ImageUUID-0-0\"=",
                            "SharedFolderPathMachineMapping1="})
        EXPECT_EQ(line_of(after, key), line_of(before, key)) << key;
    // Two missing lines would compare as equal, so this makes sure that the UUID line was found at
    // all.
    EXPECT_NE(line_of(after, "UUID="), "");
    // Registered twice is refused.
    EXPECT_TRUE(
        contains(sb.run({"registervm", sb.path("slot/vm/vm.vbox")}).output, "(0x80bb000c)"));
}

// Eight createvm calls change the same registry at once. If one wrote back what it had read before
// another's change, the other machine would be missing from the list.
TEST(Lifecycle, ConcurrentInvocationsLoseNoUpdate) {
    Sandbox sb;
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while the threads run; sb is shared and
    // outlives them.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&sb, i] {
            sb.run({"createvm", "--name", "vm" + std::to_string(i), "--basefolder", sb.path("slot"),
                    "--register"});
        });
    // All the calls must have ended before the list is read.
    for (std::thread& t : threads) t.join();
    std::string list = sb.ok({"list", "vms"});
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(contains(list, "\"vm" + std::to_string(i) + "\" {")) << list;
}

}  // namespace
}  // namespace standin_test
