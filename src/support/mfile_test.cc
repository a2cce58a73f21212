/*
 * Checks what reaches the file and when, what the adding methods return, and which error comes
 * back when writing fails. Files are read back between steps to tell buffered text from written
 * text. Tests that call get_buf() free the result themselves, because the buffer is then theirs.
 */
#include "support/mfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "testing/test_util.h"

namespace {

TEST(Mfile, WritesTheFileInOnePieceOnFlush) {
    hc_test::TempDir dir;
    std::string path = dir.file("out.xml");
    MFILE m;
    ASSERT_EQ(m.open(path.c_str(), "w"), 0);
    EXPECT_EQ(m.printf("<a>%d</a>\n", 5), 9);
    EXPECT_EQ(m.puts("<b/>"), 4);
    EXPECT_EQ(m._putchar('\n'), '\n');
    EXPECT_EQ(m.write("xyz", 1, 2), 2u);
    // All four additions are still in the MFILE's own memory, so the file is empty and its
    // position is 0.
    EXPECT_EQ(hc_test::read_all(path), "");
    EXPECT_EQ(m.tell(), 0);
    EXPECT_EQ(m.flush(), 0);
    EXPECT_EQ(hc_test::read_all(path), "<a>5</a>\n<b/>\nxy");
    // 9 + 4 + 1 + 2 characters were added above.
    EXPECT_EQ(m.tell(), 16);
    // The flush emptied the buffer but left the file open, so this text follows the first 16
    // characters.
    m.puts("more");
    EXPECT_EQ(m.close(), 0);
    EXPECT_EQ(hc_test::read_all(path), "<a>5</a>\n<b/>\nxymore");
    EXPECT_EQ(m.tell(), -1);
}

TEST(Mfile, DestructionDoesNotLoseBufferedOutput) {
    hc_test::TempDir dir;
    std::string path = dir.file("out.xml");
    {
        MFILE m;
        ASSERT_EQ(m.open(path.c_str(), "w"), 0);
        // No flush or close follows; the end of the block runs the destructor, which has to write
        // the text.
        m.puts("kept");
    }
    EXPECT_EQ(hc_test::read_all(path), "kept");
}

TEST(Mfile, OpenFailureIsFopenError) {
    hc_test::FakeClock clock;
    hc_test::ScopedClock scoped(&clock);
    MFILE m;
    EXPECT_EQ(m.open("/nonexistent-dir/x/out.xml", "w"), -108);
    EXPECT_EQ(m.flush(), 0);
}

TEST(Mfile, FormattedTextOfTheBufferSizeIsRefused) {
    MFILE m;
    // 99999 characters is the longest text accepted; the added "!" below makes it 100000.
    std::string big(99999, 'x');
    EXPECT_EQ(m.printf("%s", big.c_str()), 99999);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.printf("%s!", big.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "ERROR: buffer too small in MFILE::vprintf()\n"
              "ERROR: format: %s!\n"
              "ERROR: k=100000, BUFSIZE=100000\n");
    char* p;
    int n;
    m.get_buf(p, n);
    // The refused text left the buffer as it was.
    EXPECT_EQ(n, 99999);
    EXPECT_EQ(strlen(p), 99999u);
    free(p);

    // The MFILE holds nothing after handing its buffer over.
    m.get_buf(p, n);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(p, "");
    free(p);
}

TEST(Mfile, ShortWriteIsReportedAndTheBufferEmptied) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    MFILE m;
    ASSERT_EQ(m.open("/dev/full", "w"), 0);
    m.puts("x");
    // One character fits in stdio's buffer, so fwrite() accepts it and the full device shows up
    // only in fflush().
    EXPECT_EQ(m.flush(), -216);  // held by stdio until fflush
    // A megabyte is too much for stdio to hold back, so this time fwrite() itself comes up short.
    std::string big(1 << 20, 'x');
    m.puts(big.c_str());
    EXPECT_EQ(m.flush(), -105);
    char* p;
    int n;
    m.get_buf(p, n);
    EXPECT_EQ(n, 0);
    free(p);
}

TEST(MfileDeathTest, SizeBeyondMemoryEndsTheProcess) {
    MFILE m;
    char c = 'x';
    // The product, 2 to the power of 40, does not fit an int, so the process ends before memcpy()
    // could read beyond the single character.
    EXPECT_EXIT(m.write(&c, size_t(1) << 20, size_t(1) << 20), testing::ExitedWithCode(1),
                "ERROR: realloc\\(\\) failed in MFILE::write\\(\\); len 0 size 1048576 nitems "
                "1048576");
}

}  // namespace
