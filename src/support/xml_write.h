// Writers of the one-line elements the client records (host, preferences,
// proxy, init data, coprocessors) are made of.
#ifndef HC_SUPPORT_XML_WRITE_H
#define HC_SUPPORT_XML_WRITE_H

#include "support/miofile.h"

// One "<name>value</name>\n" line. Text is XML-escaped; doubles are written
// with as few digits as read back to the same value.
void write_str_element(MIOFILE& out, const char* name, const char* value);
void write_int_element(MIOFILE& out, const char* name, int value);
void write_ull_element(MIOFILE& out, const char* name, unsigned long long value);
void write_double_element(MIOFILE& out, const char* name, double value);
void write_bool_element(MIOFILE& out, const char* name, bool value);

#endif
