// VM creation against the VirtualBox stand-in: the exact command sequence
// for the job layouts that matter, and what VirtualBox holds afterwards.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "floppy/floppyio.h"
#include "hypervisor/create_vm.h"
#include "hypervisor/vbox_vm.h"
#include "runtime/kavri_status.h"
#include "support/error_numbers.h"
#include "support/network_util.h"
#include "testing/lines.h"
#include "testing/lock_holder.h"
#include "testing/port_holder.h"
#include "testing/standin_fixture.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::has_line_with;
using hc_test::in_order;
using hc_test::TaskLogCapture;
using Lines = std::vector<std::string>;

const char kName[] = "kavri_test";

// Each test starts from a job that creates cleanly: a plain disk, NAT and no optional devices. A
// test changes fields of vm_ or init_data_ first, calls create_vm, then compares traced_commands
// with the text it expects. Because the start state is a minimal job, whatever extra command shows
// up comes from the field the test changed.
class CreateVmTest : public hc_test::StandinTest {
  public:
    void SetUp() override {
        StandinTest::SetUp();
        // Retry pauses and lock waits run on this clock, so tests that outlast six attempts or a
        // long lock wait pass without real waiting. A test that measures the wait installs its own
        // clock after SetUp.
        use_fake_clock();
        slot_ = slot_dir();
        project_ = slot_file("project");
        mkdir(project_.c_str(), 0755);
        mkdir(slot_file("shared").c_str(), 0755);
        hc_test::write_all(slot_file("disk.vdi"), "disk image");

        APP_INIT_DATA& aid = init_data_;
        aid.clear();
        // The slot number turns up again in the creation message, "Create VM. (kavri_test,
        // slot#3)".
        aid.slot = 3;
        snprintf(aid.project_dir, sizeof aid.project_dir, "%s", project_.c_str());
        // The vmx flag is what keeps hardware virtualisation on here. With neither vmx nor svm, a
        // 32-bit guest such as Linux26 gets an extra "--hwvirtex off" command, and the exact list
        // in PlainDiskWithNat would no longer match.
        snprintf(aid.host_info.p_features, sizeof aid.host_info.p_features, "fpu vme sse2 vmx");
        aid.major_version = 7;
        aid.minor_version = 4;

        vm_.reset(new vboxmanage::VBOX_VM);
        // Tests go on changing client_ and init_data_ after this call, for example the CPU
        // features or quit_request, and expect creation to see the change. Both objects therefore
        // have to stay alive as long as the VM uses them.
        vm_->attach_client(client_, init_data_);
        vm_->vm_master_name = kName;
        vm_->vm_master_description = "a test job";
        vm_->os_name = "Linux26";
        // The fraction is there to show that the size is cut, not rounded: 512.9 has to reach
        // VirtualBox as "--memory 512" and the log as 512MB, where rounding would give 513.
        vm_->memory_size_mb = 512.9;
        vm_->vm_cpu_count = "2";
        // A bare file name: creation resolves it against the slot directory, so the command holds
        // slot_ + "/disk.vdi".
        vm_->image_filename = "disk.vdi";
        // The version chooses the command options. 7.0.14 is new enough for "--portcount" and the
        // bandwidth group, yet older than 7.1, so createvm gets no "--platform-architecture" even
        // for an ARM job.
        vm_->virtualbox_version_raw = "7.0.14";
    }

    // Builds a line as the trace shows it, with the VM name in quotes. Callers pass the options
    // with their trailing space, since the trace holds that space and some tests compare whole
    // lines.
    std::string modifyvm(const std::string& options) {
        return std::string("modifyvm \"") + kName + "\" " + options;
    }
    // Fits the hard-disk controller of the VM called kName only. Floppy attachments and those of a
    // second VM are spelled out in full where they are expected.
    std::string attach(const std::string& options) {
        return std::string("storageattach \"") + kName +
               "\" --storagectl \"Hard Disk Controller\" " + options;
    }

    std::string slot_, project_;
    // client_ and init_data_ are declared before vm_, so they are destroyed after it and the VM
    // does not outlive what it was attached to.
    KAVRI_STATUS client_;
    APP_INIT_DATA init_data_;
    // Made anew by each SetUp, so that table cases start from scratch.
    std::unique_ptr<vboxmanage::VBOX_VM> vm_;
};

// The one test that pins the complete sequence. Adding, dropping or reordering a command in any
// creation step changes this list, while most other tests check only the lines they care about.
TEST_F(CreateVmTest, PlainDiskWithNat) {
    TaskLogCapture log;
    ASSERT_EQ(vm_->create_vm(), 0);
    // Compares for equality, so commands for features the job leaves off (floppy, shared folders,
    // remote desktop, port forwards) must be missing too. The cable is switched off twice: once
    // along with the NAT adapter, and again by the command that applies the job's enable_network,
    // which is false here.
    EXPECT_EQ(
        traced_commands(),
        (Lines{
            "createvm --name \"kavri_test\" --basefolder \"" + slot_ +
                "\" --ostype \"Linux26\" --register",
            modifyvm("--description \"a test job\" "),
            modifyvm("--memory 512 "),
            modifyvm("--cpus 2 "),
            modifyvm("--acpi on --ioapic on --rtcuseutc on "),
            modifyvm("--vram 16 --graphicscontroller VBoxVGA "),
            modifyvm("--boot1 disk --boot2 dvd --boot3 none --boot4 none "),
            modifyvm("--nic1 nat --natdnsproxy1 on --cableconnected1 off "),
            modifyvm("--cableconnected1 off "),
            modifyvm("--usb off "),
            modifyvm("--uart1 off --uart2 off "),
            modifyvm("--audio none "),
            modifyvm("--clipboard disabled "),
            modifyvm("--draganddrop disabled "),
            "storagectl \"kavri_test\" --name \"Hard Disk Controller\" --add \"sata\" "
            "--controller \"IntelAHCI\" --hostiocache off --portcount 3",
            attach("--port 0 --device 0 --type hdd --setuuid \"\" --medium \"" + slot_ +
                   "/disk.vdi\" "),
            "bandwidthctl \"kavri_test\" add \"kavri_test_net\" --type network --limit 1024G ",
            modifyvm("--nicbandwidthgroup1 \"kavri_test_net\" "),
        }));
    Lines messages = log.messages();
    EXPECT_TRUE(
        in_order(messages,
                 {"Create VM. (kavri_test, slot#3)", "Setting Memory Size for VM. (512MB)",
                  "Setting CPU Count for VM. (2)", "Adding virtual disk drive to VM. (disk.vdi)"}));
    // SetUp fills in vm_master_name only, so vm_name must have been set by create_vm itself.
    EXPECT_EQ(vm_->vm_name, kName);
    // VirtualBox knows the VM and keeps its settings in the slot.
    EXPECT_EQ(vm_->is_registered(), 0);
    EXPECT_TRUE(vm_->is_vm_machine_configuration_available());
}

// Each job layout: how the job is set up, the commands that must appear in
// this order, and texts that no command may hold.
TEST_F(CreateVmTest, Layouts) {
    // The setup and wanted functions take the fixture as an argument instead of capturing values,
    // because the table is built once while SetUp replaces vm_ for each case. A captured pointer
    // to the VM would be stale by the time the case runs.
    struct Case {
        const char* name;
        std::function<void(CreateVmTest&)> setup;
        std::function<Lines(CreateVmTest&)> wanted;
        Lines absent;
    } cases[] = {
        {"ISO with cache disk and guest additions, PIIX4 switched to SATA",
         [](CreateVmTest& t) {
             t.vm_->enable_isocontextualization = true;
             t.vm_->enable_cache_disk = true;
             t.vm_->boot_iso = true;
             // An "ide" PIIX4 controller is requested on purpose. Creation has to replace it with
             // SATA IntelAHCI for an ISO job, and the absent list makes sure that PIIX4 reaches no
             // command.
             t.vm_->vm_disk_controller_type = "ide";
             t.vm_->vm_disk_controller_model = "PIIX4";
             t.vm_->iso_image_filename = "context.iso";
             t.vm_->cache_disk_filename = "cache.vdi";
             t.vm_->virtualbox_guest_additions = t.slot_file("additions.iso");
             hc_test::write_all(t.slot_file("context.iso"), "iso");
             hc_test::write_all(t.slot_file("cache.vdi"), "cache");
             hc_test::write_all(t.slot_file("additions.iso"), "additions");
         },
         [](CreateVmTest& t) {
             // The ports do not follow the order of the commands: the ISO takes port 0, then the
             // guest additions port 2, then the cache disk port 1. Together they use ports 0 to 2,
             // which fits "--portcount 3". The job's own disk.vdi must not be attached in this
             // layout.
             return Lines{
                 t.modifyvm("--boot1 dvd --boot2 disk --boot3 none --boot4 none "),
                 "storagectl \"kavri_test\" --name \"Hard Disk Controller\" --add \"sata\" "
                 "--controller \"IntelAHCI\" --hostiocache off --portcount 3",
                 t.attach("--port 0 --device 0 --type dvddrive --medium \"" + t.slot_ +
                          "/context.iso\" "),
                 t.attach("--port 2 --device 0 --type dvddrive --medium \"" + t.slot_ +
                          "/additions.iso\" "),
                 t.attach("--port 1 --device 0 --type hdd --setuuid \"\" --medium \"" + t.slot_ +
                          "/cache.vdi\" "),
             };
         },
         {"disk.vdi", "PIIX4"}},
        {"disk with guest additions on port 1",
         [](CreateVmTest& t) {
             // With no ISO and no cache disk, the job's disk is on port 0 and the guest additions
             // move up to port 1, where the ISO layout has them on port 2.
             t.vm_->virtualbox_guest_additions = t.slot_file("additions.iso");
             hc_test::write_all(t.slot_file("additions.iso"), "additions");
         },
         [](CreateVmTest& t) {
             return Lines{
                 t.attach("--port 0 --device 0 --type hdd --setuuid \"\" --medium \"" + t.slot_ +
                          "/disk.vdi\" "),
                 t.attach("--port 1 --device 0 --type dvddrive --medium \"" + t.slot_ +
                          "/additions.iso\" "),
             };
         },
         {}},
        {"floppy mailbox",
         [](CreateVmTest& t) {
             // Unlike the disk and ISO files, no floppy.img is written here, because creation
             // makes the image itself before it attaches it.
             t.vm_->enable_floppyio = true;
             t.vm_->floppy_image_filename = "floppy.img";
         },
         [](CreateVmTest& t) {
             return Lines{
                 "storagectl \"kavri_test\" --name \"Floppy Controller\" --add floppy ",
                 "storageattach \"kavri_test\" --storagectl \"Floppy Controller\" --port 0 "
                 "--device 0 --type fdd --medium \"" +
                     t.slot_ + "/floppy.img\" ",
             };
         },
         {}},
        {"bridged network, cable connected",
         [](CreateVmTest& t) {
             t.vm_->network_bridged_mode = true;
             t.vm_->enable_network = true;
         },
         [](CreateVmTest& t) {
             std::string iface;
             // The interface name depends on the computer running the test, so the expected text
             // is built from the same look-up the VM uses. The adapter gets its name in a separate
             // command after "list bridgedifs", and the cable is connected last.
             t.vm_->get_default_network_interface(iface);
             return Lines{
                 t.modifyvm("--nic1 bridged --cableconnected1 off "),
                 "list bridgedifs",
                 t.modifyvm("--bridgeadapter1 \"" + iface + "\" "),
                 t.modifyvm("--cableconnected1 on "),
             };
         },
         {"--nic1 nat"}},
        {"SAS controller, no port count",
         [](CreateVmTest& t) {
             // The type is passed on in the job's own spelling, "SAS". The port count option goes
             // with the SATA and virtio controllers in these tests and must not be sent for this
             // one.
             t.vm_->vm_disk_controller_type = "SAS";
             t.vm_->vm_disk_controller_model = "LsiLogicSas";
         },
         [](CreateVmTest&) {
             return Lines{
                 "storagectl \"kavri_test\" --name \"Hard Disk Controller\" --add \"SAS\" "
                 "--controller \"LsiLogicSas\" --hostiocache off ",
             };
         },
         {"portcount"}},
        {"shared and scratch folders",
         [](CreateVmTest& t) {
             t.vm_->enable_shared_directory = true;
             t.vm_->enable_scratch_directory = true;
             // The scratch folder lies in the project directory and has to be made here, while
             // SetUp already made the slot's shared folder. The shared folder is added before the
             // scratch folder.
             t.vm_->scratch_directory = t.project_ + "/scratch";
             mkdir(t.vm_->scratch_directory.c_str(), 0755);
         },
         [](CreateVmTest& t) {
             return Lines{
                 "sharedfolder add \"kavri_test\" --name \"shared\" --hostpath \"" + t.slot_ +
                     "/shared\"",
                 "sharedfolder add \"kavri_test\" --name \"scratch\" --hostpath \"" + t.project_ +
                     "/scratch\"",
             };
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once for this test, so the loop ends that state
        // first and then starts afresh. The last case is cleaned up by the framework's own
        // TearDown.
        TearDown();
        SetUp();
        c.setup(*this);
        ASSERT_EQ(vm_->create_vm(), 0);
        // The trace is read before wanted runs. The bridged case calls the VM again to learn its
        // interface, and whatever that call adds to the trace stays out of the commands being
        // checked.
        Lines commands = traced_commands();
        EXPECT_TRUE(in_order(commands, c.wanted(*this)));
        for (const std::string& a : c.absent) EXPECT_FALSE(has_line_with(commands, a)) << a;
    }
}

TEST_F(CreateVmTest, FloppyImageIsCreatedAndOwned) {
    vm_->enable_floppyio = true;
    vm_->floppy_image_filename = "floppy.img";
    ASSERT_EQ(vm_->create_vm(), 0);
    // An ASSERT, because the next lines go through the pointer and would crash on null.
    ASSERT_NE(vm_->floppy_io, nullptr);
    EXPECT_TRUE(vm_->floppy_io->ready());
    struct stat st;
    ASSERT_EQ(stat(slot_file("floppy.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 28672);
    std::string message = "hello guest";
    EXPECT_EQ(vm_->write_floppy(message), 0);

    // An image that cannot be written ends creation with -105.
    vboxmanage::VBOX_VM other;
    other.attach_client(client_, init_data_);
    // The second VM has its own name and its own disk file, so neither a clash with the VM made
    // above nor a missing disk can be what ends its creation.
    other.vm_master_name = "kavri_other";
    other.os_name = "Linux26";
    other.vm_cpu_count = "2";
    other.image_filename = "other.vdi";
    hc_test::write_all(slot_file("other.vdi"), "disk image");
    other.memory_size_mb = 256;
    other.enable_floppyio = true;
    // The directory does not exist and is not made by creation, so the image file cannot be opened
    // for writing.
    other.floppy_image_filename = "missing-dir/floppy.img";
    TaskLogCapture log;
    EXPECT_EQ(other.create_vm(), ERR_FWRITE);
    EXPECT_TRUE(in_order(log.messages(), {"Creating virtual floppy image failed."}));
}

// Follows the forwards from the job file to the NAT rules. A range is split into single ports:
// host 8000 and guest 800 with two ports become 8000 to 800 and 8001 to 801.
TEST_F(CreateVmTest, PortForwards) {
    // Two rules from the job file (one of them a range of two ports), and
    // the job's single guest port with a host port chosen here.
    hc_test::write_all(slot_file("vbox_job.xml"),
                       "<vbox_job>\n<os_name>Linux26</os_name>\n<enable_network/>\n"
                       "<port_forward><host_port>2222</host_port><guest_port>22</guest_port>"
                       "<is_remote>1</is_remote></port_forward>\n"
                       "<port_forward><host_port>8000</host_port><guest_port>800</guest_port>"
                       "<nports>2</nports></port_forward>\n"
                       "<pf_guest_port>80</pf_guest_port>\n</vbox_job>\n");
    // Reads the vbox_job.xml just written, naming the VBOX_JOB base so that its parser is the one
    // that runs. It has to come before create_vm, which works from the parsed fields.
    ASSERT_EQ(vm_->VBOX_JOB::parse(), 0);
    ASSERT_TRUE(vm_->enable_network);
    // Zero means that the job named no host port, and it is what makes creation choose one.
    ASSERT_EQ(vm_->pf_host_port, 0);
    TaskLogCapture log;
    ASSERT_EQ(vm_->create_vm(), 0);
    ASSERT_GT(vm_->pf_host_port, 0);
    // One entry for 2222, two for the range starting at 8000, and one for the chosen port, which
    // makes four. The chosen forward is appended last, so back() finds it.
    ASSERT_EQ(vm_->port_forwards.size(), 4u);
    EXPECT_EQ(vm_->port_forwards.back().host_port, vm_->pf_host_port);
    const std::string p = std::to_string(vm_->pf_host_port);
    EXPECT_TRUE(in_order(traced_commands(),
                         {modifyvm("--cableconnected1 on "),
                          "bandwidthctl \"kavri_test\" add \"kavri_test_net\" --type network "
                          "--limit 1024G ",
                          modifyvm("--natpf1 \",tcp,,2222,,22\" "),
                          modifyvm("--natpf1 \",tcp,127.0.0.1,8000,,800\" "),
                          modifyvm("--natpf1 \",tcp,127.0.0.1,8001,,801\" "),
                          modifyvm("--natpf1 \",tcp,127.0.0.1," + p + ",,80\" ")}));
    EXPECT_TRUE(in_order(log.messages(), {"forwarding host port 2222 to guest port 22",
                                          "forwarding host port " + p + " to guest port 80"}));
}

// With enable_network left false, both kinds of forward are ignored: the rule in the list and the
// single guest port. No host port is chosen either, so pf_host_port stays 0.
TEST_F(CreateVmTest, NoForwardingWithoutNetwork) {
    vm_->pf_guest_port = 80;
    vm_->port_forwards.resize(1);
    vm_->port_forwards[0].host_port = 2222;
    vm_->port_forwards[0].guest_port = 22;
    ASSERT_EQ(vm_->create_vm(), 0);
    EXPECT_FALSE(has_line_with(traced_commands(), "--natpf1"));
    EXPECT_EQ(vm_->pf_host_port, 0);
}

// The chosen ports reach the record that keeps them as soon as the rules
// are made: a task stopped before the VM comes online finds them again.
TEST_F(CreateVmTest, ChosenPortsAreKeptOnceTheRulesAreMade) {
    VBOX_CHECKPOINT record;
    // An unrelated value that has to survive: writing the ports must keep the other fields of the
    // record, not replace them with defaults.
    record.elapsed_time = 42;
    // Must come before create_vm, since the ports are written to this record while creation is
    // running.
    vm_->keep_ports_in(record);
    vm_->enable_network = true;
    vm_->pf_guest_port = 80;
    vm_->enable_remotedesktop = true;
    ASSERT_EQ(vm_->create_vm(), 0);
    ASSERT_GT(vm_->pf_host_port, 0);
    ASSERT_GT(vm_->rd_host_port, 0);
    // A second object, filled by parse, shows that the ports reached the stored file and not just
    // the record in memory.
    VBOX_CHECKPOINT written;
    ASSERT_EQ(written.parse(), 0);
    EXPECT_EQ(written.webapi_port, vm_->pf_host_port);
    EXPECT_EQ(written.remote_desktop_port, vm_->rd_host_port);
    EXPECT_EQ(written.elapsed_time, 42);
}

// Every port the task may choose is held: the VM cannot be made now, and the
// task is to come back later, not to end the job.
TEST_F(CreateVmTest, NoFreePortForTheChosenForwardIsATryLater) {
    hc_test::PortHolder held;
    ASSERT_TRUE(held.holds());
    // The range is narrowed to the single port that PortHolder occupies, so the search has no
    // other candidate to fall back on.
    kavri_set_port_range(held.port(), held.port());
    vm_->enable_network = true;
    vm_->pf_guest_port = 80;
    TaskLogCapture log;
    int rc = vm_->create_vm();
    // The range is not part of the VM or the fixture and would carry over into later tests. It is
    // reset before the checks, with the result kept in rc.
    kavri_set_port_range(0, 0);
    EXPECT_EQ(rc, VBOX_BASE::kRunPortTaken);
    EXPECT_EQ(vm_->run_state.port_taken_reason,
              "No free host port for the forward to guest port 80.");
    EXPECT_EQ(vm_->pf_host_port, 0);
    EXPECT_FALSE(has_line_with(traced_commands(), "--natpf1"));
    // Creation must not count as complete, so that a later start makes the VM again and has
    // another try at finding a port.
    EXPECT_FALSE(vm_->is_vm_creation_complete());
}

TEST_F(CreateVmTest, RemoteDesktopOnlyOnLoopbackAndWithTheExtensionPack) {
    vm_->enable_remotedesktop = true;
    ASSERT_EQ(vm_->create_vm(), 0);
    ASSERT_GT(vm_->rd_host_port, 0);
    EXPECT_TRUE(
        in_order(traced_commands(),
                 {"list extpacks",
                  modifyvm("--vrde on --vrdeextpack default --vrdeauthlibrary default "
                           "--vrdeauthtype null --vrdeport " +
                           std::to_string(vm_->rd_host_port) + " --vrdeaddress 127.0.0.1 ")}));

    TearDown();
    SetUp();
    write_faults("no-extpack\n");
    vm_->enable_remotedesktop = true;
    TaskLogCapture log;
    // A missing extension pack does not end creation: the VM is made without remote desktop, no
    // port is taken, and the log says why.
    ASSERT_EQ(vm_->create_vm(), 0);
    EXPECT_FALSE(has_line_with(traced_commands(), "--vrde"));
    EXPECT_EQ(vm_->rd_host_port, 0);
    EXPECT_TRUE(in_order(log.messages(),
                         {"Enabling remote desktop for VM.",
                          "Required extension pack not installed, remote desktop not enabled."}));
}

// Two changes at different versions: the bandwidth group starts with 4.3.0, while
// "--sataportcount" becomes "--portcount" only with 4.3.1. Version 4.3.0 therefore has the new
// feature but still the old option name, and a single shared version check would fail one of the
// rows.
TEST_F(CreateVmTest, VersionBranches) {
    struct Case {
        const char* version;
        const char* port_option;
        bool bandwidth;
    } cases[] = {
        {"4.2.0", "--sataportcount 3", false},
        {"4.3.0", "--sataportcount 3", true},
        {"4.3.1", "--portcount 3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TearDown();
        SetUp();
        vm_->virtualbox_version_raw = c.version;
        ASSERT_EQ(vm_->create_vm(), 0);
        Lines commands = traced_commands();
        EXPECT_TRUE(in_order(commands, {"storagectl \"kavri_test\" --name \"Hard Disk Controller\" "
                                        "--add \"sata\" --controller \"IntelAHCI\" "
                                        "--hostiocache off " +
                                        std::string(c.port_option)}));
        EXPECT_EQ(has_line_with(commands, "bandwidthctl"), c.bandwidth);
    }
}

// Runs the decision on hardware virtualisation through its inputs: CPU flags, guest type, client
// release, CPU count and earlier failures. For example, "fpu sse2" with Linux26 sends "--hwvirtex
// off" and goes on, while the same flags with Ubuntu_64 return ERR_INVALID_PARAM, because a 64-bit
// guest cannot do without the extensions.
TEST_F(CreateVmTest, HardwareVirtualisation) {
    const char* kNoExtensions =
        "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
        "acceleration support.";
    const char* kLegacy =
        "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
        "support.";
    const char* kInvalid =
        "ERROR: Invalid configuration.  VM type requires acceleration but the current "
        "configuration cannot support it.";
    struct Case {
        const char* features;
        const char* os;
        int client_release;  // of client 7.2.x
        const char* cpus;
        bool extensions_failed_before;
        int rc;
        // Stays false in the rows that end with an error: a refused configuration returns before
        // the switch is sent, so an error and "--hwvirtex off" do not occur together.
        bool hwvirtex_off;
        Lines logged;
    } cases[] = {
        {"fpu vmx", "Ubuntu_64", 17, "2", false, 0, false, {}},
        {"fpu svm", "Linux26", 17, "2", false, 0, false, {}},
        {"fpu sse2",
         "Ubuntu_64",
         17,
         "2",
         false,
         ERR_INVALID_PARAM,
         false,
         {kNoExtensions, kInvalid}},
        {"fpu sse2",
         "Linux26",
         17,
         "2",
         false,
         0,
         true,
         {kNoExtensions, "Disabling hardware acceleration support for virtualization."}},
        {"fpu vmx hypervisor",
         "Linux26",
         17,
         "2",
         false,
         0,
         true,
         {"Running under Hypervisor. Disabling VirtualBox hardware acceleration support."}},
        {"fpu vmx",
         "Linux26",
         17,
         "2",
         true,
         0,
         true,
         {"Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
          "acceleration support."}},
        // A 7.2.16 client does not know about earlier failures; one CPU
        // stands for its fallback configuration.
        {"fpu vmx", "Linux26", 16, "2", true, 0, false, {}},
        {"fpu vmx",
         "Linux26",
         16,
         "1",
         false,
         0,
         true,
         {kLegacy,
          "NOTE: Upgrading to KAVRI 7.2.16 or better may re-enable hardware "
          "acceleration."}},
        {"fpu vmx", "Ubuntu_64", 16, "1", false, ERR_INVALID_PARAM, false, {kLegacy, kInvalid}},
        // An ARM VM has no switch to turn off: the x86 feature flags say
        // nothing, and a failed hypervisor ends creation.
        {"fpu", "Ubuntu24_LTS_arm64", 17, "1", false, 0, false, {}},
        {"fpu",
         "Debian12_arm64",
         17,
         "2",
         true,
         ERR_INVALID_PARAM,
         false,
         {"ERROR: Invalid configuration.  VM type requires the Mac's hypervisor (NEM) but it "
          "failed with previous execution."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.features) + " / " + c.os + " / 7.2." +
                     std::to_string(c.client_release) + " / cpus " + c.cpus);
        TearDown();
        SetUp();
        APP_INIT_DATA& aid = init_data_;
        snprintf(aid.host_info.p_features, sizeof aid.host_info.p_features, "%s", c.features);
        aid.major_version = 7;
        aid.minor_version = 2;
        // Releases 16 and 17 lie on either side of the change: 17 heeds vm_extensions_disabled,
        // while 16 ignores it and goes by the CPU count.
        aid.release = c.client_release;
        aid.vm_extensions_disabled = c.extensions_failed_before;
        vm_->os_name = c.os;
        vm_->vm_cpu_count = c.cpus;
        // As the task does before it creates the VM: on a host of the job's
        // architecture, with the settings fitted to it.
        vm_->host_facts.vm_arch = hc::job_arch(c.os);
        // Must run before create_vm and after os_name and vm_arch are set, since it adapts the
        // job's settings to that architecture.
        ASSERT_TRUE(vm_->fit_job_to_host());
        TaskLogCapture log;
        EXPECT_EQ(vm_->create_vm(), c.rc);
        Lines commands = traced_commands();
        // Counts instead of searching, so that sending the command twice fails as well.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), modifyvm("--hwvirtex off ")),
                  c.hwvirtex_off ? 1 : 0);
        // A refused configuration stops before any storage is added.
        if (c.rc) {
            EXPECT_FALSE(has_line_with(commands, "storagectl"));
        }
        Lines messages = log.messages();
        EXPECT_TRUE(in_order(messages, c.logged));
        // An empty list of wanted messages would pass the check above whatever was logged. Here
        // silence is required: nothing about acceleration may appear.
        if (c.logged.empty()) {
            EXPECT_FALSE(has_line_with(messages, "acceleration"));
        }
    }
}

TEST_F(CreateVmTest, MandatoryStepFailureStopsCreation) {
    // The star makes each attempt fail, so repeating the command cannot rescue the step.
    write_faults("fail * modifyvm kavri_test --cpus -> code 0x80070057\n");
    TaskLogCapture log;
    // VirtualBox's code is returned unchanged as a signed int: 0x80070057 becomes -2147024809, the
    // number expected in the log below.
    EXPECT_EQ(vm_->create_vm(), static_cast<int>(0x80070057u));
    Lines commands = traced_commands();
    // The failing command has to be the last in the trace, so none of the later steps ran. How
    // often it was tried is left open.
    EXPECT_EQ(commands.back(), modifyvm("--cpus 2 "));
    EXPECT_TRUE(has_line_with(log.messages(), "Error in modifycpu for VM: -2147024809"));
}

// The client's quit, sent while the VM is being made, stops creation before
// its next step; the VM is not marked complete, so a later start makes it
// again.
class ClientQuitsDuringCreation : public vboxmanage::VBOX_VM {
  public:
    KAVRI_STATUS client;
    // Creation asks about the extension pack while it sets up remote desktop, which makes this a
    // hook into the middle of the run. The quit is set first and the real answer is returned, so
    // the next mandatory command is the first to notice the request.
    bool is_extpack_installed() override {
        client.quit_request = 1;
        return VBOX_VM::is_extpack_installed();
    }
};

TEST_F(CreateVmTest, ClientRequestStopsCreationBeforeTheNextStep) {
    ClientQuitsDuringCreation vm;
    vm.attach_client(vm.client, init_data_);
    vm.vm_master_name = kName;
    vm.os_name = "Linux26";
    vm.memory_size_mb = 256;
    vm.vm_cpu_count = "1";
    vm.image_filename = "disk.vdi";
    vm.virtualbox_version_raw = "7.0.14";
    // Without remote desktop the extension pack is not looked up and the quit would never be sent.
    // The shared folder is asked for because its step comes later, so its absence shows that
    // creation really stopped.
    vm.enable_remotedesktop = true;
    vm.enable_shared_directory = true;
    int rc = vm.create_vm();
    // A quit is reported as a run to try later and not as an error, so the job itself does not
    // fail.
    EXPECT_EQ(rc, VBOX_BASE::kRunTryLater);
    Lines commands = traced_commands();
    EXPECT_TRUE(has_line_with(commands, "bandwidthctl"));
    EXPECT_FALSE(has_line_with(commands, "--vrde"));
    EXPECT_FALSE(has_line_with(commands, "sharedfolder"));
    EXPECT_FALSE(vm.is_vm_creation_complete());
}

// Quotes, "$(...)", backticks and a semicolon would each start a command if a shell read the line.
// The values have to arrive as plain arguments, and none of the files the embedded touch commands
// name may appear.
TEST_F(CreateVmTest, NamesWithShellCharactersReachVirtualBoxUnchanged) {
    const std::string name = "kavri_\"$(touch pwned)`touch pwned2`\"";
    vm_->vm_master_name = name;
    vm_->vm_cpu_count = "2;touch pwned3";
    // The result is not checked, because a CPU count of "2;touch pwned3" may well be refused. What
    // matters is how the arguments arrived.
    vm_->create_vm();
    Lines calls = call_lines();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "-q createvm --name " + name + " --basefolder " + slot_ +
                            " --ostype Linux26 --register");
    EXPECT_TRUE(has_line_with(calls, "-q modifyvm " + name + " --cpus 2;touch pwned3"));
    for (const char* f : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_NE(access(slot_file(f).c_str(), F_OK), 0) << f;
    }
    vm_->vm_cpu_count = "2";
    // The VM was registered by the first command, so it has to be found again under the very same
    // odd name, even if a later step failed.
    EXPECT_EQ(vm_->is_registered(), 0);
}

// The multi-attach parent lives in the project directory and is shared by
// every VM of the project.
class MultiAttachTest : public CreateVmTest {
  public:
    void SetUp() override {
        CreateVmTest::SetUp();
        hc_test::write_all(project_ + "/parent.vdi", "parent disk");
        // Set in addition to the fixture's image_filename. The shared parent takes precedence, so
        // disk.vdi must not be attached at all.
        vm_->multiattach_vdi_file = "parent.vdi";
        parent_ = project_ + "/parent.vdi";
    }
    std::string disk(const std::string& options) {
        return attach("--port 0 --device 0 --type hdd " + options);
    }
    // Picks the commands that concern the parent disk. The detach command names no disk, only
    // "--medium none", so it needs a condition of its own or it would drop out of the sequence.
    Lines multiattach_commands() {
        Lines out;
        for (const std::string& c : traced_commands()) {
            if (c.find(parent_) != std::string::npos ||
                c.find("--medium none") != std::string::npos) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::string parent_;
};

// VirtualBox's refusal as a fault text. The doubled backslash keeps the line break as two
// characters, so that the whole message stays on one line of the faults file.
const char kRefusal[] =
    "VBoxManage: error: Cannot attach medium '/p/parent.vdi': the media type 'MultiAttach' can "
    "only be attached to machines that were created with VirtualBox 4.0 or later\\n"
    "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)";

// A parent that VirtualBox does not yet hold as multiattach goes through four commands: look it
// up, attach it plainly so that it gets registered, detach it, and attach it again with the
// multiattach type.
TEST_F(MultiAttachTest, FirstAttachRegistersTheParentThenAttachesIt) {
    ASSERT_EQ(vm_->create_vm(), 0);
    const std::string show = "showhdinfo \"" + parent_ + "\" ";
    const std::string multi = disk("--mtype multiattach --medium \"" + parent_ + "\" ");
    EXPECT_EQ(multiattach_commands(),
              (Lines{show, disk("--medium \"" + parent_ + "\" "), disk("--medium none "), multi}));
    EXPECT_FALSE(has_line_with(traced_commands(), "disk.vdi"));

    // A second VM of the project finds the parent already of that type.
    vboxmanage::VBOX_VM second;
    second.attach_client(client_, init_data_);
    second.vm_master_name = "kavri_second";
    second.os_name = "Linux26";
    second.vm_cpu_count = "2";
    second.memory_size_mb = 256;
    second.multiattach_vdi_file = "parent.vdi";
    // Clears the trace, so that the next comparison sees the second VM's commands only.
    unlink(slot_file("vbox_trace.txt").c_str());
    ASSERT_EQ(second.create_vm(), 0);
    // Only the look-up and the final attachment remain. Registering again by a plain attach would
    // touch a disk that the first VM is using.
    EXPECT_EQ(multiattach_commands(),
              (Lines{show,
                     "storageattach \"kavri_second\" --storagectl \"Hard Disk Controller\" "
                     "--port 0 --device 0 --type hdd --mtype multiattach --medium \"" +
                         parent_ + "\" "}));
}

// Two kinds of failure get different treatment. The refusal text has the parent closed and
// registered again at once, while another error leaves the registration alone and repeats just the
// attachment. Either way there is one more round and no third.
TEST_F(MultiAttachTest, FailedAttachIsRetriedOnce) {
    // Commands by name; the parent's path differs for every case.
    const std::string show = "show", reg = "register", detach = "detach", multi = "multi",
                      close = "close";
    // The runner tries each attach six times; only a failure that outlasts
    // them reaches the retry of the creation.
    const std::string match = "storageattach kavri_test * * * * * * * * --mtype";
    // The eight stars in match stand for the arguments from "--storagectl" up to "hdd". With
    // "--mtype" after them, a fault hits the multiattach command only and leaves the plain
    // attachment that registers the parent alone.
    struct Case {
        const char* name;
        std::string faults;
        int rc;
        Lines commands;
        bool logged;
    } cases[] = {
        {"refused for an old-style VM: parent closed and registered anew",
         "fail 1 " + match + " -> text " + kRefusal + "\n",
         0,
         {show, reg, detach, multi, close, show, reg, detach, multi},
         false},
        {"other failure: attach repeated after a second",
         "fail 6 " + match + " -> code 0x80004005\n", 0,
         [&] {
             Lines l{show, reg, detach};
             // Seven attachments: the six failed attempts use up the runner's first round, and the
             // seventh, made by the creation's own retry, succeeds.
             for (int i = 0; i < 7; ++i) l.push_back(multi);
             return l;
         }(),
         false},
        {"failing twice: logged with its command", "fail * " + match + " -> code 0x80004005\n",
         static_cast<int>(0x80004005u),
         [&] {
             Lines l{show, reg, detach};
             // Twelve attachments: two rounds of six attempts, after which the failure is final
             // and its code is returned.
             for (int i = 0; i < 12; ++i) l.push_back(multi);
             return l;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        write_faults(c.faults);
        TaskLogCapture log;
        EXPECT_EQ(vm_->create_vm(), c.rc);
        Lines expected;
        for (const std::string& name : c.commands) {
            // Turns the short names into full commands only now, because parent_ is set anew by
            // the SetUp of each case.
            expected.push_back(name == show     ? "showhdinfo \"" + parent_ + "\" "
                               : name == reg    ? disk("--medium \"" + parent_ + "\" ")
                               : name == detach ? disk("--medium none ")
                               : name == multi
                                   ? disk("--mtype multiattach --medium \"" + parent_ + "\" ")
                                   : "closemedium \"" + parent_ + "\" ");
        }
        EXPECT_EQ(multiattach_commands(), expected);
        Lines messages = log.messages();
        // The error is logged only when the attachment fails for good. A failure that the second
        // round repairs must not leave this message behind.
        EXPECT_EQ(
            has_line_with(messages, "Error in storage attach (fixed disk - multiattach mode)."),
            c.logged);
    }
}

TEST_F(MultiAttachTest, ParentWithAConflictingUuidGetsANewOne) {
    // Six failures use up the look-up's attempts, so the conflict reaches the code that decides on
    // a new UUID.
    write_faults(
        "fail 6 showhdinfo -> text VBoxManage: error: Cannot register the hard disk "
        "'/p/parent.vdi' {1} because a hard disk '/q/other.vdi' with UUID {1} already "
        "exists\\nVBoxManage: error: Details: code VBOX_E_OBJECT_IN_USE (0x80bb000c)\n");
    TaskLogCapture log;
    ASSERT_EQ(vm_->create_vm(), 0);
    // The look-up is retried like any failure; then the parent is
    // registered under a fresh UUID.
    Lines commands = multiattach_commands();
    // Nine commands: six look-ups, then the registering attachment, the detachment and the
    // multiattach one. An ASSERT, because the checks below index into the list.
    ASSERT_EQ(commands.size(), 9u);
    EXPECT_EQ(std::count(commands.begin(), commands.begin() + 6, commands[0]), 6);
    // An empty "--setuuid" value tells VirtualBox to generate a new UUID, which ends the clash
    // with the disk it already holds.
    EXPECT_EQ(commands[6], disk("--setuuid \"\" --medium \"" + parent_ + "\" "));
    EXPECT_TRUE(
        has_line_with(log.messages(), "Disk UUID conflicts with an already existing disk."));
}

// The parent's lock lies in the project's folder: what the project put at
// its place is neither followed nor waited for, and the disk is attached.
TEST_F(MultiAttachTest, ALockThatCannotBeTakenIsNeitherFollowedNorWaitedFor) {
    struct Case {
        const char* name;
        std::function<void(const std::string& lock, const std::string& target)> make;
    } cases[] = {
        {"a link to a file that does not exist",
         [](const std::string& lock, const std::string& target) {
             // The target does not exist yet. Opening the lock for creation through the link would
             // make that file, which is what the check at the end of the loop looks for.
             ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
         }},
        {"a link to a file of the volunteer's",
         [](const std::string& lock, const std::string& target) {
             // The target already has content, so a lock file that was opened through the link and
             // emptied or written would show as a changed text.
             hc_test::write_all(target, "mine");
             ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
         }},
        {"a folder", [](const std::string& lock,
                        const std::string&) { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); }},
        {"a FIFO", [](const std::string& lock,
                      const std::string&) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A new clock, installed after SetUp so that it replaces the fixture's own, and kept by
        // reference to measure the time that creation believes has passed.
        hc_test::FakeClock& clock = use_fake_clock();
        std::string target = slot_file("volunteer.txt");
        bool existed = false;
        c.make(parent_ + ".lock", target);
        // Noted before creation runs, since afterwards a file at the target could have been either
        // there before or made by mistake.
        existed = access(target.c_str(), F_OK) == 0;
        TaskLogCapture log;
        double start = clock.now();
        EXPECT_EQ(vm_->create_vm(), 0);
        EXPECT_LT(clock.now() - start, 1) << "waited for a lock nobody holds";
        // The two messages tell the cases apart: "cannot be taken" is for something that is no
        // usable lock and is passed over at once, "stayed held" for a real lock that was waited
        // for in vain.
        EXPECT_TRUE(has_line_with(log.messages(), "cannot be taken"));
        EXPECT_FALSE(has_line_with(log.messages(), "stayed held"));
        if (existed) {
            EXPECT_EQ(hc_test::read_all(target), "mine");
        } else {
            EXPECT_NE(access(target.c_str(), F_OK), 0) << "a file was created at the link's target";
        }
        EXPECT_TRUE(has_line_with(multiattach_commands(), "--mtype multiattach"));
    }
}

// A clock on which the client asks the task to quit at the `nth` pause.
class QuitOnPause : public hc_test::FakeClock {
  public:
    QuitOnPause(KAVRI_STATUS& status, int nth) : status_(status), nth_(nth) {}
    // The base class records the pause first, so the size of sleeps already counts this one. The
    // test is for equality, so the quit is set at the nth pause alone, and clearing it later is
    // not undone by further pauses.
    void sleep(double s) override {
        FakeClock::sleep(s);
        if (static_cast<int>(sleeps.size()) == nth_) status_.quit_request = 1;
    }

  private:
    // A reference to the status the VM was attached to, so the waiting code sees the request.
    KAVRI_STATUS& status_;
    int nth_;
};

TEST_F(MultiAttachTest, QuitWhileAnotherTaskHoldsTheLockStopsTheWait) {
    TaskLogCapture log;
    // Holds the lock until the end of the test, so both VMs below meet a parent that is in use.
    hc_test::LockHolder holder(parent_ + ".lock");
    ASSERT_TRUE(holder.locked());
    QuitOnPause clock(client_, 3);
    hc_test::ScopedClock scope(&clock);
    double start = clock.now();
    EXPECT_EQ(vm_->create_vm(), VBOX_BASE::kRunTryLater);
    // Time on the fake clock. The quit comes at the third pause and has to end the wait within
    // five seconds, where an undisturbed wait lasts more than a hundred.
    EXPECT_LT(clock.now() - start, 5) << "the quit waited for the lock";
    EXPECT_FALSE(has_line_with(traced_commands(), "--mtype"));
    // Without the quit the wait goes on while the lock is held, then the
    // disk is attached all the same.
    client_.quit_request = 0;
    // An ordinary fake clock that sends no quit, so the wait can run to its end without real time
    // passing.
    hc_test::FakeClock patient;
    hc_test::ScopedClock scope2(&patient);
    vboxmanage::VBOX_VM second;
    second.attach_client(client_, init_data_);
    second.vm_master_name = "kavri_second";
    second.os_name = "Linux26";
    second.vm_cpu_count = "2";
    second.memory_size_mb = 256;
    second.multiattach_vdi_file = "parent.vdi";
    start = patient.now();
    // The lock is still held, yet creation succeeds: the lock is waited for but not insisted on,
    // so a task that never lets go cannot block the others for good.
    EXPECT_EQ(second.create_vm(), 0);
    EXPECT_GT(patient.now() - start, 100);
    EXPECT_TRUE(has_line_with(log.messages(), "stayed held"));
}

TEST_F(MultiAttachTest, UnreadableParentStopsCreation) {
    // Removes the parent that SetUp wrote, so the look-up fails for a reason other than a UUID
    // conflict. That ends creation, and no attachment is tried.
    unlink(parent_.c_str());
    TaskLogCapture log;
    int rc = vm_->create_vm();
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(has_line_with(log.messages(), "Error in check if parent hdd is registered."));
    EXPECT_FALSE(has_line_with(traced_commands(), "--mtype"));
}

}  // namespace

namespace {

// A step runs on its own once the VM exists: only its commands are sent,
// and a step the job does not ask for sends nothing.
TEST_F(CreateVmTest, AStepRunsOnItsOwn) {
    vboxmanage::VmCreation creation(*vm_);
    // Normally create_vm sets the name. A step that runs on its own relies on vm_name being filled
    // in beforehand.
    vm_->vm_name = kName;
    ASSERT_EQ(creation.create(), 0);
    // The trace only grows, so remembering its length lets the commands of create() be cut off
    // below, leaving those of the two steps.
    size_t before = traced_commands().size();
    // Set after VmCreation was built and still expected to count: the steps read the job's
    // settings from the VM when they run, not in the constructor.
    vm_->enable_shared_directory = true;
    EXPECT_EQ(creation.add_shared_folders(), 0);
    EXPECT_EQ(creation.enable_remote_desktop(), 0);
    Lines sent = traced_commands();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    EXPECT_EQ(sent, (Lines{"sharedfolder add \"kavri_test\" --name \"shared\" --hostpath \"" +
                           slot_ + "/shared\""}));
    EXPECT_EQ(vm_->is_registered(), 0);
}

}  // namespace

namespace {

// An ARM job fitted to an ARM host: VirtualBox's ARM settings, none of the
// x86 ones, and no floppy even though the job asks for the mailbox.
TEST_F(CreateVmTest, ArmVmHasVirtioStorageModernGraphicsAndNoFloppy) {
    write_faults("version 7.1.6r167084\n");
    vm_->virtualbox_version_raw = "7.1.6";
    snprintf(init_data_.host_info.p_features, sizeof init_data_.host_info.p_features,
             "fpu asimd");
    vm_->os_name = "Ubuntu24_LTS_arm64";
    vm_->enable_floppyio = true;
    vm_->floppy_image_filename = "vm_floppy_3.img";
    vm_->enable_shared_directory = true;
    vm_->host_facts.vm_arch = hc::VmArch::kArm;
    TaskLogCapture log;
    // This call does the fitting: it replaces the SATA controller with virtio and switches the
    // floppy mailbox off, and logs both changes. Calling create_vm without it would leave the x86
    // settings in place.
    ASSERT_TRUE(vm_->fit_job_to_host());
    ASSERT_EQ(vm_->create_vm(), 0);
    Lines commands = traced_commands();
    // Besides the new names, the storage controller command lacks the "--hostiocache off" that the
    // x86 layouts send.
    EXPECT_TRUE(in_order(
        commands,
        {"createvm --name \"kavri_test\" --basefolder \"" + slot_ +
             "\" --ostype \"Ubuntu24_LTS_arm64\" --platform-architecture arm --register",
         modifyvm("--vram 16 --graphicscontroller vmsvga "),
         "storagectl \"kavri_test\" --name \"Hard Disk Controller\" --add \"virtio\" "
         "--controller \"VirtIO\" --portcount 3",
         attach("--port 0 --device 0 --type hdd --setuuid \"\" --medium \"" + slot_ +
                "/disk.vdi\" "),
         "sharedfolder add \"kavri_test\" --name \"shared\" --hostpath \"" + slot_ +
             "/shared\""}));
    for (const char* x86 : {"--hwvirtex", "Floppy", "fdd", "VBoxVGA", "sata"}) {
        EXPECT_FALSE(has_line_with(commands, x86)) << x86;
    }
    // No mailbox object may exist either, so code that looks at floppy_io can tell that there is
    // no mailbox to write to.
    EXPECT_EQ(vm_->floppy_io, nullptr);
    Lines messages = log.messages();
    EXPECT_TRUE(has_line_with(
        messages, "ARM VMs have a virtio VirtIO disk controller only: using it instead of sata "
                  "IntelAHCI."));
    EXPECT_TRUE(has_line_with(messages, "The floppy mailbox is off: ARM VMs have no floppy "
                                        "controller. The job can use the shared folder instead."));
    EXPECT_EQ(vm_->is_registered(), 0);
}

// Before 7.1 VBoxManage has no --platform-architecture (it refuses it as an
// unknown option): the ARM type alone makes the VM an ARM one.
TEST_F(CreateVmTest, ArmVmBefore71IsNamedByItsTypeAlone) {
    // The version stays at the fixture's 7.0.14, which is what puts this VM before 7.1.
    vm_->os_name = "Ubuntu24_LTS_arm64";
    vm_->host_facts.vm_arch = hc::VmArch::kArm;
    ASSERT_TRUE(vm_->fit_job_to_host());
    ASSERT_EQ(vm_->create_vm(), 0);
    Lines commands = traced_commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], "createvm --name \"kavri_test\" --basefolder \"" + slot_ +
                               "\" --ostype \"Ubuntu24_LTS_arm64\" --register");
    EXPECT_EQ(vm_->is_registered(), 0);
}

}  // namespace
