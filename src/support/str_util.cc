/*
 * Edits, splits and formats short texts, both as std::string and as C strings. White-space tests
 * go through is_c_space, so the strippers and the command-line splitter agree on what a blank is.
 * Dates start as a double, which clamp_to_ll cuts to whole seconds and local_tm breaks down before
 * printing. In-place C-string edits only shorten the text, so the result fits in the caller's
 * array. No changing state is kept between calls except the per-thread buffer behind
 * precision_time_to_string, while lf_terminate and one path_to_filename hand heap memory to the
 * caller.
 */
#include "support/str_util.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "support/error_numbers.h"

// The terminating NUL does not count as white space, so the loops over C strings that skip blanks
// stop at the end of the text without a separate test.
bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

namespace {

bool is_quote_or_space(char c) {
    return c == '"' || c == '\'' || is_c_space(c);
}

// Local broken-down time of a whole second.
struct tm local_tm(time_t t) {
    struct tm tm;
    // localtime_r fails when the year does not fit in struct tm. Zeroing the fields then gives
    // callers defined values to print.
    if (!localtime_r(&t, &tm)) memset(&tm, 0, sizeof tm);
    return tm;
}

// A double cut into the range of long long (NaN reads as 0), so that the
// conversion is always defined.
long long clamp_to_ll(double x) {
    if (std::isnan(x)) return 0;
    // The bounds lie a little inside the real limits (about 9.223e18), because LLONG_MAX itself
    // has no exact double and would round up to a value that cannot be converted.
    if (x >= 9.2e18) return LLONG_MAX;
    if (x <= -9.2e18) return LLONG_MIN;
    return static_cast<long long>(x);
}

// Appends printf output at `len` within `size` bytes; `len` stops at size - 1.
void append(char* buf, size_t size, size_t& len, const char* fmt, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

void append(char* buf, size_t size, size_t& len, const char* fmt, ...) {
    // One byte is kept for the NUL, so a full buffer turns further calls into no-ops and `size -
    // len` below stays at least 2.
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had, not what was written, so after a
    // cut `len` overshoots and has to be pulled back to the NUL.
    len += static_cast<size_t>(n);
    if (len >= size) len = size - 1;
}

}  // namespace

bool labelled_value(const std::string& line, const char* label, std::string& value) {
    size_t n = strlen(label);
    // compare takes at most the characters that `line` has, so a line shorter than the label
    // simply differs. `value` is left untouched in that case; "Version:  7.0 " with label
    // "Version:" gives "7.0".
    if (line.compare(0, n, label) != 0) return false;
    value = line.substr(n);
    strip_whitespace(value);
    return true;
}

void strip_whitespace(std::string& s) {
    size_t b = 0;
    while (b < s.size() && is_c_space(s[b])) b++;
    s.erase(0, b);
    size_t e = s.size();
    while (e > 0 && is_c_space(s[e - 1])) e--;
    s.erase(e);
}

void strip_whitespace(char* s) {
    if (!s) return;
    char* p = s;
    while (is_c_space(*p)) p++;
    // Source and destination overlap here, which strcpy does not allow. For all-blank text `p`
    // stands on the NUL, and the copy leaves an empty string.
    if (p != s) strcpy_overlap(s, p);
    size_t n = strlen(s);
    while (n > 0 && is_c_space(s[n - 1])) s[--n] = 0;
}

void strcpy_overlap(char* dst, const char* src) {
    while ((*dst++ = *src++)) {
    }
}

void strip_quotes(std::string& s) {
    size_t b = 0;
    while (b < s.size() && is_quote_or_space(s[b])) b++;
    s.erase(0, b);
    while (!s.empty()) {
        size_t last = s.size() - 1;
        char c = s[last];
        if (!is_quote_or_space(c)) break;
        // An escaped quote belongs to the text, so stripping ends there: `"say \"hi\""` becomes
        // `say \"hi\"`. The `last > 0` test keeps a lone quote from reading before the string.
        if ((c == '"' || c == '\'') && last > 0 && s[last - 1] == '\\') break;
        s.erase(last);
    }
}

void strip_quotes(char* s) {
    if (!s) return;
    std::string t(s);
    strip_quotes(t);
    // The result is never longer, so it fits where it came from.
    memcpy(s, t.c_str(), t.size() + 1);
}

void collapse_whitespace(std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        // The look back is into the input, not into `out`, so a run keeps its first character
        // whatever follows it: a space, a tab and a line feed leave just the space.
        if (is_c_space(s[i]) && i > 0 && is_c_space(s[i - 1])) continue;
        out += s[i];
    }
    s.swap(out);
}

void collapse_whitespace(char* s) {
    if (!s) return;
    char* w = s;
    bool in_run = false;
    for (const char* r = s; *r; r++) {
        bool space = is_c_space(*r);
        // `w` never gets ahead of `r`, so no character is overwritten before it has been read.
        if (!(space && in_run)) *w++ = *r;
        in_run = space;
    }
    *w = 0;
}

const char* precision_time_to_string(double t) {
    static thread_local char buf[100];
    // floor, unlike truncation, keeps the fraction non-negative for times before the epoch: -0.25
    // splits into second -1 and fraction 7500.
    double whole = std::floor(t);
    long long secs = clamp_to_ll(whole);
    int frac = static_cast<int>(std::lround((t - whole) * 10000));
    // Rounding can reach a full second, which must carry instead of printing five digits: 1.99996
    // gives 10000 and so becomes second 2 with ".0000".
    if (frac >= 10000) {
        frac = 0;
        secs++;
    }
    struct tm tm = local_tm(static_cast<time_t>(secs));
    char date[64];
    // When strftime returns 0 the array contents are unspecified, so the date is emptied before it
    // is printed.
    if (strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm) == 0) date[0] = 0;
    snprintf(buf, sizeof buf, "%s.%04d", date, frac);
    return buf;
}

std::string timediff_format(double secs) {
    long long s = clamp_to_ll(secs);
    // For example, 90061 s gives sec 1 and mins 1501, then 25 hours and 1 minute, printed as "1
    // days 01:01:01".
    long long sec = s % 60, mins = s / 60;
    char buf[128];
    if (mins == 0) {
        snprintf(buf, sizeof buf, "00:00:%02lld", sec);
    } else if (mins / 60 == 0) {
        snprintf(buf, sizeof buf, "00:%02lld:%02lld", mins, sec);
    } else {
        long long hours = mins / 60;
        mins %= 60;
        if (hours / 24 == 0) {
            snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", hours, mins, sec);
        } else {
            snprintf(buf, sizeof buf, "%lld days %02lld:%02lld:%02lld", hours / 24, hours % 24,
                     mins, sec);
        }
    }
    return buf;
}

void secs_to_hmsf(double secs, char* buf, size_t size) {
    if (!buf || size == 0) return;
    // Negative or huge durations are pinned to the ends of the unsigned range.
    if (!(secs > 0)) secs = 0;
    // The cap is the largest hour count a 32-bit unsigned can hold, so the cast of `whole / 3600`
    // below does not wrap.
    if (secs > 4294967295.0 * 3600) secs = 4294967295.0 * 3600;
    unsigned long long whole = static_cast<unsigned long long>(secs);
    // Hundredths are cut, not rounded, so nothing has to carry into the seconds: 3725.5 prints as
    // "1h02m05s50".
    unsigned hundredths = static_cast<unsigned>((secs - static_cast<double>(whole)) * 100);
    if (hundredths > 99) hundredths = 99;
    snprintf(buf, size, "%uh%02um%02us%02u", static_cast<unsigned>(whole / 3600),
             static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60), hundredths);
}

void mysql_timestamp(double t, char* buf, size_t size) {
    if (!buf || size == 0) return;
    // Any fraction of a second is dropped. Below, tm_year counts from 1900 and tm_mon from 0,
    // hence the offsets.
    struct tm tm = local_tm(static_cast<time_t>(clamp_to_ll(t)));
    snprintf(buf, size, "%4d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void nbytes_to_string(double nbytes, double total, char* buf, size_t size) {
    if (!buf || size == 0) return;
    static const struct {
        double scale;
        const char* unit;
    } kUnits[] = {
        {1099511627776.0, "TB"},
        {1073741824.0, "GB"},
        {1048576.0, "MB"},
        {1024.0, "KB"},
    };
    double pick = total != 0 ? total : nbytes;
    char tmp[256];
    // The plain byte text is the default, replaced below if a unit fits. Without a total the
    // format has one conversion, and printf ignores the extra argument.
    snprintf(tmp, sizeof tmp, total != 0 ? "%0.0f/%0.0f bytes" : "%0.0f bytes", nbytes, total);
    // The table must stay in descending order, since the first scale not above `pick` wins. 512 of
    // 2048 prints as "0.50/2.00 KB", because the total picks the unit.
    for (const auto& u : kUnits) {
        if (pick < u.scale) continue;
        if (total != 0) {
            snprintf(tmp, sizeof tmp, "%0.2f/%0.2f %s", nbytes / u.scale, total / u.scale, u.unit);
        } else {
            snprintf(tmp, sizeof tmp, "%0.2f %s", nbytes / u.scale, u.unit);
        }
        break;
    }
    snprintf(buf, size, "%s", tmp);
}

int ndays_to_string(double days, int smallest_timescale, char* buf, size_t size) {
    if (!buf || size == 0 || days < 0) return ERR_NULL;
    buf[0] = 0;
    size_t len = 0;
    // Years and days come from the day count itself so that long durations
    // keep their precision; the fraction of a day goes through seconds.
    double years = std::floor(days / 365);
    double whole_days = std::floor(days - years * 365);
    double secs = (days - years * 365 - whole_days) * 86400;
    double hours = std::floor(secs / 3600);
    secs -= hours * 3600;
    double mins = std::floor(secs / 60);
    secs -= mins * 60;

    // Each unit down to the smallest one asked for is shown when non-zero;
    // the smallest is shown anyway when nothing else was.
    if (smallest_timescale > TIME_UNIT_YEAR) smallest_timescale = TIME_UNIT_YEAR;
    if (smallest_timescale < TIME_UNIT_SECOND) smallest_timescale = TIME_UNIT_SECOND;
    // Indexed by the TIME_UNIT_ values, so the order here must match that enum.
    const double values[] = {secs, mins, hours, whole_days, years};
    for (int unit = TIME_UNIT_YEAR; unit >= smallest_timescale; unit--) {
        double v = values[unit];
        // `len == 0` means no larger unit was printed. With hours as the smallest unit, 400.5 days
        // gives "1 yr 35 days 12 hr " and 0.01 days gives "0 hr "; whatever is finer than the
        // smallest unit is dropped, not rounded.
        if (v <= 0 && !(unit == smallest_timescale && len == 0)) continue;
        switch (unit) {
            case TIME_UNIT_YEAR:
                append(buf, size, len, "%.0f yr ", v);
                break;
            case TIME_UNIT_DAY:
                append(buf, size, len, "%d day%s ", static_cast<int>(v), v == 1 ? "" : "s");
                break;
            case TIME_UNIT_HOUR:
                append(buf, size, len, "%d hr ", static_cast<int>(v));
                break;
            case TIME_UNIT_MINUTE:
                append(buf, size, len, "%d min ", static_cast<int>(v));
                break;
            default:
                append(buf, size, len, "%.2f sec ", v);
                break;
        }
    }
    return 0;
}

// The stored words point into `line`, which is cut up with NULs, so it must be writable and
// outlive `argv`. Words beyond `max_args` are dropped, and a null line yields a count of 0.
int parse_command_line(char* line, char** argv, int max_args) {
    int argc = 0;
    if (!argv) return 0;
    char* p = line;
    while (p && argc < max_args) {
        while (is_c_space(*p)) p++;
        if (!*p) break;
        // A quote matters only at the start of a word: `a "b c"` gives two words, `a` and `b c`,
        // while `a"b c"` splits at the blank into `a"b` and `c"`.
        if (*p == '"' || *p == '\'') {
            char* end = strchr(p + 1, *p);
            argv[argc++] = p + 1;
            if (!end) break;  // an unclosed quote takes the rest of the line
            *end = 0;
            p = end + 1;
        } else {
            argv[argc++] = p;
            while (*p && !is_c_space(*p)) p++;
            if (*p) *p++ = 0;
        }
    }
    argv[argc] = nullptr;
    return argc;
}

std::vector<std::string> split(const std::string& str, char delim) {
    std::vector<std::string> out;
    size_t start = 0;
    // Since the loop ends once `start` reaches the end, "a,,b," gives "a", "" and "b", and an
    // empty string gives no pieces.
    while (start < str.size()) {
        size_t pos = str.find(delim, start);
        if (pos == std::string::npos) {
            out.push_back(str.substr(start));
            break;
        }
        out.push_back(str.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

int string_substitute(const char* haystack, char* out, size_t out_len, const char* needle,
                      const char* replacement) {
    if (!haystack || !out || !needle || !replacement) return ERR_NULL;
    if (out_len == 0) return ERR_BUFFER_OVERFLOW;
    size_t nlen = strlen(needle), rlen = strlen(replacement);
    size_t w = 0;
    for (const char* p = haystack; *p;) {
        const char* piece = p;
        size_t plen = 1;
        // An empty needle matches nowhere, which makes the call a plain copy. Replacement text
        // goes straight to the output and is not searched again.
        if (nlen && strncmp(p, needle, nlen) == 0) {
            piece = replacement;
            plen = rlen;
            p += nlen;
        } else {
            p++;
        }
        // `w` stays below `out_len`, so `fit` cannot wrap and the NUL always has room. With
        // `out_len` 4, "abcd" stores "abc" and reports the overflow.
        if (w + plen >= out_len) {
            size_t fit = out_len - 1 - w;
            memcpy(out + w, piece, fit);
            out[out_len - 1] = 0;
            return ERR_BUFFER_OVERFLOW;
        }
        memcpy(out + w, piece, plen);
        w += plen;
    }
    out[w] = 0;
    return 0;
}

void strip_translation(char* s) {
    if (!s) return;
    char* w = s;
    for (const char* r = s; *r;) {
        // Openers and closers are deleted independently, without pairing, so a `")` that has no
        // `_("` before it goes too.
        if (strncmp(r, "_(\"", 3) == 0) {
            r += 3;
        } else if (strncmp(r, "\")", 2) == 0) {
            r += 2;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
}

char* lf_terminate(char* s) {
    if (!s) return s;
    size_t n = strlen(s);
    if (n > 0 && s[n - 1] == '\n') return s;
    // Two bytes beyond the text: the line feed and the NUL. On success the old pointer may be
    // stale, so the caller must go on with the returned one.
    char* grown = static_cast<char*>(realloc(s, n + 2));
    if (!grown) return nullptr;
    grown[n] = '\n';
    grown[n + 1] = 0;
    return grown;
}

bool has_parent_component(const char* path) {
    for (const char* part = path; part; part = strchr(part, '/')) {
        // Stepping over the slash lets the next strchr find a later one; otherwise the loop would
        // stay on the same slash. The tests below run left to right and stop at a NUL, so they do
        // not read past the end.
        if (*part == '/') part++;
        if (part[0] == '.' && part[1] == '.' && (part[2] == '/' || part[2] == 0)) return true;
    }
    return false;
}

bool is_valid_filename(const char* name) {
    if (!name || !*name) return false;
    if (name[0] == '/') return false;
    if (has_parent_component(name)) return false;
    for (const char* p = name; *p; p++) {
        // Plain char may be signed, and bytes from 0x80 up would then compare as less than 0x20.
        // The cast lets UTF-8 names pass.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

int path_to_filename(const std::string& path, std::string& name) {
    if (path.empty()) return -1;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        name = path;
        return 0;
    }
    if (slash + 1 == path.size()) return -2;
    name = path.substr(slash + 1);
    return 0;
}

int path_to_filename(const std::string& path, char*& name) {
    std::string s;
    int rc = path_to_filename(path, s);
    // On failure `name` is not assigned, so the caller has nothing to delete.
    if (rc) return rc;
    name = new char[s.size() + 1];
    memcpy(name, s.c_str(), s.size() + 1);
    return 0;
}

void unescape_os_release(char* s) {
    if (!s) return;
    char* w = s;
    for (const char* r = s; *r; r++) {
        // The `r[1]` test is needed because strchr also finds the terminating NUL: a backslash at
        // the very end would otherwise carry `r` past the string.
        if (*r == '\\' && r[1] && strchr("\"$'\\`", r[1])) r++;
        *w++ = *r;
    }
    *w = 0;
}

void parse_serialnum(const char* serial, char* kavri_part, char* vbox_part, char* other_part,
                     size_t size) {
    if (!serial || !kavri_part || !vbox_part || !other_part || size == 0) return;
    // The outputs are emptied before the bracket test, so a serial of another form leaves three
    // empty strings. Each array must hold `size` bytes.
    kavri_part[0] = vbox_part[0] = other_part[0] = 0;
    if (serial[0] != '[') return;
    size_t other_len = 0;
    const char* p = serial;
    while (*p) {
        const char* close = strchr(p, ']');
        // An item includes its closing bracket; without one it takes the rest of the string.
        // "[KAVRI|7][vbox][x][y]" gives "[KAVRI|7]", "[vbox]" and "[x][y]".
        size_t n = close ? static_cast<size_t>(close - p) + 1 : strlen(p);
        std::string item(p, n);
        if (item.find("KAVRI") != std::string::npos) {
            // This overwrites, so with several matching items the last one stays, whereas the
            // other items accumulate through `other_len`.
            snprintf(kavri_part, size, "%s", item.c_str());
        } else if (item.find("vbox") != std::string::npos) {
            snprintf(vbox_part, size, "%s", item.c_str());
        } else {
            append(other_part, size, other_len, "%s", item.c_str());
        }
        p += n;
        // Items follow one another; anything between them starts the next.
        while (*p && *p != '[') p++;
    }
}
