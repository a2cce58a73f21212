// The XML scanner and its typed readers over any document, read from a text
// and from a stream. The first character of each tag picks the reader tried
// on it, so the fuzzer reaches every reader, and the buffers are sized
// exactly so that AddressSanitizer sees the first byte written past them.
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

void read_document(XML_PARSER& xp) {
    static const int kSmallSizes[] = {1, 2, 8, 64};
    xp.parse_start("root");
    // Every read consumes input, so this ends; a reader that does not would
    // show as a time-out.
    while (!xp.read_tag()) {
        check(strlen(xp.current_tag) <= 4086, "current_tag longer than 4086");
        std::string name = xp.current_tag;
        if (!name.empty() && name.back() == '/') name.pop_back();
        unsigned char pick = static_cast<unsigned char>(xp.current_tag[0]);
        int size = kSmallSizes[pick % 4];
        switch (pick % 12) {
            case 0: {
                std::vector<char> buf(static_cast<size_t>(size), 'x');
                if (xp.parse_str(name.c_str(), buf.data(), size)) check_cut(buf);
                break;
            }
            case 1: {
                std::string s = "unchanged";
                xp.parse_string(name.c_str(), s);
                break;
            }
            case 2: {
                int x = 0;
                xp.parse_int(name.c_str(), x);
                break;
            }
            case 3: {
                long x = 0;
                xp.parse_long(name.c_str(), x);
                break;
            }
            case 4: {
                unsigned long x = 0;
                xp.parse_ulong(name.c_str(), x);
                break;
            }
            case 5: {
                unsigned long long x = 0;
                xp.parse_ulonglong(name.c_str(), x);
                break;
            }
            case 6: {
                double x = 0;
                xp.parse_double(name.c_str(), x);
                break;
            }
            case 7: {
                bool b = false;
                xp.parse_bool(name.c_str(), b);
                break;
            }
            case 8: {
                std::string out;
                if (xp.copy_element(out) == 0) {
                    check(!out.empty() && out[0] == '<', "copied element without its tag");
                }
                break;
            }
            case 9:
                xp.skip_unexpected(false, "xml_parser_fuzz");
                break;
            case 10: {
                std::vector<char> buf(static_cast<size_t>(size), 'x');
                if (xp.parse_str_aux(name.c_str(), buf.data(), size)) check_cut(buf);
                break;
            }
            default: {
                // The scanner itself with small buffers and attributes kept.
                std::vector<char> tag(static_cast<size_t>(size), 'x');
                std::vector<char> attr(static_cast<size_t>(kSmallSizes[(pick / 4) % 4]), 'x');
                int r = xp.get_aux(tag.data(), size, attr.data(), static_cast<int>(attr.size()));
                if (r == SCAN_TAG || r == SCAN_DATA || r == SCAN_CDATA) {
                    check_cut(tag);
                    if (r == SCAN_TAG) check_cut(attr);
                }
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string text = hc_fuzz::as_text(data, size);

    // From a text: it ends at its first NUL.
    MIOFILE mf;
    mf.init_buf_read(text.c_str());
    XML_PARSER from_text(&mf);
    read_document(from_text);

    // From a stream: NUL bytes are read like any other.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size() ? text.size() : 1, "rb");
    if (f) {
        MIOFILE mff;
        mff.init_file(f);
        XML_PARSER from_stream(&mff);
        read_document(from_stream);
        fclose(f);
    }
    return 0;
}
