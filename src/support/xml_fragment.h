// Functions on a whole XML fragment held in a NUL-terminated string (a
// message, a preference block, a soft-link file's line), and element copiers
// on stdio streams and MIOFILEs.
#ifndef HC_SUPPORT_XML_FRAGMENT_H
#define HC_SUPPORT_XML_FRAGMENT_H

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "support/miofile.h"

// False when `tag` (a name) does not occur at all; true with true for "<tag/>"
// or "<tag />"; else the number after "<tag>" (trailing text allowed), true
// unless the conversion sets errno.
bool parse_bool(const char* text, const char* tag, bool& result);

// `tag_text` (such as "<soft_link>") is found, then the next ">" and the next
// "<" after it; what lies between (at most len - 1 characters), stripped and
// unescaped. False, nothing written, when any of the three is missing.
bool parse_str(const char* text, const char* tag_text, char* buf, int len);
// The same through a 1024-byte buffer.
bool parse_str(const char* text, const char* tag_text, std::string& out);

// The value between the double quotes after `name`, cut to len - 1
// characters; empty when there is none.
void parse_attr(const char* text, const char* name, char* buf, int len);

// Removes from the first `start` through the first `end` after it, both
// included: false, text unchanged, when either is missing.
bool remove_element(char* text, const char* start, const char* end);

// Replaces the first `old_text` by `new_text` in place; the caller provides
// the room. False when `old_text` is absent.
bool str_replace(char* text, const char* old_text, const char* new_text);

// Replaces what lies between the first `start` and the first `end` after it;
// the caller provides the room. False, text unchanged, when either is missing.
bool replace_element_contents(char* text, const char* start, const char* end, const char* new_text);

// The preferences of venue `venue_name` (after <venue name="...">, up to
// "</venue"), or, when it has none, the text without any venue element. Cut
// to len - 1 characters.
void extract_venue(const char* text, const char* venue_name, char* buf, int len);

// One line from `cursor` without its line feed (at most size - 1 characters);
// the cursor moves past the line feed. Null when no line feed remains.
char* sgets(char* buf, int size, const char*& cursor);
char* sgets(char* buf, int size, char*& cursor);

// Appends `text` to the heap string `p` (null counts as empty): 0, or -101
// when realloc fails (p is then unchanged).
int strcatdup(char*& p, const char* text);

unsigned long long kavri_strtoull(const char* text, char** end, int base);

// Reads `in` up to `end_tag`; `out` gets what lies before it: 0, or -112 at
// end of file first.
int copy_element_contents(FILE* in, const char* end_tag, std::string& out);
// The same into a buffer of `len` bytes; -118 when the contents have more
// than len - 1 characters (the buffer then holds them cut).
int copy_element_contents(FILE* in, const char* end_tag, char* buf, size_t len);
// The contents as a strdup'ed string the caller frees.
int dup_element_contents(FILE* in, const char* end_tag, char** out);
// "<name>\n" + contents + "</name>" as a strdup'ed string the caller frees.
int dup_element(FILE* in, const char* name, char** out);
// Copies `in` to `out` to its end: 0, -105 on a short write, or -104 when
// reading `in` failed before its end.
int copy_stream(FILE* in, FILE* out);

// Line-based copiers: lines are collected until one containing `end_tag`
// (of that line only the text before the tag, when it is not blank, is
// kept): 0, or -112 when input ends first; the buffer form also gives -112
// when a line does not fit the room left.
int copy_element_contents(MIOFILE& in, const char* end_tag, char* buf, size_t len);
int copy_element_contents(MIOFILE& in, const char* end_tag, std::string& out);

#endif
