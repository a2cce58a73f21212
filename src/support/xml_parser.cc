/*
 * Splits a character stream into tags, text and CDATA sections and turns the bodies of simple
 * elements into typed values. get_aux decides what kind of item comes next and leaves everything
 * after a "<" to scan_tag, which passes on to the comment and CDATA scanners. The typed readers
 * test the name that read_tag left in current_tag, so read_tag has to run first; they then fetch
 * value and end tag through get_aux. The input is not rewound, so a reader that fails after its
 * name matched may have used up part of the element.
 */
#include "support/xml_parser.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "support/error_numbers.h"
#include "support/str_util.h"
#include "support/time_util.h"
#include "support/xml_escape.h"

namespace {

bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_end_tag(const char* tag, const char* name) {
    return tag[0] == '/' && !strcmp(tag + 1, name);
}

// An equal prefix proves that tag has at least n characters, so tag[n] is readable; tag[n + 1] is
// read only once tag[n] is known to be a slash.
bool is_empty_form(const char* tag, const char* name) {
    size_t n = strlen(name);
    return !strncmp(tag, name, n) && tag[n] == '/' && tag[n + 1] == 0;
}

bool to_int(const char* s, int& x) {
    char* end;
    errno = 0;
    // Base 0 takes the base from the prefix: 0x10 gives 16 and 010 gives 8.
    long v = strtol(s, &end, 0);
    // A value that does not fit an int is refused rather than wrapped.
    if (errno || *end || v < INT_MIN || v > INT_MAX) return false;
    x = static_cast<int>(v);
    return true;
}

bool to_long(const char* s, long& x) {
    char* end;
    errno = 0;
    long v = strtol(s, &end, 0);
    if (errno || *end) return false;
    x = v;
    return true;
}

bool to_ulong(const char* s, unsigned long& x) {
    char* end;
    errno = 0;
    unsigned long v = strtoul(s, &end, 0);
    if (errno || *end) return false;
    x = v;
    return true;
}

bool to_ulonglong(const char* s, unsigned long long& x) {
    char* end;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 0);
    if (errno || *end) return false;
    x = v;
    return true;
}

bool to_double(const char* s, double& x) {
    char* end;
    errno = 0;
    double v = strtod(s, &end);
    if (errno || *end) return false;
    x = v;
    return true;
}

}  // namespace

XML_PARSER::XML_PARSER(MIOFILE* in) : last_was_tag(false), input(in) {
    current_tag[0] = 0;
}

// The name ends at the first white space, which is dropped; what follows up to ">" is attribute
// text. A name that is too long fails the call, while attributes are cut silently. After SCAN_END
// or SCAN_OVERFLOW tag_buf has no terminator.
int XML_PARSER::scan_tag(char* tag_buf, int tag_len, char* attr_buf, int attr_len) {
    if (tag_len < 1) return SCAN_OVERFLOW;
    if (!attr_buf || attr_len < 1) attr_buf = nullptr;
    int ntag = 0;
    int nattr = 0;
    bool attr_mode = false;
    // A "/" among the attributes belongs to the tag only when it closes an
    // empty element; inside a value (a path, a URL) it is attribute text.
    bool slash_pending = false;
    auto put_tag = [&](int c) {
        if (ntag >= tag_len - 1) return false;
        tag_buf[ntag++] = static_cast<char>(c);
        return true;
    };
    auto put_attr = [&](int c) {
        if (attr_buf && nattr < attr_len - 1) attr_buf[nattr++] = static_cast<char>(c);
    };
    for (int count = 1;; count++) {
        int c = input->next_char();
        if (c == EOF) return SCAN_END;
        // The next character settles a slash seen among the attributes. Before ">" it joins the
        // name, giving "a/" just as without attributes; in p/q it goes back to the attribute text.
        // The flag is cleared first because c may be another slash.
        if (slash_pending) {
            slash_pending = false;
            if (c == '>') {
                if (!put_tag('/')) return SCAN_OVERFLOW;
            } else {
                put_attr('/');
            }
        }
        if (c == '>') {
            tag_buf[ntag] = 0;
            if (attr_buf) attr_buf[nattr] = 0;
            return SCAN_TAG;
        }
        if (is_space(c)) {
            if (attr_mode) {
                put_attr(c);
            } else {
                attr_mode = true;
            }
        } else if (c == '/') {
            if (attr_mode) {
                slash_pending = true;
            } else if (!put_tag(c)) {
                return SCAN_OVERFLOW;
            }
        } else if (!attr_mode) {
            if (!put_tag(c)) return SCAN_OVERFLOW;
        } else {
            put_attr(c);
        }
        // count equals ntag only while each character so far went into the name, so the marker
        // must directly follow the "<" and memcmp sees only filled bytes.
        if (count == 3 && ntag == 3 && !memcmp(tag_buf, "!--", 3)) return scan_comment();
        if (count == 8 && ntag == 8 && !memcmp(tag_buf, "![CDATA[", 8)) {
            // The contents overwrite the marker from the start of tag_buf. With 4096 bytes, len is
            // 4088, 4087 characters are kept, and the closing "]]>" leaves 4084 for the contents.
            return scan_cdata(tag_buf, tag_len - 8);
        }
    }
}

// The dashes that opened the comment do not count towards its close.
int XML_PARSER::scan_comment() {
    int last1 = 0;
    int last2 = 0;
    for (;;) {
        int c = input->next_char();
        if (c == EOF) return SCAN_END;
        if (c == '>' && last1 == '-' && last2 == '-') return SCAN_COMMENT;
        last2 = last1;
        last1 = c;
    }
}

// Only the first len - 1 characters are kept, so a section longer than that
// never shows its "]]>" and runs to the end of input.
int XML_PARSER::scan_cdata(char* buf, int len) {
    int n = 0;
    for (;;) {
        int c = input->next_char();
        if (c == EOF) return SCAN_END;
        if (n >= len - 1) continue;
        buf[n++] = static_cast<char>(c);
        // With fewer than three characters stored, the comparison would start ahead of buf. The
        // terminator then replaces the first closing bracket.
        if (c == '>' && n >= 3 && !memcmp(buf + n - 3, "]]>", 3)) {
            buf[n - 3] = 0;
            return SCAN_CDATA;
        }
    }
}

// Leading white space is skipped before the kind is decided, so blanks between tags are not
// reported as text. Text counts only when a "<" follows: at the end of input it is dropped and
// SCAN_END returned.
int XML_PARSER::get_aux(char* buf, int len, char* attr_buf, int attr_len) {
    for (;;) {
        int c;
        do {
            c = input->next_char();
        } while (c != EOF && is_space(c));
        if (c == EOF) return SCAN_END;
        if (c == '<') {
            int r = scan_tag(buf, len, attr_buf, attr_len);
            if (r == SCAN_COMMENT) continue;
            // Other results can leave buf without a terminator, so they are not stripped.
            if (r == SCAN_TAG || r == SCAN_CDATA) strip_whitespace(buf);
            return r;
        }
        int n = 0;
        while (c != '<') {
            if (n >= len - 1) return SCAN_OVERFLOW;
            buf[n++] = static_cast<char>(c);
            c = input->next_char();
            if (c == EOF) return SCAN_END;
        }
        input->_ungetc(c);
        buf[n] = 0;
        strip_whitespace(buf);
        return SCAN_DATA;
    }
}

// Works in a local buffer, so current_tag is not changed. The declaration's attributes are
// dropped, and the item after it has to be the root.
bool XML_PARSER::parse_start(const char* root) {
    char buf[4096];
    int r = get_aux(buf, sizeof(buf), nullptr, 0);
    if (r == SCAN_TAG && strstr(buf, "?xml")) {
        last_was_tag = true;
        r = get_aux(buf, sizeof(buf), nullptr, 0);
    }
    if (r == SCAN_DATA || r == SCAN_CDATA) last_was_tag = false;
    if (r != SCAN_TAG) return false;
    last_was_tag = true;
    return !strcmp(buf, root);
}

// Consumes the next item whatever it is, so a wrong tag cannot be read again. With
// keep_flag_at_end, end of input or overflow leaves last_was_tag as it was.
bool XML_PARSER::end_tag_follows(const char* name, bool keep_flag_at_end) {
    char buf[4096];
    int r = get_aux(buf, sizeof(buf), nullptr, 0);
    if (r == SCAN_TAG) {
        last_was_tag = true;
        return is_end_tag(buf, name);
    }
    if (!(keep_flag_at_end && (r == SCAN_END || r == SCAN_OVERFLOW))) last_was_tag = false;
    return false;
}

bool XML_PARSER::parse_str_aux(const char* name, char* buf, int len) {
    // len limits the raw text, before unescaping: &amp; takes five bytes. buf must also have room
    // for "/N", or an empty body is not recognized.
    int r = get_aux(buf, len, nullptr, 0);
    if (r == SCAN_END || r == SCAN_OVERFLOW) return false;
    if (r == SCAN_TAG) {
        last_was_tag = true;
        if (!is_end_tag(buf, name)) return false;
        buf[0] = 0;
        return true;
    }
    bool cdata = r == SCAN_CDATA;
    if (!end_tag_follows(name, true)) return false;
    if (!cdata) xml_unescape(buf);
    return true;
}

bool XML_PARSER::parse_str(const char* name, char* buf, int len) {
    if (len < 1) return false;
    if (is_empty_form(current_tag, name)) {
        buf[0] = 0;
        return true;
    }
    if (strcmp(current_tag, name)) return false;
    // parse_str_aux writes while it scans, so a scratch buffer keeps buf unchanged when the value
    // or its end tag fails.
    std::vector<char> value(static_cast<size_t>(len));
    if (!parse_str_aux(name, value.data(), len)) return false;
    memcpy(buf, value.data(), strlen(value.data()) + 1);
    return true;
}

bool XML_PARSER::parse_string(const char* name, std::string& s) {
    if (is_empty_form(current_tag, name)) {
        s.clear();
        return true;
    }
    if (strcmp(current_tag, name)) return false;
    const int kSize = 262144;
    std::unique_ptr<char[]> value(new (std::nothrow) char[kSize]);
    if (!value) return false;
    if (!parse_str_aux(name, value.get(), kSize)) return false;
    s = value.get();
    return true;
}

// Shared body of the numeric readers. The empty-element form is refused without consuming input,
// while an empty body gives 0. Entities are not decoded. If convert fails, the end tag is still
// unread.
template <typename T>
bool XML_PARSER::parse_number(const char* name, T& x, bool (*convert)(const char*, T&)) {
    if (strcmp(current_tag, name)) return false;
    char buf[256];
    int r = get_aux(buf, sizeof(buf), nullptr, 0);
    if (r == SCAN_END || r == SCAN_OVERFLOW) return false;
    if (r == SCAN_TAG) {
        last_was_tag = true;
        if (!is_end_tag(buf, name)) return false;
        x = 0;
        return true;
    }
    last_was_tag = false;
    T v;
    if (!convert(buf, v)) return false;
    if (!end_tag_follows(name, false)) return false;
    x = v;
    return true;
}

bool XML_PARSER::parse_int(const char* name, int& x) {
    return parse_number(name, x, to_int);
}
bool XML_PARSER::parse_long(const char* name, long& x) {
    return parse_number(name, x, to_long);
}
bool XML_PARSER::parse_ulong(const char* name, unsigned long& x) {
    return parse_number(name, x, to_ulong);
}
bool XML_PARSER::parse_ulonglong(const char* name, unsigned long long& x) {
    return parse_number(name, x, to_ulonglong);
}
bool XML_PARSER::parse_double(const char* name, double& x) {
    return parse_number(name, x, to_double);
}

bool XML_PARSER::parse_bool(const char* name, bool& b) {
    if (is_empty_form(current_tag, name)) {
        b = true;
        return true;
    }
    if (strcmp(current_tag, name)) return false;
    char buf[256];
    int r = get_aux(buf, sizeof(buf), nullptr, 0);
    if (r == SCAN_END || r == SCAN_OVERFLOW) return false;
    if (r == SCAN_TAG) {
        // An empty body is not a boolean. Its end tag is consumed, so it
        // becomes the current tag: a caller that skips the unread element
        // must not go looking for that end tag and swallow the rest.
        last_was_tag = true;
        if (buf[0] == '/' && !strcmp(buf + 1, name)) {
            snprintf(current_tag, sizeof(current_tag), "%s", buf);
        }
        return false;
    }
    last_was_tag = false;
    char* end;
    // errno is not consulted: a number out of range comes back as LONG_MAX or LONG_MIN, which is
    // non-zero and so still true. A word such as "true" fails below with the end tag unread.
    long v = strtol(buf, &end, 0);
    if (*end) return false;
    if (!end_tag_follows(name, false)) return false;
    b = v != 0;
    return true;
}

// Nested elements are tracked on a heap stack rather than by recursion, so a
// deeply nested input cannot exhaust the thread's stack.
void XML_PARSER::skip_unexpected(const char* tag, bool verbose, const char* where) {
    if (verbose) {
        fprintf(stderr, "%s: Unrecognized XML tag '<%s>' in %s; skipping\n",
                time_to_string(dtime()), tag, where);
    }
    // An empty element or an end tag has no body to skip. This also covers the end tag that
    // parse_bool leaves in current_tag.
    if (strchr(tag, '/')) return;
    std::vector<std::string> open_ends;
    open_ends.push_back(std::string("/") + tag);
    char buf[4096];
    while (!open_ends.empty()) {
        int c = input->next_char();
        if (c == EOF) return;
        if (c != '<') continue;
        int r = scan_tag(buf, sizeof(buf));
        if (r == SCAN_END) return;
        // comments, CDATA and overlong tags have nothing to match
        if (r != SCAN_TAG) continue;
        // Only the innermost open element can be closed. Other end tags and empty elements contain
        // a slash, so they are ignored rather than pushed.
        if (open_ends.back() == buf) {
            open_ends.pop_back();
        } else if (!strchr(buf, '/')) {
            open_ends.push_back(std::string("/") + buf);
        }
    }
}

int XML_PARSER::copy_element(std::string& out) {
    size_t n = strlen(current_tag);
    if (n && current_tag[n - 1] == '/') {
        out = std::string("<") + current_tag + ">";
        return 0;
    }
    if (strchr(current_tag, '/')) return ERR_XML_PARSE;
    char end_tag[256 + 4];
    snprintf(end_tag, sizeof(end_tag), "</%.256s>", current_tag);
    size_t end_len = strlen(end_tag);
    const size_t kMax = 65536 - 1;
    std::string body;
    for (;;) {
        int c = input->next_char();
        if (c == EOF) return ERR_XML_PARSE;
        body += static_cast<char>(c);
        // Tested before the size limit, so an end tag whose last character is the 65535th is still
        // accepted.
        if (body.size() >= end_len && !body.compare(body.size() - end_len, end_len, end_tag)) break;
        if (body.size() >= kMax) return ERR_XML_PARSE;
    }
    // The end tag comes off for stripping and is added again below. White space between inner
    // elements stays. The start tag is rebuilt from the name alone, without attributes.
    body.resize(body.size() - end_len);
    strip_whitespace(body);
    out = std::string("<") + current_tag + ">" + body + end_tag;
    return 0;
}

bool parse_str_cut(XML_PARSER& xp, const char* name, char* buf, int len) {
    if (len < 1) return false;
    std::string s;
    if (!xp.parse_string(name, s)) return false;
    // The cut follows unescaping, so it does not split an entity. With len 8, 12345678 becomes
    // 1234567.
    size_t n = std::min(s.size(), static_cast<size_t>(len - 1));
    memcpy(buf, s.data(), n);
    buf[n] = 0;
    return true;
}
