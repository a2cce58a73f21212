/*
 * Converts bytes to Base64 text and back. Encoding packs three bytes at a time into a 24-bit
 * number and cuts it into four 6-bit indexes. Decoding pulls characters through Reader, which
 * drops white space, and emits each byte as soon as its bits are complete, so input that stops
 * early still yields the bytes before the stop.
 */
#include "support/base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_skipped(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the input one significant character at a time.
class Reader {
  public:
    // A null text gives an empty range without any arithmetic on the null pointer.
    Reader(const char* text, size_t len) : p_(text), end_(text ? text + len : text) {}
    // False at the end of input.
    bool next(char& c) {
        while (p_ < end_ && is_skipped(*p_)) p_++;
        if (p_ == end_) return false;
        c = *p_++;
        return true;
    }

  private:
    const char* p_;
    const char* end_;
};

}  // namespace

std::string r_base64_encode(const char* data, size_t len) {
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    // Read as unsigned, since a negative char would spread its sign bits over the whole group.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; i += 3) {
        // Missing bytes count as zero bits. "fo" gives 0x666F00, whose indexes 25, 38, 60 and 0
        // become "Zm8", with "=" in place of the last.
        unsigned v = static_cast<unsigned>(p[i]) << 16;
        if (i + 1 < len) v |= static_cast<unsigned>(p[i + 1]) << 8;
        if (i + 2 < len) v |= p[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < len ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < len ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string r_base64_encode(const std::string& data) {
    return r_base64_encode(data.data(), data.size());
}

std::string r_base64_decode(const char* text, size_t len) {
    std::string out;
    Reader in(text, len);
    char c;
    while (in.next(c)) {
        int a = value_of(c);
        // "=" has no value either, so padding at the start of a group throws here.
        if (a < 0) throw InvalidBase64Exception();
        if (!in.next(c)) break;  // a lone character completes no byte
        int b = value_of(c);
        if (b < 0) throw InvalidBase64Exception();
        // For "Zg" the values 25 and 32 give 100 | 2 = 102, the letter f. The low four bits of b
        // matter only if a third character follows.
        out += static_cast<char>(a << 2 | b >> 4);

        if (!in.next(c)) break;
        if (c == '=') {
            // Padding after two characters takes a second "=", unless the input ends first: "Zg="
            // still gives "f".
            if (!in.next(c)) break;
            if (c != '=') throw InvalidBase64Exception();
            continue;
        }
        int d = value_of(c);
        if (d < 0) throw InvalidBase64Exception();
        out += static_cast<char>((b & 15) << 4 | d >> 2);

        if (!in.next(c)) break;
        // Three characters and one "=" complete the group, and the next character starts a new
        // one.
        if (c == '=') continue;
        int e = value_of(c);
        if (e < 0) throw InvalidBase64Exception();
        out += static_cast<char>((d & 3) << 6 | e);
    }
    return out;
}

std::string r_base64_decode(const std::string& text) {
    return r_base64_decode(text.data(), text.size());
}
