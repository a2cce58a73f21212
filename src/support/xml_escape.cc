#include "support/xml_escape.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// Appends "&#N;" at p and returns the new end. snprintf, since macOS
// deprecates sprintf; the longest, "&#255;", takes 7 bytes with its NUL.
char* put_reference(char* p, unsigned char c) {
    return p + snprintf(p, 7, "&#%d;", c);
}

}  // namespace

// Every step writes at most 6 characters, so stopping once the output passes
// len - 8 always leaves room for the NUL.
void xml_escape(const char* in, char* out, int len) {
    if (len <= 0) return;
    char* p = out;
    for (const char* q = in; *q; q++) {
        if (p - out > len - 8) break;
        unsigned char x = static_cast<unsigned char>(*q);
        if (x == '&') {
            memcpy(p, "&amp;", 5);
            p += 5;
        } else if (x == '<') {
            memcpy(p, "&lt;", 4);
            p += 4;
        } else if (x >= 128 || x == '\t' || x == '\n' || x == '\r') {
            p = put_reference(p, x);
        } else if (x < 32) {
            // other control characters are not allowed in XML text
        } else if (x == ']' && q[1] == ']' && q[2] == '>') {
            memcpy(p, "]]&gt;", 6);
            p += 6;
            q += 2;
        } else {
            *p++ = static_cast<char>(x);
        }
    }
    *p = 0;
}

void non_ascii_escape(const char* in, char* out, int len) {
    if (len <= 0) return;
    char* p = out;
    for (const char* q = in; *q; q++) {
        if (p - out > len - 8) break;
        unsigned char x = static_cast<unsigned char>(*q);
        if (x >= 128) {
            p = put_reference(p, x);
        } else {
            *p++ = static_cast<char>(x);
        }
    }
    *p = 0;
}

namespace {

struct Entity {
    const char* text;
    char value;
};

const Entity kEntities[] = {
    {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
    {"&#xD;", '\r'}, {"&#xd;", '\r'}, {"&#xA;", '\n'}, {"&#xa;", '\n'},
};

// A decimal reference "&#digits;" at p with a value from 1 to 255: its length,
// with the byte in `value`; 0 for anything else. A NUL would cut the string,
// so it is not decoded.
size_t decimal_reference(const char* p, char& value) {
    if (p[0] != '&' || p[1] != '#') return 0;
    const char* q = p + 2;
    int n = 0;
    while (*q >= '0' && *q <= '9') {
        if (n <= 255) n = n * 10 + (*q - '0');
        q++;
    }
    if (q == p + 2 || *q != ';' || n < 1 || n > 255) return 0;
    value = static_cast<char>(n);
    return static_cast<size_t>(q + 1 - p);
}

}  // namespace

// The output never outruns the input, so the rewrite happens in place.
void xml_unescape(char* buf) {
    char* out = buf;
    const char* in = buf;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        size_t n = 0;
        char value = 0;
        for (const Entity& e : kEntities) {
            size_t k = strlen(e.text);
            if (!strncmp(in, e.text, k)) {
                n = k;
                value = e.value;
                break;
            }
        }
        if (!n) n = decimal_reference(in, value);
        if (n) {
            *out++ = value;
            in += n;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

void xml_unescape(std::string& s) {
    std::vector<char> tmp(s.c_str(), s.c_str() + s.size() + 1);
    xml_unescape(tmp.data());
    s = tmp.data();
}
