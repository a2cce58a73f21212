/*
 * Each writer formats one value and sends a single line through MIOFILE's printf; only string
 * values are escaped, and element names go out as given.
 */
#include "support/xml_write.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/xml_escape.h"

void write_str_element(MIOFILE& out, const char* name, const char* value) {
    // "&#255;" is the longest escape of one byte, so this never cuts.
    std::string buf(strlen(value) * 6 + 16, '\0');
    xml_escape(value, &buf[0], static_cast<int>(buf.size()));
    // c_str() ends the text at the first NUL, so the buffer's unused tail is not printed.
    out.printf("<%s>%s</%s>\n", name, buf.c_str(), name);
}

void write_int_element(MIOFILE& out, const char* name, int value) {
    out.printf("<%s>%d</%s>\n", name, value, name);
}

void write_ull_element(MIOFILE& out, const char* name, unsigned long long value) {
    out.printf("<%s>%llu</%s>\n", name, value, name);
}

void write_double_element(MIOFILE& out, const char* name, double value) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%.15g", value);
    // 0.1 + 0.2 prints as 0.3 with 15 digits and reads back different, so 17 are used:
    // 0.30000000000000004.
    if (strtod(buf, nullptr) != value) snprintf(buf, sizeof(buf), "%.17g", value);
    out.printf("<%s>%s</%s>\n", name, buf, name);
}

void write_bool_element(MIOFILE& out, const char* name, bool value) {
    out.printf("<%s>%d</%s>\n", name, value ? 1 : 0, name);
}
