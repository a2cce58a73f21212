// Reader of the macOS ps listing, kept free of platform calls so that it can
// be tested anywhere.
#include "support/procinfo_ps.h"

#include <string.h>

#include <limits>

#include "support/error_numbers.h"
#include "support/procinfo_platform.h"

namespace {

// A cursor over one line of the listing. Numbers are read by hand: the
// C library's readers follow the process locale, which other threads may
// rely on and which must not be switched here.
class LineReader {
  public:
    LineReader(const char* p, const char* end) : p_(p), end_(end) {}

    bool read_int(long long min, long long max, long long& out) {
        skip_blanks();
        bool negative = false;
        if (p_ < end_ && (*p_ == '-' || *p_ == '+')) {
            negative = *p_ == '-';
            ++p_;
        }
        if (p_ == end_ || !is_digit(*p_)) return false;
        long long v = 0;
        while (p_ < end_ && is_digit(*p_)) {
            if (v > (std::numeric_limits<long long>::max() - 9) / 10) return false;
            v = v * 10 + (*p_++ - '0');
        }
        if (negative) v = -v;
        if (v < min || v > max) return false;
        out = v;
        return true;
    }

    // Digits with an optional fraction after a decimal point.
    bool read_decimal(double& out) {
        skip_blanks();
        if (p_ == end_ || !is_digit(*p_)) return false;
        double v = 0;
        while (p_ < end_ && is_digit(*p_)) v = v * 10 + (*p_++ - '0');
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            double fraction = 0, divisor = 1;
            while (p_ < end_ && is_digit(*p_)) {
                if (divisor < 1e15) {
                    fraction = fraction * 10 + (*p_ - '0');
                    divisor *= 10;
                }
                ++p_;
            }
            v += fraction / divisor;
        }
        out = v;
        return true;
    }

    bool expect(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    void skip_blanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
    }

    const char* pos() const { return p_; }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    const char* p_;
    const char* end_;
};

// Parses one process line; false when it does not hold the seven fields.
bool parse_line(const char* begin, const char* end, PROCINFO& p) {
    const long long int_min = std::numeric_limits<int>::min();
    const long long int_max = std::numeric_limits<int>::max();
    LineReader r(begin, end);
    long long pid, ppid, rss, vsz, pageins, minutes;
    double seconds;
    if (!r.read_int(int_min, int_max, pid) || !r.read_int(int_min, int_max, ppid) ||
        !r.read_int(0, std::numeric_limits<long long>::max() / 1024, rss) ||
        !r.read_int(0, std::numeric_limits<long long>::max() / 1024, vsz) ||
        !r.read_int(0, std::numeric_limits<long>::max(), pageins) ||
        !r.read_int(0, int_max, minutes) || !r.expect(':') || !r.read_decimal(seconds)) {
        return false;
    }
    r.skip_blanks();
    p.clear();
    p.pid = static_cast<int>(pid);
    p.ppid = static_cast<int>(ppid);
    p.resident_size = static_cast<double>(rss) * 1024;
    p.virtual_size = static_cast<double>(vsz) * 1024;
    p.page_ins = static_cast<unsigned long>(pageins);
    p.user_time = static_cast<double>(minutes) * 60 + seconds;
    p.kernel_time = 0;
    size_t n = static_cast<size_t>(end - r.pos());
    if (n > sizeof(p.command) - 1) n = sizeof(p.command) - 1;
    memcpy(p.command, r.pos(), n);
    p.command[n] = '\0';
    return true;
}

}  // namespace

int parse_ps_output(const std::string& text, PROC_MAP& pm) {
    size_t pos = text.find('\n');
    if (pos == std::string::npos) return ERR_GETS;
    ++pos;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        PROCINFO p;
        if (!parse_line(text.data() + pos, text.data() + eol, p)) break;
        procinfo_add(pm, p);
        pos = eol + 1;
    }
    return 0;
}
