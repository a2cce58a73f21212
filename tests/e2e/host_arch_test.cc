// The host the stand-ins play (HC_TEST_HOST_ARCH): the test build of the
// program takes it for the machine it runs on, and the VirtualBox stand-in
// names it as its platform, so the two agree. Then the jobs each host can
// run and those it cannot, with VirtualBox naming its platform in its logs.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

struct HostCase {
    const char* name;
    const char* played;  // "": none, the real host
    const char* os;      // a job this host can run
    // The task log's line for an x86_64 build of the program and for an
    // arm64 one (the real host is taken for the build's own architecture).
    const char* on_x86_build;
    const char* on_arm_build;
};
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

#if defined(__aarch64__) || defined(__arm64__)
const bool kArmBuild = true;
#else
const bool kArmBuild = false;
#endif

// VirtualBox on an arm64 machine runs ARM guests only.
const char* const kRealHostJob = kArmBuild ? "Other_arm64" : "Linux26";

class PlayedHost : public Scenario, public ::testing::WithParamInterface<HostCase> {};

TEST_P(PlayedHost, IsTheHostOfTheProgramAndOfVirtualBox) {
    job(std::string("<os_name>") + GetParam().os +
        "</os_name><enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>");
    guest("finish", {{"RUN_FOR", "0"}});
    std::string played = GetParam().played;
    if (!played.empty()) task_env("HC_TEST_HOST_ARCH", played);
    EXPECT_EQ(run(), 0);

    std::string line = kArmBuild ? GetParam().on_arm_build : GetParam().on_x86_build;
    EXPECT_TRUE(task_log_has(line)) << line;

    // VirtualBox names its platform on the first line of its service log;
    // unless told otherwise the stand-in plays an x86 host.
    std::string svc = read(vbox_home() + "/VBoxSVC.log");
    std::string platform = played == "arm64" ? ".arm64 " : ".amd64 ";
    EXPECT_NE(svc.substr(0, svc.find('\n')).find(platform), std::string::npos) << svc;
}

INSTANTIATE_TEST_SUITE_P(
    E2e, PlayedHost,
    ::testing::Values(
        HostCase{"Real", "", kRealHostJob, "Detected: Host architecture x86_64, running natively",
                 "Detected: Host architecture arm64, running natively"},
        HostCase{"Arm64", "arm64", "Other_arm64",
                 "Detected: Host architecture arm64, running translated (x86_64 code)",
                 "Detected: Host architecture arm64, running natively"},
        HostCase{"X86_64", "x86_64", "Linux26",
                 "Detected: Host architecture x86_64, running natively",
                 "Detected: Host architecture x86_64, running natively"}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// VirtualBox's code for a machine the host cannot run, as a finish status.
const char kPlatformArchNotSupported[] = "-2135228398";  // 0x80bb0012

struct FitCase {
    const char* name;
    const char* platform;  // what VirtualBox's logs name
    const char* os;
    // "" when the job runs; else the line naming both architectures.
    const char* refused;
};
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class JobOnHost : public Scenario, public ::testing::WithParamInterface<FitCase> {};

TEST_P(JobOnHost, RunsOrEndsBeforeAnythingIsCreated) {
    const FitCase& c = GetParam();
    job(std::string("<os_name>") + c.os +
        "</os_name><enable_shared_directory/><enable_floppyio/>"
        "<completion_trigger_file>done</completion_trigger_file>");
    guest("finish", {{"RUN_FOR", "0"}, {"STATUS", "3"}});
    // 7.1, the first VirtualBox that names a VM's platform.
    faults(std::string("host ") + c.platform + "\nversion 7.1.6r167084\n");
    run();

    EXPECT_TRUE(task_log_has(std::string("Detected: VirtualBox platform ") + c.platform));
    std::string trace = read(slot_file("vbox_trace.txt"));
    if (*c.refused) {
        EXPECT_EQ(finish_file().substr(0, 11), kPlatformArchNotSupported) << finish_file();
        std::string log = task_log();
        size_t at = log.find(c.refused);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(c.refused, at + 1), std::string::npos) << "logged twice:\n" << log;
        EXPECT_EQ(calls_starting("createvm"), std::vector<std::string>());
        EXPECT_EQ(calls_starting("registervm"), std::vector<std::string>());
    } else {
        EXPECT_EQ(finish_file(), "3") << task_log();
        // No command was refused: the VM is made as an ARM machine takes
        // it. The only calls that fail are the look for a VM of an earlier
        // start and for snapshots to delete, none there.
        std::vector<std::string> failed = calls();
        for (const std::string& ok : calls(true)) {
            failed.erase(std::find(failed.begin(), failed.end(), ok));
        }
        EXPECT_EQ(failed,
                  (std::vector<std::string>{"showvminfo " + vm_name() + " --machinereadable",
                                            "snapshot " + vm_name() + " list"}));
        EXPECT_EQ(trace.find("0x80bb0012"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("NOT_SUPPORTED"), std::string::npos) << trace;
        std::vector<std::string> created = calls_starting("createvm");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_NE(created[0].find("--platform-architecture arm"), std::string::npos)
            << created[0];
        // The mailbox is off, with a line saying to use the shared folder.
        EXPECT_TRUE(task_log_has("The floppy mailbox is off: ARM VMs have no floppy controller."));
        for (const std::string& call : calls()) {
            EXPECT_EQ(call.find("floppy"), std::string::npos) << call;
            EXPECT_EQ(call.find("--type fdd"), std::string::npos) << call;
        }
    }
    expect_no_vm_left();
}

const FitCase kFitCases[] = {
    {"ArmJobOnAppleSilicon", "darwin.arm64", "Ubuntu24_LTS_arm64", ""},
    {"X86JobOnAppleSilicon", "darwin.arm64", "Ubuntu_64",
     "ERROR: The job needs an x86 VM (Ubuntu_64) but VirtualBox on this host runs ARM VMs only; "
     "it cannot run here."},
    {"ArmJobOnIntelMac", "darwin.amd64", "Ubuntu24_LTS_arm64",
     "ERROR: The job needs an ARM VM (Ubuntu24_LTS_arm64) but VirtualBox on this host runs x86 "
     "VMs only; it cannot run here."},
    {"ArmJobOnLinux", "linux.amd64", "Debian12_arm64",
     "ERROR: The job needs an ARM VM (Debian12_arm64) but VirtualBox on this host runs x86 VMs "
     "only; it cannot run here."},
};

INSTANTIATE_TEST_SUITE_P(E2e, JobOnHost, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
