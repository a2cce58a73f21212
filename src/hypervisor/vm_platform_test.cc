// Job and host architectures as the program reads them.
#include "hypervisor/vm_platform.h"

#include <gtest/gtest.h>

namespace {

// The suffix has to be the very end of the name: "arm64_Linux" carries the same letters at the
// front and still counts as x86, and so does the empty name.
TEST(VmPlatform, AJobIsArmOnlyWhenItsTypeEndsInArm64) {
    struct Case {
        const char* os_name;
        hc::VmArch arch;
    } cases[] = {
        {"Ubuntu24_LTS_arm64", hc::VmArch::kArm}, {"Other_arm64", hc::VmArch::kArm},
        {"Ubuntu_64", hc::VmArch::kX86},          {"Linux26", hc::VmArch::kX86},
        {"arm64_Linux", hc::VmArch::kX86},        {"", hc::VmArch::kX86},
    };
    for (const Case& c : cases) EXPECT_EQ(hc::job_arch(c.os_name), c.arch) << c.os_name;
}

// The last three lines must give an empty platform: one has the name only inside the parentheses,
// one is guest output, one is empty.
TEST(VmPlatform, PlatformIsReadFromTheLogsFirstLine) {
    struct Case {
        const char* line;
        const char* platform;
        hc::VmArch arch;
    } cases[] = {
        {"00:00:00.720603 VirtualBox VM 7.0.6_BETA4 r155176 darwin.arm64 (Jan 11 2023 15:33:16) "
         "release log\n",
         "darwin.arm64", hc::VmArch::kArm},
        {"VirtualBox COM Server 5.1.12 r112440 win.x86 (Dec 20 2016 16:01:00) release log",
         "win.x86", hc::VmArch::kX86},
        {"VirtualBox XPCOM Server 7.1.4 r165100 darwin.amd64 (Oct 10 2024) release log",
         "darwin.amd64", hc::VmArch::kX86},
        // Only before the build date, and only a word VirtualBox writes.
        {"VirtualBox VM 7.0.14 (linux.arm64) release log", "", hc::VmArch::kX86},
        {"00:00:01.000 Guest Log: Linux.arm64 ready", "", hc::VmArch::kX86},
        {"", "", hc::VmArch::kX86},
    };
    for (const Case& c : cases) {
        std::string platform = hc::platform_in_log_line(c.line);
        EXPECT_EQ(platform, c.platform) << c.line;
        // The platform just read is passed on, not the expected text, so the cases with an empty
        // platform also check that platform_arch() answers x86 for an empty string.
        EXPECT_EQ(hc::platform_arch(platform), c.arch) << c.line;
    }
}

}  // namespace
