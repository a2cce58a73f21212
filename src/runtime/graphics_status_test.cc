/*
 * Tests the status file in a round trip through an attached runtime and with handwritten contents,
 * and the graphics block by mapping it twice. The fixture provides the client's shared memory, the
 * timer ticks and the clock that the written time is compared with.
 */
#include "runtime/graphics_status.h"

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "runtime/init_data_runtime.h"
#include "runtime/runtime_test_fixture.h"

namespace {

using hc_test::RuntimeTest;
using hc_test::write_all;
using GraphicsStatusTest = RuntimeTest;

TEST_F(GraphicsStatusTest, WrittenStatusReadsBack) {
    start_attached();
    // The flag takes the real route: control channel, one timer tick, kavri_status, and from there
    // into the file.
    send(shm->control_request, "<suspend/>");
    ticks(1);
    ASSERT_EQ(kavri_write_graphics_status(12.5, 20, 0.75), 0);
    double updated = 0, cpu = 0, elapsed = 0, fraction = 0;
    KAVRI_STATUS s;
    ASSERT_EQ(kavri_parse_graphics_status(updated, cpu, elapsed, fraction, s), 0);
    EXPECT_DOUBLE_EQ(updated, clock.now());
    // 12.5, 20 and 0.75 pass through six decimals unchanged, so exact comparison works.
    EXPECT_EQ(cpu, 12.5);
    EXPECT_EQ(elapsed, 20);
    EXPECT_EQ(fraction, 0.75);
    EXPECT_EQ(s.suspended, 1);
    EXPECT_EQ(s.quit_request, 0);
}

TEST_F(GraphicsStatusTest, ReaderRejectsMissingForeignAndTruncatedFiles) {
    // The third file is well formed but stops before its closing tags; the fourth holds an unknown
    // element that must be passed over.
    struct Case {
        const char* contents;  // null: no file
        int rc;
    } cases[] = {
        {nullptr, -108},
        {"<other>\n</other>\n", -112},
        {"<graphics_status>\n<cpu_time>3</cpu_time>\n<kavri_status>\n<suspended>1</suspended>\n",
         -112},
        {"<graphics_status>\n<extra><x>1</x></extra>\n<kavri_status>\n<suspended>1</suspended>\n"
         "</kavri_status>\n</graphics_status>\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "none");
        unlink(GRAPHICS_STATUS_FILE);
        if (c.contents) write_all(GRAPHICS_STATUS_FILE, c.contents);
        // Nonzero values and a set flag make the clearing visible even when there is no file.
        double updated = 9, cpu = 9, elapsed = 9, fraction = 9;
        KAVRI_STATUS s;
        s.abort_request = 1;
        EXPECT_EQ(kavri_parse_graphics_status(updated, cpu, elapsed, fraction, s), c.rc);
        EXPECT_EQ(s.abort_request, 0);  // zeroed first
        EXPECT_EQ(updated, 0);
        if (c.rc == 0) {
            EXPECT_EQ(s.suspended, 1);
        }
    }
}

TEST_F(GraphicsStatusTest, GraphicsBlockIsNamedForProgramAndSlot) {
    start_attached();  // slot 3
    void* made = kavri_graphics_make_shmem("viewer", 4096);
    ASSERT_NE(made, nullptr);
    struct stat sb;
    ASSERT_EQ(stat("kavri_viewer_3", &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0660u);
    EXPECT_EQ(sb.st_size, 4096);
    // Written through one mapping and read through the other, which shows that both share the same
    // memory.
    strcpy(static_cast<char*>(made), "shared");
    void* got = kavri_graphics_get_shmem("viewer");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(static_cast<char*>(got), "shared");
    EXPECT_EQ(kavri_graphics_get_shmem("other"), nullptr);
    // Size 0 is refused before the existing block is touched.
    EXPECT_EQ(kavri_graphics_make_shmem("viewer", 0), nullptr);
}

}  // namespace
