/*
 * Checks the digests against published values, then uses md5_string() as the reference for
 * two-part input and for files. Lengths and cuts are chosen around the points where buffering and
 * padding change course. The file tests also check the byte count, which is reset on failure and
 * includes the gzip header that the digest leaves out. The output of the random-string function
 * cannot be predicted, so only its form and the difference between two results are checked.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_numbers.h"
#include "testing/test_util.h"

namespace {

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5_string(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, TwoBlocksDigestLikeTheirConcatenation) {
    // Split points on and around the 64-byte block and 56-byte padding edges.
    std::string text(200, 'x');
    // Multiplying by 7 gives 200 different byte values, so a lost, repeated or misplaced byte
    // changes the input to the digest.
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>(i * 7);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // 55 bytes is the longest message whose padding fits in the same block, and 56 needs another
    // one; 119 and 120 are the same edge one block later.
    for (size_t total : {55, 56, 63, 64, 65, 119, 120, 200}) {
        std::string whole = md5_string(bytes, total);
        // Cuts at 0 and at total make one of the two parts empty while its pointer is not null.
        for (size_t cut : {size_t{0}, size_t{1}, total / 2, total}) {
            char out[33];
            md5_block(bytes, cut, out, bytes + cut, total - cut);
            EXPECT_EQ(out, whole) << total << " cut at " << cut;
        }
    }
}

TEST(Md5File, DigestsTheWholeFileAndCountsIt) {
    hc_test::TempDir dir;
    // 8209 bytes take more than one 4096-byte buffer and end in a partial one of 17 bytes.
    std::string data(4096 * 2 + 17, 'q');
    hc_test::write_all(dir.file("f"), data);
    char out[33];
    double nbytes = -1;
    ASSERT_EQ(md5_file(dir.file("f").c_str(), out, nbytes), 0);
    EXPECT_EQ(out, md5_string(data));
    EXPECT_EQ(nbytes, data.size());
}

TEST(Md5File, GzipHeaderIsCountedButNotDigested) {
    hc_test::TempDir dir;
    // The explicit length is needed because the header contains NUL bytes; without it the string
    // would end after three characters.
    const std::string header("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    hc_test::write_all(dir.file("z"), header + "payload");
    char out[33];
    double nbytes = 0;
    ASSERT_EQ(md5_file(dir.file("z").c_str(), out, nbytes, true), 0);
    EXPECT_EQ(out, md5_string("payload"));
    EXPECT_EQ(nbytes, 17);

    // The first input is long enough but has the wrong leading bytes; the second starts correctly
    // but is one byte short.
    for (const std::string& bad : {std::string("plain text file"), header.substr(0, 9)}) {
        hc_test::write_all(dir.file("z"), bad);
        // A nonzero start value shows that a failing call resets the count.
        nbytes = 5;
        EXPECT_EQ(md5_file(dir.file("z").c_str(), out, nbytes, true), ERR_BAD_FORMAT);
        EXPECT_EQ(nbytes, 0);
    }
}

TEST(Md5File, MissingFileIsAnOpenFailure) {
    hc_test::TempDir dir;
    char out[33];
    double nbytes = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(md5_file(dir.file("absent").c_str(), out, nbytes), ERR_FOPEN);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nbytes, 0);
    EXPECT_NE(err.find("md5_file: can't open " + dir.file("absent") + "\n"), std::string::npos);
    // The first and last occurrences differ only if the prefix was printed at least twice.
    EXPECT_NE(err.find("md5_file: "), err.rfind("md5_file: "));  // the perror line follows
}

TEST(Md5, SecureRandomStringIsHex) {
    char a[33], b[33];
    ASSERT_EQ(make_secure_random_string_os(a), 0);
    ASSERT_EQ(make_secure_random_string_os(b), 0);
    EXPECT_EQ(std::string(a).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(strlen(a), 32u);
    EXPECT_STRNE(a, b);
}

}  // namespace
