// Registration and removal against the VirtualBox stand-in, and run()'s
// decision between reusing, registering and creating the VM.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hypervisor/vbox_vm.h"
#include "runtime/kavri_status.h"
#include "support/error_numbers.h"
#include "support/subprocess.h"
#include "testing/lines.h"
#include "testing/standin_fixture.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::has_line_with;
using hc_test::in_order;
using hc_test::TaskLogCapture;
using Lines = std::vector<std::string>;

// Any failure of stat() counts as absent. Directories count as existing too, which the check for a
// VM's removed folder relies on.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Matches `part` anywhere in a command and keeps the order, so a test can compare the result with
// an exact list. No match gives an empty list.
Lines commands_with(const Lines& commands, const std::string& part) {
    Lines out;
    for (const std::string& c : commands) {
        if (c.find(part) != std::string::npos) out.push_back(c);
    }
    return out;
}

// The members are public because the prepare functions of the run() test reach them through a
// RegistrationTest reference, which protected access would refuse from within the derived test
// class.
class RegistrationTest : public hc_test::StandinTest {
  public:
    void SetUp() override {
        StandinTest::SetUp();
        use_fake_clock();
        // The slot number shows up in the task log, so the expected messages below carry "slot#5".
        init_data_.slot = 5;
        snprintf(init_data_.host_info.p_features, sizeof init_data_.host_info.p_features, "vmx");
        init_data_.major_version = 8;
        hc_test::write_all(slot_file("disk.vdi"), "disk image");
        hc_test::write_all(slot_file("context.iso"), "iso");
        hc_test::write_all(slot_file("cache.vdi"), "cache");
    }
    // A controller for the job's VM in one of the two media layouts.
    void configure(vboxmanage::VBOX_VM& vm, const std::string& name, bool iso_layout) {
        // Every controller of a test shares the fixture's one client_. The quit test sets
        // quit_request after this call and expects run() to notice it.
        vm.attach_client(client_, init_data_);
        // vm_name is not set here. create_vm() and register_vm() fill it in, so a test that calls
        // neither before a removal has to assign it by hand.
        vm.vm_master_name = name;
        vm.os_name = "Linux26";
        vm.memory_size_mb = 256;
        vm.vm_cpu_count = "2";
        vm.image_filename = "disk.vdi";
        vm.virtualbox_version_raw = "7.0.14";
        // The file names are set in both layouts and these two flags decide which are used:
        // context.iso with cache.vdi, or disk.vdi alone.
        vm.enable_isocontextualization = iso_layout;
        vm.enable_cache_disk = iso_layout;
        vm.iso_image_filename = "context.iso";
        vm.cache_disk_filename = "cache.vdi";
    }

    // The path as the controller writes it into its VBoxManage commands, for comparison with the
    // traced text.
    std::string slot_path(const std::string& file) { return slot_dir() + "/" + file; }

    KAVRI_STATUS client_;
    APP_INIT_DATA init_data_;
};

// is_registered() has three kinds of result: 0, ERR_NOT_FOUND, or VBoxManage's own error code. The
// test goes through them in turn.
TEST_F(RegistrationTest, IsRegistered) {
    vboxmanage::VBOX_VM vm;
    configure(vm, "kavri_reg", false);
    EXPECT_EQ(vm.is_registered(), ERR_NOT_FOUND);
    // A VM that is not there costs one look-up and no retry. The trailing space is part of the
    // traced text.
    EXPECT_EQ(traced_commands(), Lines{"showvminfo \"kavri_reg\" --machinereadable "});
    ASSERT_EQ(vm.create_vm(), 0);
    EXPECT_EQ(vm.is_registered(), 0);

    // VirtualBox's "not found" wins over whatever code it printed; any
    // other failure is logged and passed on, without retries.
    write_faults("fail 1 showvminfo -> text VBOX_E_OBJECT_NOT_FOUND (0x80004005)\n");
    EXPECT_EQ(vm.is_registered(), ERR_NOT_FOUND);
    write_faults("fail 1 showvminfo -> code 0x80004005\n");
    // Drops the earlier look-ups, so that the count below covers this one call alone.
    clear_calls();
    TaskLogCapture log;
    // The code keeps its bits when it becomes a signed int: 0x80004005 is 2147500037, and less
    // 2^32 that is the -2147467259 in the log line below.
    EXPECT_EQ(vm.is_registered(), static_cast<int>(0x80004005u));
    EXPECT_EQ(call_lines().size(), 1u);
    Lines messages = log.messages();
    // This must stop the test, because indexing an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Error in registration for VM: -2147467259");
}

// VirtualBox describes no VM whose saved state was cut short: that state
// goes, and the VM is found registered, to boot from its disk.
TEST_F(RegistrationTest, DamagedSavedStateIsDiscardedAndTheVmFound) {
    vboxmanage::VBOX_VM vm;
    configure(vm, "kavri_reg", false);
    ASSERT_EQ(vm.create_vm(), 0);
    write_faults("cut-saves\n");
    // These two commands bypass the controller, so its own state flags learn nothing of the start
    // or the save.
    for (const char* step : {"startvm", "controlvm"}) {
        std::vector<std::string> argv = {"VBoxManage", "-q", step, "kavri_reg"};
        // Gives "startvm kavri_reg --type=headless" in the first round and "controlvm kavri_reg
        // savestate" in the second.
        argv.push_back(argv[2] == "startvm" ? "--type=headless" : "savestate");
        ASSERT_EQ(hc::run_subprocess(argv).exit_code, 0) << step;
    }
    // The fault is needed only while the state is saved. From here on the damaged state itself is
    // what makes the look-up fail.
    write_faults("");
    clear_calls();
    TaskLogCapture log;
    EXPECT_EQ(vm.is_registered(), 0);
    // The same steps as discard_unloadable_state(): the failed look-up names the state, the
    // extension packs are read for the task log, the state is discarded. Then the look-up is made
    // once more.
    EXPECT_EQ(call_lines(), (Lines{"-q showvminfo kavri_reg --machinereadable",
                                   "-q list extpacks", "-q discardstate kavri_reg",
                                   "-q showvminfo kavri_reg --machinereadable"}));
    EXPECT_TRUE(hc_test::has_line_with(log.messages(), "(VERR_SSM_INTEGRITY_FOOTER). Delete the "
                                                       "saved state and try again"));
    // poll2() asks VirtualBox instead of reading VBox.log. "poweroff" has no row in the state
    // table, so it leaves every state flag false.
    ASSERT_EQ(vm.poll2(false), 0);
    EXPECT_EQ(vm.run_state.vm_state, "poweroff");
}

TEST_F(RegistrationTest, RegisterFromTheSettingsLeftInTheSlot) {
    vboxmanage::VBOX_VM vm;
    configure(vm, "kavri_reg", false);
    ASSERT_EQ(vm.create_vm(), 0);
    ASSERT_TRUE(exists(slot_path("kavri_reg/kavri_reg.vbox")));
    // VirtualBox forgets everything it knew.
    ASSERT_EQ(unlink((vbox_home() + "/standin-registry").c_str()), 0);
    ASSERT_EQ(vm.is_registered(), ERR_NOT_FOUND);

    // A wrong name on purpose: register_vm() has to set vm_name itself and not build on what it
    // finds there.
    vm.vm_name = "something else";
    TaskLogCapture log;
    EXPECT_EQ(vm.register_vm(), 0);
    EXPECT_EQ(vm.vm_name, "kavri_reg");
    // Checking the last command also shows that nothing is run after the registration.
    EXPECT_EQ(traced_commands().back(),
              "registervm \"" + slot_path("kavri_reg/kavri_reg.vbox") + "\" ");
    EXPECT_EQ(log.messages()[0], "Register VM. (kavri_reg, slot#5)");
    EXPECT_EQ(vm.is_registered(), 0);
}

TEST_F(RegistrationTest, DeregisterWithAndWithoutMedia) {
    for (bool delete_media : {true, false}) {
        SCOPED_TRACE(delete_media ? "delete media" : "keep media");
        // gtest calls SetUp() once per test, but each round needs a slot and a registry without
        // traces of the one before. gtest's own TearDown() then pairs with the SetUp() of the last
        // round.
        TearDown();
        SetUp();
        vboxmanage::VBOX_VM vm;
        configure(vm, "kavri_iso", true);
        vm.enable_floppyio = true;
        vm.floppy_image_filename = "floppy.img";
        ASSERT_EQ(vm.create_vm(), 0);
        env().clear_calls();
        unlink(slot_file("vbox_trace.txt").c_str());

        TaskLogCapture log;
        EXPECT_EQ(vm.deregister_vm(delete_media), 0);
        // Only the closemedium commands vary with delete_media. The unregistervm below carries
        // --delete in both rounds, as the VM's own folder goes either way.
        const std::string del = delete_media ? "--delete " : "";
        Lines closes = commands_with(traced_commands(), "closemedium");
        EXPECT_EQ(closes, (Lines{"closemedium dvd \"" + slot_path("context.iso") + "\" " + del,
                                 "closemedium disk \"" + slot_path("cache.vdi") + "\" " + del,
                                 "closemedium floppy \"" + slot_path("floppy.img") + "\" " + del}));
        Lines commands = traced_commands();
        // The adapter leaves the throttle group first: VirtualBox keeps a
        // group in use.
        EXPECT_TRUE(in_order(commands, {"modifyvm \"kavri_iso\" --nicbandwidthgroup1 none ",
                                        "bandwidthctl \"kavri_iso\" remove \"kavri_iso_net\" "}));
        for (const hc_test::StandinCall& call : env().calls()) {
            if (call.args.size() > 2 && call.args[1] == "bandwidthctl") {
                EXPECT_EQ(call.status, 0) << hc_test::join_args(call.args);
            }
        }
        EXPECT_TRUE(has_line_with(
            commands, "storagectl \"kavri_iso\" --name \"Floppy Controller\" --remove "));
        EXPECT_TRUE(has_line_with(commands, "unregistervm \"kavri_iso\" --delete "));
        EXPECT_EQ(log.messages()[0], "Deregistering VM. (kavri_iso, slot#5)");

        EXPECT_EQ(vm.is_registered(), ERR_NOT_FOUND);
        EXPECT_FALSE(exists(slot_path("kavri_iso")));
        // The media files go only when asked to.
        EXPECT_EQ(exists(slot_path("context.iso")), !delete_media);
        EXPECT_EQ(exists(slot_path("cache.vdi")), !delete_media);
        EXPECT_EQ(exists(slot_path("floppy.img")), !delete_media);
    }
}

// A removal VirtualBox refuses is written to the task log with its output;
// VirtualBox finding nothing to remove is not a failure.
TEST_F(RegistrationTest, RemovalFailuresAreLoggedWithVirtualBoxsOutput) {
    struct Case {
        const char* name;
        bool create;  // else nothing of the job exists
        const char* faults;
        const char* item;  // the failure logged, or null for none
        const char* output;
        size_t unregister_calls;
    };
    // In the first row the six faults match the six tries expected, so the last try fails too and
    // its error is what reaches the log.
    const Case cases[] = {
        {"machine locked through every retry", true, "fail 6 unregistervm -> code 0x80bb0007\n",
         "delete VM", "(0x80bb0007)", 6},
        {"floppy close refused", true, "fail 1 closemedium floppy -> code 0x80004005\n",
         "remove virtual floppy disk", "(0x80004005)", 1},
        {"nothing to remove", false, "", nullptr, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        vboxmanage::VBOX_VM vm;
        configure(vm, "kavri_gone", false);
        vm.enable_floppyio = true;
        vm.floppy_image_filename = "floppy.img";
        if (c.create) {
            ASSERT_EQ(vm.create_vm(), 0);
        } else {
            // Without create_vm() nothing has filled in vm_name, by which the removal addresses
            // the VM.
            vm.vm_name = vm.vm_master_name;
        }
        write_faults(c.faults);
        unlink(slot_file("vbox_trace.txt").c_str());
        TaskLogCapture log;
        // The result is 0 even when VirtualBox refused a removal: a caller learns of it from the
        // task log alone.
        EXPECT_EQ(vm.deregister_vm(true), 0);
        EXPECT_EQ(commands_with(traced_commands(), "unregistervm").size(), c.unregister_calls);
        std::string text = log.text();
        // The row without a failure has no output either, so it must leave the loop before
        // c.output, a null pointer, is used.
        if (!c.item) {
            EXPECT_EQ(text.find("Error in"), std::string::npos) << text;
            continue;
        }
        size_t at = text.find(std::string("Error in ") + c.item + " for VM: ");
        ASSERT_NE(at, std::string::npos) << text;
        // Searching from `at` ties the output to this failure. The next search starts one
        // character further on, so it skips this "Error in" and finds only a later one.
        EXPECT_NE(text.find(c.output, at), std::string::npos) << text;
        EXPECT_EQ(text.find("Error in", at + 1), std::string::npos) << text;
    }
}

TEST_F(RegistrationTest, IsoLayoutWithoutCacheClosesOnlyTheIso) {
    vboxmanage::VBOX_VM vm;
    configure(vm, "kavri_iso", true);
    vm.enable_cache_disk = false;
    unlink(slot_file("disk.vdi").c_str());
    EXPECT_FALSE(vm.is_disk_image_registered());
    EXPECT_EQ(commands_with(traced_commands(), "showhdinfo").size(), 1u);

    ASSERT_EQ(vm.create_vm(), 0);
    unlink(slot_file("vbox_trace.txt").c_str());
    vm.deregister_vm(true);
    EXPECT_EQ(commands_with(traced_commands(), "closemedium"),
              Lines{"closemedium dvd \"" + slot_path("context.iso") + "\" --delete "});
}

TEST_F(RegistrationTest, StaleVmHoldingTheDiskIsRemovedAndTheDiskKept) {
    for (bool iso_layout : {false, true}) {
        SCOPED_TRACE(iso_layout ? "ISO layout" : "disk layout");
        TearDown();
        SetUp();
        // A VM of an earlier attempt still holds the disk; its folder is gone.
        vboxmanage::VBOX_VM old;
        configure(old, "kavri_old", iso_layout);
        ASSERT_EQ(old.create_vm(), 0);
        hc_test::TempDir keep;
        // With its folder moved away, the old VM lives on in the registry only. rename() works
        // within one file system, so the temporary directory must share the slot's.
        ASSERT_EQ(rename(slot_path("kavri_old").c_str(), keep.file("kavri_old").c_str()), 0);

        vboxmanage::VBOX_VM vm;
        configure(vm, "kavri_new", iso_layout);
        EXPECT_TRUE(vm.is_disk_image_registered());
        unlink(slot_file("vbox_trace.txt").c_str());
        // The controller knows only its own name, "kavri_new". It finds the stale VM through the
        // disk, whose look-up names the VM holding it.
        ASSERT_EQ(vm.deregister_stale_vm(), 0);

        const std::string disk = iso_layout ? "cache.vdi" : "disk.vdi";
        Lines commands = traced_commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands[0], "showhdinfo \"" + slot_path(disk) + "\" ");
        // The stale VM is addressed by its UUID from then on.
        EXPECT_NE(vm.vm_name, "kavri_new");
        // A UUID in text form is 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(vm.vm_name.size(), 36u);
        EXPECT_TRUE(has_line_with(commands, "unregistervm \"" + vm.vm_name + "\" --delete "));
        // Unlike deregister_vm(true), this removal must never delete media: the disk is the job's
        // own.
        for (const std::string& c : commands_with(commands, "closemedium")) {
            EXPECT_EQ(c.find("--delete"), std::string::npos) << c;
        }
        // The disk survives, and the job's VM can now be created with it.
        EXPECT_TRUE(exists(slot_path(disk)));
        // The removal left the stale VM's UUID in vm_name, so the job's name is put back before
        // the VM is created.
        vm.vm_name = "kavri_new";
        EXPECT_EQ(vm.create_vm(), 0);
    }
}

TEST_F(RegistrationTest, KnownDiskWithoutVmIsOnlyForgotten) {
    vboxmanage::VBOX_VM vm;
    configure(vm, "kavri_new", false);
    vm.enable_floppyio = true;
    vm.floppy_image_filename = "floppy.img";
    ASSERT_TRUE(vm.is_disk_image_registered());
    unlink(slot_file("vbox_trace.txt").c_str());
    ASSERT_EQ(vm.deregister_stale_vm(), 0);
    EXPECT_EQ(traced_commands(),
              (Lines{"showhdinfo \"" + slot_path("disk.vdi") + "\" ",
                     "closemedium disk \"" + slot_path("disk.vdi") + "\" ",
                     "closemedium floppy \"" + slot_path("floppy.img") + "\" "}));
    // The look-up named no VM, so vm_name ends up empty and no unregistervm is sent.
    EXPECT_EQ(vm.vm_name, "");
    EXPECT_TRUE(exists(slot_path("disk.vdi")));

    // Only a failing look-up is an error.
    write_faults("fail * showhdinfo -> code 0x80bb0001\n");
    EXPECT_EQ(vm.deregister_stale_vm(), static_cast<int>(0x80bb0001u));
}

// run() with the real operations, up to the point where registration is
// settled (register_only stops it there with -108): each branch leaves the
// job's VM registered.
TEST_F(RegistrationTest, RunDecidesBetweenReuseRegistrationAndCreation) {
    struct Case {
        const char* name;
        // A plain function pointer, which lambdas without captures convert to. That is why each
        // one takes the fixture as an argument.
        void (*prepare)(RegistrationTest&);
        Lines wanted;  // subcommands run, in order
        Lines logged;
    } cases[] = {
        {"already registered: reused",
         [](RegistrationTest& t) {
             vboxmanage::VBOX_VM vm;
             t.configure(vm, "kavri_job", false);
             vm.create_vm();
         },
         {"showvminfo"},
         {}},
        {"forgotten, settings in the slot: registered",
         [](RegistrationTest& t) {
             vboxmanage::VBOX_VM vm;
             t.configure(vm, "kavri_job", false);
             vm.create_vm();
             unlink((t.vbox_home() + "/standin-registry").c_str());
         },
         {"showvminfo", "registervm"},
         {"Register VM. (kavri_job, slot#5)"}},
        {"new, disk held by a stale VM: stale VM removed, then created",
         [](RegistrationTest& t) {
             // The stale VM has another name but holds the same disk.vdi. The disk is then looked
             // up twice, once to see whether it is known and once to find its VM. The expected
             // "Deregistering VM. (" stops at the bracket because a UUID follows.
             vboxmanage::VBOX_VM old;
             t.configure(old, "kavri_old", false);
             old.create_vm();
         },
         {"showvminfo", "showhdinfo", "showhdinfo", "unregistervm", "createvm"},
         {"Deregistering VM. (", "Create VM. (kavri_job, slot#5)"}},
        {"registered but cut short during creation: removed, disk kept, created again",
         [](RegistrationTest& t) {
             vboxmanage::VBOX_VM vm;
             t.configure(vm, "kavri_job", false);
             vm.create_vm();
             // Without this file a registered VM counts as half created. The storageattach
             // expected before unregistervm takes the disk off the VM, so that the removal does
             // not delete it.
             unlink(t.slot_file("kavri_job/creation_complete").c_str());
         },
         {"showvminfo", "storageattach", "unregistervm", "showhdinfo", "createvm"},
         {"VM creation did not complete, creating it again.", "Create VM. (kavri_job, slot#5)"}},
        {"new, fresh slot: created",
         [](RegistrationTest&) {},
         {"showvminfo", "showhdinfo", "createvm"},
         {"Create VM. (kavri_job, slot#5)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.prepare(*this);
        unlink(slot_file("vbox_trace.txt").c_str());

        vboxmanage::VBOX_VM vm;
        configure(vm, "kavri_job", false);
        vm.register_only = true;
        TaskLogCapture log;
        // ERR_FOPEN is the planned stop here, not a failure of the run.
        EXPECT_EQ(vm.run(false), ERR_FOPEN);
        EXPECT_EQ(vm.is_registered(), 0);

        Lines subcommands;
        for (const std::string& command : traced_commands()) {
            // Keeps the text up to the first space: showvminfo "kavri_job" ... becomes showvminfo.
            subcommands.push_back(command.substr(0, command.find(' ')));
        }
        // `at` moves past each match, so other commands may lie in between, but a subcommand
        // wanted twice must have run twice.
        auto at = subcommands.begin();
        for (const std::string& w : c.wanted) {
            at = std::find(at, subcommands.end(), w);
            ASSERT_NE(at, subcommands.end()) << w << " missing or out of order";
            ++at;
        }
        // Never started, never polled.
        EXPECT_EQ(std::count(subcommands.begin(), subcommands.end(), "startvm"), 0);
        // The ordered search above lets extra commands pass. Creating or registering once too
        // often would be a wrong branch, so these two are counted exactly.
        EXPECT_EQ(std::count(subcommands.begin(), subcommands.end(), "createvm"),
                  std::count(c.wanted.begin(), c.wanted.end(), "createvm"));
        EXPECT_EQ(std::count(subcommands.begin(), subcommands.end(), "registervm"),
                  std::count(c.wanted.begin(), c.wanted.end(), "registervm"));
        Lines messages = log.messages();
        for (const std::string& l : c.logged) {
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
                // A prefix is enough, since a message may go on with text not known in advance.
                // The order of the messages is not checked.
                return m.compare(0, l.size(), l) == 0;
            })) << l;
        }
    }
}

// The later steps of run() with a real VM process: a VM found running is
// powered off before it is started again, and a quit request that arrived
// meanwhile leaves it registered but not started.
TEST_F(RegistrationTest, RunRestartsARunningVmUnlessTheClientQuits) {
    env().restore_clock();  // the VM process runs in real time
    vboxmanage::VBOX_VM first;
    configure(first, "kavri_job", false);
    ASSERT_EQ(first.create_vm(), 0);
    // start() returns 0 only once it has read a process id from VBox.log, so a VM process is known
    // from here on.
    ASSERT_EQ(first.start(), 0);

    // A second controller, as after a restart of the task: it has no process id or state from the
    // first.
    vboxmanage::VBOX_VM again;
    configure(again, "kavri_job", false);
    unlink(slot_file("vbox_trace.txt").c_str());
    TaskLogCapture log;
    EXPECT_EQ(again.run(false), 0);
    Lines messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "VM was running"), messages.end());
    Lines commands = traced_commands();
    auto off = std::find_if(commands.begin(), commands.end(), [](const std::string& c) {
        return c.find("controlvm \"kavri_job\" poweroff") == 0;
    });
    ASSERT_NE(off, commands.end());
    // The search begins at the power-off, so a start made before it would not count.
    EXPECT_TRUE(std::any_of(off, commands.end(), [](const std::string& c) {
        return c.find("startvm \"kavri_job\"") == 0;
    }));
    EXPECT_FALSE(has_line_with(commands, "createvm"));

    vboxmanage::VBOX_VM quitting;
    configure(quitting, "kavri_job", false);
    unlink(slot_file("vbox_trace.txt").c_str());
    client_.quit_request = 1;
    // The result is kept and the request withdrawn before any check, so that the look-up and the
    // removal below run without a pending quit.
    int rc = quitting.run(false);
    client_.quit_request = 0;
    EXPECT_EQ(rc, VBOX_BASE::kRunTryLater);
    EXPECT_FALSE(has_line_with(traced_commands(), "startvm"));
    // The VM was still running from the run before, so being offline now means that run() powered
    // it off before giving up.
    EXPECT_FALSE(quitting.online);
    EXPECT_EQ(quitting.is_registered(), 0);
    // Removes the VM, so that none stays registered when the fixture is torn down.
    quitting.deregister_vm(true);
}

}  // namespace
