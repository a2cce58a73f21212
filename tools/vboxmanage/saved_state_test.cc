// Saved states VirtualBox cannot load: written by another version (after an
// update between two starts), restored from a snapshot of another version,
// or cut short; every start fails on them until discardstate drops them and
// the machine boots from its disk. Also the extension pack left at another
// version.
#include <gtest/gtest.h>

#include "standin_harness.h"

namespace standin_test {
namespace {

// One row of the table: who saves, who loads, by which route, and what the start must print. An
// empty error marks a state that loads.
struct LoadCase {
    const char* name;
    const char* host;  // the faults file's host line, or ""
    const char* saved_by;
    const char* loaded_by;
    bool snapshot;  // the state is an online snapshot's, restored
    bool cut;       // the save was cut short
    const char* error;  // VirtualBox's words, "" when the state loads
    const char* code;
};

// The guest script prints GUEST_RESUME once and then loops, so the log tells a resumed guest from
// a fresh one and the VM stays up until it is told to stop. Both architectures name the controller
// Disks, which lets one storageattach call serve them.
void make_machine(const Sandbox& sb, bool arm) {
    sb.ok({"createvm", "--name", "vm", "--basefolder", sb.path("slot"), "--ostype",
           arm ? "Ubuntu24_LTS_arm64" : "Linux26_64", "--register"});
    sb.ok({"storagectl", "vm", "--name", "Disks", "--add", arm ? "virtio" : "sata"});
    sb.ok({"storageattach", "vm", "--storagectl", "Disks", "--port", "0", "--device", "0", "--type",
           "hdd", "--setuuid", "", "--medium",
           sb.guest("disk.img", "echo \"resume $GUEST_RESUME\"\nwhile :; do sleep 0.05; done\n")});
    sb.ok({"modifyvm", "vm", "--boot1", "disk"});
}

TEST(SavedState, StateThatDoesNotLoadFailsEveryStartUntilDiscarded) {
    const char kFileError[] = "VBOX_E_FILE_ERROR (0x80bb0004)";
    const char kFailure[] = "(0x80004005), component ConsoleWrap, interface IConsole";
    // Rows come in near pairs that differ in one respect. The step from 7.0.14 to 7.0.16 loads
    // after savestate but fails after a snapshot restore, and the snapshot row with equal versions
    // loads again.
    const LoadCase cases[] = {
        {"7.1.12 on Intel", "", "7.1.10r169112", "7.1.12r169651", false, false,
         "Failed to load unit 'cpum' (VERR_CPUM_INVALID_XCR0)", kFailure},
        {"an update that keeps the format", "", "7.0.14r161095", "7.0.16r162802", false, false, "",
         ""},
        {"7.1 to 7.2 on Apple silicon", "host darwin.arm64\n", "7.1.6r167084", "7.2.4r170995",
         false, false, "Failed to load unit 'gic' (VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION)",
         kFailure},
        {"7.2 to 7.2 on Apple silicon", "host darwin.arm64\n", "7.2.2r170484", "7.2.4r170995",
         false, false, "", ""},
        {"a snapshot of another version", "", "7.0.14r161095", "7.0.16r162802", true, false,
         "Failed to load unit 'lsilogicscsi' (VERR_SSM_LOADED_TOO_LITTLE)", kFailure},
        {"a snapshot of the same version", "", "7.0.14r161095", "7.0.14r161095", true, false, "",
         ""},
        {"a save cut short", "", "7.0.14r161095", "7.0.14r161095", false, true,
         "is invalid (VERR_SSM_INTEGRITY_FOOTER). Delete the saved state and try again",
         kFileError},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        std::string host = c.host;
        // cut-saves is given only for the saving half; the second faults call names the loading
        // version without it.
        sb.faults(host + "version " + c.saved_by + "\n" + (c.cut ? "cut-saves\n" : ""));
        make_machine(sb, !host.empty());
        sb.ok({"startvm", "vm", "--type", "headless"});
        ASSERT_TRUE(eventually([&] { return sb.vm_state("vm") == "running"; }));
        // A snapshot taken while running holds the state, so the VM can be powered off and the
        // state brought back later by restorecurrent. The other route leaves the state on the
        // machine itself.
        if (c.snapshot) {
            sb.ok({"snapshot", "vm", "take", "checkpoint"});
            sb.ok({"controlvm", "vm", "poweroff"});
        } else {
            sb.ok({"controlvm", "vm", "savestate"});
        }
        // The version is switched only after the VM has left running, so that the save happens
        // under the version meant to write it.
        ASSERT_TRUE(eventually([&] { return sb.vm_state("vm") != "running"; }));

        sb.faults(host + "version " + c.loaded_by + "\n");
        if (c.snapshot) sb.ok({"snapshot", "vm", "restorecurrent"});
        // Even showvminfo refuses a machine whose state fails its check.
        Result info = sb.run({"showvminfo", "vm", "--machinereadable"});
        // A version mismatch does not show in showvminfo, which still exits with 0; it comes up at
        // startvm.
        EXPECT_EQ(info.status, c.cut ? 1 : 0) << info.output;
        if (c.cut) {
            EXPECT_TRUE(contains(info.output, c.error)) << info.output;
            EXPECT_TRUE(contains(info.output, c.code)) << info.output;
        }
        Result start = sb.run({"startvm", "vm", "--type", "headless"});
        if (*c.error == '\0') {
            EXPECT_EQ(start.status, 0) << start.output;
            // A guest that resumed logs a word beginning with s, while a fresh boot logs none, as
            // checked after discardstate.
            EXPECT_TRUE(eventually([&] { return contains(sb.vm_log("vm"), "resume s"); }));
            continue;
        }
        EXPECT_EQ(start.status, 1);
        // The cut message goes on with the file's path, so only its opening is matched here and
        // the rest by the next check. A unit failure follows the error prefix directly.
        EXPECT_TRUE(contains(start.output, std::string("VBoxManage: error: ") +
                                               (c.cut ? "The saved state file '" : c.error)))
            << start.output;
        EXPECT_TRUE(contains(start.output, c.error)) << start.output;
        EXPECT_TRUE(contains(start.output, c.code)) << start.output;
        EXPECT_TRUE(contains(sb.vm_log("vm"), "Power up failed (vrc=")) << sb.vm_log("vm");
        // It stays, and fails the next start the same way.
        EXPECT_TRUE(contains(sb.run({"startvm", "vm", "--type", "headless"}).output, c.error));

        // Discarding the state leaves the machine powered off, and the next start boots from the
        // disk.
        sb.ok({"discardstate", "vm"});
        EXPECT_EQ(sb.vm_state("vm"), "poweroff");
        sb.ok({"startvm", "vm", "--type", "headless"});
        EXPECT_TRUE(eventually([&] { return contains(sb.vm_log("vm"), "resume none"); }));
        EXPECT_TRUE(contains(sb.vm_log("vm"), "Booting from Hard Disk"));
    }
}

TEST(SavedState, ExtensionPackOfAnotherVersion) {
    Sandbox sb;
    // The pack is two patch releases behind the program, yet still listed as usable. Its version
    // string is split at the r into the Version and Revision lines.
    sb.faults("version 7.1.12r169651\nextpack 7.1\nextpack-version 7.1.10r169112\n");
    std::string listing = sb.ok({"list", "extpacks"});
    EXPECT_TRUE(contains(listing, "Version:        7.1.10\nRevision:       169112\n")) << listing;
    EXPECT_TRUE(contains(listing, "Usable:         true\n")) << listing;
    EXPECT_EQ(sb.ok({"--version"}), "7.1.12r169651\n");
}

}  // namespace
}  // namespace standin_test
