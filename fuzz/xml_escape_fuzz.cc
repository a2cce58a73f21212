// xml_unescape over any text, and escaping followed by unescaping, which
// must give the text back less the control characters XML cannot carry.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/xml_escape.h"

using hc_fuzz::check;

namespace {

// What survives escaping: the text up to its first NUL, without the control
// characters other than tab, line feed and carriage return.
std::string escapable(const std::string& text) {
    std::string kept;
    for (char c : text) {
        unsigned char x = static_cast<unsigned char>(c);
        if (x == 0) break;
        if (x < 32 && x != '\t' && x != '\n' && x != '\r') continue;
        kept += c;
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string text = hc_fuzz::as_text(data, size);
    std::string upto_nul = text.c_str();

    // In place, in a buffer of exactly the text's size: the result is never
    // longer, and both forms agree.
    std::vector<char> buf(upto_nul.begin(), upto_nul.end());
    buf.push_back('\0');
    xml_unescape(buf.data());
    check(strlen(buf.data()) <= upto_nul.size(), "unescaping made the text longer");
    std::string s = upto_nul;
    xml_unescape(s);
    check(s == buf.data(), "the two forms of xml_unescape disagree");

    // Every byte becomes at most six characters ("&#255;", "]]&gt;" for
    // three), so this buffer never makes the escaper stop early.
    int room = static_cast<int>(upto_nul.size() * 6 + 16);
    std::vector<char> escaped(static_cast<size_t>(room));
    xml_escape(text.c_str(), escaped.data(), room);
    std::string back = escaped.data();
    check(back.find_first_of("<") == std::string::npos, "escaped text holds '<'");
    xml_unescape(back);
    check(back == escapable(text), "unescaping the escaped text does not give it back");

    // Small buffers: cut, never overflowed.
    for (int len : {1, 7, 8, 9, 16, 40}) {
        std::vector<char> small(static_cast<size_t>(len));
        xml_escape(text.c_str(), small.data(), len);
        check(memchr(small.data(), 0, small.size()) != nullptr, "xml_escape left no NUL");
        non_ascii_escape(text.c_str(), small.data(), len);
        check(memchr(small.data(), 0, small.size()) != nullptr, "non_ascii_escape left no NUL");
    }
    return 0;
}
