/*
 * Connects the XML parser and the record writers to strings through in-memory streams, so that
 * tests need no files.
 */
#include "testing/xml_text.h"

#include <stdlib.h>

#include "support/mfile.h"

namespace hc_test {

int parse_text(const std::string& text, const char* root,
               const std::function<int(XML_PARSER&)>& parse) {
    MIOFILE mf;
    mf.init_buf_read(text.c_str());
    XML_PARSER xp(&mf);
    if (root && (xp.read_tag() || !xp.tag_is(root))) return -1;
    return parse(xp);
}

std::string written_text(const std::function<void(MIOFILE&)>& write) {
    MFILE m;
    MIOFILE mf;
    mf.init_mfile(&m);
    write(mf);
    char* buf;
    int len;
    m.get_buf(buf, len);
    std::string s(buf, len);
    // The string holds its own copy by now, so the buffer from get_buf() can go.
    free(buf);
    return s;
}

}  // namespace hc_test
