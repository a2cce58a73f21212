/*
 * Checks the leftovers parsers on canned VBoxManage text, then runs the whole sweep against
 * scripted answers. The plain tests feed listings and showvminfo output straight to the parsing
 * and path functions. SweepTest builds a small client folder tree on disk, attaches a VBOX_VM to
 * it and enters a slot, because the sweep takes its slot from the working directory. A test
 * scripts answers by command text in the fake runner, calls sweep_wiped_slots, then compares the
 * changing commands the runner recorded, and in places the task log. Slot 7 is not part of the
 * tree, so files named there count as gone unless a test makes them.
 */
#include "hypervisor/leftovers.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "hypervisor/fake_vbm_runner_test.h"
#include "hypervisor/vbox_vm.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using vboxmanage::in_client_slot;

// The VM that the sweep tests expect to be unregistered; its settings path lies in slot 7.
const char kWiped[] = "22222222-2222-2222-2222-222222222222";
// A VM that must survive: its texts imitate an inaccessible one in the listing or in a
// description.
const char kMine[] = "33333333-3333-3333-3333-333333333333";
// The disk in slot 7 that goes with kWiped.
const char kDisk[] = "aaaaaaaa-0000-0000-0000-000000000001";

// These two lines are the whole answer for an inaccessible VM. An accessible VM prints more, and
// that difference is what the parser has to rely on.
std::string machine_readable_inaccessible(const std::string& uuid) {
    return "name=\"<inaccessible>\"\nUUID=\"" + uuid + "\"\n";
}
// The settings path must stand directly after the UUID line, since it is found by that position
// and not by its label. The name here ends in an exclamation mark, unlike the machine-readable
// form.
std::string human_inaccessible(const std::string& uuid, const std::string& settings) {
    return "Name:            <inaccessible!>\nUUID:            " + uuid +
           "\nConfig file:     " + settings + "\nAccess error details:\n";
}

TEST(Leftovers, UuidsOnlyInTheirForm) {
    // The second value mixes upper and lower case, so both are accepted as hexadecimal digits.
    for (const char* good :
         {"22222222-2222-2222-2222-222222222222", "0a1B2c3D-4e5F-6a7b-8c9d-0e1f2a3b4c5d"}) {
        EXPECT_TRUE(vboxmanage::is_uuid(good)) << good;
    }
    // Near misses: a last group of 11 and of 13 digits, a letter beyond f, an underscore in place
    // of a dash. The last value shows that text with quotes and options cannot pass as a UUID and
    // reach a command line.
    for (const char* bad :
         {"", "2222", "22222222-2222-2222-2222-22222222222",
          "22222222-2222-2222-2222-2222222222222", "g2222222-2222-2222-2222-222222222222",
          "22222222_2222-2222-2222-222222222222", "\"mine\" --delete x y z zz"}) {
        EXPECT_FALSE(vboxmanage::is_uuid(bad)) << bad;
    }
}

TEST(Leftovers, InaccessibleVmsOfTheShortList) {
    // Two lines name VM 2222..., one ending in a carriage return, and they give one entry. A last
    // group of 11 digits, non-hexadecimal digits, text after the brace and a leading space each
    // rule a line out. The final line counts although no newline ends it.
    std::vector<std::string> uuids = vboxmanage::parse_inaccessible_vm_uuids(
        "\"kavri_2\" {11111111-1111-1111-1111-111111111111}\n"
        "\"<inaccessible>\" {22222222-2222-2222-2222-222222222222}\r\n"
        "\"<inaccessible>\" {22222222-2222-2222-2222-222222222222}\n"
        "\"<inaccessible>\" {44444444-4444-4444-4444-44444444444}\n"
        "\"<inaccessible>\" {zzzzzzzz-4444-4444-4444-444444444444}\n"
        "\"<inaccessible>\" {55555555-5555-5555-5555-555555555555} x\n"
        " \"<inaccessible>\" {66666666-6666-6666-6666-666666666666}\n"
        "\"<inaccessible>\" {77777777-7777-7777-7777-777777777777}");
    EXPECT_EQ(uuids, (std::vector<std::string>{"22222222-2222-2222-2222-222222222222",
                                               "77777777-7777-7777-7777-777777777777"}));
}

// Only the answers of an inaccessible VM name a settings file; labels may
// be translated, "UUID:" never is.
TEST(Leftovers, SettingsFileOnlyOfAnInaccessibleVm) {
    // The same path serves the accepted and most of the refused cases, so a refusal comes from the
    // answers around it and not from the path.
    const std::string gone = "/c/slots/7/kavri_7/kavri_7.vbox";
    struct Case {
        const char* name;
        std::string uuid, machine_readable, human, settings;
    } cases[] = {
        {"inaccessible", kWiped, machine_readable_inaccessible(kWiped),
         human_inaccessible(kWiped, gone), gone},
        {"Russian labels", kWiped, machine_readable_inaccessible(kWiped),
         "Имя:            <inaccessible!>\nUUID:            " + std::string(kWiped) +
             "\nФайл конфигурации: " + gone + "\n",
         gone},
        {"an accessible VM whose description imitates one", kMine,
         "name=\"mine\"\nUUID=\"" + std::string(kMine) +
             "\"\ndescription=\"x\nname=\"<inaccessible>\"\nUUID=\"" + kMine + "\"\n\"\n",
         human_inaccessible(kMine, gone), ""},
        {"machine-readable of another VM", kWiped, machine_readable_inaccessible(kMine),
         human_inaccessible(kWiped, gone), ""},
        {"human of another VM", kWiped, machine_readable_inaccessible(kWiped),
         human_inaccessible(kMine, gone), ""},
        {"relative settings path", kWiped, machine_readable_inaccessible(kWiped),
         human_inaccessible(kWiped, "slots/7/x.vbox"), ""},
        {"no settings line", kWiped, machine_readable_inaccessible(kWiped),
         "Name:            <inaccessible!>\nUUID:            " + std::string(kWiped) + "\n", ""},
        {"not a UUID", "x", "name=\"<inaccessible>\"\nUUID=\"x\"\n", human_inaccessible("x", gone),
         ""},
    };
    // Both answers must be about the UUID asked for. In the imitation case the human text is fully
    // convincing, so the extra lines of the machine-readable answer alone must turn the VM down.
    for (const Case& c : cases) {
        EXPECT_EQ(vboxmanage::inaccessible_settings_file(c.uuid, c.machine_readable, c.human),
                  c.settings)
            << c.name;
    }
}

TEST(Leftovers, DisksOfTheHddList) {
    // The second block is dropped because its UUID is malformed, although its path is fine. The
    // third has carriage returns and translated labels, so its location can be found only as the
    // first value that is an absolute path; the parent UUID before it is not one.
    std::vector<vboxmanage::ListedDisk> disks = vboxmanage::parse_hdd_list(
        "UUID:           aaaaaaaa-0000-0000-0000-000000000001\n"
        "Parent UUID:    base\n"
        "State:          created\n"
        "Type:           multiattach\n"
        "Location:       /c/projects/p/base.vdi\n"
        "Storage format: VDI\n"
        "\n"
        "UUID:           bbbb\n"
        "Location:       /c/slots/5/not-a-uuid.vdi\n"
        "\n"
        "UUID:           aaaaaaaa-0000-0000-0000-000000000002\r\n"
        "Родительский UUID: aaaaaaaa-0000-0000-0000-000000000001\r\n"
        "Состояние:      недоступен\r\n"
        "Тип:            нормальный (разностный)\r\n"
        "Расположение:   /c/slots/5/kavri_5/Snapshots/{bbbb}.vdi\r\n"
        "Формат хранения: VDI\r\n");
    // An assertion that stops the test here, as the lines below index both entries.
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].uuid, "aaaaaaaa-0000-0000-0000-000000000001");
    EXPECT_EQ(disks[0].location, "/c/projects/p/base.vdi");
    EXPECT_EQ(disks[1].uuid, "aaaaaaaa-0000-0000-0000-000000000002");
    EXPECT_EQ(disks[1].location, "/c/slots/5/kavri_5/Snapshots/{bbbb}.vdi");
}

TEST(Leftovers, OnlyFoldersOfTheSlotsFolderAreTheClients) {
    struct Case {
        const char* path;
        bool inside;
    };
    // A file directly in the slots folder belongs to no slot, and slotsX shares only a prefix with
    // it. Dot-dot is refused as the slot name and further down: /c/slots/5/../../x/vm.vbox starts
    // in slot 5 but resolves to /c/x/vm.vbox. An empty slot name is refused too.
    for (const Case& c :
         {Case{"/c/slots/5/kavri_5/kavri_5.vbox", true}, Case{"/c/slots/5/disk.vdi", true},
          Case{"/c/slots/disk.vdi", false}, Case{"/c/slotsX/5/vm.vbox", false},
          Case{"/c/projects/p/base.vdi", false},
          Case{"/home/me/VirtualBox VMs/mine/mine.vbox", false},
          Case{"/c/slots/../x/vm.vbox", false}, Case{"/c/slots/5/../../x/vm.vbox", false},
          Case{"/c/slots//vm.vbox", false}}) {
        EXPECT_EQ(in_client_slot(c.path, "/c/slots"), c.inside) << c.path;
    }
    // With an empty folder, a plain prefix comparison would accept any absolute path as lying in a
    // slot.
    EXPECT_FALSE(in_client_slot("/5/vm.vbox", ""));
    EXPECT_FALSE(in_client_slot("//5/vm.vbox", "/"));
}

// The sweep against VirtualBox's answers (a fake VBoxManage) in a client's
// folder: ROOT/slots/0 is the task's slot, ROOT/projects/p its project.
class SweepTest : public ::testing::Test {
  protected:
    // Order matters: the tree must exist before the working directory moves into slots/0, and the
    // project path is filled in before the client is attached.
    void SetUp() override {
        char buf[PATH_MAX];
        // Resolves links in the temporary path, so that paths built from root_ match those the
        // host reports for the working directory.
        ASSERT_TRUE(realpath(tmp_.path().c_str(), buf));
        root_ = buf;
        // Parents come before their children, since mkdir makes one level at a time.
        for (const char* dir : {"slots", "slots/0", "slots/6", "projects", "projects/p"}) {
            mkdir((root_ + "/" + dir).c_str(), 0755);
        }
        snprintf(init_data_.project_dir, sizeof init_data_.project_dir, "%s",
                 (root_ + "/projects/p").c_str());
        vm_.attach_client(client_, init_data_);
        vm_.use_vbm_runner(vbm_);
        chdir_.reset(new hc_test::ScopedChdir(root_ + "/slots/0"));
    }
    // Ends the directory change before the members, tmp_ among them, are destroyed.
    void TearDown() override { chdir_.reset(); }

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    // An inaccessible VM as VirtualBox tells of it.
    void inaccessible_vm(const std::string& uuid, const std::string& settings) {
        vbm_.respond("showvminfo " + uuid + " --machinereadable",
                     machine_readable_inaccessible(uuid));
        vbm_.respond("showvminfo " + uuid, human_inaccessible(uuid, settings));
    }
    // The users text is appended as it stands: empty for an unused disk, or a line with a "(UUID:
    // x)" suffix. The parent line has no such suffix, so it does not count as a user.
    void disk(const std::string& uuid, const std::string& location, const std::string& users) {
        vbm_.respond("showmediuminfo disk " + uuid,
                     "UUID:           " + uuid + "\nParent UUID:    base\nState:          " +
                         "inaccessible\nLocation:       " + location + "\n" + users);
    }
    // The calls that changed something.
    std::vector<std::string> acts() const {
        std::vector<std::string> acts;
        for (const std::string& line : vbm_.call_lines()) {
            if (line.find("unregistervm") != std::string::npos ||
                line.find("closemedium") != std::string::npos) {
                // Drops the first word of the recorded line, leaving the subcommand and its
                // arguments. Without a space, find gives npos, and adding 1 wraps to 0, which
                // keeps the whole line.
                acts.push_back(line.substr(line.find(' ') + 1));
            }
        }
        return acts;
    }
    // A wiped slot 7's VM and disk, and the listings that name them.
    void wiped_slot() {
        vbm_.respond("list vms", "\"<inaccessible>\" {" + std::string(kWiped) + "}\n");
        inaccessible_vm(kWiped, path("slots/7/kavri_7/kavri_7.vbox"));
        vbm_.respond("list hdds", "UUID:           " + std::string(kDisk) +
                                      "\nLocation:       " + path("slots/7/disk.vdi") + "\n\n");
        disk(kDisk, path("slots/7/disk.vdi"), "");
    }
    // Compared exactly and in order, so this also fixes that the VM goes before the disk and that
    // neither command carries --delete.
    std::vector<std::string> swept_wiped_slot() const {
        return {"unregistervm " + std::string(kWiped), "closemedium disk " + std::string(kDisk)};
    }

    hc_test::TempDir tmp_;
    std::string root_;
    KAVRI_STATUS client_;
    APP_INIT_DATA init_data_;
    std::unique_ptr<hc_test::ScopedChdir> chdir_;
    // Declared before use_clock_, which takes its address; members are built in declaration order
    // and destroyed in reverse.
    hc_test::FakeClock clock_;
    hc_test::ScopedClock use_clock_{&clock_};
    // Declared before vm_, which is handed this runner, so the runner outlives it.
    hc_test::FakeVbmRunner vbm_;
    vboxmanage::VBOX_VM vm_;
    hc_test::TaskLogCapture log_;
};

TEST_F(SweepTest, AWipedSlotsVmAndDiskGo) {
    wiped_slot();
    // VirtualBox may tell the access error with its status code.
    vbm_.respond("showvminfo " + std::string(kWiped),
                 human_inaccessible(kWiped, path("slots/7/kavri_7/kavri_7.vbox")) +
                     "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004), component "
                     "MachineWrap, interface IMachine\n");
    // The error lines that follow the settings path, status code included, must not stop the VM
    // from being recognised.
    vboxmanage::sweep_wiped_slots(vm_);
    EXPECT_EQ(acts(), swept_wiped_slot());
}

// A VM whose name imitates an inaccessible one's line, and a volunteer's
// broken VM outside the slots folder: asked on their own, neither is one of
// a wiped slot.
TEST_F(SweepTest, OnlyWhatVirtualBoxConfirmsOnItsOwnIsSwept) {
    wiped_slot();
    const std::string elsewhere = "44444444-4444-4444-4444-444444444444";
    // A line break inside the first name puts a perfectly formed inaccessible line into the
    // listing, so kMine becomes a candidate along with the two others.
    vbm_.respond("list vms", "\"x\n\"<inaccessible>\" {" + std::string(kMine) + "}\n" +
                                 "\"<inaccessible>\" {" + kWiped + "}\n" + "\"<inaccessible>\" {" +
                                 elsewhere + "}\n");
    // The full name and the CfgFile line show an accessible VM. This answer alone saves it, as the
    // human one below names a vanished file in a slot.
    vbm_.respond("showvminfo " + std::string(kMine) + " --machinereadable",
                 "name=\"x\n\\\"<inaccessible>\\\" {" + std::string(kMine) + "}\"\nUUID=\"" +
                     kMine + "\"\nCfgFile=\"" + path("slots/9/gone.vbox") + "\"\n");
    vbm_.respond("showvminfo " + std::string(kMine),
                 human_inaccessible(kMine, path("slots/9/gone.vbox")));
    // Truly inaccessible and its file is gone as well, so only its place outside the slots folder
    // spares it.
    inaccessible_vm(elsewhere, path("volunteer/old/old.vbox"));
    vboxmanage::sweep_wiped_slots(vm_);
    EXPECT_EQ(acts(), swept_wiped_slot());
}

// A settings file still there (damaged, unreadable): not a wiped slot's;
// nor a disk another VM still uses, or whose file is there.
TEST_F(SweepTest, NothingWhoseFileIsThereOrThatAVmUses) {
    struct Case {
        const char* name;
        const char* file;   // made in the slot before the sweep
        const char* users;  // the disk's users as showmediuminfo tells them
        // Flags in the order of swept_wiped_slot: the VM, then the disk. For example {true, false}
        // expects the unregistervm command alone.
        std::vector<bool> swept;
    } cases[] = {
        {"settings file there", "slots/7/kavri_7/kavri_7.vbox", "", {false, true}},
        {"disk file there", "slots/7/disk.vdi", "", {true, false}},
        {"disk in use",
         nullptr,
         "In use by VMs:  kavri_6 (UUID: 66666666-6666-6666-6666-666666666666)\n",
         {true, false}},
        {"disk in use, translated",
         nullptr,
         "Используется в ВМ: kavri_6 (UUID: 66666666-6666-6666-6666-666666666666)\n",
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folders exist in all four cases, so the cases without a file also show that the file
        // decides and not its folder.
        mkdir(path("slots/7").c_str(), 0755);
        mkdir(path("slots/7/kavri_7").c_str(), 0755);
        if (c.file) hc_test::write_all(path(c.file), "damaged\n");
        // Assigned in place, so vm_ keeps the runner it was given while the calls and answers of
        // the previous case are dropped.
        vbm_ = hc_test::FakeVbmRunner();
        wiped_slot();
        // Replaces the answer wiped_slot gave for this disk, so it must come after that call.
        disk(kDisk, path("slots/7/disk.vdi"), c.users);
        vboxmanage::sweep_wiped_slots(vm_);
        std::vector<std::string> expected;
        for (size_t i = 0; i < 2; ++i) {
            if (c.swept[i]) expected.push_back(swept_wiped_slot()[i]);
        }
        EXPECT_EQ(acts(), expected);
        // The file goes first, then the inner and the outer folder, because rmdir removes only
        // empty ones. A file left behind would change the result of the next case.
        if (c.file) unlink(path(c.file).c_str());
        rmdir(path("slots/7/kavri_7").c_str());
        rmdir(path("slots/7").c_str());
    }
}

// A listing VBoxManage did not finish, or that did not fit the cap, is not
// acted on.
TEST_F(SweepTest, OnlyWholeListingsAreActedOn) {
    struct Case {
        const char* name;
        const char* key;
        // The signal cases keep exit status 0, so looking at the status alone would take a cut
        // listing for a whole one.
        int exit_status, signal;
        bool flood;
    } cases[] = {
        {"VMs cut short by a signal", "list vms", 0, 9, false},
        {"disks cut short by a signal", "list hdds", 0, 9, false},
        {"VMs with a failing exit status", "list vms", 1, 0, false},
        {"disks past the cap", "list hdds", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vbm_ = hc_test::FakeVbmRunner();
        wiped_slot();
        vbm_.end(c.key, c.exit_status, c.signal);
        if (c.flood) {
            // A valid disk block followed by 2 << 20 = 2,097,152 spaces. The start of the text
            // still names the disk, so acting on a truncated listing would show up as a
            // closemedium.
            vbm_.respond(c.key, "UUID:           " + std::string(kDisk) + "\nLocation:       " +
                                    path("slots/7/disk.vdi") + "\n\n" + std::string(2 << 20, ' '));
        }
        log_.clear();
        vboxmanage::sweep_wiped_slots(vm_);
        // One bad listing stops both halves: with only the disks cut short, the VM is left alone
        // too.
        EXPECT_EQ(acts(), std::vector<std::string>());
        EXPECT_NE(log_.text().find("Could not list VirtualBox's VMs and disks: no leftovers of "
                                   "removed slots swept."),
                  std::string::npos);
    }
}

// Only in the client's own slots folder; elsewhere one line and nothing
// asked of VirtualBox.
TEST_F(SweepTest, OnlyInTheClientsSlotsFolder) {
    struct Case {
        const char* name;
        const char* slot;
        const char* project;
        bool swept;
    } cases[] = {
        {"the client's", "slots/0", "projects/p", true},
        {"a slot folder not named slots", "work/0", "projects/p", false},
        {"projects elsewhere", "slots/0", "other/projects/p", false},
        {"project folder not in projects", "slots/0", "project", false},
        {"no project folder", "slots/0", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made again on each pass; mkdir then fails on the existing folders, which does no harm as
        // its result is ignored.
        for (const char* dir :
             {"work", "work/0", "other", "other/projects", "other/projects/p", "project"}) {
            mkdir(path(dir).c_str(), 0755);
        }
        // Written after SetUp attached the client, so the cases rely on vm_ seeing later changes
        // to init_data_.
        snprintf(init_data_.project_dir, sizeof init_data_.project_dir, "%s",
                 *c.project ? path(c.project).c_str() : "");
        // Nested inside the fixture's own directory change and ended with each pass, the one left
        // by continue included.
        hc_test::ScopedChdir in(path(c.slot));
        vbm_ = hc_test::FakeVbmRunner();
        // The leftovers are scripted in the refused cases too, so an idle sweep there is due to
        // the folder check and not to having nothing to do.
        wiped_slot();
        log_.clear();
        vboxmanage::sweep_wiped_slots(vm_);
        if (c.swept) {
            EXPECT_EQ(acts(), swept_wiped_slot());
            continue;
        }
        // Not even the listings may be requested, which is stricter than checking that nothing was
        // changed.
        EXPECT_TRUE(vbm_.call_lines().empty());
        std::string folder = path(c.slot);
        // Cuts the slot's own name off: ROOT/work/0 gives ROOT/work, the folder the message names.
        folder = folder.substr(0, folder.rfind('/'));
        EXPECT_EQ(log_.messages(),
                  (std::vector<std::string>{"Not sweeping leftovers of removed slots: " + folder +
                                            " is not the client's slots folder."}));
    }
}

}  // namespace
