/*
 * Checks the encoder against known texts, then the decoder against its own encoder's output, with
 * white space added, groups joined, input cut short and characters that must be refused.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesWithPadding) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r_base64_encode(c.in), c.out);
        EXPECT_EQ(r_base64_decode(c.out), c.in) << c.out;
    }
}

TEST(Base64, RoundTripsEveryByteValueThroughWhiteSpace) {
    std::string bytes;
    for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
    // The three lengths leave 2, 0 and 1 bytes in the last group, so each form of padding occurs.
    for (size_t len : {254, 255, 256}) {
        std::string in = bytes.substr(0, len);
        std::string text = r_base64_encode(in);
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
        // Break it up the way mail and XML bodies do, even inside groups.
        std::string spaced;
        for (size_t i = 0; i < text.size(); i++) {
            spaced += text[i];
            // Steps of five against groups of four move the break through every position within a
            // group.
            if (i % 5 == 2) spaced += " \t";
            if (i % 76 == 75) spaced += "\r\n";
        }
        EXPECT_EQ(r_base64_decode(" \f" + spaced + "\n"), in) << len;
    }
}

TEST(Base64, DecodesJoinedAndTruncatedInput) {
    EXPECT_EQ(r_base64_decode("Zg==Zm8=Zm9v"), "ffofoo");
    EXPECT_EQ(r_base64_decode("Zg = =\nZm8="), "ffo");
    EXPECT_EQ(r_base64_decode("Z"), "");
    // The lone "Y" carries six bits, too few for a byte; with the "m" of the next case it makes
    // "b".
    EXPECT_EQ(r_base64_decode("Zm9vY"), "foo");
    EXPECT_EQ(r_base64_decode("Zm9vYm"), "foob");
    EXPECT_EQ(r_base64_decode(nullptr, 0), "");
}

TEST(Base64, BadInputThrows) {
    // The first four cases spoil each position of a group in turn. The others have a bad second
    // padding character, a vertical tab, padding at the start, and junk after a finished group.
    for (const char* bad : {"Z*==", "*m8=", "Zm*=", "Zm8*", "Zg=x", "Zm\v9v", "=AAA", "Zg==!"}) {
        EXPECT_THROW(r_base64_decode(bad), InvalidBase64Exception) << bad;
    }
}

}  // namespace
