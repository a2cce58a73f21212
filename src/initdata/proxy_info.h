// The client's proxy settings (<proxy_info> in the init data). The task never
// uses them itself; they are carried so the init data reads whole.
#ifndef HC_INITDATA_PROXY_INFO_H
#define HC_INITDATA_PROXY_INFO_H

#include "support/miofile.h"
#include "support/xml_parser.h"

struct PROXY_INFO {
    // Set by the reader when an HTTP or SOCKS server is named.
    bool present;
    bool use_http_proxy;
    bool use_socks_proxy;
    bool use_http_auth;
    char socks_server_name[256];
    int socks_server_port;
    char http_server_name[256];
    int http_server_port;
    char socks5_user_name[256];
    char socks5_user_passwd[256];
    bool socks5_remote_dns;
    char http_user_name[256];
    char http_user_passwd[256];
    char no_proxy[256];
    bool no_autodetect;
    // Found by the client's own detection; never read from a file.
    int autodetect_protocol;
    char autodetect_server_name[256];
    int autodetect_port;

    PROXY_INFO() { clear(); }
    void clear();

    // Reads up to </proxy_info> (the start tag was just read) into a cleared
    // record: 0, or -112 when input ends first.
    int parse(XML_PARSER& xp);

    // The whole <proxy_info> element. The passwords are part of the format;
    // callers must never log what this writes.
    int write(MIOFILE& out) const;
};

// The settings the element carries ("present" is derived, the autodetected
// proxy never read, so neither is compared).
bool operator==(const PROXY_INFO& a, const PROXY_INFO& b);

#endif
