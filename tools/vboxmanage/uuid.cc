/*
 * Makes and checks UUID strings. Random and image-derived UUIDs both end in format_uuid, which
 * sets the fixed bits and prints lower case, the same case normalize_uuid returns, so results can
 * be compared as plain strings.
 */
#include "uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>

#include "util.h"

namespace standin {

// Two zero words give "00000000-0000-4000-8000-000000000000".
static std::string format_uuid(uint64_t hi, uint64_t lo) {
    hi = (hi & ~0xf000ULL) | 0x4000ULL;              // version 4
    lo = (lo & ~(0xc0ULL << 56)) | (0x80ULL << 56);  // RFC 4122 variant
    return strformat(
        "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(hi >> 32),
        static_cast<unsigned long long>((hi >> 16) & 0xffff),
        static_cast<unsigned long long>(hi & 0xffff), static_cast<unsigned long long>(lo >> 48),
        static_cast<unsigned long long>(lo & 0xffffffffffffULL));
}

// Spreads each input bit over the whole word. Every step is reversible, so different inputs stay
// different.
static uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

std::string new_uuid() {
    uint64_t words[2] = {0, 0};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && read(fd, words, sizeof words) == static_cast<ssize_t>(sizeof words);
    if (fd >= 0) close(fd);
    // Without a full 16 bytes of randomness, the time, process ID and a counter form the seed; the
    // counter separates calls within one microsecond.
    if (!ok) {
        static uint64_t counter = 0;
        uint64_t seed = static_cast<uint64_t>(now_epoch() * 1e6) ^
                        (static_cast<uint64_t>(getpid()) << 32) ^ ++counter;
        words[0] = mix(seed);
        words[1] = mix(seed ^ 0x9e3779b97f4a7c15ULL);
    }
    return format_uuid(words[0], words[1]);
}

std::string image_uuid(const std::string& path) {
    std::string head;
    read_file_head(path, head, 65536);
    // Bytes past the first 64 KiB count only through the file size. An unreadable file still
    // yields a UUID, from size -1 and no content.
    uint64_t a = 0xcbf29ce484222325ULL ^ static_cast<uint64_t>(file_size(path));
    uint64_t b = 0x84222325cbf29ce4ULL;
    for (unsigned char c : head) {
        a = (a ^ c) * 0x100000001b3ULL;
        b = (b ^ c) * 0x1000193ULL + 7;
    }
    return format_uuid(mix(a), mix(b ^ a));
}

std::string normalize_uuid(const std::string& s) {
    std::string u = s;
    // 38 characters are the 36 of a UUID plus two braces; a single brace fails the length test
    // below.
    if (u.size() == 38 && u.front() == '{' && u.back() == '}') u = u.substr(1, 36);
    if (u.size() != 36) return "";
    for (size_t i = 0; i < u.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? u[i] != '-' : !isxdigit(static_cast<unsigned char>(u[i]))) return "";
    }
    return lower(u);
}

}  // namespace standin
