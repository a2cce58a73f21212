// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#ifndef HC_SUPPORT_BASE64_H
#define HC_SUPPORT_BASE64_H

#include <stddef.h>

#include <string>

// Thrown by value by r_base64_decode on text that is not Base64.
class InvalidBase64Exception {};

// 4 * ceil(len / 3) characters, padded with "=", without line breaks.
std::string r_base64_encode(const char* data, size_t len);
std::string r_base64_encode(const std::string& data);

// The decoded bytes. White space (except vertical tab) may stand anywhere;
// padded groups may follow one another; input that ends inside a group
// keeps the bytes completed so far. Throws InvalidBase64Exception where a
// character is neither of the alphabet nor the padding expected there.
std::string r_base64_decode(const char* text, size_t len);
std::string r_base64_decode(const std::string& text);

#endif
