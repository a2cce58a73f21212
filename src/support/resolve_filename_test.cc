#include "support/resolve_filename.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/test_util.h"

namespace {

TEST(ResolveFilename, SoftLinkFilesAndFallbacks) {
    hc_test::TempDir dir;
    hc_test::ScopedChdir cd(dir.path());
    hc_test::write_all("linked", "<soft_link>../../projects/proj/job_1.xml</soft_link>\n");
    hc_test::write_all("plain", "<job_desc>\n<soft_link>x</soft_link>\n");
    hc_test::write_all("second", "\n<soft_link>../x</soft_link>\n");
    hc_test::write_all("target", "");
    ASSERT_EQ(symlink("target", "symlinked"), 0);
    struct Case {
        const char* logical;
        const char* physical;
    } cases[] = {
        {"linked", "../../projects/proj/job_1.xml"},
        {"plain", "plain"},  // first line is not a soft link
        {"second", "second"},
        {"missing", "missing"},
        {"symlinked", "symlinked"},
    };
    for (const Case& c : cases) {
        char buf[1024];
        EXPECT_EQ(kavri_resolve_filename(c.logical, buf, sizeof buf), 0) << c.logical;
        EXPECT_STREQ(buf, c.physical) << c.logical;
        std::string s;
        EXPECT_EQ(kavri_resolve_filename_s(c.logical, s), 0) << c.logical;
        EXPECT_EQ(s, c.physical) << c.logical;
    }
    char small[8];
    EXPECT_EQ(kavri_resolve_filename("linked", small, sizeof small), 0);
    EXPECT_STREQ(small, "../../p");

    char buf[16];
    std::string s;
    EXPECT_EQ(kavri_resolve_filename(nullptr, buf, sizeof buf), -116);
    EXPECT_EQ(kavri_resolve_filename_s(nullptr, s), -116);
}

}  // namespace
