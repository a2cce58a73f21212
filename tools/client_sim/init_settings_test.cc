/*
 * Checks that settings given as text survive the trip into an init data file and back, that the
 * defaults suit a job that runs a VM, and that relative directories are expanded. The tests start
 * from default_init_data() or an APP_INIT_DATA of their own and change it through
 * apply_init_setting(), the same entry point for both spellings of a name.
 */
#include "init_settings.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "testing/test_util.h"

namespace client_sim {
namespace {

// Written with the project's writer and read back with its reader.
void round_trip(const APP_INIT_DATA& in, APP_INIT_DATA& out) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    write_init_data_file(f, in);
    // Goes back to the start: the position is at the end after writing, and C requires a
    // repositioning or flush between writing and reading one stream.
    rewind(f);
    ASSERT_EQ(parse_init_data_file(f, out), 0);
    fclose(f);
}

TEST(InitSettings, EverySettingReachesTheWrittenInitData) {
    APP_INIT_DATA aid;
    default_init_data(aid);
    const char* const settings[][2] = {
        {"slot-number", "4"},           {"result-name", "job_7_0"},
        {"client-version", "7.2.16"},   {"checkpoint-period", "600"},
        {"cpu-usage-limit", "50"},      {"daily_xfer_limit_mb", "2048"},
        {"max-bytes-sec-down", "2048"}, {"user-name", "A & B"},
        {"project-dir", "/p/proj"},     {"vm-extensions-disabled", ""},
        {"vbox-window", "1"},           {"p-features", "fpu svm"},
        {"wu-cpu-time", "12.5"},        {"fraction-done-start", "0.25"},
    };
    for (const auto& s : settings) {
        std::string error;
        ASSERT_TRUE(apply_init_setting(aid, s[0], s[1], error)) << s[0] << ": " << error;
    }
    APP_INIT_DATA back;
    round_trip(aid, back);
    EXPECT_TRUE(back.equals_except_app_files(aid));
    EXPECT_EQ(back.slot, 4);
    EXPECT_STREQ(back.result_name, "job_7_0");
    // 7 * 10000 + 2 * 100 + 16 = 70216, which checks all three parts of the version at once.
    EXPECT_EQ(back.major_version * 10000 + back.minor_version * 100 + back.release, 70216);
    EXPECT_EQ(back.checkpoint_period, 600);
    EXPECT_EQ(back.global_prefs.cpu_usage_limit, 50);
    EXPECT_EQ(back.global_prefs.daily_xfer_limit_mb, 2048);
    // The ampersand is special in XML-style text, so it has to come back as itself.
    EXPECT_STREQ(back.user_name, "A & B");
    EXPECT_TRUE(back.vm_extensions_disabled);
    EXPECT_STREQ(back.host_info.p_features, "fpu svm");
    // Not among the settings above: defaults have to survive the trip too.
    EXPECT_EQ(back.shm_key, -1);
    EXPECT_EQ(back.fraction_done_end, 1);
}

TEST(InitSettings, DefaultsDescribeAHostThatCanRunAVm) {
    APP_INIT_DATA aid;
    default_init_data(aid);
    EXPECT_NE(strstr(aid.host_info.p_features, "vmx"), nullptr);
    EXPECT_GT(aid.ncpus, 0);
    EXPECT_EQ(aid.checkpoint_period, aid.global_prefs.disk_interval);
    EXPECT_GT(aid.major_version, 7);
}

TEST(InitSettings, RelativeDirectoriesBecomeAbsolute) {
    hc_test::TempDir dir;
    hc_test::ScopedChdir cd(dir.path());
    APP_INIT_DATA aid;
    std::string error;
    ASSERT_TRUE(apply_init_setting(aid, "project-dir", "./projects/p", error));
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Compared with getcwd() rather than dir.path(), because the temporary directory may be
    // reached through a symbolic link, which getcwd() resolves.
    EXPECT_EQ(std::string(aid.project_dir), std::string(cwd) + "/projects/p");
}

}  // namespace
}  // namespace client_sim
