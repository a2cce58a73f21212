/*
 * Checks the host record against a sample document, over-long values, a round trip and damaged
 * text. The helpers wrap reading and writing so that tests deal in strings, and a small builder
 * makes numbered OpenCL CPU platforms to add to a document. The sample holds values that parse has
 * to change, such as negative benchmarks and upper-case features, so the expected results differ
 * from the text on purpose.
 */
#include "initdata/host_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "support/error_numbers.h"
#include "testing/xml_text.h"

namespace {

int parse(const std::string& text, HOST_INFO& h, bool benchmarks_only = false) {
    return hc_test::parse_text(text, "host_info",
                               [&](XML_PARSER& xp) { return h.parse(xp, benchmarks_only); });
}

// Both flags are on, so the round trip covers the network details and the coprocessors too.
std::string write(const HOST_INFO& h) {
    return hc_test::written_text([&](MIOFILE& mf) { h.write(mf, true, true); });
}

// The number goes into both names, so a test can tell which platform landed in which slot: 3 gives
// vendor v3 and device cpu3.
std::string opencl_cpu_prop(int i) {
    return "<opencl_cpu_prop><platform_vendor>v" + std::to_string(i) +
           "</platform_vendor><opencl_cpu_info><name>cpu" + std::to_string(i) +
           "</name></opencl_cpu_info></opencl_cpu_prop>";
}

// p_ncpus appears twice, as 8 and then as 99 inside an unknown element, to show what parse does
// with nested names. There is no product name, MAC address or OpenCL CPU platform; tests that need
// them add them.
const char kHost[] =
    "<host_info>\n"
    "    <timezone>3600</timezone>\n"
    "    <domain_name>volunteer-pc</domain_name>\n"
    "    <ip_addr>192.168.1.20</ip_addr>\n"
    "    <host_cpid>0123456789abcdef0123456789abcdef</host_cpid>\n"
    "    <p_ncpus>8</p_ncpus>\n"
    "    <p_vendor>GenuineIntel</p_vendor>\n"
    "    <p_model>Intel(R) Core(TM) i7 CPU @ 2.80GHz [Family 6 Model 58]</p_model>\n"
    "    <p_features>FPU VME SSE2 VMX</p_features>\n"
    "    <p_fpops>-5</p_fpops>\n"
    "    <p_iops>12345678901.5</p_iops>\n"
    "    <p_membw>-1000000000</p_membw>\n"
    "    <p_calculated>1690000000</p_calculated>\n"
    "    <p_vm_extensions_disabled>0</p_vm_extensions_disabled>\n"
    "    <m_nbytes>17179869184</m_nbytes>\n"
    "    <m_cache>8388608</m_cache>\n"
    "    <m_swap>2147483648</m_swap>\n"
    "    <d_total>500107862016</d_total>\n"
    "    <d_free>100000000000</d_free>\n"
    "    <os_name>Darwin</os_name>\n"
    "    <os_version>22.6.0</os_version>\n"
    "    <virtualbox_version>7.0.10</virtualbox_version>\n"
    "    <unknown_thing><p_ncpus>99</p_ncpus></unknown_thing>\n"
    "    <coprocs><coproc_cuda><count>1</count><name>gpu</name></coproc_cuda></coprocs>\n"
    "</host_info>\n";

TEST(HostInfo, ReadsTheClientsDescription) {
    HOST_INFO h;
    ASSERT_EQ(parse(kHost, h), 0);
    EXPECT_EQ(h.timezone, 3600);
    EXPECT_STREQ(h.host_cpid, "0123456789abcdef0123456789abcdef");
    EXPECT_STREQ(h.p_features, "fpu vme sse2 vmx");
    // The text says -5; the sign is dropped on reading.
    EXPECT_EQ(h.p_fpops, 5);
    // Too large for a 32-bit integer and with a fraction, so it must have been read as a double.
    EXPECT_EQ(h.p_iops, 12345678901.5);
    EXPECT_EQ(h.p_membw, 1e9);
    EXPECT_EQ(h.m_nbytes, 17179869184.0);
    EXPECT_STREQ(h.os_name, "Darwin");
    EXPECT_STREQ(h.virtualbox_version, "7.0.10");
    // Unknown elements are passed over; a known name inside one is read.
    EXPECT_EQ(h.p_ncpus, 99);
    // The CPU entry and the one cuda card.
    EXPECT_EQ(h.coprocs.n_rsc, 2);
    EXPECT_STREQ(h.coprocs.nvidia.name, "gpu");
}

TEST(HostInfo, BenchmarksOnlyTakesTheBenchmarksAndIdentity) {
    HOST_INFO h;
    ASSERT_EQ(parse(kHost, h, true), 0);
    EXPECT_EQ(h.p_fpops, 5);
    EXPECT_EQ(h.p_calculated, 1690000000);
    EXPECT_STREQ(h.host_cpid, "0123456789abcdef0123456789abcdef");
    // The text does give a CPU count, features and a GPU, so these last checks show that they were
    // left out, not that they were absent.
    EXPECT_EQ(h.p_ncpus, 0);
    EXPECT_STREQ(h.p_features, "");
    EXPECT_EQ(h.coprocs.n_rsc, 1);
}

TEST(HostInfo, LongValuesAreCutAndExtraPlatformsDropped) {
    std::string text = "<host_info><p_features>" + std::string(1500, 'F') +
                       "</p_features><host_cpid>" + std::string(100, 'c') + "</host_cpid>";
    // Numbers 0 to 5 are offered and 0 to 3 fit, so slot 3 must hold v3.
    for (int i = 0; i < 6; i++) text += opencl_cpu_prop(i);
    text += "<p_ncpus>4</p_ncpus></host_info>";
    HOST_INFO h;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(parse(text, h), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("more than 4 OpenCL CPU platforms"), std::string::npos);
    // The buffer has 1024 bytes, one of them for the terminator, so 1023 characters remain. They
    // are lower-cased after the cut. By the same count the 64 bytes of host_cpid leave 63.
    EXPECT_EQ(std::string(h.p_features), std::string(1023, 'f'));
    EXPECT_EQ(std::string(h.host_cpid), std::string(63, 'c'));
    EXPECT_EQ(h.num_opencl_cpu_platforms, HOST_INFO::MAX_OPENCL_CPU_PLATFORMS);
    EXPECT_STREQ(h.opencl_cpu_prop[3].platform_vendor, "v3");
    EXPECT_STREQ(h.opencl_cpu_prop[3].opencl_prop.name, "cpu3");
    // This element follows the dropped platforms, so reading went on past them.
    EXPECT_EQ(h.p_ncpus, 4);
}

TEST(HostInfo, WriteThenReadGivesTheSameRecord) {
    HOST_INFO h;
    ASSERT_EQ(parse(kHost, h), 0);
    // Holds the characters that XML must escape, so a missing escape would break the reading
    // below.
    snprintf(h.product_name, sizeof(h.product_name), "%s", "Mac <mini> & co");
    snprintf(h.mac_address, sizeof(h.mac_address), "%s", "00:11:22:33:44:55");
    // The count has to be set by hand along with the slot, because write only emits counted slots.
    h.num_opencl_cpu_platforms = 1;
    snprintf(h.opencl_cpu_prop[0].platform_vendor, 256, "%s", "pv");
    h.p_vm_extensions_disabled = true;
    std::string text = write(h);
    EXPECT_NE(text.find("<mac_address>00:11:22:33:44:55</mac_address>"), std::string::npos);
    HOST_INFO back;
    ASSERT_EQ(parse(text, back), 0) << text;
    EXPECT_TRUE(back == h) << text;
    // The two records compared equal although only one has a MAC address, because the comparison
    // leaves it out.
    EXPECT_STREQ(back.mac_address, "");
}

TEST(HostInfo, CutAndGarbledInputEnds) {
    std::string good = kHost;
    good.insert(good.rfind("</host_info>"), opencl_cpu_prop(1));
    HOST_INFO h;
    // The document must be valid with the platform added, or the cuts below would prove nothing.
    ASSERT_EQ(parse(good, h), 0);
    size_t end = good.rfind("</host_info>");
    // Twelve characters are the start tag and its newline; the longest prefix stops just before
    // the end tag.
    for (size_t n = 12; n <= end; n++) {
        ASSERT_EQ(parse(good.substr(0, n), h), ERR_XML_PARSE) << n;
    }
    // What was read before the cut is kept.
    parse(good.substr(0, good.find("<p_vendor>")), h);
    // The cut falls before the unknown element, so the 8 has not been replaced by 99.
    EXPECT_EQ(h.p_ncpus, 8);
    std::mt19937 rng(5);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 300; i++) {
        std::string junk = good;
        for (int k = 0; k < 8; k++) junk[rng() % junk.size()] = static_cast<char>(rng() % 256);
        parse(junk, h);
        // The count must stay within the array even if damage alters the platform elements.
        EXPECT_LE(h.num_opencl_cpu_platforms, HOST_INFO::MAX_OPENCL_CPU_PLATFORMS);
    }
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
