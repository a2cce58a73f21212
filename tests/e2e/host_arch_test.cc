// The host the stand-ins play (HC_TEST_HOST_ARCH): the test build of the
// program takes it for the machine it runs on, and the VirtualBox stand-in
// names it as its platform, so the two agree.
#include "support/host_arch.h"

#include <ostream>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

struct HostCase {
    const char* name;
    const char* played;  // "": none, the real host
    const char* os;      // a job this host can run
};
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

// VirtualBox on an arm64 machine runs ARM guests only.
const char* const kRealHostJob =
    hc::detect_host_arch().cpu == hc::Cpu::kArm64 ? "Other_arm64" : "Linux26";

class PlayedHost : public Scenario, public ::testing::WithParamInterface<HostCase> {};

TEST_P(PlayedHost, IsTheHostOfTheProgramAndOfVirtualBox) {
    job(std::string("<os_name>") + GetParam().os +
        "</os_name><enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>");
    guest("finish", {{"RUN_FOR", "0"}});
    std::string played = GetParam().played;
    if (!played.empty()) task_env("HC_TEST_HOST_ARCH", played);
    int status = run();
    if (played == "arm64") {
        // VirtualBox there runs ARM machines only: the x86 job ends with
        // VirtualBox's code for it (0x80bb0012).
        EXPECT_EQ(finish_file().substr(0, 11), "-2135228398") << finish_file();
    } else {
        EXPECT_EQ(status, 0);
    }

    hc::Cpu cpu = played.empty() ? hc::detect_host_arch().cpu : hc::cpu_from_name(played.c_str());
    bool translated = played.empty() ? hc::detect_host_arch().translated
                                     : cpu == hc::Cpu::kArm64 && hc::build_cpu() != cpu;
    std::string line = std::string("Detected: Host architecture ") + hc::cpu_name(cpu);
    line += translated
                ? std::string(", running translated (") + hc::cpu_name(hc::build_cpu()) + " code)"
                : ", running natively";
    EXPECT_TRUE(task_log_has(line)) << line;

    // VirtualBox names its platform on the first line of its service log;
    // unless told otherwise the stand-in plays an x86 host.
    std::string svc = read(vbox_home() + "/VBoxSVC.log");
    std::string platform = played == "arm64" ? ".arm64 " : ".amd64 ";
    EXPECT_NE(svc.substr(0, svc.find('\n')).find(platform), std::string::npos) << svc;
}

INSTANTIATE_TEST_SUITE_P(E2e, PlayedHost,
                         ::testing::Values(HostCase{"Real", "", kRealHostJob},
                                           HostCase{"Arm64", "arm64", "Other_arm64"},
                                           HostCase{"X86_64", "x86_64", "Linux26"}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
