/*
 * Checks escaping and unescaping against tables of literal inputs and outputs, then joins the two
 * in a round trip. The stop rule is tested with small buffer lengths, where the position limit of
 * len - 8 decides how many steps are written.
 */
#include "support/xml_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text is cut at the NUL that xml_escape wrote; were that NUL absent, the '#' filler would
// show up in the result.
std::string escape(const std::string& in, int len = 4096) {
    std::string out(static_cast<size_t>(len), '#');
    xml_escape(in.c_str(), &out[0], len);
    return out.c_str();
}

TEST(XmlEscape, Table) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&b<c", "a&amp;b&lt;c"},
        {"> \" '", "> \" '"},
        {"\t\n\r", "&#9;&#10;&#13;"},
        {"a\x01\x1f"
         "b",
         "ab"},
        {"x]]>y", "x]]&gt;y"},
        {"]]]>", "]]]&gt;"},
        {"]>]]", "]>]]"},
        {"\xc3\xa9", "&#195;&#169;"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

TEST(XmlEscape, StopsBeforeTheEndOfTheBuffer) {
    // Output stops once its position passes len - 8, so the widest step (6
    // characters) and the NUL always fit.
    EXPECT_EQ(escape("aaaaaaaaaaaa", 10), "aaa");
    // The limit is 16 - 8 = 8: the positions run 0, 5, 10, so two references are written and the
    // third is refused.
    EXPECT_EQ(escape("&&&&&&&&", 16), "&amp;&amp;");
    EXPECT_EQ(escape("\xff\xff\xff", 9), "&#255;");
    // The limit is -4, which position 0 already passes, so just the NUL is written.
    EXPECT_EQ(escape("abc", 4), "");

    std::string out(12, '#');
    non_ascii_escape("\xe9\xe9\xe9", &out[0], 12);
    EXPECT_STREQ(out.c_str(), "&#233;");
}

TEST(NonAsciiEscape, OnlyHighBytesAreReferenced) {
    char out[64];
    non_ascii_escape("a<&\t\xe9", out, sizeof(out));
    EXPECT_STREQ(out, "a<&\t&#233;");
}

TEST(XmlUnescape, TableForBothForms) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&#65;&#0066;", "AB"},
        {"&#xD;&#xd;&#xA;&#xa;", "\r\r\n\n"},
        {"&#233;", "\xe9"},
        {"&#300;", "&#300;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#0;", "&#0;"},
        {"&#x41;", "&#x41;"},
        {"&#;&#65 &#6a;", "&#;&#65 &#6a;"},
        {"&amp", "&amp"},
        {"&amp;lt;", "&lt;"},
        {"a & b &unknown;", "a & b &unknown;"},
        {"&&#65;", "&A"},
    };
    for (const auto& c : cases) {
        std::string buf = c.in;
        xml_unescape(&buf[0]);
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
        // The string form also shortens the string, so its size is compared too.
        std::string s = c.in;
        xml_unescape(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(XmlUnescape, UndoesXmlEscapeForEveryKeptByte) {
    std::string in;
    for (int c = 1; c < 256; c++) {
        if (c >= 32 || c == '\t' || c == '\n' || c == '\r') in += static_cast<char>(c);
    }
    in += "]]>";
    std::string out = escape(in);
    EXPECT_EQ(out.find('<'), std::string::npos);
    xml_unescape(out);
    EXPECT_EQ(out, in);
}

}  // namespace
