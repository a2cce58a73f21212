// Escaping of text written into and read out of the program's XML files.
#ifndef HC_SUPPORT_XML_ESCAPE_H
#define HC_SUPPORT_XML_ESCAPE_H

#include <string>

// Escapes "&", "<", "]]>", control characters and bytes of 128 or more for
// use as element text. Stops once the output passes len - 8 characters, and
// always NUL-terminates (len > 0).
void xml_escape(const char* in, char* out, int len);

// Writes bytes of 128 or more as "&#N;" and copies the rest, with the same
// stopping rule as xml_escape.
void non_ascii_escape(const char* in, char* out, int len);

// Decodes the named entities, "&#xD;", "&#xA;" and decimal references up to
// 255 in place; anything else is left as it stands.
void xml_unescape(char* buf);
void xml_unescape(std::string& s);

#endif
