// MD5 digests (RFC 1321) written as 32 lowercase hexadecimal digits.
#ifndef HC_SUPPORT_MD5_H
#define HC_SUPPORT_MD5_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Incremental MD5: feed bytes with update(), then read the digest once.
class Md5 {
  public:
    Md5();
    void update(const void* data, size_t len);
    // Pads the message and writes the 16 digest bytes.
    void finish(unsigned char digest[16]);

  private:
    void transform(const unsigned char block[64]);

    uint32_t state_[4];
    uint64_t nbytes_ = 0;
    unsigned char buffer_[64];
};

// Digest of `len` bytes of `data`, followed by `len2` bytes of `data2` when
// that is not null; `out` gets 32 hex digits and a NUL (33 bytes).
void md5_block(const unsigned char* data, size_t len, char* out,
               const unsigned char* data2 = nullptr, size_t len2 = 0);

// The digest of one block as a 32-character string.
std::string md5_string(const unsigned char* data, size_t len);
std::string md5_string(const std::string& data);

// Digest of a file's contents into `out` (33 bytes); `nbytes` gets the bytes
// counted. With `is_gzip` the 10-byte gzip header must be there: it is
// counted but not digested. 0, ERR_FOPEN (-108) when the file cannot be
// opened, ERR_BAD_FORMAT (-126) when the gzip header is missing, ERR_FREAD
// (-104) when reading fails part-way.
int md5_file(const char* path, char* out, double& nbytes, bool is_gzip = false);

// 32 hex digits of the digest of 32 bytes from /dev/random into `out` (33
// bytes): 0, -1 when the device cannot be opened, -2 on a short read.
int make_secure_random_string_os(char* out);

#endif
