// The preference, host and proxy records on their own, so the fuzzer reaches
// deep into each: the first byte picks the record (and the venue), the rest
// is its element. A record that reads must be written in a form that reads
// back to the same text.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "fuzz_support.h"
#include "initdata/host_info.h"
#include "support/mfile.h"
#include "support/miofile.h"
#include "initdata/prefs.h"
#include "initdata/proxy_info.h"
#include "support/xml_parser.h"

using hc_fuzz::check;

namespace {

template <typename Record>
std::string written(const Record& r, void (*write)(const Record&, MIOFILE&)) {
    MFILE m;
    MIOFILE out;
    out.init_mfile(&m);
    write(r, out);
    char* buf = nullptr;
    int len = 0;
    m.get_buf(buf, len);
    std::string text(buf ? buf : "", buf ? static_cast<size_t>(len) : 0);
    free(buf);
    return text;
}

void write_prefs(const GLOBAL_PREFS& p, MIOFILE& out) {
    p.write(out);
}
void write_host(const HOST_INFO& h, MIOFILE& out) {
    h.write(out, true, true);
}
void write_proxy(const PROXY_INFO& p, MIOFILE& out) {
    p.write(out);
}

template <typename Record>
bool reparse(const std::string& text, Record& r, int (*parse)(Record&, XML_PARSER&),
             bool skip_start_tag) {
    MIOFILE in;
    in.init_buf_read(text.c_str());
    XML_PARSER xp(&in);
    // The writer includes the start tag that the host and proxy readers
    // expect to have been read already.
    if (skip_start_tag && xp.read_tag()) return false;
    return parse(r, xp) == 0;
}

// Reads `text` into a fresh record with `parse`; then the written form must
// read and soon write again unchanged.
template <typename Record>
void round_trip(const std::string& text, int (*parse)(Record&, XML_PARSER&),
                void (*write)(const Record&, MIOFILE&), bool skip_start_tag) {
    std::unique_ptr<Record> r(new Record);
    MIOFILE in;
    in.init_buf_read(text.c_str());
    XML_PARSER xp(&in);
    if (parse(*r, xp) != 0) return;

    // One read of the written text may still normalise a value that a
    // fix-up copied from a preference with another rule; after that the
    // text must be stable.
    std::string text1 = written(*r, write);
    check(reparse(text1, *r, parse, skip_start_tag), "the written record does not read");
    std::string text2 = written(*r, write);
    check(reparse(text2, *r, parse, skip_start_tag), "the written record does not read");
    check(written(*r, write) == text2, "the written record reads back differently");
}

const char* const kVenues[] = {"", "home", "work", "school"};
const char* venue = "";

int parse_prefs(GLOBAL_PREFS& p, XML_PARSER& xp) {
    bool found_venue = false;
    GLOBAL_PREFS_MASK mask;
    return p.parse(xp, venue, found_venue, mask);
}
int parse_host(HOST_INFO& h, XML_PARSER& xp) {
    return h.parse(xp, false);
}
int parse_host_benchmarks(HOST_INFO& h, XML_PARSER& xp) {
    return h.parse(xp, true);
}
int parse_proxy(PROXY_INFO& p, XML_PARSER& xp) {
    return p.parse(xp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    if (size == 0) return 0;
    std::string text = hc_fuzz::as_text(data + 1, size - 1);
    venue = kVenues[(data[0] >> 2) % 4];
    switch (data[0] % 4) {
        case 0:
            round_trip<GLOBAL_PREFS>(text, parse_prefs, write_prefs, false);
            break;
        case 1:
            round_trip<HOST_INFO>(text, parse_host, write_host, true);
            break;
        case 2: {
            // Only the benchmarks: nothing to compare, just no fault.
            std::unique_ptr<HOST_INFO> h(new HOST_INFO);
            MIOFILE in;
            in.init_buf_read(text.c_str());
            XML_PARSER xp(&in);
            parse_host_benchmarks(*h, xp);
            break;
        }
        default:
            round_trip<PROXY_INFO>(text, parse_proxy, write_proxy, true);
            break;
    }
    return 0;
}
