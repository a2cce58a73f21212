// The pull scanner for the program's own XML files: one tag or one piece of
// text at a time, with readers for typed element values. It knows tags, text,
// comments and CDATA sections and leaves structure to its callers, which loop
// over read_tag() and try one key after another:
//
//   while (!xp.read_tag()) {
//       if (xp.tag_is("/vbox_job")) return 0;
//       if (xp.parse_int("memory_size_mb", memory_size_mb)) continue;
//       ...
//   }
//   return -112;
#ifndef HC_SUPPORT_XML_PARSER_H
#define HC_SUPPORT_XML_PARSER_H

#include <string.h>

#include <string>

#include "support/miofile.h"

// Results of the scanning operations.
enum {
    SCAN_COMMENT = 1,   // a comment was read and dropped
    SCAN_END = 2,       // input ended (end of file or a NUL byte)
    SCAN_CDATA = 3,     // a CDATA section's contents are in the buffer
    SCAN_TAG = 4,       // a tag's name is in the buffer
    SCAN_DATA = 5,      // text up to the next "<" is in the buffer
    SCAN_OVERFLOW = 6,  // the tag or text did not fit the buffer
};

// Below, N is an element name: its start tag reads as "N", its end tag as
// "/N" and its empty-element form as "N/".
class XML_PARSER {
  public:
    // The last tag read by read_tag, or the last text.
    char current_tag[4096];
    // Whether the last item read by read_tag was a tag (not text or CDATA).
    bool last_was_tag;
    MIOFILE* input;  // not owned

    explicit XML_PARSER(MIOFILE* in);

    // Called right after a "<" was consumed. Attributes go to attr_buf (when
    // given, cut to fit) or are dropped.
    int scan_tag(char* tag_buf, int tag_len, char* attr_buf = nullptr, int attr_len = 0);
    // SCAN_COMMENT or SCAN_END.
    int scan_comment();
    // SCAN_CDATA or SCAN_END.
    int scan_cdata(char* buf, int len);
    // The next tag, text or CDATA, comments skipped; white space is stripped
    // from both ends.
    int get_aux(char* buf, int len, char* attr_buf, int attr_len);

    // Reads the next item into current_tag; true means stop (input ended or
    // overflowed).
    bool read_tag(char* attr_buf = nullptr, int attr_len = 0) {
        int r = get_aux(current_tag, sizeof(current_tag), attr_buf, attr_len);
        if (r == SCAN_END || r == SCAN_OVERFLOW) return true;
        last_was_tag = (r == SCAN_TAG);
        if (strlen(current_tag) > 4086) current_tag[4086] = 0;
        return false;
    }
    bool tag_is(const char* name) const { return !strcmp(current_tag, name); }

    // Reads the root start tag (after an optional XML declaration) and tells
    // whether it is `root`.
    bool parse_start(const char* root);

    // Typed readers: true when current_tag is the element N and its value and
    // end tag were read; the output is written only then.
    bool parse_str(const char* name, char* buf, int len);
    bool parse_string(const char* name, std::string& s);
    bool parse_int(const char* name, int& x);
    bool parse_long(const char* name, long& x);
    bool parse_ulong(const char* name, unsigned long& x);
    bool parse_ulonglong(const char* name, unsigned long long& x);
    bool parse_double(const char* name, double& x);
    // "N/" or a number (non-zero is true); an empty body is not a boolean.
    bool parse_bool(const char* name, bool& b);

    // Reads a string value and N's end tag into buf (clobbered on failure).
    bool parse_str_aux(const char* name, char* buf, int len);

    // Skips the element whose start tag `tag` was just read, with a warning
    // on stderr when `verbose`; `where` names the reader in that warning.
    void skip_unexpected(const char* tag, bool verbose, const char* where);
    void skip_unexpected(bool verbose = false, const char* where = "") {
        skip_unexpected(current_tag, verbose, where);
    }

    // Copies the element whose start tag is current_tag into `out`: 0, or
    // -112 when it cannot be read.
    int copy_element(std::string& out);

  private:
    template <typename T>
    bool parse_number(const char* name, T& x, bool (*convert)(const char*, T&));
    // Reads the next item and tells whether it is N's end tag.
    bool end_tag_follows(const char* name, bool keep_flag_at_end);
};

// Like XML_PARSER::parse_str, but a value longer than len - 1 bytes is cut to
// fit instead of being refused.
bool parse_str_cut(XML_PARSER& xp, const char* name, char* buf, int len);

#endif
