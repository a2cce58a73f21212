// VirtualBox as volunteers have it: a slot in a folder named in their own
// language on a host where VirtualBox reads its arguments as ASCII, and the
// extension packs of VirtualBox 7.1 and 7.2.6 (renamed, then without the
// remote-desktop server) for a job that asks for remote desktop, also when
// VirtualBox is updated between two starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

const char kFolder[] = "Données de l'équipe";

class Locale : public Campaign {
  protected:
    Locale() : Campaign(kFolder) {}
};

// VirtualBox cannot convert the slot's path: the first call that names it
// fails with VirtualBox's own line, and the job ends at once with a
// failure that says so, not later as a VM that "could not be created".
TEST_F(Locale, ConversionFailureEndsTheJobWithItsLine) {
    worker_job();
    faults("ctype-ascii\n");
    run_once();
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), "finish -148");
    EXPECT_TRUE(task_log_has("Output:\nVBoxManage: fatal error: RTR3Init: VERR_NO_TRANSLATION\n"));
    EXPECT_TRUE(task_log_has("folder names with letters beyond ASCII need a UTF-8 locale"));
    EXPECT_EQ(count_calls("startvm"), 0);
    expect_no_crash();
    expect_nothing_left();
}

struct PackCase {
    const char* name;
    const char* faults;
    // Remote desktop turned on (with VirtualBox's pack as its server).
    bool remote_desktop;
    const char* logged;
};

void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtensionPack : public Campaign, public ::testing::WithParamInterface<PackCase> {};

TEST_P(ExtensionPack, RemoteDesktopOnlyWithTheServer) {
    const PackCase& c = GetParam();
    worker_job(4, 0, "<enable_remotedesktop/>");
    faults(c.faults);
    run_once();
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), "finish 0");
    EXPECT_EQ(count_calls("modifyvm --vrde"), c.remote_desktop ? 1 : 0);
    if (*c.logged) {
        EXPECT_TRUE(task_log_has(c.logged)) << c.logged;
    }
    expect_no_crash();
    expect_nothing_left();
}

const PackCase kPackCases[] = {
    {"renamed_in_7_1", "extpack 7.1\nversion 7.1.6r167084\n", true, ""},
    {"no_server_from_7_2_6", "extpack 7.2.6\nversion 7.2.6r172322\n", false,
     "Extension pack 'Oracle VirtualBox Extension Pack' has no remote desktop module, remote "
     "desktop not enabled."},
    {"no_pack", "no-extpack\n", false,
     "Required extension pack not installed, remote desktop not enabled."},
};

INSTANTIATE_TEST_SUITE_P(Packs, ExtensionPack, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& info) {
                             return std::string(info.param.name);
                         });

// VirtualBox is updated to 7.2.6 while the job waits in its saved state with
// remote desktop on: the next start turns it off first, so that the VM
// powers up and the job goes on.
TEST_F(ExtensionPack, UpdateThatRemovesTheServerKeepsTheVmStarting) {
    worker_job(8, 0, "<enable_remotedesktop/><enable_vm_savestate_usage/>");
    faults("extpack 7.1\nversion 7.2.4r170995\n");
    run_once(e2e::once_running("quit", 2));
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), "temporary 86400");
    faults("extpack 7.2.6\nversion 7.2.6r172322\n");
    run_until_finished(2);
    EXPECT_EQ(final_status(), "0");
    EXPECT_EQ(count_calls("modifyvm --vrde off"), 1);
    EXPECT_TRUE(task_log_has("has no remote desktop module, remote desktop not enabled."));
    EXPECT_FALSE(task_log_has("does not include a VRDE module"));
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

}  // namespace
}  // namespace faults
