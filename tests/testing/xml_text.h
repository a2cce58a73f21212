// Records read from and written to in-memory text, for the tests of the XML
// records:
//
//   int rc = hc_test::parse_text(text, "coprocs", [&](XML_PARSER& xp) { return c.parse(xp); });
//   std::string out = hc_test::written_text([&](MIOFILE& mf) { c.write(mf); });
#ifndef HC_TESTS_TESTING_XML_TEXT_H
#define HC_TESTS_TESTING_XML_TEXT_H

#include <functional>
#include <string>

#include "support/miofile.h"
#include "support/xml_parser.h"

namespace hc_test {

// Runs `parse` on a parser over `text`. With a `root`, its start tag is read
// first, as the enclosing reader would: -1 when it is not the first tag.
int parse_text(const std::string& text, const char* root,
               const std::function<int(XML_PARSER&)>& parse);

// What `write` puts out, through a memory buffer.
std::string written_text(const std::function<void(MIOFILE&)>& write);

}  // namespace hc_test

#endif
