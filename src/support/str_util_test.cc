/*
 * Drives the text helpers with tables of inputs and compares each result with a full expected
 * text. The stripping helpers run in both their std::string and char* forms on the same input, so
 * the two must agree; the char* ones edit in place and get a writable copy through in_place. Tests
 * of local-time texts run in a fixture that holds UTC. Some buffers are undersized on purpose, to
 * pin down where a text is cut.
 */
#include "support/str_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_numbers.h"
#include "testing/test_util.h"

namespace {

// Runs a test in UTC so that local-time texts are fixed.
class Utc : public testing::Test {
  private:
    hc_test::ScopedUtc utc_;
};

// Applies an in-place char* helper to a copy of `in`.
std::string in_place(void (*fn)(char*), const std::string& in) {
    // The buffer is exactly the text plus its terminator, so `fn` may shorten the text but has no
    // room to lengthen it.
    std::vector<char> buf(in.begin(), in.end());
    buf.push_back(0);
    fn(buf.data());
    return buf.data();
}

TEST(StripWhitespace, BothFormsAgree) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n\v\fabc \n", "abc"},
        {"a b", "a b"},
        {"\xa0x\xa0", "\xa0x\xa0"},  // high-bit bytes are not white space
        {"x\n\n", "x"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        strip_whitespace(s);
        EXPECT_EQ(s, c.out) << '"' << c.in << '"';
        // strip_whitespace is overloaded; the function-pointer parameter of in_place selects the
        // char* form.
        EXPECT_EQ(in_place(strip_whitespace, c.in), c.out) << '"' << c.in << '"';
    }
}

// In the third case the last quote goes because the byte before it is a quote, not a backslash;
// the next one has a backslash before it, so ab\" is left.
TEST(StripQuotes, StopsAtAnEscapedQuote) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"\"abc\"", "abc"}, {" ' \"a b\" ' ", "a b"}, {"\"ab\\\"\"", "ab\\\""},
        {"\"\"", ""},       {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        strip_quotes(s);
        EXPECT_EQ(s, c.out) << c.in;
        EXPECT_EQ(in_place(strip_quotes, c.in), c.out) << c.in;
    }
}

TEST(CollapseWhitespace, KeepsTheFirstOfEachRun) {
    std::string s = "a  \t b\n\n\nc ";
    collapse_whitespace(s);
    EXPECT_EQ(s, "a b\nc ");
    EXPECT_EQ(in_place(collapse_whitespace, "\t\t x  \n y"), "\tx y");
}

TEST(StrcpyOverlap, CopiesForwardWithinOneBuffer) {
    char buf[] = "   hello";
    strcpy_overlap(buf, buf + 3);
    EXPECT_STREQ(buf, "hello");
}

// Fractions are cut, not rounded: 59.9 gives 59 seconds. The last row pins the limit for huge
// values: its text is that of the largest signed 64-bit count, 9223372036854775807, which is
// 106751991167300 days and 55807 seconds, or 15:30:07.
TEST(TimediffFormat, EachForm) {
    const struct {
        double secs;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {59.9, "00:00:59"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3600, "01:00:00"},
        {86399, "23:59:59"},
        {86400, "1 days 00:00:00"},
        {90061, "1 days 01:01:01"},
        {1e300, "106751991167300 days 15:30:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(timediff_format(c.secs), c.text) << c.secs;
}

TEST(SecsToHmsf, HoursMinutesSecondsHundredths) {
    char buf[64];
    secs_to_hmsf(3723.25, buf, sizeof buf);
    EXPECT_STREQ(buf, "1h02m03s25");
    secs_to_hmsf(-5, buf, sizeof buf);
    EXPECT_STREQ(buf, "0h00m00s00");
    char small[4];
    secs_to_hmsf(3723.25, small, sizeof small);
    EXPECT_STREQ(small, "1h0");
}

TEST_F(Utc, PrecisionTimeCarriesARoundedFraction) {
    EXPECT_STREQ(precision_time_to_string(1700000000.25), "2023-11-14 22:13:20.2500");
    // At four digits .99996 rounds to 1.0000, so the carry must reach the seconds: 20 becomes 21,
    // with a fraction of zero.
    EXPECT_STREQ(precision_time_to_string(1700000000.99996), "2023-11-14 22:13:21.0000");
    char buf[32];
    mysql_timestamp(1700000000.7, buf, sizeof buf);
    EXPECT_STREQ(buf, "20231114221320");
}

// 512 alone would print in bytes, but a total of 2048 selects KB for both numbers, giving
// 0.50/2.00. Only the bytes unit prints without decimals.
TEST(NbytesToString, UnitFollowsTheLargerNumberGiven) {
    const struct {
        double nbytes, total;
        const char* text;
    } cases[] = {
        {0, 0, "0 bytes"},
        {1023, 0, "1023 bytes"},
        {1024, 0, "1.00 KB"},
        {1536 * 1024.0, 0, "1.50 MB"},
        {3.0 * 1073741824, 0, "3.00 GB"},
        {2.0 * 1099511627776, 0, "2.00 TB"},
        {512, 2048, "0.50/2.00 KB"},
        {10, 100, "10/100 bytes"},
        {1073741824, 2.0 * 1073741824, "1.00/2.00 GB"},
    };
    char buf[64];
    for (const auto& c : cases) {
        nbytes_to_string(c.nbytes, c.total, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
    char small[5];
    nbytes_to_string(1536 * 1024.0, 0, small, sizeof small);
    EXPECT_STREQ(small, "1.50");
}

TEST(NdaysToString, DownToTheSmallestUnitAsked) {
    // A year counts as 365 days, so this breaks down into 1 yr, 2 days, 3 hr, 4 min and 5.5 sec.
    const double kDays = 365 + 2 + (3 * 3600 + 4 * 60 + 5.5) / 86400.0;
    // Units that come to zero are left out, as in "1 day ", unless nothing else would be printed,
    // as in "0.00 sec " and "0 days ".
    const struct {
        double days;
        int smallest;
        const char* text;
    } cases[] = {
        {kDays, TIME_UNIT_SECOND, "1 yr 2 days 3 hr 4 min 5.50 sec "},
        {kDays, TIME_UNIT_MINUTE, "1 yr 2 days 3 hr 4 min "},
        {kDays, TIME_UNIT_DAY, "1 yr 2 days "},
        {kDays, TIME_UNIT_YEAR, "1 yr "},
        {1, TIME_UNIT_SECOND, "1 day "},
        {0, TIME_UNIT_SECOND, "0.00 sec "},
        {0.5, TIME_UNIT_DAY, "0 days "},
    };
    char buf[128];
    for (const auto& c : cases) {
        ASSERT_EQ(ndays_to_string(c.days, c.smallest, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.text) << c.days << " " << c.smallest;
    }
    EXPECT_EQ(ndays_to_string(-1, TIME_UNIT_SECOND, buf, sizeof buf), ERR_NULL);
    EXPECT_EQ(ndays_to_string(1, TIME_UNIT_SECOND, nullptr, 10), ERR_NULL);
    char small[6];
    ASSERT_EQ(ndays_to_string(kDays, TIME_UNIT_SECOND, small, sizeof small), 0);
    EXPECT_STREQ(small, "1 yr ");
}

TEST(ParseCommandLine, WordsAndQuotedWords) {
    // A quoted word ends at the next quote of its kind, so 'it''s' gives two words; a quote inside
    // an unquoted word, as in x"y", is plain text.
    char line[] = "  run \"two words\" 'it''s' x\"y\" \t last";
    char* argv[8];
    ASSERT_EQ(parse_command_line(line, argv, 7), 6);
    const char* want[] = {"run", "two words", "it", "s", "x\"y\"", "last"};
    for (int i = 0; i < 6; i++) EXPECT_STREQ(argv[i], want[i]);
    EXPECT_EQ(argv[6], nullptr);

    char unclosed[] = "a 'b c";
    ASSERT_EQ(parse_command_line(unclosed, argv, 7), 2);
    EXPECT_STREQ(argv[1], "b c");

    char many[] = "1 2 3 4 5";
    ASSERT_EQ(parse_command_line(many, argv, 3), 3);
    // This slot still held a word from the first call, so the null shows that the list is closed
    // after the third word.
    EXPECT_EQ(argv[3], nullptr);
}

TEST(Split, KeepsInnerEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("", ','), V{});
    EXPECT_EQ(split("a", ','), V{"a"});
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(split("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(split("a,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(split(",a", ','), (V{"", "a"}));
}

TEST(StringSubstitute, ReplacesEveryNeedleAndReportsOverflow) {
    char out[16];
    EXPECT_EQ(string_substitute("a%sb%s", out, sizeof out, "%s", "XY"), 0);
    EXPECT_STREQ(out, "aXYbXY");
    EXPECT_EQ(string_substitute("aaa", out, sizeof out, "a", ""), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(string_substitute("abc", out, sizeof out, "", "z"), 0);
    EXPECT_STREQ(out, "abc");
    // Four replacements need 8 characters and a terminator, 9 bytes; with 8 the text is cut inside
    // the last replacement. Below, 7 characters just fit and 8 do not.
    EXPECT_EQ(string_substitute("xxxx", out, 8, "x", "12"), ERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(out, "1212121");
    EXPECT_EQ(string_substitute("1234567", out, 8, "9", "z"), 0);
    EXPECT_EQ(string_substitute("12345678", out, 8, "9", "z"), ERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(out, "1234567");
}

TEST(SmallTextHelpers, TranslationOsReleaseAndLineFeed) {
    EXPECT_EQ(in_place(strip_translation, "_(\"Hello\") and _(\"x\")"), "Hello and x");
    EXPECT_EQ(in_place(unescape_os_release, "a\\\"b\\$c\\'d\\\\e\\`f\\ng\\"),
              "a\"b$c'd\\e`f\\ng\\");

    char* s = strdup("line");
    s = lf_terminate(s);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "line\n");
    char* same = lf_terminate(s);
    EXPECT_EQ(same, s);
    free(same);
}

TEST(IsValidFilename, RejectsEscapesAndControlCharacters) {
    // ".." is refused only as a whole component: inside a name it is text.
    for (const char* ok : {"a.txt", "dir/file", ".hidden", "a.b.c", "job..done", "..data",
                           "data..", "sub/...", "a/..b/c"}) {
        EXPECT_TRUE(is_valid_filename(ok)) << ok;
    }
    for (const char* bad : {"", "/etc/passwd", "..", "../x", "a/../b", "a/..", "a//../b",
                            "tab\there", "del\x7f"}) {
        EXPECT_FALSE(is_valid_filename(bad)) << bad;
    }
    EXPECT_FALSE(is_valid_filename(nullptr));
}

TEST(PathToFilename, LastComponentOrError) {
    // The preset value shows that a failed call leaves `name` alone.
    std::string name = "unchanged";
    EXPECT_EQ(path_to_filename("", name), -1);
    EXPECT_EQ(path_to_filename("a/b/", name), -2);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(path_to_filename("plain", name), 0);
    EXPECT_EQ(name, "plain");
    char* p = nullptr;
    EXPECT_EQ(path_to_filename("/x/y/z.vdi", p), 0);
    EXPECT_STREQ(p, "z.vdi");
    delete[] p;
}

TEST(ParseSerialnum, SortsItemsByKind) {
    char kavri[32], vbox[32], other[32];
    parse_serialnum("[KAVRI|7.2][CPU|x86][vbox|7.0.10][GPU|none]", kavri, vbox, other, 32);
    EXPECT_STREQ(kavri, "[KAVRI|7.2]");
    EXPECT_STREQ(vbox, "[vbox|7.0.10]");
    EXPECT_STREQ(other, "[CPU|x86][GPU|none]");

    // `kavri` and `other` still hold items of the first call, so the empty texts show that they
    // are cleared even when the serial has no items.
    parse_serialnum("no brackets", kavri, vbox, other, 32);
    EXPECT_STREQ(kavri, "");
    EXPECT_STREQ(other, "");

    // Seven characters and the terminator fill the buffer with part of the first item, and the
    // second finds no room.
    char tiny[8];
    parse_serialnum("[a-long-item][b-long-item]", kavri, vbox, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "[a-long");
}

}  // namespace
