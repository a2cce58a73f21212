/*
 * Carries one proxy settings record between XML and memory. parse() first resets the record
 * through clear(), then matches one tag at a time until the closing tag, while write() emits the
 * same elements under the same names, so that a written record can be read back. The passwords are
 * written along with the other settings. Equality compares just the settings that make this trip.
 */
#include "initdata/proxy_info.h"

#include <string.h>

#include "support/error_numbers.h"
#include "support/xml_write.h"

// Strings are emptied by their first byte alone, so older bytes stay behind the terminator;
// compare them with strcmp, not memcmp. Both proxy ports and the autodetected one start at 80,
// which is what a document without a port element leaves.
void PROXY_INFO::clear() {
    present = false;
    use_http_proxy = false;
    use_socks_proxy = false;
    use_http_auth = false;
    socks_server_name[0] = 0;
    socks_server_port = 80;
    http_server_name[0] = 0;
    http_server_port = 80;
    socks5_user_name[0] = 0;
    socks5_user_passwd[0] = 0;
    socks5_remote_dns = false;
    http_user_name[0] = 0;
    http_user_passwd[0] = 0;
    no_proxy[0] = 0;
    no_autodetect = false;
    autodetect_protocol = 0;
    autodetect_server_name[0] = 0;
    autodetect_port = 80;
}

int PROXY_INFO::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        // Text between elements is skipped without a message, and so is a tag that matches nothing
        // below.
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/proxy_info")) {
            // Derived only here, at the end tag, so input that is cut short leaves it false even
            // if a server name was already read. The use_ flags play no part: <use_http_proxy/>
            // without a server name still gives false.
            present = http_server_name[0] || socks_server_name[0];
            return 0;
        }
        if (xp.parse_bool("use_http_proxy", use_http_proxy)) continue;
        if (xp.parse_bool("use_socks_proxy", use_socks_proxy)) continue;
        if (xp.parse_bool("use_http_auth", use_http_auth)) continue;
        if (parse_str_cut(xp, "socks_server_name", socks_server_name, sizeof(socks_server_name))) {
            continue;
        }
        if (xp.parse_int("socks_server_port", socks_server_port)) continue;
        if (parse_str_cut(xp, "http_server_name", http_server_name, sizeof(http_server_name))) {
            continue;
        }
        if (xp.parse_int("http_server_port", http_server_port)) continue;
        if (parse_str_cut(xp, "socks5_user_name", socks5_user_name, sizeof(socks5_user_name))) {
            continue;
        }
        if (parse_str_cut(xp, "socks5_user_passwd", socks5_user_passwd,
                          sizeof(socks5_user_passwd))) {
            continue;
        }
        if (xp.parse_bool("socks5_remote_dns", socks5_remote_dns)) continue;
        if (parse_str_cut(xp, "http_user_name", http_user_name, sizeof(http_user_name))) continue;
        if (parse_str_cut(xp, "http_user_passwd", http_user_passwd, sizeof(http_user_passwd))) {
            continue;
        }
        if (parse_str_cut(xp, "no_proxy", no_proxy, sizeof(no_proxy))) continue;
        if (xp.parse_bool("no_autodetect", no_autodetect)) continue;
    }
    // Input ended before the end tag. The fields read so far are kept, not cleared again.
    return ERR_XML_PARSE;
}

// An element name changed here must change in parse() too, or the value is skipped as unknown and
// reads back as its default.
int PROXY_INFO::write(MIOFILE& out) const {
    out.printf("<proxy_info>\n");
    write_bool_element(out, "use_http_proxy", use_http_proxy);
    write_bool_element(out, "use_socks_proxy", use_socks_proxy);
    write_bool_element(out, "use_http_auth", use_http_auth);
    write_str_element(out, "socks_server_name", socks_server_name);
    write_int_element(out, "socks_server_port", socks_server_port);
    write_str_element(out, "http_server_name", http_server_name);
    write_int_element(out, "http_server_port", http_server_port);
    write_str_element(out, "socks5_user_name", socks5_user_name);
    write_str_element(out, "socks5_user_passwd", socks5_user_passwd);
    write_bool_element(out, "socks5_remote_dns", socks5_remote_dns);
    write_str_element(out, "http_user_name", http_user_name);
    write_str_element(out, "http_user_passwd", http_user_passwd);
    write_str_element(out, "no_proxy", no_proxy);
    write_bool_element(out, "no_autodetect", no_autodetect);
    out.printf("</proxy_info>\n");
    return 0;
}

bool operator==(const PROXY_INFO& a, const PROXY_INFO& b) {
    return a.use_http_proxy == b.use_http_proxy && a.use_socks_proxy == b.use_socks_proxy &&
           a.use_http_auth == b.use_http_auth &&
           !strcmp(a.socks_server_name, b.socks_server_name) &&
           a.socks_server_port == b.socks_server_port &&
           !strcmp(a.http_server_name, b.http_server_name) &&
           a.http_server_port == b.http_server_port &&
           !strcmp(a.socks5_user_name, b.socks5_user_name) &&
           !strcmp(a.socks5_user_passwd, b.socks5_user_passwd) &&
           a.socks5_remote_dns == b.socks5_remote_dns &&
           !strcmp(a.http_user_name, b.http_user_name) &&
           !strcmp(a.http_user_passwd, b.http_user_passwd) && !strcmp(a.no_proxy, b.no_proxy) &&
           a.no_autodetect == b.no_autodetect;
}
