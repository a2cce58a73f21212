/*
 * Checks the mapping between machine names and Cpu values, the consistency of what detection
 * reports, and the override behind host_arch(). Expectations about the real machine are relations
 * between its fields and build_cpu(), so they do not depend on which known architecture runs them.
 * The override is state of the whole process, so the test that sets it puts the detected answer
 * back.
 */
#include "support/host_arch.h"

#include <string.h>

#include "gtest/gtest.h"

namespace {

TEST(HostArch, NamesMachinesAsUnameAndTheProgramDo) {
    struct Case {
        const char* name;
        hc::Cpu cpu;
    };
    // Matching is exact and case-sensitive, so "ARM64" and the empty name both give kUnknown.
    const Case cases[] = {
        {"x86_64", hc::Cpu::kX86_64}, {"amd64", hc::Cpu::kX86_64}, {"arm64", hc::Cpu::kArm64},
        {"aarch64", hc::Cpu::kArm64}, {"i386", hc::Cpu::kUnknown}, {"", hc::Cpu::kUnknown},
        {"ARM64", hc::Cpu::kUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(c.cpu, hc::cpu_from_name(c.name)) << c.name;
    for (hc::Cpu cpu : {hc::Cpu::kX86_64, hc::Cpu::kArm64}) {
        EXPECT_EQ(cpu, hc::cpu_from_name(hc::cpu_name(cpu)));
    }
    EXPECT_STREQ("unknown", hc::cpu_name(hc::Cpu::kUnknown));
}

// Only a program whose code is not the machine's runs translated, and then
// on an arm64 machine.
TEST(HostArch, DetectsTheMachineThisRunsOn) {
    hc::HostArch arch = hc::detect_host_arch();
    ASSERT_NE(hc::Cpu::kUnknown, arch.cpu);
    if (arch.translated) {
        EXPECT_EQ(hc::Cpu::kArm64, arch.cpu);
        EXPECT_EQ(hc::Cpu::kX86_64, hc::build_cpu());
    } else {
        EXPECT_EQ(hc::build_cpu(), arch.cpu);
    }
}

TEST(HostArch, AnswersWhatWasSetInsteadOfWhatWasDetected) {
    hc::HostArch played;
    played.cpu = hc::Cpu::kArm64;
    played.translated = true;
    hc::set_host_arch(played);
    EXPECT_EQ(hc::Cpu::kArm64, hc::host_arch().cpu);
    EXPECT_TRUE(hc::host_arch().translated);
    // An override can be replaced but not removed, so the detected answer is stored as the new
    // override.
    hc::set_host_arch(hc::detect_host_arch());
}

}  // namespace
