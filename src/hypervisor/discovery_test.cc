// Environment discovery against a scripted VBoxManage that prints exactly
// what each case needs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/host_cpus.h"
#include "hypervisor/fake_vbm_runner_test.h"
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"
#include "testing/standin_fixture.h"
#include "testing/lines.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::ScopedEnv;
using hc_test::TaskLogCapture;

// Members are built in the order written and destroyed in reverse, so the order matters: chdir_
// takes its folder from slot_, use_clock_ points at clock_, and vm_ comes last so that it is gone
// before the runner, client status and init data that SetUp hands to it.
class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // VBoxManage's answers come from this runner; the script written below is only there to be
        // found on the search path and prints nothing itself.
        vm_.use_vbm_runner(vbm_);
        vm_.attach_client(client_, init_data_);
        // Initialisation looks for VBoxManage on the search path first.
        hc_test::write_all(bin_.file("VBoxManage"), "#!/bin/sh\n");
        // The execute bits are set separately, because the file is first written as plain data.
        chmod(bin_.file("VBoxManage").c_str(), 0755);
        // setenv copies the string, so the temporary behind c_str() may go as soon as the call
        // returns.
        setenv("PATH", hc_test::path_with_first(bin_.path()).c_str(), 1);
    }

    KAVRI_STATUS client_;
    APP_INIT_DATA init_data_;
    hc_test::TempDir slot_;
    hc_test::TempDir bin_;
    hc_test::ScopedChdir chdir_{slot_.path()};
    hc_test::FakeClock clock_;
    hc_test::ScopedClock use_clock_{&clock_};
    ScopedEnv path_{"PATH"};
    ScopedEnv vbox_home_{"VBOX_USER_HOME"};
    ScopedEnv home_{"HOME"};
    hc_test::FakeVbmRunner vbm_;
    vboxmanage::VBOX_VM vm_;
};

// The version is the leading run of digits and dots: "6.1.32r149290" gives "6.1.32", and
// "7.0.10_BETA" loses its suffix and its line ending. Output that does not begin with a version
// gives "Unknown", even when a number follows later in the line, and the call still returns 0.
TEST_F(DiscoveryTest, VersionText) {
    struct Case {
        const char* output;
        const char* version;
        const char* display;
    } cases[] = {
        {"6.1.32r149290\n", "6.1.32", "VirtualBox VboxManage Interface (Version: 6.1.32)"},
        {"7.0.10_BETA\r\n", "7.0.10", "VirtualBox VboxManage Interface (Version: 7.0.10)"},
        {"Oracle VM VirtualBox 7.0\n", "Unknown",
         "VirtualBox VboxManage Interface (Version: Unknown)"},
        {"", "Unknown", "VirtualBox VboxManage Interface (Version: Unknown)"},
    };
    for (const Case& c : cases) {
        // A later answer to the same command replaces the earlier one, which lets one fixture
        // serve the whole table.
        vbm_.respond("--version", c.output);
        std::string version, display;
        EXPECT_EQ(vm_.get_version_information(version, display), 0) << c.output;
        EXPECT_EQ(version, c.version) << c.output;
        EXPECT_EQ(display, c.display) << c.output;
    }
    vbm_.respond("--version", "6.1.32r149290\n");
    // Start from no version, so that the comparisons below rest on what initialize() itself reads.
    vm_.virtualbox_version_raw.clear();
    // With no system properties there is no guest additions path to find; initialisation must
    // succeed without it.
    vbm_.respond("list systemproperties", "");
    EXPECT_EQ(vm_.initialize(), 0);
    // The comparison is strict: an installed 6.1.32 is newer than 6.1.31 but not newer than
    // itself.
    EXPECT_TRUE(vm_.is_virtualbox_version_newer(6, 1, 31));
    EXPECT_FALSE(vm_.is_virtualbox_version_newer(6, 1, 32));
}

TEST_F(DiscoveryTest, MissingVBoxManageIsNamedAtOnce) {
    hc_test::TempDir empty;
    // The two entries are different kinds of miss: a folder that exists but is empty, and a path
    // that does not exist.
    std::string path = empty.path() + ":" + empty.file("none");
    setenv("PATH", path.c_str(), 1);
    TaskLogCapture log;
    EXPECT_EQ(vm_.initialize(), ERR_FOPEN);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages()[0],
              "ERROR: VBoxManage not found: no folder of the search path holds it (PATH=" + path +
                  ").");
    // Nothing run, nothing retried.
    EXPECT_TRUE(vbm_.call_lines().empty());
    EXPECT_TRUE(clock_.sleeps.empty());
}

// VBoxManage's failure is read from the text it prints: the code in brackets becomes the return
// value. 0x80004005 does not fit a signed int, so the expected value is cast and compares as
// -2147467259.
TEST_F(DiscoveryTest, FailingVersionCheckStopsInitialisation) {
    vbm_.respond("--version", "VBoxManage: error: E_FAIL (0x80004005)\n");
    TaskLogCapture log;
    EXPECT_EQ(vm_.initialize(), static_cast<int>(0x80004005u));
    // A failed command leaves both texts empty. "Unknown" is for a command that ran but printed no
    // version.
    EXPECT_EQ(vm_.virtualbox_version_raw, "");
    EXPECT_EQ(vm_.virtualbox_version_display, "");
    // Retried like any failure, and the guest additions never asked for.
    EXPECT_EQ(vbm_.call_lines(), std::vector<std::string>(6, "-q --version"));
    // Six runs are the first try and five retries, with a one-second pause between neighbours. The
    // fake clock records the pauses, so they can be compared exactly.
    EXPECT_EQ(clock_.sleeps, (std::vector<double>{1, 1, 1, 1, 1}));
}

// Readiness needs a processor count and no known warning. A heading without the count fails like
// empty output, and the kernel module and libxml2 warnings make the host not ready even though
// "Processor count: 8" follows them.
TEST_F(DiscoveryTest, SystemReadiness) {
    struct Case {
        const char* output;
        bool ready;
        const char* message;
        std::vector<const char*> logged;
    } cases[] = {
        {"Host Information:\nProcessor count: 8\n", true, "", {}},
        {"",
         false,
         "Communication with VM Hypervisor failed.",
         {"WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).",
          "WARNING: Communication with VM Hypervisor failed."}},
        {"Host Information:\n", false, "Communication with VM Hypervisor failed.", {}},
        {"WARNING: The vboxdrv kernel module is not loaded.\nProcessor count: 8\n",
         false,
         "Please update/recompile VirtualBox kernel drivers.",
         {"WARNING: The VirtualBox kernel modules are not loaded.",
          "WARNING: Please update/recompile VirtualBox kernel drivers."}},
        {"WARNING: The VirtualBox kernel modules are not loaded.\nProcessor count: 8\n",
         false,
         "Please update/recompile VirtualBox kernel drivers.",
         {}},
        {"Warning: program compiled against libxml2 20904 using older 20902\nProcessor count: 8\n",
         false,
         "Please update/reinstall VirtualBox",
         {"WARNING: VirtualBox incompatible dependencies detected."}},
    };
    for (const Case& c : cases) {
        vbm_.respond("list hostinfo", c.output);
        std::string message;
        TaskLogCapture log;
        EXPECT_EQ(vm_.is_system_ready(message), c.ready) << c.output;
        EXPECT_EQ(message, c.message) << c.output;
        std::vector<std::string> lines = log.messages();
        // Only the presence of the listed lines is checked. Other lines may be logged too, so an
        // empty list checks nothing about the log.
        for (const char* expected : c.logged) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << c.output << " should log " << expected;
        }
    }
}

// Translated, the listing is VirtualBox's when it gives one of the host's
// own processor counts.
TEST_F(DiscoveryTest, SystemReadinessInRussian) {
    hc::HostCpus cpus = hc::host_cpus();
    // The listings below are built from this machine's own count, so without one the test would
    // mean nothing.
    ASSERT_GT(cpus.configured, 0);
    const std::string head = "Информация о хосте:\n\nВремя хоста: 2027-01-03T10:00:00Z\n";
    std::string message;
    vbm_.respond("list hostinfo",
                 head + "Число процессоров: " + std::to_string(cpus.configured) + "\n");
    EXPECT_TRUE(vm_.is_system_ready(message));
    EXPECT_EQ(message, "");
    // The sum is larger than either count and so matches neither: with 8 configured and 8 online
    // the listing says 17.
    vbm_.respond("list hostinfo", head + "Число процессоров: " +
                                      std::to_string(cpus.configured + cpus.online + 1) + "\n");
    EXPECT_FALSE(vm_.is_system_ready(message));
    EXPECT_EQ(message, "Communication with VM Hypervisor failed.");
}

// The answer depends on the listing and on VirtualBox's version together. A differing version
// alone does not turn remote desktop off: the 7.2.4 pack under 7.2.6 stays on because its record
// says it is usable, while 7.1.10 under 7.1.12 has no "Usable:" line and is refused.
TEST_F(DiscoveryTest, ExtensionPackMustListTheRemoteDesktopModule) {
    auto fixture = [](const char* name) {
        return hc_test::read_all(std::string(HC_FIXTURE_DIR "/hypervisor/") + name);
    };
    const std::string no_rdp = "has no remote desktop module, remote desktop not enabled.";
    const std::string no_pack = "Required extension pack not installed, remote desktop not enabled.";
    const std::string mismatch =
        ": a pack that does not match VirtualBox is a known cause of saved states that fail to "
        "load.";
    const std::string kRussianPack =
        "Пакеты расширений: 1\nПакет № 0:   Oracle VirtualBox Extension Pack\n"
        "Версия:        7.1.4\nРевизия:       165100\nРедакция:\n"
        "Описание:      Oracle Cloud Infrastructure integration, VirtualBox RDP, PXE ROM.\n";
    auto kRussianTail = [](const char* usable, const char* why) {
        return std::string("Криптомодуль:  VBoxPuelCrypto\nГодный:         ") + usable +
               "\nПочему не годен: " + why + "\n";
    };
    // An empty version switches the mismatch check off, since versions_differ() needs three
    // numbers from both sides. "6.0.4_Ubuntu" still gives 6, 0 and 4, and so equals the pack's
    // 6.0.4.
    struct Case {
        const char* name;
        std::string listing;
        const char* virtualbox;  // its version; "" when not known
        bool on;
        std::vector<std::string> logged;
    } cases[] = {
        {"VirtualBox 6.0", fixture("list-extpacks-01.txt"), "6.0.4", true, {}},
        {"renamed in 7.1", fixture("list-extpacks-02.txt"), "7.2.4", true, {}},
        {"no module from 7.2.6", fixture("list-extpacks-03.txt"), "7.2.6", false,
         {"Extension pack 'Oracle VirtualBox Extension Pack' " + no_rdp}},
        {"no pack", "Extension Packs: 0\n", "7.0.14", false, {no_pack}},
        {"the module of another pack",
         "Extension Packs: 2\nPack no. 0:   Oracle VirtualBox Extension Pack\nVRDE Module:\n"
         "Pack no. 1:   Someone's RDP\nVRDE Module:  VBoxVRDP\n",
         "", false, {"Extension pack 'Oracle VirtualBox Extension Pack' " + no_rdp}},
        {"the name only in a description",
         "Extension Packs: 1\nPack no. 0:   Other Pack\nDescription:  needs Oracle VirtualBox "
         "Extension Pack\nVRDE Module:  VBoxVRDP\n",
         "", false, {no_pack}},
        {"not usable",
         "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\n"
         "VRDE Module:  VBoxVRDP\nUsable:       false\nWhy unusable: version mismatch\n",
         "", false,
         {"Extension pack 'Oracle VM VirtualBox Extension Pack' is not usable (version "
          "mismatch), remote desktop not enabled."}},
        {"one of two records ready",
         "Pack no. 0: Oracle VirtualBox Extension Pack\r\nVRDE Module:\r\n"
         "Pack no. 1: Oracle VirtualBox Extension Pack\r\nVRDE Module: VBoxVRDP\r\n",
         "", true, {}},
        {"listing failed", "VBoxManage: error: Details: code E_FAIL (0x80004005)\n", "7.0.14",
         false, {no_pack}},
        // VirtualBox updated without its pack: named, and usable as its
        // record says.
        {"the pack of an earlier version", fixture("list-extpacks-02.txt"), "7.2.6", true,
         {"Extension pack 'Oracle VirtualBox Extension Pack' is version 7.2.4, VirtualBox is "
          "version 7.2.6" +
          mismatch}},
        {"a pack of another version that does not say it is usable",
         "Pack no. 0:   Oracle VirtualBox Extension Pack\nVersion:        7.1.10\n"
         "VRDE Module:    VBoxVRDP\n",
         "7.1.12", false,
         {"Extension pack 'Oracle VirtualBox Extension Pack' is version 7.1.10, VirtualBox is "
          "version 7.1.12" +
              mismatch,
          "Extension pack 'Oracle VirtualBox Extension Pack' is not usable (its version is not "
          "VirtualBox's), remote desktop not enabled."}},
        // A distribution's build adds to its version.
        {"the same version", fixture("list-extpacks-01.txt"), "6.0.4_Ubuntu", true, {}},
        // Translated from 7.1.4: the lines keep their places.
        {"Russian", kRussianPack + "VRDE модуль:    VBoxVRDP\n" + kRussianTail("true", ""),
         "7.1.4", true, {}},
        {"Russian, no module", kRussianPack + "VRDE модуль:\n" + kRussianTail("true", ""), "7.1.4",
         false, {"Extension pack 'Oracle VirtualBox Extension Pack' " + no_rdp}},
        {"Russian, not usable",
         kRussianPack + "VRDE модуль:    VBoxVRDP\n" + kRussianTail("false", "несовпадение"),
         "7.1.4", false,
         {"Extension pack 'Oracle VirtualBox Extension Pack' is not usable (несовпадение), remote "
          "desktop not enabled."}},
        {"Russian, of an older layout without the crypto module",
         kRussianPack + "VRDE модуль:    VBoxVRDP\nГодный:         false\nПочему не годен: x\n",
         "7.1.4", false,
         {"Extension pack 'Oracle VirtualBox Extension Pack' is not usable (x), remote desktop "
          "not enabled."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vbm_.respond("list extpacks", c.listing);
        // Set directly in place of running initialize(), so a case can pair any listing with any
        // version.
        vm_.virtualbox_version_raw = c.virtualbox;
        // vm_ is shared by the cases and the flag outlasts a call; without this reset the second
        // mismatch case would log no mismatch line.
        vm_.run_state.extpack_mismatch_logged = false;
        TaskLogCapture log;
        EXPECT_EQ(vm_.is_extpack_installed(), c.on);
        // The whole log is compared, in order, so an empty list means that nothing may be logged.
        EXPECT_EQ(log.messages(), c.logged);
        // The mismatch is named once.
        log.clear();
        // Same listing and same version again. Other lines may repeat; only the mismatch text, the
        // one containing "known cause", must not.
        vm_.is_extpack_installed();
        EXPECT_FALSE(hc_test::has_line_with(log.messages(), "known cause"));
    }
}

TEST_F(DiscoveryTest, GuestAdditionsMustExistOnDisk) {
    std::string iso = slot_.file("VBoxGuestAdditions.iso");
    hc_test::write_all(iso, "iso");
    // The spaces after the path are deliberate: the value must be trimmed, or the file would not
    // be found on disk.
    vbm_.respond("list systemproperties", "API version:  7_0\nDefault Guest Additions ISO:     " +
                                              iso + "  \nLog history count: 3\n");
    std::string path = "old";
    EXPECT_EQ(vm_.get_guest_additions(path), 0);
    EXPECT_EQ(path, iso);

    // The listing still names the file, so this is the case of a path that is listed but gone: the
    // caller's string is emptied.
    unlink(iso.c_str());
    EXPECT_EQ(vm_.get_guest_additions(path), ERR_NOT_FOUND);
    EXPECT_EQ(path, "");

    // With no such line in the listing the error is the same, but the caller's string keeps its
    // old value.
    path = "old";
    vbm_.respond("list systemproperties", "API version:  7_0\n");
    EXPECT_EQ(vm_.get_guest_additions(path), ERR_NOT_FOUND);
    EXPECT_EQ(path, "old");
}

// The first "Name:" line wins, and its value runs from the first colon to the end of the line,
// because interface names contain colons themselves.
TEST_F(DiscoveryTest, FirstBridgedInterface) {
    vbm_.respond("list bridgedifs",
                 "Name:            en0: Wi-Fi (AirPort)\nGUID:   00000000\n\n"
                 "Name:            en1: Thunderbolt 1\n");
    std::string iface;
    EXPECT_EQ(vm_.get_default_network_interface(iface), 0);
    EXPECT_EQ(iface, "en0: Wi-Fi (AirPort)");

    iface = "kept";
    vbm_.respond("list bridgedifs", "");
    EXPECT_EQ(vm_.get_default_network_interface(iface), ERR_NOT_FOUND);
    EXPECT_EQ(iface, "kept");
    // A name that is blank after trimming counts as no interface.
    vbm_.respond("list bridgedifs", "Name:   \n");
    EXPECT_EQ(vm_.get_default_network_interface(iface), ERR_NOT_FOUND);
}

TEST_F(DiscoveryTest, VirtualBoxHome) {
    vbm_.respond("--version", "7.0.14r161095\n");
    // Copied into a string, because later changes to the environment may invalidate the pointer
    // getenv returns.
    const std::string path_before = getenv("PATH");
    // That initialisation leaves PATH alone is checked only on a machine without VBoxManage in
    // these two folders; elsewhere the block is skipped.
    if (access("/usr/bin/VBoxManage", F_OK) != 0 &&
        access("/usr/local/bin/VBoxManage", F_OK) != 0) {
        EXPECT_EQ(vm_.initialize(), 0);
        EXPECT_EQ(getenv("PATH"), path_before);
    }

    // The user's own home, and the environment left alone.
    unsetenv("VBOX_USER_HOME");
    setenv("HOME", "/home/volunteer", 1);
    ASSERT_EQ(vm_.initialize(), 0);
    EXPECT_EQ(vm_.virtualbox_home_directory, "/home/volunteer/.VirtualBox");
    EXPECT_EQ(getenv("VBOX_USER_HOME"), nullptr);

    // An explicit VBOX_USER_HOME wins over HOME, which is still set here.
    setenv("VBOX_USER_HOME", "/elsewhere/vbox", 1);
    ASSERT_EQ(vm_.initialize(), 0);
    EXPECT_EQ(vm_.virtualbox_home_directory, "/elsewhere/vbox");

    // In the sandbox the home sits beside the project directory, whatever
    // VBOX_USER_HOME said, and VirtualBox is told so.
    std::string project = slot_.file("projects/example.org");
    // mkdir makes one level at a time, so the parent comes first.
    ASSERT_EQ(mkdir(slot_.file("projects").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(project.c_str(), 0755), 0);
    // A reference, not a copy: the changes must reach the init data that SetUp attached to vm_.
    APP_INIT_DATA& aid = init_data_;
    snprintf(aid.project_dir, sizeof aid.project_dir, "%s", project.c_str());
    aid.using_sandbox = true;
    ASSERT_EQ(vm_.initialize(), 0);
    // The path is kept as joined, with its "..", so it is compared in that form; on disk it is
    // projects/virtualbox.
    EXPECT_EQ(vm_.virtualbox_home_directory, project + "/../virtualbox");
    EXPECT_EQ(std::string(getenv("VBOX_USER_HOME")), project + "/../virtualbox");
    struct stat st;
    // The test never makes this folder, so finding it shows that initialize() did.
    EXPECT_EQ(stat(slot_.file("projects/virtualbox").c_str(), &st), 0);
    EXPECT_EQ(vm_.scratch_directory, project + "/scratch");

    // Without HOME the same sandbox home is used.
    aid.using_sandbox = false;
    unsetenv("HOME");
    // The sandbox run above set this variable. Left in place, it would be taken for the user's own
    // choice and the fallback would not be reached.
    unsetenv("VBOX_USER_HOME");
    ASSERT_EQ(vm_.initialize(), 0);
    EXPECT_EQ(vm_.virtualbox_home_directory, project + "/../virtualbox");
}

// Compared with 7.2.16 from the major number down, a later part counting only when the earlier
// ones are equal: 7.3.0 is newer despite its release of 0, 7.1.99 is not despite its 99, and
// 7.2.16 itself is not newer.
TEST(ClientVersion, StrictlyNewer) {
    struct Case {
        int major, minor, release;
        bool newer;
    } cases[] = {
        {7, 2, 16, false}, {7, 2, 17, true},  {7, 3, 0, true},
        {8, 0, 0, true},   {7, 1, 99, false}, {6, 9, 99, false},
    };
    APP_INIT_DATA aid;
    for (const Case& c : cases) {
        aid.major_version = c.major;
        aid.minor_version = c.minor;
        aid.release = c.release;
        EXPECT_EQ(is_kavri_client_version_newer(aid, 7, 2, 16), c.newer)
            << c.major << "." << c.minor << "." << c.release;
    }
}

}  // namespace
