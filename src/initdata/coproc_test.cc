/*
 * Checks how the coprocessor list handles reading, writing and damaged input. Text goes through
 * the parse helper into a COPROCS, and the checks then look at both places where a GPU ends up:
 * its slot in the coprocs array and its typed record. One sample document feeds the order,
 * round-trip and damage tests, while the refusal and overflow cases build their own text. Two
 * tests reuse one COPROCS for many inputs, so each reading has to start from a cleared list.
 */
#include "initdata/coproc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "support/error_numbers.h"
#include "testing/xml_text.h"

namespace {

// Reads a <coprocs> document, its start tag first as the host reader does.
int parse(const std::string& text, COPROCS& c) {
    return hc_test::parse_text(text, "coprocs", [&](XML_PARSER& xp) { return c.parse(xp); });
}

std::string write(const COPROCS& c) {
    return hc_test::written_text([&](MIOFILE& mf) { c.write(mf); });
}

// The cuda record gives no peak_flops and the ATI record does, so both sources of a peak are
// covered. The card name holds an escaped ampersand, and device_nums lists only two of the three
// devices counted. The cut test needs the text to start with the coprocs start tag and a newline,
// and to end with the matching end tag.
const char kFull[] =
    "<coprocs>\n"
    "<coproc_cuda><count>2</count><have_cuda>1</have_cuda><name>Card &amp; Co</name>"
    "<clockRate>1000000</clockRate><multiProcessorCount>10</multiProcessorCount>"
    "<major>3</major><maxThreadsDim>1024 512 64</maxThreadsDim>"
    "<pci_info><bus_id>3</bus_id><device_id>1</device_id><domain_id>0</domain_id></pci_info>"
    "<coproc_opencl><name>cl dev</name><extensions>ext_a ext_b</extensions>"
    "<global_mem_size>4294967296</global_mem_size></coproc_opencl>"
    "</coproc_cuda>\n"
    "<coproc><type>miner</type><count>3</count><device_nums>4 7</device_nums>"
    "<non_gpu/></coproc>\n"
    "<coproc_ati><count>1</count><peak_flops>5e12</peak_flops><CALVersion>1.4.1720</CALVersion>"
    "<numberOfSIMD>20</numberOfSIMD></coproc_ati>\n"
    "<coproc_intel_gpu><count>1</count><name>iGPU</name><version>2.1</version>"
    "</coproc_intel_gpu>\n"
    "</coprocs>\n";

TEST(Coprocs, EmptyListHoldsOnlyTheCpu) {
    for (const char* text : {"<coprocs></coprocs>", "<coprocs>\n</coprocs>"}) {
        COPROCS c;
        // A stale count, so the test fails if parse does not reset the list before reading.
        c.n_rsc = 5;
        ASSERT_EQ(parse(text, c), 0);
        EXPECT_EQ(c.n_rsc, 1);
        EXPECT_STREQ(c.coprocs[0].type, "CPU");
    }
}

TEST(Coprocs, ReadsTypedAndGenericEntriesInOrder) {
    COPROCS c;
    ASSERT_EQ(parse(kFull, c), 0);
    // The CPU, which the text does not mention, plus the four listed entries in document order.
    ASSERT_EQ(c.n_rsc, 5);
    const char* types[] = {"CPU", "NVIDIA", "miner", "ATI", "intel_gpu"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(c.coprocs[i].type, types[i]) << i;

    EXPECT_EQ(c.nvidia.count, 2);
    EXPECT_STREQ(c.nvidia.name, "Card & Co");
    EXPECT_EQ(c.nvidia.maxThreadsDim[1], 512);
    EXPECT_EQ(c.nvidia.pci_info.bus_id, 3);
    EXPECT_STREQ(c.nvidia.opencl_prop.extensions, "ext_a ext_b");
    // This is 2 to the power 32, one more than a 32-bit unsigned field could hold.
    EXPECT_EQ(c.nvidia.opencl_prop.global_mem_size, 4294967296ULL);
    // No peak given: estimated from the properties, and the entry has it too.
    EXPECT_GT(c.nvidia.peak_flops, 0);
    EXPECT_EQ(c.coprocs[1].peak_flops, c.nvidia.peak_flops);

    const COPROC& generic = c.coprocs[2];
    EXPECT_EQ(generic.count, 3);
    EXPECT_TRUE(generic.non_gpu);
    EXPECT_EQ(generic.device_nums[0], 4);
    EXPECT_EQ(generic.device_nums[1], 7);
    EXPECT_EQ(generic.device_nums[2], 2);  // unlisted ones keep their default

    EXPECT_EQ(c.ati.peak_flops, 5e12);
    // For 1.4.1720 this is 10000000 + 40000 + 1720 = 10041720.
    EXPECT_EQ(c.ati.version_num, 1 * 10000000 + 4 * 10000 + 1720);
    EXPECT_STREQ(c.intel_gpu.version, "2.1");
}

TEST(Coprocs, BadEntriesAreDroppedAndTheListNeverOverflows) {
    // A generic entry without a type is refused; the rest still counts.
    COPROCS c;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(parse("<coprocs><coproc><count>1</count></coproc>"
                    "<coproc><type>x</type></coproc></coprocs>",
                    c),
              0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("failed to parse <coproc>: -112\n"),
              std::string::npos);
    // The CPU and x: the refused entry took no slot.
    EXPECT_EQ(c.n_rsc, 2);

    // Twenty entries fill the eight slots, and more device numbers than fit
    // are ignored.
    std::string many = "<coprocs>";
    std::string nums;
    // The numbers run from 100 to 169, six more than the 64 places of device_nums.
    for (int i = 0; i < 70; i++) nums += std::to_string(100 + i) + " ";
    for (int i = 0; i < 20; i++) {
        many += "<coproc><type>t" + std::to_string(i) + "</type><device_nums>" + nums +
                "</device_nums></coproc>";
    }
    // By now the list is full, so this entry gets no slot, but its typed record must be filled all
    // the same.
    many += "<coproc_intel_gpu><name>late</name></coproc_intel_gpu></coprocs>";
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(parse(many, c), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.n_rsc, COPROCS::MAX_RSC);
    // The CPU holds slot 0, so t0 to t6 take slots 1 to 7 and t7 onwards are dropped.
    EXPECT_STREQ(c.coprocs[7].type, "t6");
    // Index 63 is the last place, and 100 + 63 = 163.
    EXPECT_EQ(c.coprocs[7].device_nums[63], 163);
    EXPECT_STREQ(c.intel_gpu.name, "late");

    // A typed record cut short is cleared and not added.
    ASSERT_EQ(parse("<coprocs><coproc_cuda><count>4</count><name>half", c), ERR_XML_PARSE);
    EXPECT_EQ(c.n_rsc, 1);
    EXPECT_EQ(c.nvidia.count, 0);
    // Clearing a typed record leaves its type name set, not empty.
    EXPECT_STREQ(c.nvidia.type, "NVIDIA");
}

TEST(Coprocs, WriteThenReadGivesTheSameList) {
    COPROCS c;
    ASSERT_EQ(parse(kFull, c), 0);
    // 0.1 has no exact binary form, so it compares equal after the round trip only if enough
    // digits are written.
    c.coprocs[2].req_secs = 0.1;
    // This field exists only in the typed record, not in the generic slot, so it tests that the
    // typed record itself is written.
    c.nvidia.totalGlobalMem = 3.5e9;
    std::string text = write(c);
    COPROCS back;
    ASSERT_EQ(parse(text, back), 0) << text;
    EXPECT_TRUE(back == c) << text;
    // Guards against a comparison that calls any two lists equal.
    EXPECT_FALSE(back == COPROCS());
}

TEST(Coprocs, CutAndGarbledInputEnds) {
    COPROCS c;
    std::string good = kFull;
    size_t end = good.rfind("</coprocs>");
    // Ten characters are the start tag and its newline. The longest prefix holds everything except
    // the end tag, so each cut must be reported as an error.
    for (size_t n = 10; n <= end; n++) {
        EXPECT_EQ(parse(good.substr(0, n), c), ERR_XML_PARSE) << n;
    }
    // The fixed seed makes a failing document come up again on the next run.
    std::mt19937 rng(3);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 300; i++) {
        std::string junk = good;
        for (int k = 0; k < 8; k++) junk[rng() % junk.size()] = static_cast<char>(rng() % 256);
        // The result is ignored because a damaged document may still happen to be readable. Only
        // the bounds of the count must hold, whatever the bytes were.
        parse(junk, c);
        EXPECT_GE(c.n_rsc, 1);
        EXPECT_LE(c.n_rsc, COPROCS::MAX_RSC);
    }
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
