/*
 * Computes MD5 digests of memory and files and writes them as hex text. An Md5 object carries the
 * running state, the total byte count and a partly filled 64-byte block: update() passes whole
 * blocks to transform() and keeps the tail, and finish() pads through the same update() path. Each
 * free function takes its own object from start to digest, since finish() changes the state and
 * the object cannot be continued afterwards. The file and random-string functions return nonzero
 * on failure and then leave the output text unwritten.
 */
#include "support/md5.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/error_numbers.h"

namespace {

constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined; the amounts in
// kShift run from 4 to 23.
uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void to_hex(const unsigned char digest[16], char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        // The high half of the byte comes first and small values keep their leading zero: 0x0c
        // becomes "0c".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xf];
    }
    out[32] = 0;
}

}  // namespace

Md5::Md5() {
    memcpy(state_, kInit, sizeof state_);
}

void Md5::transform(const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) {
        // Words are assembled low byte first whatever the host's byte order: bytes 80 00 00 00
        // give 0x00000080. The casts come before the shifts so that a top byte of 0x80 or more is
        // not shifted into the sign of an int.
        m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 |
               static_cast<uint32_t>(block[4 * i + 3]) << 24;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and its own order of reading the
        // words. Steps 16, 17 and 18 read words 1, 6 and 11, for example, and step 32 starts at
        // word 5.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const void* data, size_t len) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // The fill level of buffer_ is not stored but derived from the byte count, so it must be read
    // before len is added. With 60 bytes held and 10 arriving, 4 complete the block and 6 are left
    // at the start of buffer_, which matches 70 % 64.
    size_t used = static_cast<size_t>(nbytes_ % 64);
    nbytes_ += len;
    if (used) {
        size_t take = 64 - used < len ? 64 - used : len;
        memcpy(buffer_ + used, p, take);
        p += take;
        len -= take;
        if (used + take < 64) return;
        transform(buffer_);
    }
    for (; len >= 64; p += 64, len -= 64) transform(p);
    if (len) memcpy(buffer_, p, len);
}

void Md5::finish(unsigned char digest[16]) {
    // The length must be taken before padding, because update() counts the padding bytes too.
    uint64_t bits = nbytes_ * 8;
    static const unsigned char kPad[64] = {0x80};
    size_t used = static_cast<size_t>(nbytes_ % 64);
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes that complete the last
    // block. With 3 bytes held it adds 53; with 56 held there is no room left, so it adds 64 and a
    // further block is used. At least one byte, the 0x80, is added in either case.
    update(kPad, used < 56 ? 56 - used : 120 - used);
    unsigned char length[8];
    for (int i = 0; i < 8; i++) length[i] = static_cast<unsigned char>(bits >> (8 * i));
    update(length, 8);
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
    }
}

void md5_block(const unsigned char* data, size_t len, char* out, const unsigned char* data2,
               size_t len2) {
    Md5 md5;
    if (data) md5.update(data, len);
    if (data2) md5.update(data2, len2);
    unsigned char digest[16];
    md5.finish(digest);
    to_hex(digest, out);
}

std::string md5_string(const unsigned char* data, size_t len) {
    char out[33];
    md5_block(data, len, out);
    return out;
}

std::string md5_string(const std::string& data) {
    // The size is passed along, so NUL bytes inside the string are digested like others.
    return md5_string(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

int md5_file(const char* path, char* out, double& nbytes, bool is_gzip) {
    nbytes = 0;
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        // errno is saved at once, since close() and fprintf() may change it before perror() reads
        // it. A null path never reaches open(), so it gets EINVAL.
        int e = path ? errno : EINVAL;
        if (fd >= 0) close(fd);
        fprintf(stderr, "md5_file: can't open %s\n", path ? path : "(null)");
        errno = e;
        perror("md5_file");
        return ERR_FOPEN;
    }
    unsigned char buf[4096];
    if (is_gzip) {
        // A file shorter than the header fails here as well, with nbytes still 0. On success the
        // stream stands just past the header, where digesting begins.
        size_t n = fread(buf, 1, 10, f);
        if (n != 10 || buf[0] != 0x1f || buf[1] != 0x8b || buf[2] != 0x08) {
            fclose(f);
            return ERR_BAD_FORMAT;
        }
        nbytes = 10;
    }
    Md5 md5;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        nbytes += static_cast<double>(n);
        md5.update(buf, n);
    }
    // A read error would otherwise pass off the digest of part of the file.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return ERR_FREAD;
    unsigned char digest[16];
    md5.finish(digest);
    to_hex(digest, out);
    return 0;
}

int make_secure_random_string_os(char* out) {
    int fd = open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    unsigned char bytes[32];
    size_t got = 0;
    // read() may deliver fewer bytes than asked for, so the loop continues until all 32 are in. An
    // interrupted call is repeated; end of file or another error leaves got short.
    while (got < sizeof bytes) {
        ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < sizeof bytes) return -2;
    md5_block(bytes, sizeof bytes, out);
    return 0;
}
