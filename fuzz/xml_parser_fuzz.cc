// The XML scanner and its typed readers over any document, read from a text
// and from a stream, which must see the same items and values. The first
// character of each tag picks the reader tried on it, so the fuzzer reaches
// every reader, and the buffers are sized exactly so that AddressSanitizer
// sees the first byte written past them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/miofile.h"
#include "support/xml_parser.h"

using hc_fuzz::check;

namespace {

// A NUL-terminated result of at most len - 1 characters.
void check_cut(const std::vector<char>& buf) {
    check(memchr(buf.data(), 0, buf.size()) != nullptr, "value not terminated in its buffer");
}

// Reads the whole document; returns what each step saw.
std::string read_document(XML_PARSER& xp) {
    std::string trace;
    auto note = [&trace](bool ok, const std::string& value) {
        trace += ok ? "+" : "-";
        trace += value;
        trace += '\n';
    };
    static const int kSmallSizes[] = {1, 2, 8, 64};
    note(xp.parse_start("root"), "");
    // Every read consumes input, so this ends; a reader that does not would
    // show as a time-out.
    while (!xp.read_tag()) {
        check(strlen(xp.current_tag) <= 4086, "current_tag longer than 4086");
        trace += xp.current_tag;
        trace += xp.last_was_tag ? " tag " : " text ";
        std::string name = xp.current_tag;
        if (!name.empty() && name.back() == '/') name.pop_back();
        unsigned char pick = static_cast<unsigned char>(xp.current_tag[0]);
        int size = kSmallSizes[pick % 4];
        switch (pick % 12) {
            case 0: {
                std::vector<char> buf(static_cast<size_t>(size), 'x');
                bool ok = xp.parse_str(name.c_str(), buf.data(), size);
                if (ok) check_cut(buf);
                note(ok, ok ? buf.data() : "");
                break;
            }
            case 1: {
                std::string s = "unchanged";
                note(xp.parse_string(name.c_str(), s), s);
                break;
            }
            case 2: {
                int x = 0;
                note(xp.parse_int(name.c_str(), x), std::to_string(x));
                break;
            }
            case 3: {
                long x = 0;
                note(xp.parse_long(name.c_str(), x), std::to_string(x));
                break;
            }
            case 4: {
                unsigned long x = 0;
                note(xp.parse_ulong(name.c_str(), x), std::to_string(x));
                break;
            }
            case 5: {
                unsigned long long x = 0;
                note(xp.parse_ulonglong(name.c_str(), x), std::to_string(x));
                break;
            }
            case 6: {
                double x = 0;
                note(xp.parse_double(name.c_str(), x), std::to_string(x));
                break;
            }
            case 7: {
                bool b = false;
                note(xp.parse_bool(name.c_str(), b), b ? "1" : "0");
                break;
            }
            case 8: {
                std::string out;
                bool ok = xp.copy_element(out) == 0;
                if (ok) check(!out.empty() && out[0] == '<', "copied element without its tag");
                note(ok, out);
                break;
            }
            case 9:
                xp.skip_unexpected(false, "xml_parser_fuzz");
                note(true, "skipped");
                break;
            case 10: {
                std::vector<char> buf(static_cast<size_t>(size), 'x');
                bool ok = xp.parse_str_aux(name.c_str(), buf.data(), size);
                if (ok) check_cut(buf);
                note(ok, ok ? buf.data() : "");
                break;
            }
            default: {
                // The scanner itself with small buffers and attributes kept.
                std::vector<char> tag(static_cast<size_t>(size), 'x');
                std::vector<char> attr(static_cast<size_t>(kSmallSizes[(pick / 4) % 4]), 'x');
                int r = xp.get_aux(tag.data(), size, attr.data(), static_cast<int>(attr.size()));
                bool ok = r == SCAN_TAG || r == SCAN_DATA || r == SCAN_CDATA;
                if (ok) {
                    check_cut(tag);
                    if (r == SCAN_TAG) check_cut(attr);
                }
                note(ok, std::to_string(r) + (ok ? tag.data() : "") +
                             (r == SCAN_TAG ? std::string(" ") + attr.data() : ""));
                break;
            }
        }
    }
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string text = hc_fuzz::as_text(data, size);

    // From a text: it ends at its first NUL.
    MIOFILE mf;
    mf.init_buf_read(text.c_str());
    XML_PARSER from_text(&mf);
    std::string seen_in_text = read_document(from_text);

    // From a stream, where a NUL ends an item but reading goes on after it.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size() ? text.size() : 1, "rb");
    check(f != nullptr, "fmemopen failed");
    MIOFILE mff;
    mff.init_file(f);
    XML_PARSER from_stream(&mff);
    std::string seen_in_stream = read_document(from_stream);
    fclose(f);
    if (text.find('\0') == std::string::npos) {
        check(seen_in_text == seen_in_stream, "a text and a stream read differently");
    }
    return 0;
}
