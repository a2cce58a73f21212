/*
 * Exercises the string functions with tables and literal fragments, the FILE copiers on temporary
 * files and the MIOFILE copiers on text in memory. Several tests run as a sequence on one buffer
 * or stream, so each step starts from what the step before left there, and its order matters.
 * Error results are compared as plain numbers, and outputs are often preset to show whether a
 * failed call touched them.
 */
#include "support/xml_fragment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

TEST(Fragment, ParseBool) {
    struct {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"<x><b/></x>", true, true},
        {"<b />", true, true},
        {"<b>1</b>", true, true},
        {"<b>0</b>", true, false},
        {"<b>0x10 and more</b>", true, true},
        {"<b>words</b>", true, false},
        {"<b>99999999999999999999</b>", false, false},
        {"<c/>", false, false},
        {"<bb/>", false, false},
    };
    for (const auto& c : cases) {
        // Preset to the opposite of the listed value, so a success has to write the result and a
        // failure has to leave it alone.
        bool v = !c.value;
        EXPECT_EQ(parse_bool(c.text, "b", v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : !c.value) << c.text;
    }
}

TEST(Fragment, ParseStr) {
    struct {
        const char* text;
        const char* tag;
        bool ok;
        const char* value;
    } cases[] = {
        {"<soft_link>../../projects/p/f</soft_link>\n", "<soft_link>", true, "../../projects/p/f"},
        {"<a>\n  x &lt;y&gt; \n</a>", "<a>", true, "x <y>"},
        {"<a b=\"1\">v</a>", "<a", true, "v"},
        {"<a></a>", "<a>", true, ""},
        {"<a>", "<a>", false, nullptr},
        {"<a", "<a", false, nullptr},
        {"<b>v</b>", "<a>", false, nullptr},
    };
    for (const auto& c : cases) {
        // "keep" must survive each failing case, which shows that nothing is written before all
        // three parts are found.
        char buf[64] = "keep";
        EXPECT_EQ(parse_str(c.text, c.tag, buf, sizeof(buf)), c.ok) << c.text;
        EXPECT_STREQ(buf, c.ok ? c.value : "keep") << c.text;
    }
    char small[4];
    EXPECT_TRUE(parse_str("<a>abcdef</a>", "<a>", small, sizeof(small)));
    EXPECT_STREQ(small, "abc");

    std::string s = "keep";
    // The string form goes through a 1024-byte buffer, so 1023 of the 2000 characters arrive. The
    // failed call after it leaves them in place.
    std::string long_value(2000, 'v');
    EXPECT_TRUE(parse_str(("<a>" + long_value + "</a>").c_str(), "<a>", s));
    EXPECT_EQ(s, long_value.substr(0, 1023));
    EXPECT_FALSE(parse_str("<b/>", "<a>", s));
    EXPECT_EQ(s, long_value.substr(0, 1023));
}

TEST(Fragment, ParseAttr) {
    char buf[8] = "junk";
    parse_attr("<venue name=\"home\">", "name", buf, sizeof(buf));
    EXPECT_STREQ(buf, "home");
    // Eight bytes hold seven characters and the NUL, so the cut falls after the second blank.
    parse_attr("<venue name=\"a long name\">", "name", buf, sizeof(buf));
    EXPECT_STREQ(buf, "a long ");
    parse_attr("<venue>", "name", buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    // Filled again, since the buffer is already empty here and an untouched one would pass
    // unnoticed. The opening quote has no partner, so the value must come out empty.
    strcpy(buf, "junk");
    parse_attr("<venue name=\"open>", "name", buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
}

TEST(Fragment, EditingInPlace) {
    // Large enough for the 10000-character tail at the end and for the growth by replacement,
    // which the functions leave to the caller.
    char text[16384];
    strcpy(text, "<a><x>1</x><b/><x>2</x></a>");
    EXPECT_TRUE(remove_element(text, "<x>", "</x>"));
    EXPECT_STREQ(text, "<a><b/><x>2</x></a>");
    EXPECT_FALSE(remove_element(text, "<y>", "</y>"));
    // The start is found but no "</b>" follows it; the text must stay whole.
    EXPECT_FALSE(remove_element(text, "<b/>", "</b>"));
    EXPECT_STREQ(text, "<a><b/><x>2</x></a>");

    EXPECT_TRUE(str_replace(text, "<b/>", "<longer_tag/>"));
    EXPECT_STREQ(text, "<a><longer_tag/><x>2</x></a>");
    EXPECT_TRUE(str_replace(text, "<longer_tag/>", ""));
    EXPECT_STREQ(text, "<a><x>2</x></a>");
    EXPECT_FALSE(str_replace(text, "<z>", "q"));

    EXPECT_TRUE(replace_element_contents(text, "<x>", "</x>", "three"));
    EXPECT_STREQ(text, "<a><x>three</x></a>");
    EXPECT_FALSE(replace_element_contents(text, "<x>", "</y>", "four"));
    // Here "</x>" does occur, but without the start tag nothing may change.
    EXPECT_FALSE(replace_element_contents(text, "<y>", "</x>", "four"));
    EXPECT_STREQ(text, "<a><x>three</x></a>");

    // A tail longer than any fixed scratch buffer survives a replacement.
    std::string tail(10000, 't');
    snprintf(text, sizeof(text), "<x>1</x>%s", tail.c_str());
    // The first "1" is the element's value, and the longer text pushes the whole tail up by one
    // byte.
    EXPECT_TRUE(str_replace(text, "1", "22"));
    EXPECT_EQ(std::string(text), "<x>22</x>" + tail);
    EXPECT_TRUE(replace_element_contents(text, "<x>", "</x>", "333"));
    EXPECT_EQ(std::string(text), "<x>333</x>" + tail);
}

TEST(Fragment, ExtractVenue) {
    const char* prefs =
        "<p>1</p><venue name=\"home\"><p>2</p></venue><q>3</q><venue name=\"work\"><p>4</p>"
        "</venue>";
    char buf[256];
    extract_venue(prefs, "home", buf, sizeof(buf));
    EXPECT_STREQ(buf, "<p>2</p>");
    extract_venue(prefs, "work", buf, sizeof(buf));
    EXPECT_STREQ(buf, "<p>4</p>");
    // No venue has this name, so both venues are taken out and the pieces around them joined.
    extract_venue(prefs, "school", buf, sizeof(buf));
    EXPECT_STREQ(buf, "<p>1</p><q>3</q>");
    // The empty name matches no venue, and the unclosed one is dropped through to the end of the
    // text.
    extract_venue("<p>1</p><venue name=\"w\"><p>2</p>", "", buf, sizeof(buf));
    EXPECT_STREQ(buf, "<p>1</p>");
    char small[5];
    // The general text begins "<p>1</p>", and five bytes hold its first four characters.
    extract_venue(prefs, "", small, sizeof(small));
    EXPECT_STREQ(small, "<p>1");
}

TEST(Fragment, Sgets) {
    char text[] = "one\r\n\nlong line\nno end";
    const char* cursor = text;
    // Five bytes just hold "one\r" with its NUL, while "long line" is cut to "long" and its
    // remainder skipped.
    char buf[5];
    std::string lines;
    while (sgets(buf, sizeof(buf), cursor)) lines += std::string("[") + buf + "]";
    EXPECT_EQ(lines, "[one\r][][long]");
    // The last piece has no line feed, so it is not returned and the cursor stays at its start.
    EXPECT_STREQ(cursor, "no end");

    // sgets does not alter the text, so it can be read again from the top; the first line takes 5
    // bytes with its line feed.
    char* mutable_cursor = text;
    EXPECT_EQ(sgets(buf, sizeof(buf), mutable_cursor), buf);
    EXPECT_EQ(mutable_cursor, text + 5);
}

TEST(Fragment, Strcatdup) {
    // Starting from null makes the first call allocate, and the empty text must leave the string
    // as it was.
    char* p = nullptr;
    EXPECT_EQ(strcatdup(p, "ab"), 0);
    EXPECT_EQ(strcatdup(p, ""), 0);
    EXPECT_EQ(strcatdup(p, "cd"), 0);
    EXPECT_STREQ(p, "abcd");
    free(p);
    char* end;
    // Base 0 reads the 0x prefix, giving 31, and the end pointer stops at the first character that
    // is not a hex digit.
    EXPECT_EQ(kavri_strtoull("0x1fz", &end, 0), 31ull);
    EXPECT_STREQ(end, "z");
}

// A stdio stream over the given text.
FILE* stream(const std::string& text) {
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    // The position has to go back to the start between writing and reading. The caller closes the
    // stream, which also deletes the temporary file.
    rewind(f);
    return f;
}

TEST(StreamCopiers, CopyElementContents) {
    FILE* f = stream("  a\n  <b>x</b>\n</p>tail");
    std::string s;
    EXPECT_EQ(copy_element_contents(f, "</p>", s), 0);
    EXPECT_EQ(s, "  a\n  <b>x</b>\n");
    // The next byte is the one right behind the end tag, so nothing was read ahead. What then
    // remains, "ail", has no end tag.
    EXPECT_EQ(fgetc(f), 't');
    EXPECT_EQ(copy_element_contents(f, "</p>", s), -112);
    fclose(f);

    char buf[4];
    // The first contents fill the four bytes exactly with their NUL; the second are one character
    // too long. That the second call finds "abcd" shows where the first one stopped.
    f = stream("abc</p>abcd</p>");
    EXPECT_EQ(copy_element_contents(f, "</p>", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(copy_element_contents(f, "</p>", buf, sizeof(buf)), -118);
    fclose(f);

    char* p = nullptr;
    f = stream("v1</p>v2</q>");
    EXPECT_EQ(dup_element_contents(f, "</p>", &p), 0);
    EXPECT_STREQ(p, "v1");
    free(p);
    EXPECT_EQ(dup_element(f, "q", &p), 0);
    EXPECT_STREQ(p, "<q>\nv2</q>");
    free(p);
    p = nullptr;
    // The stream is used up, so the call fails and must leave the pointer null.
    EXPECT_EQ(dup_element(f, "q", &p), -112);
    EXPECT_EQ(p, nullptr);
    fclose(f);
}

TEST(StreamCopiers, CopyStream) {
    std::string text;
    // The pattern repeats every 251 bytes, which does not divide the 1024-byte block, so a
    // repeated or lost block would show. It also includes NUL bytes.
    for (int i = 0; i < 3000; i++) text += static_cast<char>(i % 251);
    // The sizes cover two full blocks with a partial one of 952 bytes, exactly one block, and an
    // empty source.
    for (size_t n : {text.size(), size_t(1024), size_t(0)}) {
        FILE* in = stream(text.substr(0, n));
        FILE* out = tmpfile();
        EXPECT_EQ(copy_stream(in, out), 0);
        rewind(out);
        std::string copied(n + 1, 0);
        // One byte more than expected is asked for, so a copy that is too long would be noticed.
        EXPECT_EQ(fread(&copied[0], 1, n + 1, out), n);
        EXPECT_EQ(copied.substr(0, n), text.substr(0, n));
        fclose(in);
        fclose(out);
    }
    // A source that cannot be read (a directory opened as a file) is no
    // copy.
    FILE* dir = fopen(".", "rb");
    ASSERT_TRUE(dir);
    FILE* out = tmpfile();
    EXPECT_EQ(copy_stream(dir, out), -104);
    fclose(dir);
    fclose(out);
}

TEST(MiofileCopiers, CopyElementContentsByLines) {
    const char* text = "<a>1</a>\n  <b>2</b>\n  </prefs>\n<c/>\n";
    MIOFILE mf;
    mf.init_buf_read(text);
    std::string s;
    EXPECT_EQ(copy_element_contents(mf, "</prefs>", s), 0);
    // The blanks before the end tag on the third line are not part of the contents.
    EXPECT_EQ(s, "<a>1</a>\n  <b>2</b>\n");
    char line[64];
    // The line with the end tag was consumed whole, so reading goes on with the line after it.
    ASSERT_NE(mf.fgets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "<c/>\n");

    // Text before the end tag on its own line is part of the contents.
    mf.init_buf_read("<a>1</a></prefs>\n");
    EXPECT_EQ(copy_element_contents(mf, "</prefs>", s), 0);
    EXPECT_EQ(s, "<a>1</a>");

    char buf[64];
    mf.init_buf_read(text);
    EXPECT_EQ(copy_element_contents(mf, "</prefs>", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "<a>1</a>\n  <b>2</b>\n");
    mf.init_buf_read(text);
    // The first line takes 9 of the 12 bytes; the second needs 11 and finds 3 left.
    EXPECT_EQ(copy_element_contents(mf, "</prefs>", buf, 12), -112);

    // The last line without a line feed is never read.
    mf.init_buf_read("<a/>\n</prefs>");
    EXPECT_EQ(copy_element_contents(mf, "</prefs>", buf, sizeof(buf)), -112);
    mf.init_buf_read("<a/>\n</prefs>");
    // Shows that the string form leaves its output alone on failure. It also prints a message,
    // which is captured and compared.
    s = "keep";
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_element_contents(mf, "</prefs>", s), -112);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy_element_contents(): no end tag\n");
    EXPECT_EQ(s, "keep");
}

}  // namespace
