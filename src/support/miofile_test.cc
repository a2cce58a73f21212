/*
 * Checks reading from a text, reading and writing a stream, and writing to a fixed buffer or an
 * MFILE. Small buffers and embedded NUL bytes drive the code into its edge cases, and exact string
 * comparisons show what was kept and what was dropped.
 */
#include "support/miofile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mfile.h"

namespace {

TEST(Miofile, FgetsFromTextNeverReturnsAnUnterminatedLastLine) {
    MIOFILE mf;
    mf.init_buf_read("one\n\nlast");
    char buf[64];
    ASSERT_NE(mf.fgets(buf, sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, "one\n");
    ASSERT_NE(mf.fgets(buf, sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, "\n");
    EXPECT_EQ(mf.fgets(buf, sizeof(buf)), nullptr);
    EXPECT_TRUE(mf.eof());
}

TEST(Miofile, FgetsCutsALongLineAndStillConsumesIt) {
    MIOFILE mf;
    mf.init_buf_read("abcdef\nxy\n");
    char buf[4];
    ASSERT_EQ(mf.fgets(buf, sizeof(buf)), buf);
    EXPECT_STREQ(buf, "abc");
    ASSERT_EQ(mf.fgets(buf, sizeof(buf)), buf);
    EXPECT_STREQ(buf, "xy\n");
}

TEST(Miofile, NextCharStopsAtTheNulAndUngetcStepsBack) {
    MIOFILE mf;
    mf.init_buf_read("ab");
    EXPECT_EQ(mf.next_char(), 'a');
    EXPECT_EQ(mf.next_char(), 'b');
    // Stepping back from the terminator makes the last byte readable again.
    mf._ungetc('b');
    EXPECT_EQ(mf.next_char(), 'b');
    EXPECT_EQ(mf.next_char(), EOF);
    EXPECT_EQ(mf.next_char(), EOF);

    // A byte above 0x7f must come back as 233, not as a negative number that could be mistaken for
    // EOF.
    mf.init_buf_read("\xe9");
    EXPECT_EQ(mf.next_char(), 0xe9);
}

TEST(Miofile, FileModeReadsWritesAndEndsAtANulByte) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    MIOFILE mf;
    mf.init_file(f);
    EXPECT_EQ(mf.printf("<a>%d</a>\n", 7), 9);
    fputc(0, f);
    fputs("rest", f);
    // Switching a stream from writing to reading needs a repositioning call in between.
    rewind(f);
    char buf[64];
    // Size 4 leaves room for three characters; unlike a text, the stream keeps the remaining
    // "7</a>" line for later reads.
    ASSERT_NE(mf.fgets(buf, 4), nullptr);
    EXPECT_STREQ(buf, "<a>");
    EXPECT_EQ(mf.next_char(), '7');
    mf._ungetc('7');
    EXPECT_EQ(mf.next_char(), '7');
    ASSERT_NE(mf.fgets(buf, sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, "</a>\n");
    EXPECT_FALSE(mf.eof());
    EXPECT_EQ(mf.next_char(), EOF);
    fclose(f);
}

TEST(Miofile, BufferWriteTruncatesSilently) {
    char buf[8] = "junk";
    MIOFILE mf;
    mf.init_buf_write(buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    mf.printf("%s", "hello");
    // Five bytes are used, so three remain: "wo" and the terminator.
    mf.printf("%s", "world");
    EXPECT_STREQ(buf, "hellowo");
    mf.printf("more");
    EXPECT_STREQ(buf, "hellowo");
}

TEST(Miofile, MfileModeCollectsOutput) {
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    EXPECT_EQ(mf.printf("<%s>%d</%s>\n", "x", 42, "x"), 10);
    char* p;
    int n;
    m.get_buf(p, n);
    EXPECT_EQ(std::string(p, n), "<x>42</x>\n");
    // The buffer obtained from get_buf is released by the caller.
    free(p);
}

}  // namespace
