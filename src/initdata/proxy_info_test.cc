/*
 * Tests the proxy record through its XML form: reading with defaults, a write and read round trip,
 * and input cut at many points. Documents are strings handed to the record's own parser.
 */
#include "initdata/proxy_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/error_numbers.h"
#include "testing/xml_text.h"

namespace {

int parse(const std::string& text, PROXY_INFO& p) {
    return hc_test::parse_text(text, "proxy_info", [&](XML_PARSER& xp) { return p.parse(xp); });
}

TEST(ProxyInfo, ReadsSettingsAndMarksANamedServerPresent) {
    struct Case {
        const char* body;
        bool present;
        int http_port;
        const char* http_server;
    } cases[] = {
        {"", false, 80, ""},
        {"<use_http_proxy/><http_server_name>proxy.lan</http_server_name>"
         "<http_server_port>3128</http_server_port><http_user_passwd>s&amp;cret"
         "</http_user_passwd><bogus>1</bogus>",
         true, 3128, "proxy.lan"},
        {"<socks_server_name>socks.lan</socks_server_name>", true, 80, ""},
    };
    for (const Case& c : cases) {
        PROXY_INFO p;
        ASSERT_EQ(parse(std::string("<proxy_info>") + c.body + "</proxy_info>", p), 0) << c.body;
        EXPECT_EQ(p.present, c.present) << c.body;
        EXPECT_EQ(p.http_server_port, c.http_port) << c.body;
        // None of the documents sets this port, so it must still hold the default from clear().
        EXPECT_EQ(p.socks_server_port, 80) << c.body;
        EXPECT_STREQ(p.http_server_name, c.http_server) << c.body;
    }
    PROXY_INFO p;
    parse(
        "<proxy_info><use_http_proxy/><http_user_passwd>s&amp;cret</http_user_passwd>"
        "</proxy_info>",
        p);
    EXPECT_TRUE(p.use_http_proxy);
    EXPECT_STREQ(p.http_user_passwd, "s&cret");
}

TEST(ProxyInfo, WriteThenReadGivesTheSameRecord) {
    PROXY_INFO p;
    p.use_socks_proxy = true;
    p.socks5_remote_dns = true;
    snprintf(p.socks_server_name, 256, "%s", "socks.example");
    p.socks_server_port = 1080;
    snprintf(p.socks5_user_name, 256, "%s", "me");
    // Holds characters that are markup in XML, so the round trip works only if writing escapes
    // them and reading undoes it.
    snprintf(p.socks5_user_passwd, 256, "%s", "p<a>ss&");
    snprintf(p.no_proxy, 256, "%s", "localhost,127.0.0.1");
    std::string text = hc_test::written_text([&](MIOFILE& mf) { p.write(mf); });
    PROXY_INFO back;
    ASSERT_EQ(parse(text, back), 0) << text;
    EXPECT_TRUE(back == p) << text;
    EXPECT_TRUE(back.present);
}

TEST(ProxyInfo, CutInputFailsKeepingWhatWasRead) {
    const std::string good =
        "<proxy_info><http_server_name>h</http_server_name><http_server_port>8080"
        "</http_server_port></proxy_info>";
    PROXY_INFO p;
    // The shortest prefix is exactly "<proxy_info>", 12 characters; the longest lacks the last two
    // characters of the end tag.
    for (size_t n = 12; n < good.size() - 1; n++) {
        EXPECT_EQ(parse(good.substr(0, n), p), ERR_XML_PARSE) << n;
        EXPECT_FALSE(p.present);
    }
    // The same record is parsed on every round and cleared each time, so these values come from
    // the last and longest prefix, which holds both elements whole.
    EXPECT_STREQ(p.http_server_name, "h");
    EXPECT_EQ(p.http_server_port, 8080);
}

}  // namespace
