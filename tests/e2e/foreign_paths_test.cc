// Volunteers name their folders in their own language, and the client may
// start the task with any locale or none: a job in a folder with letters
// beyond ASCII, a blank and a quote runs to its end either way.
#include <locale.h>

#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

struct LocaleCase {
    const char* name;
    std::vector<std::string> locale;
    const char* needs = nullptr;  // a locale the system must have
};

// The system has locale `name` (a missing one would make the task fall
// back to the C locale, repeating another case).
bool locale_installed(const char* name) {
    std::string before = setlocale(LC_ALL, nullptr);
    bool ok = setlocale(LC_ALL, name) != nullptr;
    setlocale(LC_ALL, before.c_str());
    return ok;
}

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.name;
}

const char kFolder[] = "Données de l'équipe";

class ForeignPaths : public Scenario, public ::testing::WithParamInterface<LocaleCase> {
  protected:
    ForeignPaths() : Scenario(kFolder) {}
};

TEST_P(ForeignPaths, JobRunsToItsEnd) {
    if (GetParam().needs && !locale_installed(GetParam().needs)) {
        GTEST_SKIP() << "the locale " << GetParam().needs << " is not installed (locale-gen)";
    }
    locale(GetParam().locale);
    // The paths reach VirtualBox in the disk checks, the creation, the
    // disks, the floppy, the shared folder and the removal.
    job("<enable_shared_directory/><enable_floppyio/>"
        "<completion_trigger_file>done</completion_trigger_file>"
        "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>");
    guest("finish", {{"STATUS", "0"}, {"RUN_FOR", "3"}});
    EXPECT_EQ(run({"--checkpoint-period", "1"}), 0);
    EXPECT_EQ(finish_file(), "0");
    EXPECT_FALSE(task_log_has("fatal error")) << "VBoxManage could not read its arguments";
    EXPECT_TRUE(task_log_has("Checkpoint completed."));
    const std::string vm = vm_name();
    EXPECT_EQ(calls_starting("createvm --name " + vm + " --basefolder " + slot(), true).size(), 1u);
    EXPECT_EQ(
        calls_starting(
            "sharedfolder add " + vm + " --name shared --hostpath " + slot_file("shared"), true)
            .size(),
        1u);
    expect_no_vm_left();
}

const LocaleCase kLocales[] = {
    {"no_locale_at_all", {}},
    {"german_utf8", {"LANG=de_DE.UTF-8"}, "de_DE.UTF-8"},
    {"c_locale", {"LC_ALL=C"}},
};

INSTANTIATE_TEST_SUITE_P(Locales, ForeignPaths, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
