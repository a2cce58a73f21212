// Small text and time-formatting helpers of the support library: white-space
// and quote stripping, duration, date and size texts, command-line splitting,
// substitution and file-name checks.
//
// White space here means the C-locale space characters (space, tab, line
// feed, vertical tab, form feed, carriage return); a byte with the high bit
// set is never white space. Every function that writes into a caller's
// buffer takes its size and cuts the text to fit.
#ifndef HC_SUPPORT_STR_UTIL_H
#define HC_SUPPORT_STR_UTIL_H

#include <cstddef>
#include <string>
#include <vector>

// True for the six C-locale white-space bytes; false for anything else,
// including bytes with the high bit set.
bool is_c_space(char c);

// Removes leading, then trailing white space in place.
void strip_whitespace(std::string& s);
void strip_whitespace(char* s);

// For a line that begins with `label` ("Version:"), the rest of it with
// white space stripped in `value`: the "Label:  value" lines of a listing.
bool labelled_value(const std::string& line, const char* label, std::string& value);

// Copies the NUL-terminated `src` forward byte by byte; correct when `dst`
// lies before `src` in the same buffer.
void strcpy_overlap(char* dst, const char* src);

// Removes leading quotes (" and ') and white space, then trailing ones,
// stopping at a trailing quote that a backslash escapes.
void strip_quotes(std::string& s);
void strip_quotes(char* s);

// Reduces every run of consecutive white space to its first character.
void collapse_whitespace(std::string& s);
void collapse_whitespace(char* s);

// Local time of `t` as "%Y-%m-%d %H:%M:%S.%04d" (ten-thousandths of a
// second). Per-thread 100-byte buffer, overwritten by the next call.
const char* precision_time_to_string(double t);

// A duration from its whole seconds: "00:00:SS", "00:MM:SS", "HH:MM:SS" or
// "D days HH:MM:SS".
std::string timediff_format(double secs);

// "%uh%02um%02us%02u": hours, minutes, seconds and hundredths.
void secs_to_hmsf(double secs, char* buf, size_t size);

// Local time of `t` as "YYYYMMDDhhmmss".
void mysql_timestamp(double t, char* buf, size_t size);

// A byte count scaled to TB, GB, MB, KB or bytes. With `total` non-zero the
// unit follows `total` and both are printed as "nbytes/total unit".
void nbytes_to_string(double nbytes, double total, char* buf, size_t size);

// Units for ndays_to_string: the smallest one to show.
enum {
    TIME_UNIT_SECOND = 0,
    TIME_UNIT_MINUTE = 1,
    TIME_UNIT_HOUR = 2,
    TIME_UNIT_DAY = 3,
    TIME_UNIT_YEAR = 4,
};

// A duration in days as "N yr N days N hr N min N.NN sec ", down to
// `smallest_timescale`. ERR_NULL (-116) for a negative duration or a null
// buffer; 0 otherwise.
int ndays_to_string(double days, int smallest_timescale, char* buf, size_t size);

// Splits `line` in place into words (white space separates; a word may be
// enclosed in " or ', ending at the next identical quote). Stores at most
// `max_args` words in `argv` followed by a null (so argv needs max_args + 1
// slots) and returns their count.
int parse_command_line(char* line, char** argv, int max_args);

// The pieces of `str` between occurrences of `delim`; empty pieces between
// adjacent delimiters are kept, no piece follows a final delimiter.
std::vector<std::string> split(const std::string& str, char delim);

// Copies `haystack` into `out`, replacing every `needle` by `replacement`.
// ERR_BUFFER_OVERFLOW (-118) when the result does not fit in `out_len`
// bytes (out then holds the part that fit).
int string_substitute(const char* haystack, char* out, size_t out_len, const char* needle,
                      const char* replacement);

// Deletes every `_("` and every `")` in place.
void strip_translation(char* s);

// Makes sure the heap string `s` (from malloc) ends in a line feed,
// reallocating it one byte longer when it does not. Returns the possibly
// moved pointer; null when the reallocation fails (s is then still valid).
char* lf_terminate(char* s);

// True when one of the "/"-separated parts of `path` is "..": the path may
// lead out of the directory it is taken relative to. ".." inside a part
// ("job..done") is an ordinary name.
bool has_parent_component(const char* path);

// False when `name` is empty, contains a control character or a ".."
// component, or begins with "/".
bool is_valid_filename(const char* name);

// `name` = the text after the last "/", or the whole path without one.
// -1 for an empty path, -2 when the path ends in "/".
int path_to_filename(const std::string& path, std::string& name);
// The same, with the result in a new[]-allocated array the caller deletes.
int path_to_filename(const std::string& path, char*& name);

// Replaces a backslash before ", $, ', backslash or backquote by that
// character, in place; other backslashes stay.
void unescape_os_release(char* s);

// For a serial-number string of bracketed items ("[a][b]..."): copies the
// item containing "KAVRI" into `kavri_part`, the one containing "vbox" into
// `vbox_part`, and appends the others to `other_part`, each cut to `size`.
// Nothing is done unless `serial` begins with "[".
void parse_serialnum(const char* serial, char* kavri_part, char* vbox_part, char* other_part,
                     size_t size);

namespace hc {

// Whether `what` occurs in `text`.
inline bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

}  // namespace hc

#endif
