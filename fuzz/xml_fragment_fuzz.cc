// The readers of whole XML fragments (heartbeat messages, preference blocks,
// soft-link lines) and the element copiers on streams. The input's first
// line names the element, the rest is the text searched.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/miofile.h"
#include "support/xml_fragment.h"

using hc_fuzz::check;

namespace {

// The search stops at the buffer's size, so a result without a terminator fails the check, where
// strlen would read on past the end.
void check_terminated(const std::vector<char>& buf) {
    check(memchr(buf.data(), 0, buf.size()) != nullptr, "result not terminated in its buffer");
}

// A heap copy of `text` with `room` spare bytes, so that a write past them
// is caught.
std::vector<char> copy_with_room(const std::string& text, size_t room) {
    std::vector<char> v(text.begin(), text.end());
    // One byte goes to the terminator: 5 characters with room 15 give 21 bytes, and with room 0
    // nothing lies beyond the NUL.
    v.resize(text.size() + 1 + room, '\0');
    return v;
}

// The stream is rewound before each further copier, so that all of them see the same bytes from
// the start.
void on_streams(const std::string& input, const std::string& end_tag, const std::string& name) {
    std::string copy = input;
    // An empty input is opened as one byte, the string's own terminator, since fmemopen may refuse
    // a length of zero.
    FILE* f = fmemopen(&copy[0], copy.size() ? copy.size() : 1, "rb");
    if (!f) return;
    std::string s;
    copy_element_contents(f, end_tag.c_str(), s);
    rewind(f);
    std::vector<char> buf(16);
    if (copy_element_contents(f, end_tag.c_str(), buf.data(), buf.size()) != -112) {
        check_terminated(buf);
    }
    rewind(f);
    char* dup = nullptr;
    if (dup_element(f, name.c_str(), &dup) == 0) free(dup);
    rewind(f);
    MIOFILE mf;
    mf.init_file(f);
    copy_element_contents(mf, end_tag.c_str(), s);
    rewind(f);
    std::vector<char> small(32);
    copy_element_contents(mf, end_tag.c_str(), small.data(), small.size());
    fclose(f);

    MIOFILE text_in;
    text_in.init_buf_read(input.c_str());
    copy_element_contents(text_in, end_tag.c_str(), small.data(), small.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    std::string input = hc_fuzz::as_text(data, size);
    size_t nl = input.find('\n');
    // Without a line feed the name is empty and the whole input is searched. Going through c_str()
    // also cuts the name at its first NUL.
    std::string name = input.substr(0, nl == std::string::npos ? 0 : nl).c_str();
    if (name.size() > 64) name.resize(64);
    std::string text = nl == std::string::npos ? input : input.substr(nl + 1);
    const char* t = text.c_str();
    const std::string start = "<" + name + ">";
    const std::string end = "</" + name + ">";

    bool b = false;
    parse_bool(t, name.c_str(), b);

    for (int len : {1, 2, 16, 1024}) {
        // The filler holds no NUL, so a terminator found later was written by the reader under
        // test. parse_str has to leave one only when it returns true, parse_attr and extract_venue
        // every time.
        std::vector<char> buf(static_cast<size_t>(len), 'x');
        if (parse_str(t, start.c_str(), buf.data(), len)) check_terminated(buf);
        std::fill(buf.begin(), buf.end(), 'x');
        parse_attr(t, name.c_str(), buf.data(), len);
        check_terminated(buf);
        std::fill(buf.begin(), buf.end(), 'x');
        extract_venue(t, name.c_str(), buf.data(), len);
        check_terminated(buf);
        const char* cursor = t;
        while (sgets(buf.data(), len, cursor)) check_terminated(buf);
    }
    std::string s;
    parse_str(t, start.c_str(), s);

    std::vector<char> removed = copy_with_room(text, 0);
    remove_element(removed.data(), start.c_str(), end.c_str());
    const std::string replacement = "<r>replaced</r>";
    // Room for one replacement, the most the text may grow by; the removal above gets none, as it
    // can only shorten the text.
    std::vector<char> replaced = copy_with_room(text, replacement.size());
    str_replace(replaced.data(), start.c_str(), replacement.c_str());
    std::vector<char> contents = copy_with_room(text, replacement.size());
    replace_element_contents(contents.data(), start.c_str(), end.c_str(), replacement.c_str());

    char* heap = nullptr;
    // The first call starts from a null pointer and the second appends to its result, so a text of
    // 5 characters must give 10.
    check(strcatdup(heap, t) == 0 && strcatdup(heap, t) == 0, "strcatdup failed");
    check(strlen(heap) == 2 * strlen(t), "strcatdup lost text");
    free(heap);

    on_streams(text, end, name);
    return 0;
}
