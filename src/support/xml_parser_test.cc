/*
 * Checks the scanner and the typed readers against small documents, many of them in tables of
 * input and expected result. Doc ties a document to its parser, scan_all flattens the whole item
 * sequence into one string, and read_value loads the first tag, runs one reader and reports what
 * read_tag finds next, which shows how much input the reader consumed. Outputs often start from
 * marker values, so a failed read that still wrote them is caught.
 */
#include "support/xml_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_util.h"

namespace {

// A parser over an in-memory document.
struct Doc {
    // Members are built in the order text, mf, xp, and init_buf_read runs last. text owns the
    // bytes behind the pointer for as long as the parser lives.
    explicit Doc(std::string t) : text(std::move(t)), xp(&mf) { mf.init_buf_read(text.c_str()); }
    std::string text;
    MIOFILE mf;
    XML_PARSER xp;
};

// Every item get_aux returns, as "T:tag", "D:text", "C:cdata", ending with
// "E" (end) or "O" (overflow).
std::string scan_all(const std::string& text, int len = 4096) {
    Doc d(text);
    std::string out;
    std::string buf(static_cast<size_t>(len), 0);
    for (;;) {
        int r = d.xp.get_aux(&buf[0], len, nullptr, 0);
        if (!out.empty()) out += " ";
        switch (r) {
            case SCAN_TAG:
                out += "T:";
                break;
            case SCAN_DATA:
                out += "D:";
                break;
            case SCAN_CDATA:
                out += "C:";
                break;
            case SCAN_END:
                return out + "E";
            case SCAN_OVERFLOW:
                return out + "O";
            default:
                return out + "?";
        }
        out += buf.c_str();
    }
}

// Two comment rows check that the opening dashes do not count towards the close and that the
// closing ones must touch the ">". Text with no "<" after it yields no item, and byte 0xa0 is
// text, not white space.
TEST(XmlScanner, Items) {
    struct {
        const char* in;
        const char* items;
    } cases[] = {
        {"<a>x</a>", "T:a D:x T:/a E"},
        {"  <a  >\n  two words \n</a >", "T:a D:two words T:/a E"},
        {"<a b=\"1\" c='2'>", "T:a E"},
        {"<a/><a /><a b=\"1\"/>", "T:a/ T:a/ T:a/ E"},
        {"<a x=\"p/q\">", "T:a E"},
        {"<!-- c --><a>", "T:a E"},
        {"<!-- <b> -- - > --><a>", "T:a E"},
        {"<!-->x--><a>", "T:a E"},
        {"<!-- never closed <a>", "E"},
        {"<![CDATA[ <b>&amp; ]]>", "C:<b>&amp; E"},
        {"<![CDATA[a]]b>c]]>", "C:a]]b>c E"},
        {"<![CDATA[]]><a>", "C: T:a E"},
        {"<a>text at the end", "T:a E"},
        {"\xa0x<a>", "D:\xa0x T:a E"},
        {"<a", "E"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_all(c.in), c.items) << c.in;
}

// The white space that ends the name is dropped, so one of the two spaces after x stays in the
// attributes. The slash in p/q stays there too, while the closing one moves to the name.
TEST(XmlScanner, AttributesAreKeptApartAndCut) {
    Doc d("<venue name=\"home\"><x  a=\"p/q\" /><y b='1'>");
    char tag[64], attr[64], small[5];
    EXPECT_EQ(d.xp.get_aux(tag, sizeof(tag), attr, sizeof(attr)), SCAN_TAG);
    EXPECT_STREQ(tag, "venue");
    EXPECT_STREQ(attr, "name=\"home\"");
    EXPECT_EQ(d.xp.get_aux(tag, sizeof(tag), attr, sizeof(attr)), SCAN_TAG);
    EXPECT_STREQ(tag, "x/");
    EXPECT_STREQ(attr, " a=\"p/q\" ");
    // Five bytes hold four characters and the terminator, so b='1' loses its last quote and the
    // call still succeeds.
    EXPECT_EQ(d.xp.get_aux(tag, sizeof(tag), small, sizeof(small)), SCAN_TAG);
    EXPECT_STREQ(tag, "y");
    EXPECT_STREQ(small, "b='1");
}

TEST(XmlScanner, BufferEdges) {
    // 4095 characters and a terminator fill the default 4096-byte buffer exactly; one more
    // overflows, and scan_all stops there.
    std::string t4095(4095, 't'), t4096(4096, 't');
    EXPECT_EQ(scan_all(t4095 + "<a>"), "D:" + t4095 + " T:a E");
    EXPECT_EQ(scan_all(t4096 + "<a>"), "O");
    EXPECT_EQ(scan_all("<" + t4095 + ">"), "T:" + t4095 + " E");
    EXPECT_EQ(scan_all("<" + t4096 + ">"), "O");
    // A CDATA section shares the tag buffer with its "![CDATA[" and "]]>".
    std::string c4084(4084, 'c'), c4085(4085, 'c');
    // The opening marker takes 8 of the 4096 bytes, the closing one 3 and the terminator 1, which
    // leaves 4084. With one character more the close is not recognized, so the tag after it is
    // swallowed too.
    EXPECT_EQ(scan_all("<![CDATA[" + c4084 + "]]>"), "C:" + c4084 + " E");
    EXPECT_EQ(scan_all("<![CDATA[" + c4085 + "]]><a>"), "E");

    // read_tag keeps at most 4086 characters of a name.
    Doc d("<" + std::string(4090, 'n') + ">");
    ASSERT_FALSE(d.xp.read_tag());
    EXPECT_EQ(strlen(d.xp.current_tag), 4086u);
    EXPECT_TRUE(d.xp.last_was_tag);
    EXPECT_TRUE(d.xp.read_tag());
}

// A declaration alone fails because no root follows it, and bare "job" fails because the input
// ends without a "<". Comments ahead of the root are passed over.
TEST(XmlParser, ParseStart) {
    struct {
        const char* in;
        bool ok;
    } cases[] = {
        {"<job>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n<job a=\"1\">", true},
        {"<!-- c --><job>", true},
        {"<other>", false},
        {"<?xml version=\"1.0\"?>", false},
        {"job", false},
        {"", false},
    };
    for (const auto& c : cases) {
        Doc d(c.in);
        EXPECT_EQ(d.xp.parse_start("job"), c.ok) << c.in;
    }
}

// Reads the document's first tag into current_tag, then runs `read` on it;
// `after` is what read_tag finds next ("" at the end).
template <typename F>
bool read_value(const std::string& xml, F read, std::string* after = nullptr) {
    Doc d(xml);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning
    // bool does not allow.
    EXPECT_FALSE(d.xp.read_tag());
    bool ok = read(d.xp);
    if (after) *after = d.xp.read_tag() ? "" : d.xp.current_tag;
    return ok;
}

// The prefix sets the base, so 010 is 8. A body holding just a comment counts as empty and gives
// 0, whereas the empty-element form is refused. 99999999999 is above INT_MAX.
TEST(XmlParser, Integers) {
    struct {
        const char* in;
        bool ok;
        int value;
    } cases[] = {
        {"<x>42</x>", true, 42},
        {"<x> -7 </x>", true, -7},
        {"<x>010</x>", true, 8},
        {"<x>0x10</x>", true, 16},
        {"<x></x>", true, 0},
        {"<x><!-- none --></x>", true, 0},
        {"<x><![CDATA[5]]></x>", true, 5},
        {"<x/>", false, 0},
        {"<x>12abc</x>", false, 0},
        {"<x>abc</x>", false, 0},
        {"<x>&#49;</x>", false, 0},
        {"<x>99999999999</x>", false, 0},
        {"<x>1</y>", false, 0},
        {"<x>1<y>2</y></x>", false, 0},
        {"<y>1</y>", false, 0},
        {"<x>1", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects -1, so finding it afterwards proves that a refused value was not stored.
        int v = -1;
        bool ok = read_value(c.in, [&](XML_PARSER& xp) { return xp.parse_int("x", v); });
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_EQ(v, c.ok ? c.value : -1) << c.in;
    }
}

TEST(XmlParser, WideAndFloatingNumbers) {
    long l = 0;
    EXPECT_TRUE(read_value("<x>-9223372036854775807</x>",
                           [&](XML_PARSER& xp) { return xp.parse_long("x", l); }));
    EXPECT_EQ(l, -9223372036854775807L);
    // One above the maximum of a 64-bit long, so strtol reports a range error through errno.
    EXPECT_FALSE(read_value("<x>9223372036854775808</x>",
                            [&](XML_PARSER& xp) { return xp.parse_long("x", l); }));
    unsigned long ul = 0;
    EXPECT_TRUE(
        read_value("<x>0xffffffff</x>", [&](XML_PARSER& xp) { return xp.parse_ulong("x", ul); }));
    EXPECT_EQ(ul, 0xfffffffful);
    unsigned long long ull = 0;
    EXPECT_TRUE(read_value("<x>18446744073709551615</x>",
                           [&](XML_PARSER& xp) { return xp.parse_ulonglong("x", ull); }));
    EXPECT_EQ(ull, 18446744073709551615ull);
    EXPECT_FALSE(read_value("<x>18446744073709551616</x>",
                            [&](XML_PARSER& xp) { return xp.parse_ulonglong("x", ull); }));

    // 1e999 overflows a double and "3 s" leaves characters unread, so both are refused.
    struct {
        const char* in;
        bool ok;
        double value;
    } cases[] = {
        {"<d>2048</d>", true, 2048}, {"<d>1.5e3</d>", true, 1500}, {"<d>-0.25</d>", true, -0.25},
        {"<d></d>", true, 0},        {"<d>1e999</d>", false, 0},   {"<d>3 s</d>", false, 0},
    };
    for (const auto& c : cases) {
        double v = -1;
        bool ok = read_value(c.in, [&](XML_PARSER& xp) { return xp.parse_double("d", v); });
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_EQ(v, c.ok ? c.value : -1) << c.in;
    }
}

// The after column shows what a failure consumed. An empty body has its end tag read, so n comes
// next; the word "true" is refused earlier, so /b comes next; for c the name does not match and
// nothing is consumed.
TEST(XmlParser, Booleans) {
    struct {
        const char* in;
        bool ok;
        bool value;
        const char* after;
    } cases[] = {
        {"<b/><n>", true, true, "n"},           {"<b /><n>", true, true, "n"},
        {"<b>1</b><n>", true, true, "n"},       {"<b>0x0</b><n>", true, false, "n"},
        {"<b>-3</b><n>", true, true, "n"},      {"<b></b><n>", false, false, "n"},
        {"<b>true</b><n>", false, false, "/b"}, {"<c/><n>", false, false, "n"},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the value column: a success has to write it, and a failure has
        // to leave it.
        bool v = !c.value;
        std::string after;
        bool ok = read_value(
            c.in, [&](XML_PARSER& xp) { return xp.parse_bool("b", v); }, &after);
        EXPECT_EQ(ok, c.ok) << c.in;
        // a failed read leaves the output alone
        EXPECT_EQ(v, c.ok ? c.value : !c.value) << c.in;
        EXPECT_EQ(after, c.after) << c.in;
    }
}

// Unescaping is a single pass: &amp;amp; becomes &amp; and no further, while CDATA text keeps its
// entities. Failing rows have a null value, so the checks below pick "keep" for them.
TEST(XmlParser, Strings) {
    struct {
        const char* in;
        bool ok;
        const char* value;
    } cases[] = {
        {"<s>plain</s>", true, "plain"},
        {"<s>\n  two words\n</s>", true, "two words"},
        {"<s>a &lt;b&gt; &amp;amp;</s>", true, "a <b> &amp;"},
        {"<s><![CDATA[a &lt;b&gt; <c>]]></s>", true, "a &lt;b&gt; <c>"},
        {"<s></s>", true, ""},
        {"<s/>", true, ""},
        {"<s />", true, ""},
        {"<s>x</t>", false, nullptr},
        {"<s><t>x</t></s>", false, nullptr},
        {"<s>x", false, nullptr},
        {"<t>x</t>", false, nullptr},
    };
    for (const auto& c : cases) {
        char buf[32] = "keep";
        bool ok = read_value(c.in, [&](XML_PARSER& xp) { return xp.parse_str("s", buf, 32); });
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_STREQ(buf, c.ok ? c.value : "keep") << c.in;

        std::string s = "keep";
        ok = read_value(c.in, [&](XML_PARSER& xp) { return xp.parse_string("s", s); });
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_EQ(s, c.ok ? c.value : "keep") << c.in;
    }
}

TEST(XmlParser, StringBufferLimits) {
    char buf[8] = "keep";
    // Seven characters and the terminator fill the 8 bytes; the longer value below has no room and
    // must leave buf as it was.
    EXPECT_TRUE(
        read_value("<s>1234567</s>", [&](XML_PARSER& xp) { return xp.parse_str("s", buf, 8); }));
    EXPECT_STREQ(buf, "1234567");
    strcpy(buf, "keep");
    EXPECT_FALSE(
        read_value("<s>12345678</s>", [&](XML_PARSER& xp) { return xp.parse_str("s", buf, 8); }));
    EXPECT_STREQ(buf, "keep");
    // parse_str_cut takes the same value cut to fit.
    EXPECT_TRUE(read_value("<s>12345678</s>",
                           [&](XML_PARSER& xp) { return parse_str_cut(xp, "s", buf, 8); }));
    EXPECT_STREQ(buf, "1234567");

    // parse_string works in 262144 bytes, one of them for the terminator. After the refusal s must
    // still hold the earlier value.
    std::string fits(262143, 'v'), too_long(262144, 'v'), s;
    EXPECT_TRUE(
        read_value("<s>" + fits + "</s>", [&](XML_PARSER& xp) { return xp.parse_string("s", s); }));
    EXPECT_EQ(s, fits);
    EXPECT_FALSE(read_value("<s>" + too_long + "</s>",
                            [&](XML_PARSER& xp) { return xp.parse_string("s", s); }));
    EXPECT_EQ(s, fits);
}

// The loop every record reader runs, over a file.
TEST(XmlParser, ReaderLoopOverAFile) {
    hc_test::TempDir dir;
    std::string path = dir.file("rec.xml");
    hc_test::write_all(
        path,
        "<?xml version=\"1.0\"?>\n<rec>\n  <!-- a comment -->\n  <name>a&amp;b</name>\n"
        "  stray text\n  <extra><deep>1</deep></extra>\n  <n>0x1f</n>\n"
        "  <on/>\n</rec>\n");
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    ASSERT_TRUE(xp.parse_start("rec"));
    std::string name, texts, skipped;
    int n = 0;
    bool on = false, done = false;
    while (!xp.read_tag()) {
        // Text lands in current_tag too, so it is sorted out before the readers; a text reading
        // "n" would otherwise pass for the start tag.
        if (!xp.last_was_tag) {
            texts += xp.current_tag;
            continue;
        }
        if (xp.tag_is("/rec")) {
            done = true;
            break;
        }
        // A reader whose name does not match consumes nothing, which lets the next one try the
        // same tag.
        if (xp.parse_string("name", name)) continue;
        if (xp.parse_int("n", n)) continue;
        if (xp.parse_bool("on", on)) continue;
        skipped += xp.current_tag;
        xp.skip_unexpected(false, "test");
    }
    fclose(f);
    EXPECT_TRUE(done);
    EXPECT_EQ(name, "a&b");
    EXPECT_EQ(n, 31);
    EXPECT_TRUE(on);
    EXPECT_EQ(texts, "stray text");
    EXPECT_EQ(skipped, "extra");
}

// A nested u needs its own end tag, so the first /u does not finish the skip. End tags inside a
// comment or CDATA section do not count, and the stray /v is ignored. Without an end tag the input
// runs out, hence the empty name.
TEST(XmlParser, SkipUnexpected) {
    struct {
        const char* in;
        const char* after;
    } cases[] = {
        {"<u><a>1</a><u>nested</u><b/></u><k>", "k"},
        {"<u><!-- </u> --><![CDATA[</u>]]></u><k>", "k"},
        {"<u></v></u><k>", "k"},
        {"<u/><k>", "k"},
        {"<u><a>", ""},
    };
    for (const auto& c : cases) {
        std::string after;
        read_value(
            c.in,
            [&](XML_PARSER& xp) {
                xp.skip_unexpected(false, "test");
                return true;
            },
            &after);
        EXPECT_EQ(after, c.after) << c.in;
    }

    // Nesting deeper than any stack could recurse.
    std::string deep = "<u>";
    for (int i = 0; i < 100000; i++) deep += "<a>";
    for (int i = 0; i < 100000; i++) deep += "</a>";
    deep += "</u><k>";
    std::string after;
    read_value(
        deep,
        [&](XML_PARSER& xp) {
            xp.skip_unexpected(false, "test");
            return true;
        },
        &after);
    EXPECT_EQ(after, "k");
}

TEST(XmlParser, SkipUnexpectedWarnsWhenVerbose) {
    Doc d("<odd>1</odd>");
    ASSERT_FALSE(d.xp.read_tag());
    testing::internal::CaptureStderr();
    d.xp.skip_unexpected(true, "parse_init_data_file");
    std::string err = testing::internal::GetCapturedStderr();
    // The time in front varies, so the search begins at the colon after it.
    EXPECT_NE(err.find(": Unrecognized XML tag '<odd>' in parse_init_data_file; skipping\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(d.xp.read_tag());
}

// White space goes at the ends of the body but stays between a and b, and attributes are not
// copied. An end tag as the current tag is refused.
TEST(XmlParser, CopyElement) {
    struct {
        const char* in;
        int result;
        const char* out;
    } cases[] = {
        {"<p>\n  <a>1</a>\n  <b/>\n</p>", 0, "<p><a>1</a>\n  <b/></p>"},
        {"<p x=\"1\">v</p>", 0, "<p>v</p>"},
        {"<p/>", 0, "<p/>"},
        {"<p></p>", 0, "<p></p>"},
        {"</p>", -112, ""},
        {"<p>no end", -112, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        // Neither 0 nor -112, so an unchanged r would show that copy_element did not run.
        int r = 1;
        read_value(c.in, [&](XML_PARSER& xp) {
            r = xp.copy_element(out);
            return true;
        });
        EXPECT_EQ(r, c.result) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    // The limit of 65535 counts body and end tag but not the start tag: 65531 characters plus 4
    // just fit. In the longer one the limit is reached before the final ">".
    std::string fits = "<p>" + std::string(65535 - 4, 'v') + "</p>";
    std::string too_long = "<p>" + std::string(65535 - 3, 'v') + "</p>";
    int r = 1;
    read_value(fits, [&](XML_PARSER& xp) { return (r = xp.copy_element(out)) == 0; });
    EXPECT_EQ(r, 0);
    read_value(too_long, [&](XML_PARSER& xp) { return (r = xp.copy_element(out)) == 0; });
    EXPECT_EQ(r, -112);
}

}  // namespace
