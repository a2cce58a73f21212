/*
 * Table tests for the two path functions: URLs against the directory names they give, and link
 * files written to a temporary directory against the path expected inside the project.
 */
#include "runtime/init_data_links.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_util.h"

namespace {

TEST(UrlToProjectDir, KeepsOnlySafeCharactersInsideProjects) {
    struct Case {
        const char* url;
        int len;
        const char* dir;
    } cases[] = {
        {"http://www.example.org/vm/", 256, "projects/www.example.org_vm"},
        {"https://host.example:8080/a/b?c=d", 256, "projects/host.example_8080_a_b_c_d"},
        {"no-scheme_here.org", 256, "projects/no-scheme_here.org"},
        {"http://x//", 256, "projects/x_"},
        {"http://../", 256, "projects/__"},
        {"http://.", 256, "projects/_"},
        {"http://www.example.org/", 13, "projects/www"},
    };
    for (const Case& c : cases) {
        char dir[256];
        url_to_project_dir(c.url, dir, c.len);
        EXPECT_STREQ(dir, c.dir) << c.url;
    }
}

TEST(ResolveSoftLink, GivesThePathInsideTheProject) {
    hc_test::TempDir dir;
    // The p10 case needs the slash after the project name to be compared. The case with an empty
    // first line shows that a link on the second line is not found.
    struct Case {
        const char* content;  // null: no file
        const char* project_dir;
        const char* expected;
    } cases[] = {
        {"<soft_link>../../projects/p1/disk.vdi</soft_link>\n", "projects/p1", "disk.vdi"},
        {"<soft_link>../../projects/p1/sub/f</soft_link>", "projects/p1", "sub/f"},
        {"<soft_link>../../projects/p10/disk.vdi</soft_link>\n", "projects/p1", ""},
        {"<soft_link>/abs/disk.vdi</soft_link>\n", "projects/p1", ""},
        {"plain contents\n", "projects/p1", ""},
        {"\n<soft_link>../../projects/p1/disk.vdi</soft_link>\n", "projects/p1", ""},
        {nullptr, "projects/p1", ""},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("link");
        // All cases share one path, so without this the case with no file would read the previous
        // one.
        unlink(path.c_str());
        if (c.content) hc_test::write_all(path, c.content);
        EXPECT_EQ(resolve_soft_link(c.project_dir, path.c_str()), c.expected)
            << (c.content ? c.content : "(none)");
    }
}

}  // namespace
