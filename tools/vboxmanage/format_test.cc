// The stand-in's own formats: registry fields, faults lines, versions, guest
// script lines and the PNG writer.
#include <gtest/gtest.h>

#include <algorithm>

#include "faults.h"
#include "guest.h"
#include "png.h"
#include "record_io.h"
#include "version.h"

namespace standin {
namespace {

// Packs one record holding the awkward characters of the format and reads it back. The record must
// stay on a single line, so the newline inside a field may not reach the output unescaped.
TEST(Format, RecordFieldsSurviveAnyText) {
    // The last field is a backslash followed by the letter t, which must not come back as the tab
    // that the second field holds.
    std::vector<std::string> fields = {"", "a\tb", "line\nfeed\r", "back\\slash\\", "\\t"};
    std::string line;
    put_record(line, fields);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    // The extra newline between the two copies makes a blank line, which must not turn into an
    // empty record of its own.
    EXPECT_EQ(parse_records(line + "\n" + line),
              (std::vector<std::vector<std::string>>{fields, fields}));
}

// Mixes valid and malformed lines in one input. The malformed ones come last, so the values
// checked below also show that a rejected line leaves earlier settings alone.
TEST(Format, FaultLines) {
    Faults f = Faults::parse(
        "# comment\n"
        "fail 2 controlvm * pause -> code 0x80bb0002 Not now\n"
        "fail * --version -> text 6.1\\n\n"
        "vmlog 1.5 EXIT_OUT_OF_MEMORY in guest\n"
        "crash 3 gurumeditation\n"
        "powerup-fail VERR_NO_MEMORY\n"
        "powerup-delay 2.5\n"
        "linger 30\n"
        "host darwin.arm64\n"
        "fail x list -> silent\n"
        "fail 1 list -> explode\n"
        "crash 1 sometimes\n"
        "host win.x86\n");
    // Four lines begin with "fail" but two are kept: "x" is no count and "explode" is no action.
    ASSERT_EQ(f.fails.size(), 2u);
    EXPECT_EQ(f.fails[0].count, 2);
    EXPECT_EQ(f.fails[0].words, (std::vector<std::string>{"controlvm", "*", "pause"}));
    EXPECT_EQ(f.fails[0].action, "code");
    EXPECT_EQ(f.fails[0].arg, "0x80bb0002 Not now");
    // A count of "*" is stored as -1, so -1 has to stay distinct from real counts.
    EXPECT_EQ(f.fails[1].count, -1);
    // The parser sees a backslash and an n before the real line end, and turns that pair into a
    // newline within the text.
    EXPECT_EQ(f.fails[1].arg, "6.1\n");
    ASSERT_EQ(f.vm_log.size(), 1u);
    EXPECT_EQ(f.vm_log[0].after, 1.5);
    EXPECT_EQ(f.vm_log[0].text, "EXIT_OUT_OF_MEMORY in guest");
    // Still 3 although "crash 1 sometimes" follows: a bad mode discards the count on its line too.
    EXPECT_EQ(f.crash_after, 3);
    EXPECT_EQ(f.crash_mode, "gurumeditation");
    EXPECT_EQ(f.powerup_fail, "VERR_NO_MEMORY");
    // No input line sets this, so it is the default that goes with a powerup failure.
    EXPECT_EQ(f.powerup_rc, "NS_ERROR_FAILURE");
    EXPECT_EQ(f.powerup_delay, 2.5);
    EXPECT_EQ(f.linger, 30);
    EXPECT_EQ(f.host, "darwin.arm64");
    // Rejected lines are kept word for word in input order; the comment line is not among them.
    EXPECT_EQ(f.errors, (std::vector<std::string>{"fail x list -> silent", "fail 1 list -> explode",
                                                  "crash 1 sometimes", "host win.x86"}));
}

TEST(Format, VersionParts) {
    struct Case {
        const char *text, *number, *revision;
    } cases[] = {
        {"6.1.32r149290", "6.1.32", "149290"},
        {"5.2.42_Ubuntur137960", "5.2.42_Ubuntu", "137960"},
        {"7.0.10_BETA", "7.0.10_BETA", ""},
    };
    // The revision is what follows the last "r" before the digits: "5.2.42_Ubuntur137960" splits
    // into "5.2.42_Ubuntu" and "137960". Text without such a tail is all number and has an empty
    // revision.
    for (const Case& c : cases) {
        Faults f;
        f.version = c.text;
        Version v = version_of(f);
        EXPECT_EQ(v.full, c.text);
        EXPECT_EQ(v.number, c.number);
        EXPECT_EQ(v.revision, c.revision);
    }
    EXPECT_EQ(version_of(Faults()).full, "7.0.14r161095");
}

TEST(Format, ScriptLines) {
    struct Case {
        const char* head;
        std::vector<std::string> argv;
    } cases[] = {
        {"#!/bin/sh\necho", {"/bin/sh", "img"}},
        {"#! /usr/bin/env python3 -u\n", {"/usr/bin/env", "python3 -u", "img"}},
        {"#!\n", {}},
        {"MZ\x90", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv;
        // An empty expected argv doubles as the expectation of a false return, so a refused line
        // must also leave argv empty.
        EXPECT_EQ(parse_shebang(c.head, "img", argv), !c.argv.empty()) << c.head;
        EXPECT_EQ(argv, c.argv) << c.head;
    }
}

// Reads four bytes, highest first: 00 00 01 2C gives 300. The cast to unsigned char comes first
// because a negative char would spread its sign over the upper bytes. The caller must make sure
// that at + 3 is inside the string.
uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Reads the chunks back, checking each CRC, and unpacks the stored deflate
// blocks of the image data.
TEST(Format, PngDecodesToItsPixels) {
    // A row takes 300 * 3 + 1 = 901 bytes, so 250 rows make 225250. A stored block holds at most
    // 65535, which forces at least four blocks.
    const int w = 300, h = 250;  // more than one deflate block
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    // Adjacent rows start 900 * 7 = 6300 apart, which is 156 modulo 256, so rows written in the
    // wrong order would be noticed.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7);
    std::string png = encode_png(w, h, rgb);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    std::vector<std::string> types;
    std::string idat;
    // A chunk is a length, a type, the data and a CRC; the three fixed parts take 12 bytes. The
    // first one follows the 8-byte signature.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t len = be32(png, at);
        // Type and data are taken together because the CRC covers both but not the length.
        std::string body = png.substr(at + 4, 4 + len);
        EXPECT_EQ(be32(png, at + 8 + len),
                  crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
        types.push_back(body.substr(0, 4));
        if (types.back() == "IHDR") {
            EXPECT_EQ(be32(body, 4), static_cast<uint32_t>(w));
            EXPECT_EQ(be32(body, 8), static_cast<uint32_t>(h));
        }
        if (types.back() == "IDAT") idat += body.substr(4);
        at += 12 + len;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    std::string raw;
    bool last = false;
    // Starts at 2 to step over the zlib header.
    for (size_t at = 2; !last;) {
        // A stored block opens with five bytes: the final-block flag, the length and its
        // complement. The check ends the test before a missing final flag could lead the loop past
        // the data.
        ASSERT_LT(at + 5, idat.size());
        last = idat[at] & 1;
        // Deflate stores this length low byte first, unlike the big-endian PNG fields.
        size_t len = static_cast<unsigned char>(idat[at + 1]) |
                     static_cast<size_t>(static_cast<unsigned char>(idat[at + 2])) << 8;
        raw += idat.substr(at + 5, len);
        at += 5 + len;
    }
    ASSERT_EQ(raw.size(), static_cast<size_t>(h) * (w * 3 + 1));
    for (int y = 0; y < h; ++y) {
        // Each row is led by its filter type; 0 means unfiltered, so the bytes after it can be
        // compared with the pixels directly.
        ASSERT_EQ(raw[static_cast<size_t>(y) * (w * 3 + 1)], '\0');
        ASSERT_EQ(
            raw.compare(static_cast<size_t>(y) * (w * 3 + 1) + 1, w * 3,
                        reinterpret_cast<const char*>(rgb.data()) + static_cast<size_t>(y) * w * 3,
                        w * 3),
            0);
    }
    // Adler-32 of the unpacked bytes, which zlib appends big-endian after the last block.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(be32(idat, idat.size() - 4), (b << 16) | a);
}

}  // namespace
}  // namespace standin
