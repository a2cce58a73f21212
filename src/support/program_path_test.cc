#include "support/program_path.h"

#include <sys/stat.h>

#include "gtest/gtest.h"
#include "testing/test_util.h"

namespace {

TEST(ProgramPath, FindsTheFirstExecutableOnThePath) {
    hc_test::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b/tool").c_str(), 0755), 0);  // a folder is no program
    hc_test::write_all(dir.file("a/tool"), "not executable");
    ASSERT_EQ(mkdir(dir.file("c").c_str(), 0755), 0);
    hc_test::write_all(dir.file("c/tool"), "#!/bin/sh\n");
    ASSERT_EQ(chmod(dir.file("c/tool").c_str(), 0755), 0);
    std::string path = dir.file("missing") + ":" + dir.file("a") + ":" + dir.file("b") + ":" +
                       dir.file("c");
    EXPECT_EQ(hc::find_program("tool", path), dir.file("c/tool"));
    EXPECT_EQ(hc::find_program("tool", dir.file("a") + ":" + dir.file("b")), "");
    EXPECT_EQ(hc::find_program("tool", ""), "");
    // An empty entry is the working directory, as for the launcher.
    hc_test::ScopedChdir cd(dir.file("c"));
    EXPECT_EQ(hc::find_program("tool", dir.file("a") + ":"), "./tool");
}

}  // namespace
