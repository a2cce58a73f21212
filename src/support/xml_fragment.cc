/*
 * Finds and edits elements by plain substring search, without parsing: the first match wins and
 * nesting is not understood. The string functions either copy a bounded piece out through copy_cut
 * or shift the tail of the caller's text in place. The FILE copiers share one reader that goes
 * byte by byte and stops right behind the end tag, so successive calls can take successive
 * elements from a stream. The MIOFILE copiers work by lines and so also consume whatever follows
 * the end tag on its line.
 */
#include "support/xml_fragment.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "support/error_numbers.h"
#include "support/str_util.h"
#include "support/xml_escape.h"

namespace {

// Copies at most len - 1 characters of [begin, end) into buf.
void copy_cut(const char* begin, size_t n, char* buf, int len) {
    // This also keeps len - 1 from going negative and turning into a huge size_t below.
    if (len < 1) return;
    if (n > static_cast<size_t>(len - 1)) n = static_cast<size_t>(len - 1);
    memcpy(buf, begin, n);
    buf[n] = 0;
}

// The size test comes first because s.size() - n would wrap around for a string shorter than the
// suffix.
bool ends_with(const std::string& s, const char* suffix, size_t n) {
    return s.size() >= n && !s.compare(s.size() - n, n, suffix);
}

}  // namespace

// The bare name is searched first as a cheap way out, then the three spellings in turn. An empty
// element anywhere wins over an earlier number: "<b>0</b><b/>" gives true. `result` is written
// only when the function returns true.
bool parse_bool(const char* text, const char* tag, bool& result) {
    if (!strstr(text, tag)) return false;
    char pattern[256];
    snprintf(pattern, sizeof(pattern), "<%s/>", tag);
    if (strstr(text, pattern)) {
        result = true;
        return true;
    }
    snprintf(pattern, sizeof(pattern), "<%s />", tag);
    if (strstr(text, pattern)) {
        result = true;
        return true;
    }
    snprintf(pattern, sizeof(pattern), "<%s>", tag);
    const char* p = strstr(text, pattern);
    if (!p) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    // Base 0 accepts decimal, 0x and leading-zero octal; text without digits converts to 0 and so
    // reads as false.
    long v = strtol(p + strlen(pattern), nullptr, 0);
    if (errno) return false;
    result = v != 0;
    return true;
}

bool parse_str(const char* text, const char* tag_text, char* buf, int len) {
    if (len < 1) return false;
    const char* p = strstr(text, tag_text);
    if (!p) return false;
    // The search starts at the tag itself, so "<a>" finds its own bracket, while an open "<a"
    // skips over attributes to the end of the tag.
    p = strchr(p, '>');
    if (!p) return false;
    p++;
    // The value ends at the next "<" of whatever kind, so for an element with children only the
    // text before the first child is taken.
    const char* q = strchr(p, '<');
    if (!q) return false;
    // The limit counts raw characters. White space is stripped before decoding, so a blank or line
    // feed written as a reference stays in the value.
    copy_cut(p, static_cast<size_t>(q - p), buf, len);
    strip_whitespace(buf);
    xml_unescape(buf);
    return true;
}

bool parse_str(const char* text, const char* tag_text, std::string& out) {
    char buf[1024];
    if (!parse_str(text, tag_text, buf, sizeof(buf))) return false;
    out = buf;
    return true;
}

void parse_attr(const char* text, const char* name, char* buf, int len) {
    if (len < 1) return;
    // Emptied first, so each early return below leaves an empty value.
    buf[0] = 0;
    const char* p = strstr(text, name);
    if (!p) return;
    p = strchr(p, '"');
    if (!p) return;
    p++;
    const char* q = strchr(p, '"');
    if (!q) return;
    copy_cut(p, static_cast<size_t>(q - p), buf, len);
}

bool remove_element(char* text, const char* start, const char* end) {
    char* p = strstr(text, start);
    if (!p) return false;
    // The search for `end` begins behind `start`, so the two matches cannot overlap.
    char* q = strstr(p + strlen(start), end);
    if (!q) return false;
    q += strlen(end);
    // Source and target overlap, hence memmove; the extra byte carries the NUL along.
    memmove(p, q, strlen(q) + 1);
    return true;
}

// The tail is moved rather than copied through a fixed buffer, so a long
// text keeps all of it.
bool str_replace(char* text, const char* old_text, const char* new_text) {
    char* p = strstr(text, old_text);
    if (!p) return false;
    size_t old_len = strlen(old_text);
    size_t new_len = strlen(new_text);
    char* tail = p + old_len;
    // The tail must move before the new text goes in, or a longer replacement would overwrite it:
    // putting 13 characters in place of 4 shifts it by 9. `new_text` must not point into `text`,
    // which changes here.
    memmove(p + new_len, tail, strlen(tail) + 1);
    memcpy(p, new_text, new_len);
    return true;
}

bool replace_element_contents(char* text, const char* start, const char* end,
                              const char* new_text) {
    char* p = strstr(text, start);
    if (!p) return false;
    // Both tags stay in place: the gap begins behind `start`, and the tail that moves begins with
    // `end`.
    p += strlen(start);
    char* q = strstr(p, end);
    if (!q) return false;
    size_t new_len = strlen(new_text);
    memmove(p + new_len, q, strlen(q) + 1);
    memcpy(p, new_text, new_len);
    return true;
}

void extract_venue(const char* text, const char* venue_name, char* buf, int len) {
    if (len < 1) return;
    // The whole start tag has to match literally, so a venue tag with other spacing or further
    // attributes is not found by name.
    std::string start = std::string("<venue name=\"") + venue_name + "\">";
    const char* p = strstr(text, start.c_str());
    if (p) {
        p += start.size();
        const char* q = strstr(p, "</venue");
        // A named venue that is never closed runs to the end of the text.
        copy_cut(p, q ? static_cast<size_t>(q - p) : strlen(p), buf, len);
        return;
    }
    // The general preferences: every venue taken out. An unclosed venue is
    // dropped to the end, so none of its settings leak into them.
    std::string rest;
    // `s` marks the start of the text not yet handled: what precedes each venue is kept, then `s`
    // jumps behind its closing tag.
    const char* s = text;
    for (;;) {
        const char* v = strstr(s, "<venue");
        if (!v) {
            rest += s;
            break;
        }
        rest.append(s, static_cast<size_t>(v - s));
        const char* e = strstr(v, "</venue>");
        if (!e) break;
        s = e + strlen("</venue>");
    }
    copy_cut(rest.data(), rest.size(), buf, len);
}

char* sgets(char* buf, int size, const char*& cursor) {
    if (size < 1 || !cursor) return nullptr;
    const char* nl = strchr(cursor, '\n');
    if (!nl) return nullptr;
    copy_cut(cursor, static_cast<size_t>(nl - cursor), buf, size);
    // The cursor passes the whole line even when the copy was cut, so the rest of a long line is
    // skipped and not returned by the next call. A carriage return stays in the line.
    cursor = nl + 1;
    return buf;
}

char* sgets(char* buf, int size, char*& cursor) {
    const char* c = cursor;
    char* r = sgets(buf, size, c);
    // A char* cannot bind to the const char*& of the other form, so a copy is advanced and the
    // distance carried over; on failure that distance is 0.
    cursor += c - cursor;
    return r;
}

int strcatdup(char*& p, const char* text) {
    size_t old_len = p ? strlen(p) : 0;
    size_t n = strlen(text);
    // The result is kept apart from `p` so that a failed realloc does not lose the old string.
    // `text` must not point into `p`, whose block may move here.
    char* q = static_cast<char*>(realloc(p, old_len + n + 1));
    if (!q) return ERR_MALLOC;
    memcpy(q + old_len, text, n + 1);
    p = q;
    return 0;
}

unsigned long long kavri_strtoull(const char* text, char** end, int base) {
    return strtoull(text, end, base);
}

int copy_element_contents(FILE* in, const char* end_tag, std::string& out) {
    size_t n = strlen(end_tag);
    std::string s;
    // An int, so that EOF stays distinct from a byte of 0xFF.
    int c;
    while ((c = fgetc(in)) != EOF) {
        s += static_cast<char>(c);
        if (ends_with(s, end_tag, n)) {
            s.resize(s.size() - n);
            // Assigned only once the end tag is seen; at end of file the caller's string keeps its
            // old value.
            out = s;
            return 0;
        }
    }
    return ERR_XML_PARSE;
}

int copy_element_contents(FILE* in, const char* end_tag, char* buf, size_t len) {
    std::string s;
    int retval = copy_element_contents(in, end_tag, s);
    if (retval) return retval;
    if (len < 1) return ERR_BUFFER_OVERFLOW;
    size_t n = s.size() < len - 1 ? s.size() : len - 1;
    memcpy(buf, s.data(), n);
    buf[n] = 0;
    // On overflow the stream already stands behind the end tag, so reading can go on with the next
    // element.
    return s.size() > len - 1 ? ERR_BUFFER_OVERFLOW : 0;
}

int dup_element_contents(FILE* in, const char* end_tag, char** out) {
    std::string s;
    int retval = copy_element_contents(in, end_tag, s);
    if (retval) return retval;
    char* p = strdup(s.c_str());
    if (!p) return ERR_MALLOC;
    *out = p;
    return 0;
}

// Expects the start tag to have been read already. It is rebuilt from `name`, so attributes it may
// have had are not in the result.
int dup_element(FILE* in, const char* name, char** out) {
    std::string end_tag = std::string("</") + name + ">";
    std::string s;
    int retval = copy_element_contents(in, end_tag.c_str(), s);
    if (retval) return retval;
    std::string whole = std::string("<") + name + ">\n" + s + end_tag;
    char* p = strdup(whole.c_str());
    if (!p) return ERR_MALLOC;
    *out = p;
    return 0;
}

int copy_stream(FILE* in, FILE* out) {
    char buf[1024];
    for (;;) {
        size_t n = fread(buf, 1, sizeof(buf), in);
        // Written before the short-read test, since the last block is usually a partial one. For
        // an input of exactly 1024 bytes a second, empty read ends the loop.
        if (n && fwrite(buf, 1, n, out) != n) return ERR_FWRITE;
        // A short read is the end, or a read error that cut the copy short.
        if (n < sizeof(buf)) return ferror(in) ? ERR_FREAD : 0;
    }
}

namespace {

// The text of a line before the end tag, when it holds more than white space,
// is part of the contents.
std::string before_end_tag(const char* line, const char* at) {
    // Only a copy is stripped: the text is returned with its own blanks, while mere indentation
    // before the tag is dropped.
    std::string head(line, static_cast<size_t>(at - line));
    std::string stripped = head;
    strip_whitespace(stripped);
    return stripped.empty() ? std::string() : head;
}

}  // namespace

int copy_element_contents(MIOFILE& in, const char* end_tag, char* buf, size_t len) {
    if (len < 1) return ERR_BUFFER_OVERFLOW;
    buf[0] = 0;
    size_t used = 0;
    char line[256];
    while (in.fgets(line, sizeof(line))) {
        const char* at = strstr(line, end_tag);
        std::string piece = at ? before_end_tag(line, at) : std::string(line);
        // `used` stays below `len`, so the difference cannot wrap, and the strict comparison
        // reserves the byte for the NUL. On failure the buffer holds the lines collected so far.
        if (piece.size() >= len - used) return ERR_XML_PARSE;
        memcpy(buf + used, piece.c_str(), piece.size() + 1);
        used += piece.size();
        if (at) return 0;
    }
    return ERR_XML_PARSE;
}

int copy_element_contents(MIOFILE& in, const char* end_tag, std::string& out) {
    std::string s;
    char line[256];
    while (in.fgets(line, sizeof(line))) {
        const char* at = strstr(line, end_tag);
        if (at) {
            s += before_end_tag(line, at);
            // As in the FILE form, `out` is set only on success.
            out = s;
            return 0;
        }
        s += line;
    }
    fprintf(stderr, "copy_element_contents(): no end tag\n");
    return ERR_XML_PARSE;
}
